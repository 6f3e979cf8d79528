#include "plat/zerk.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Known {
    zerkno code;
    const char *text;
};

constexpr Known kKnown[] = {
    {0, "Success"},
    {FIB_ZERK_BAD_ARG, "'FIB' detected the 'warning' condition 'Invalid argument'"},
    {FIB_ZERK_UNSUPPORTED, "'FIB' detected the 'warning' condition 'Operation not supported'"},
    {FIB_ZERK_ABSENT, "'FIB' detected the 'warning' condition 'No such entry'"},
    {FIB_ZERK_WINDOW_OPEN, "'FIB' detected the 'warning' condition 'Shared memory window open failed'"},
    {FIB_ZERK_WINDOW_PLATINFO,
     "'FIB' detected the 'warning' condition 'Shared memory window platform information unavailable'"},
    {FIB_ZERK_SHM_DETACHED, "'FIB' detected the 'warning' condition 'Shared memory not attached'"},
    {FIB_ZERK_WINDOW_REFUSED, "'FIB' detected the 'warning' condition 'Shared memory window refused'"},
    {FIB_ZERK_RETRY, "'FIB' detected the 'warning' condition 'Try again'"},
    {FIB_ZERK_INCONSISTENT, "'FIB' detected the 'warning' condition 'Inconsistent state'"},
    {FIB_ZERK_NOT_READY, "'FIB' detected the 'resource not available' condition 'Not ready'"},
    {FIB_ZERK_EMPTY_SLOT, "'FIB' detected the 'fatal' condition 'Operation slot not set'"},
    {FIB_ZERK_NO_MEMORY, "'FIB' detected the 'out of memory' condition 'Not enough memory'"},
};

}  // namespace

extern "C" const char *zerk_strerror(zerkno code) {
    for (const Known &k : kKnown) {
        if (k.code == code) {
            return k.text;
        }
    }
    // Texts made on demand are kept for the life of the process, so a returned pointer never
    // changes under its user.
    static std::mutex mu;
    static auto *made = new std::unordered_map<zerkno, std::string>;
    std::lock_guard lock(mu);
    auto it = made->find(code);
    if (it == made->end()) {
        char text[96];
        if (code < 4096) {
            std::snprintf(text, sizeof text, "'System' detected the 'error' condition '%s'",
                          strerrordesc_np(static_cast<int>(code)) != nullptr
                              ? strerrordesc_np(static_cast<int>(code))
                              : "Unknown error");
        } else {
            std::snprintf(text, sizeof text, "Unknown error code 0x%08x", code);
        }
        it = made->emplace(code, text).first;
    }
    return it->second.c_str();
}
