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

void record(const char *name, int flags, const std::string &path, bool ok) {
    static const bool hooked = [] {
        plat::detail::add_reset_hook(plat::testing::dl_clear_calls);
        return true;
    }();
    (void)hooked;
    std::lock_guard lock(g_mu);
    g_calls.push_back({name != nullptr ? name : "", flags, path, ok});
}

// "libX.dll" -> "libX.so"; other names are taken as file names.
std::string file_name(std::string_view name) {
    constexpr std::string_view dll = ".dll";
    if (name.size() > dll.size() && name.substr(name.size() - dll.size()) == dll) {
        return std::string(name.substr(0, name.size() - dll.size())) + ".so";
    }
    return std::string(name);
}

void *open_in_plugin_path(const std::string &file, int flags, std::string *path) {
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
    }
    return nullptr;
}

}  // namespace

extern "C" {

void *_dlopen(const char *name, int flags) {
    if (std::uint32_t status = 0; plat::detail::should_fail("_dlopen", &status)) {
        record(name, flags, "", false);
        errno = static_cast<int>(status);
        return nullptr;
    }
    if (name == nullptr || *name == '\0') {
        record(name, flags, "", false);
        errno = EINVAL;
        return nullptr;
    }
    const int mode = (flags & (RTLD_LAZY | RTLD_NOW)) != 0 ? flags : flags | RTLD_NOW;
    std::string path;
    void *h = nullptr;
    if (name == kSelfName) {
        // The library asking for itself: only the copy already in the process will do.
        h = dlopen(kSelfFile, mode | RTLD_NOLOAD);
        path = kSelfFile;
    } else {
        h = open_in_plugin_path(file_name(name), mode, &path);
    }
    if (h == nullptr) {
        record(name, flags, "", false);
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

int __in_dlclose(void) { return g_in_dlclose.load() != 0 ? 1 : 0; }

}  // extern "C"

namespace plat::testing {

std::vector<DlOpenCall> dl_open_calls() {
    std::lock_guard lock(g_mu);
    return g_calls;
}

void dl_clear_calls() {
    std::lock_guard lock(g_mu);
    g_calls.clear();
}

}  // namespace plat::testing
