#include "plat/zerk.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

constexpr const char *kClassNames[8] = {"success", "info", "warning", "error", "resource not available", "fatal",
                                        "out of memory", "bug"};

std::mutex g_modules_mu;
// Never destroyed: texts are asked for while the process exits too.
std::vector<const zerk_data *> &modules() {
    static auto *m = new std::vector<const zerk_data *>;
    return *m;
}

// The registered module's text for the code, made once.
bool registered_text(zerkno code, std::string *text) {
    const std::uint32_t module = (code >> 15) & 0x3FFF;
    const std::uint32_t index = (code >> 9) & 0x3F;
    std::lock_guard lock(g_modules_mu);
    for (const zerk_data *m : modules()) {
        if (m->module == module && (code & 0x1FF) == 0 && index < m->count && m->texts[index] != nullptr) {
            *text = std::string("'") + m->module_name + "' detected the '" + kClassNames[code >> 29] +
                    "' condition '" + m->texts[index] + "'";
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" zerkno zerk_register(const zerk_data *data) {
    if (data == nullptr || data->module_name == nullptr || data->texts == nullptr || data->count == 0 ||
        data->count > 64 || data->module > 0x3FFF) {
        return 22;
    }
    std::lock_guard lock(g_modules_mu);
    for (const zerk_data *m : modules()) {
        if (m->module == data->module) {
            return m == data || std::strcmp(m->module_name, data->module_name) == 0 ? 0 : 17;
        }
    }
    modules().push_back(data);
    return 0;
}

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
        char text[160];
        if (std::string registered; code != 0 && registered_text(code, &registered)) {
            std::snprintf(text, sizeof text, "%s", registered.c_str());
        } else if (code < 4096) {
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
