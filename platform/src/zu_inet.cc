/*
 * Turns a binary network address into text through inet_ntop; given a usable buffer, each failure,
 * a should_fail one included, returns null and leaves an empty string.
 */
#include "plat/zu_inet.h"

#include <arpa/inet.h>

#include <cstdint>

#include "state.h"

extern "C" const char *zu_inet_ntop(int af, const void *src, char *dst, size_t size) {
    if (dst == nullptr || size == 0) {
        return nullptr;
    }
    dst[0] = '\0';
    std::uint32_t status = 0;
    if (src == nullptr || plat::detail::should_fail("zu_inet_ntop", &status)) {
        return nullptr;
    }
    if (inet_ntop(af, src, dst, static_cast<socklen_t>(size)) == nullptr) {
        dst[0] = '\0';
        return nullptr;
    }
    return dst;
}
