/*
 * Bounded string copies that report an error instead of truncating to fit; both entry points share
 * copy_bounded.
 */
#include "plat/strsafe.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "state.h"

namespace {

int copy_bounded(char *dst, size_t dst_size, const char *src, size_t count, const char *service) {
    if (dst == nullptr || dst_size == 0) {
        return EINVAL;
    }
    // Emptied first, so the errors returned below leave a terminated empty string.
    dst[0] = '\0';
    std::uint32_t status = 0;
    if (plat::detail::should_fail(service, &status)) {
        return static_cast<int>(status);
    }
    if (src == nullptr) {
        return EINVAL;
    }
    // With dst_size 4, "abc" fits, while "abcd" gives len 4 and ERANGE. A count of 2 copies just
    // "ab".
    const size_t len = strnlen(src, count < dst_size ? count : dst_size);
    if (len >= dst_size) {
        return ERANGE;
    }
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    return 0;
}

}  // namespace

// SIZE_MAX leaves dst_size as the only limit.
extern "C" int strcpy_s(char *dst, size_t dst_size, const char *src) {
    return copy_bounded(dst, dst_size, src, SIZE_MAX, "strcpy_s");
}

extern "C" int strncpy_s(char *dst, size_t dst_size, const char *src, size_t count) {
    return copy_bounded(dst, dst_size, src, count, "strncpy_s");
}
