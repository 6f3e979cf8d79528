// SRv6 behaviour, SID and SID-format texts.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "plat/srv6_sid.h"

namespace {

// The position in the table is the code, so entries must keep their order: code 4 is End.DX2 and
// code 12 is uN. Code 0 gives an empty text, not "unknown".
constexpr const char *kEndNames[] = {
    "",        "End",     "End.X",    "End.T",         "End.DX2", "End.DX6", "End.DX4",
    "End.DT6", "End.DT4", "End.DT46", "End.B6.Encaps", "End.BM",  "uN",      "uA",
};
constexpr const char *kTransitNames[] = {
    "", "T", "H.Insert", "H.Insert.Red", "H.Encaps", "H.Encaps.Red", "H.Encaps.L2", "H.Encaps.L2.Red",
};
constexpr const char *kSidFmtNames[] = {"none", "base-48", "base-64"};

// N is deduced from the table, so the bounds check follows when a name is added.
template <size_t N>
const char *name_of(const char *const (&names)[N], uint32_t code) {
    return code < N ? names[code] : "unknown";
}

}  // namespace

extern "C" {

const char *srv6_util_end_func_str(uint32_t code) { return name_of(kEndNames, code); }

const char *srv6_util_transit_func_str(uint32_t code) { return name_of(kTransitNames, code); }

// Returns the characters stored, without the terminator. For "fc00::" and a room of 4, buf holds
// "fc0" and the result is 3.
int srv6_util_sid_val_print(const uint8_t *sid, char *buf, uint32_t room) {
    if (buf == nullptr || room == 0) {
        return 0;
    }
    char text[INET6_ADDRSTRLEN];
    // A null SID prints like the all-zero address.
    if (sid == nullptr || inet_ntop(AF_INET6, sid, text, sizeof text) == nullptr) {
        std::snprintf(text, sizeof text, "%s", "::");
    }
    const int n = std::snprintf(buf, room, "%s", text);
    // snprintf reports the length it wanted, which on truncation exceeds what was stored.
    return n < 0 ? 0 : (static_cast<uint32_t>(n) < room ? n : static_cast<int>(room - 1));
}

const char *srv6_sid_fmt_type_get_string(uint32_t sid_fmt) {
    return sid_fmt < std::size(kSidFmtNames) ? kSidFmtNames[sid_fmt] : "invalid";
}

}  // extern "C"
