/*
 * Captures the calling thread's stack, either as raw addresses or as one line of symbols separated
 * by spaces.
 */
#include "plat/traceback.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

extern "C" int traceback_v2(void **addresses, int max) {
    if (addresses == nullptr || max <= 0) {
        return 0;
    }
    return backtrace(addresses, max);
}

extern "C" int traceback_symbolic(char *buf, size_t size, int skip_self) {
    if (buf == nullptr || size == 0) {
        return 0;
    }
    buf[0] = '\0';
    void *frames[64];
    const int n = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, n);
    size_t used = 0;
    for (int i = skip_self != 0 ? 1 : 0; i < n && used + 1 < size; ++i) {
        // backtrace_symbols gives null when it cannot allocate; the frames are then printed as
        // bare addresses.
        const int w = symbols != nullptr
                          ? std::snprintf(buf + used, size - used, "%s%s", used != 0 ? " " : "", symbols[i])
                          : std::snprintf(buf + used, size - used, "%s%p", used != 0 ? " " : "", frames[i]);
        if (w < 0) {
            break;
        }
        // A cut entry counts just what fitted, so used stops at size - 1, which ends the loop.
        used += static_cast<size_t>(w) < size - used ? static_cast<size_t>(w) : size - used - 1;
    }
    // The array and its strings share one block, so one free is enough.
    std::free(symbols);
    return static_cast<int>(used);
}
