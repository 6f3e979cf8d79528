// Removal of shared-memory objects by name prefix: what a process leaves behind when it dies.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plat/testing_shm.h"
#include "state.h"

namespace plat::testing {

namespace {

// Where the objects show as files (glibc's shm_open directory).
constexpr const char *kShmDir = "/dev/shm";

// The prefix as it shows in the directory (no leading '/'); empty when it is unusable, so that a
// bad prefix can never match every object.
std::string_view bare_prefix(const char *prefix) {
    if (prefix == nullptr) {
        return {};
    }
    std::string_view p(prefix);
    if (!p.empty() && p.front() == '/') {
        p.remove_prefix(1);
    }
    if (p.find('/') != std::string_view::npos) {
        return {};
    }
    return p;
}

// Names of the objects that start with `bare` (non-empty), in either place.
std::vector<std::string> objects_under(std::string_view bare) {
    std::vector<std::string> out;
    for (const std::string &path : {std::string(kShmDir), plat::detail::huge_page_dir()}) {
        DIR *dir = path.empty() ? nullptr : opendir(path.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (const dirent *e = readdir(dir)) {
            const std::string_view name(e->d_name);
            if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && name.starts_with(bare) &&
                std::find(out.begin(), out.end(), name) == out.end()) {
                out.emplace_back(name);
            }
        }
        closedir(dir);
    }
    return out;
}

std::size_t unlink_all(const std::vector<std::string> &names) {
    std::size_t removed = 0;
    for (const auto &name : names) {
        removed += plat::detail::remove_window_object("/" + name) == 0 ? 1 : 0;
    }
    return removed;
}

// The pid of a name's "<digits>_" part right after the prefix; 0 when there is none.
pid_t pid_part(std::string_view rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > 9 || digits >= rest.size() || rest[digits] != '_') {
        return 0;
    }
    return static_cast<pid_t>(std::strtol(std::string(rest.substr(0, digits)).c_str(), nullptr, 10));
}

// Gone means gone: a process of another user answers EPERM and counts as alive.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::string with_slash(std::string p) {
    if (p.empty() || p.front() != '/') {
        p.insert(p.begin(), '/');
    }
    return p;
}

}  // namespace

std::size_t shm_remove_prefix(const char *prefix) {
    const std::string_view bare = bare_prefix(prefix);
    return bare.empty() ? 0 : unlink_all(objects_under(bare));
}

std::size_t shm_remove_stale(const char *prefix) {
    const std::string_view bare = bare_prefix(prefix);
    if (bare.empty()) {
        return 0;
    }
    std::vector<std::string> stale;
    for (auto &name : objects_under(bare)) {
        const pid_t pid = pid_part(std::string_view(name).substr(bare.size()));
        if (pid > 0 && process_gone(pid)) {
            stale.push_back(std::move(name));
        }
    }
    return unlink_all(stale);
}

std::string shm_claim_process_prefix(const char *fallback) {
    const char *env = std::getenv("PLAT_SHM_PREFIX");
    const std::string base = with_slash(env != nullptr && *env != '\0'             ? env
                                        : fallback != nullptr && *fallback != '\0' ? fallback
                                                                                   : "/plat_");
    const std::string own_part = std::to_string(getpid()) + "_";
    if (base.size() > own_part.size() && base.ends_with(own_part) &&
        (base[base.size() - own_part.size() - 1] < '0' || base[base.size() - own_part.size() - 1] > '9')) {
        return base;  // ours already: it may hold our windows
    }
    const std::string own = base + own_part;
    shm_remove_stale(base.c_str());
    shm_remove_prefix(own.c_str());  // an earlier process with our pid died without cleaning up
    setenv("PLAT_SHM_PREFIX", own.c_str(), 1);
    return own;
}

ShmProcessScope::ShmProcessScope(const char *fallback)
    : prefix_(shm_claim_process_prefix(fallback)), owner_(getpid()) {}

ShmProcessScope::~ShmProcessScope() {
    if (getpid() != owner_) {
        return;  // a forked child: the objects are its parent's
    }
    if (const std::size_t n = shm_remove_prefix(prefix_.c_str()); n != 0) {
        std::fprintf(stderr, "removed %zu shared-memory object%s left under %s\n", n, n == 1 ? "" : "s",
                     prefix_.c_str());
    }
}

}  // namespace plat::testing
