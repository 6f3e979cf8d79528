/*
 * Formats an eight-byte BGP route distinguisher as text, with the first two bytes choosing the
 * layout.
 */
#include "plat/bgp_util.h"

#include <cstdio>

namespace {
// Reads n bytes, highest first; n may be at most 4.
uint32_t be(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}
}  // namespace

// Returns text itself, cut to fit and terminated when size allows. Bytes 00 00 fd e8 00 00 00 64
// give "65000:100".
extern "C" char *bgp_util_rd_print(char *text, size_t size, uint32_t /*flags*/, const uint8_t *rd) {
    if (text == nullptr || size == 0) {
        return text;
    }
    if (rd == nullptr) {
        text[0] = '\0';
        return text;
    }
    switch (be(rd, 2)) {
        case 0:
            std::snprintf(text, size, "%u:%u", be(rd + 2, 2), be(rd + 4, 4));
            break;
        case 1:
            std::snprintf(text, size, "%u.%u.%u.%u:%u", rd[2], rd[3], rd[4], rd[5], be(rd + 6, 2));
            break;
        case 2:
            std::snprintf(text, size, "%u:%u", be(rd + 2, 4), be(rd + 6, 2));
            break;
        default:
            // Other types keep their number, with the remaining six bytes in hex.
            std::snprintf(text, size, "%u:%02x%02x%02x%02x%02x%02x", be(rd, 2), rd[2], rd[3], rd[4], rd[5],
                          rd[6], rd[7]);
            break;
    }
    return text;
}
