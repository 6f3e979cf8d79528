/*
 * Copies the first 6 or 8 bytes of a SID, depending on its format, into a zeroed 16-byte locator;
 * null arguments, other formats and injected failures give -1 and leave the locator unwritten.
 */
#include "plat/srv6_sid.h"

#include <cstring>

#include "state.h"

extern "C" int srv6_sid_fmt_get_sid_locator(const uint8_t *sid, uint32_t sid_fmt, uint8_t *locator) {
    std::uint32_t status = 0;
    if (sid == nullptr || locator == nullptr ||
        plat::detail::should_fail("srv6_sid_fmt_get_sid_locator", &status)) {
        return -1;
    }
    size_t bytes = 0;
    switch (sid_fmt) {
        case SRV6_SID_FMT_LOC48:
            bytes = 6;
            break;
        case SRV6_SID_FMT_LOC64:
            bytes = 8;
            break;
        default:
            return -1;
    }
    // sid and locator must not overlap, as this clears the destination before the copy.
    std::memset(locator, 0, 16);
    std::memcpy(locator, sid, bytes);
    return 0;
}
