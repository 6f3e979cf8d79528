// Loading by name: dlopen(3) over the plug-in directories of PLAT_PLUGIN_PATH.
#include "plat/dl.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "plat/testing_dl.h"
#include "state.h"

namespace {

constexpr std::string_view kSelfName = "libfwdcore.dll";
constexpr const char *kSelfFile = "libfwdcore.so.0";

std::mutex g_mu;
std::vector<plat::testing::DlOpenCall> g_calls;
std::atomic<int> g_in_dlclose{0};
std::atomic<long> g_in_dlclose_calls{0};

void clear_all() {
    plat::testing::dl_clear_calls();
    g_in_dlclose_calls.store(0);
}

void hook_reset() {
    static const bool hooked = [] {
        plat::detail::add_reset_hook(clear_all);
        return true;
    }();
    (void)hooked;
}

void record(const char *name, int flags, const std::string &path, bool ok, std::string error = {}) {
    hook_reset();
    std::lock_guard lock(g_mu);
    g_calls.push_back({name != nullptr ? name : "", flags, path, ok, std::move(error)});
}

// "libX.dll" -> "libX.so"; other names are taken as file names.
std::string file_name(std::string_view name) {
    constexpr std::string_view dll = ".dll";
    if (name.size() > dll.size() && name.substr(name.size() - dll.size()) == dll) {
        return std::string(name.substr(0, name.size() - dll.size())) + ".so";
    }
    return std::string(name);
}

// The first readable candidate that loads; `tried` is the last one that did not.
void *open_in_plugin_path(const std::string &file, int flags, std::string *path, std::string *tried) {
    const char *dirs = std::getenv("PLAT_PLUGIN_PATH");
    if (dirs == nullptr || file.find('/') != std::string::npos) {
        return nullptr;
    }
    std::string_view rest(dirs);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty()) {
            continue;
        }
        std::string candidate = std::string(dir) + "/" + file;
        if (access(candidate.c_str(), R_OK) != 0) {
            continue;
        }
        if (void *h = dlopen(candidate.c_str(), flags); h != nullptr) {
            *path = std::move(candidate);
            return h;
        }
        *tried = std::move(candidate);
    }
    return nullptr;
}

// A failed load leaves a text for dlerror(3), as the system loader does: the loader's own text
// for the last file tried, else that of a probe that loads nothing. The text is read for the
// record and then left in place again by repeating the failing call.
std::string leave_dlerror(const std::string &tried, const std::string &file, int mode) {
    auto fail_again = [&] {
        if (!tried.empty()) {
            if (void *h = dlopen(tried.c_str(), mode); h != nullptr) {
                dlclose(h);  // loads now: fall back to the probe's text
            } else {
                return;
            }
        }
        if (void *h = dlopen(file.empty() ? "?" : file.c_str(), RTLD_NOW | RTLD_NOLOAD); h != nullptr) {
            dlclose(h);  // a library of that name is loaded already: no text to leave
        }
    };
    fail_again();
    const char *text = dlerror();
    std::string copy = text != nullptr ? text : "";
    fail_again();
    return copy;
}

}  // namespace

extern "C" {

void *_dlopen(const char *name, int flags) {
    const int mode = (flags & (RTLD_LAZY | RTLD_NOW)) != 0 ? flags : flags | RTLD_NOW;
    const std::string file = name != nullptr ? file_name(name) : std::string();
    if (std::uint32_t status = 0; plat::detail::should_fail("_dlopen", &status)) {
        record(name, flags, "", false, leave_dlerror("", file, mode));
        errno = static_cast<int>(status);
        return nullptr;
    }
    if (name == nullptr || *name == '\0') {
        record(name, flags, "", false, leave_dlerror("", file, mode));
        errno = EINVAL;
        return nullptr;
    }
    std::string path;
    std::string tried;
    void *h = nullptr;
    if (name == kSelfName) {
        // The library asking for itself: only the copy already in the process will do.
        h = dlopen(kSelfFile, mode | RTLD_NOLOAD);
        path = kSelfFile;
    } else {
        h = open_in_plugin_path(file, mode, &path, &tried);
    }
    if (h == nullptr) {
        record(name, flags, "", false, leave_dlerror(tried, name == kSelfName ? kSelfFile : file, mode));
        errno = ENOENT;
        return nullptr;
    }
    record(name, flags, path, true);
    return h;
}

int _dlclose(void *handle) {
    if (handle == nullptr) {
        return EINVAL;
    }
    g_in_dlclose.fetch_add(1);
    const int rc = dlclose(handle);
    g_in_dlclose.fetch_sub(1);
    return rc == 0 ? 0 : EINVAL;
}

int __in_dlclose(void) {
    hook_reset();
    g_in_dlclose_calls.fetch_add(1);
    return g_in_dlclose.load() != 0 ? 1 : 0;
}

}  // extern "C"

namespace plat::testing {

std::vector<DlOpenCall> dl_open_calls() {
    std::lock_guard lock(g_mu);
    return g_calls;
}

long dl_in_dlclose_calls() { return g_in_dlclose_calls.load(); }

void dl_clear_calls() {
    std::lock_guard lock(g_mu);
    g_calls.clear();
}

}  // namespace plat::testing
