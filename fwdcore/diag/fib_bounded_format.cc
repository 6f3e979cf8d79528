/*
 * Bounded formatting for appending in a chain: fib_snprintf passes its arguments to fib_vsnprintf,
 * whose result is capped at size.
 */
#include <cstdarg>
#include <cstdio>

#include "fib_assert.h"

extern "C" size_t fib_vsnprintf(char *buf, size_t size, const char *format, va_list args) {
    if (size == 0 || buf == nullptr) {
        return 0;
    }
    if (format == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    const int n = std::vsnprintf(buf, size, format, args);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // A 6-character text with size 4 returns 4 and stores 3 characters, so a result equal to size
    // marks a cut.
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size;
}

extern "C" size_t fib_snprintf(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const size_t n = fib_vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}
