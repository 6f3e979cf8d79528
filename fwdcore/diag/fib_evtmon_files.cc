// Capture files of the event monitor: node names, the capture directory, names, rotation and
// opening. The directory's name is fixed; the leaf names come partly from operator input, so
// every file is reached through a descriptor of the directory itself, never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

#include "diag/evtmon_internal.h"
#include "fib_evtmon.h"
#include "fib_thread.h"
#include "plat/cardinfo.h"
#include "plat/nodeinfo.h"
#include "plat/path.h"

namespace fib::diag {

namespace {

constexpr size_t kNodeNameSize = 32;
constexpr size_t kPathSize = 512;

// The node names are filled once, by the first open that can read them, and read by every
// line of any thread afterwards.
std::mutex g_prepare_mu;
char g_external_node[kNodeNameSize];
char g_internal_node[kNodeNameSize];
std::atomic<bool> g_names_known{false};
std::atomic<bool> g_dir_ready{false};

// The capture directory opened as a directory that is not a link; -1 when it cannot be.
int open_dir() {
    char mapped[kPathSize];
    if (plat_map_path(FIB_DBG_EVTMON_DIR, mapped, sizeof mapped) == nullptr) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(mapped, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The part of a full capture name after the directory.
const char *leaf_of(const char *name) {
    constexpr size_t kDirLength = sizeof FIB_DBG_EVTMON_DIR - 1;
    if (std::strncmp(name, FIB_DBG_EVTMON_DIR "/", kDirLength + 1) != 0) {
        return nullptr;
    }
    const char *leaf = name + kDirLength + 1;
    const bool dots = std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0;
    return leaf[0] != '\0' && !dots && std::strchr(leaf, '/') == nullptr ? leaf : nullptr;
}

}  // namespace

int evtmon_thread_slot() {
    uint8_t id = 0;
    if (fib_mgr_get_thread_id_no_assert(&id) != 0) {
        return -1;
    }
    switch (id) {
        case FIB_MGR_THREAD_ID_IPV4:
            return FIB_PROTOCOL_IPV4;
        case FIB_MGR_THREAD_ID_IPV6:
            return FIB_PROTOCOL_IPV6;
        case FIB_MGR_THREAD_ID_MAIN:
            return FIB_PROTOCOL_COMMON;
        default:
            return -1;
    }
}

namespace evtmon_files {

void prepare() {
    const std::lock_guard lock(g_prepare_mu);
    char external[kNodeNameSize] = {};
    if (!g_names_known.load(std::memory_order_relaxed) &&
        nodeid_to_str_external(platform_get_my_nodeid(), external, sizeof external) == 0 &&
        external[0] != '\0') {
        std::snprintf(g_external_node, sizeof g_external_node, "%s", external);
        // The internal form of the node name: no '/', so it can be part of a file name.
        std::snprintf(g_internal_node, sizeof g_internal_node, "%s", external);
        for (char *c = g_internal_node; *c != '\0'; ++c) {
            *c = *c == '/' ? '_' : *c;
        }
        g_names_known.store(true, std::memory_order_release);
    }
    if (g_dir_ready.load(std::memory_order_relaxed)) {
        return;
    }
    char mapped[kPathSize];
    if (plat_map_path(FIB_DBG_EVTMON_DIR, mapped, sizeof mapped) == nullptr) {
        return;
    }
    if (mkdir(mapped, 0775) == 0) {
        chmod(mapped, 0775);  // whatever the umask
    } else if (errno != EEXIST) {
        return;  // tried again on the next open
    }
    struct stat st {};
    if (lstat(mapped, &st) == 0 && S_ISDIR(st.st_mode)) {
        g_dir_ready.store(true, std::memory_order_relaxed);
    }
}

const char *external_node_name() {
    return g_names_known.load(std::memory_order_acquire) ? g_external_node : "";
}
const char *internal_node_name() {
    return g_names_known.load(std::memory_order_acquire) ? g_internal_node : "X_NODE";
}

void make_name(char *name, size_t size, const char *leaf) {
    const int n = std::snprintf(name, size, "%s/%s", FIB_DBG_EVTMON_DIR, leaf);
    const size_t start = sizeof FIB_DBG_EVTMON_DIR;
    if (n < 0 || size <= start) {
        name[0] = '\0';
        return;
    }
    for (char *c = name + start; *c != '\0'; ++c) {
        *c = *c == '/' ? '_' : *c;
    }
}

void rotate(const char *name) {
    const char *leaf = leaf_of(name);
    const int dir = leaf != nullptr ? open_dir() : -1;
    if (dir < 0) {
        return;
    }
    char from[kPathSize];
    char to[kPathSize];
    std::snprintf(to, sizeof to, "%s.%02u", leaf, 5u);
    unlinkat(dir, to, 0);
    for (unsigned i = 4; i >= 1; --i) {
        std::snprintf(from, sizeof from, "%s.%02u", leaf, i);
        std::snprintf(to, sizeof to, "%s.%02u", leaf, i + 1);
        renameat(dir, from, dir, to);
    }
    std::snprintf(to, sizeof to, "%s.%02u", leaf, 1u);
    renameat(dir, leaf, dir, to);
    close(dir);
}

FILE *open_append(const char *name) {
    const char *leaf = leaf_of(name);
    if (leaf == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const int dir = open_dir();
    if (dir < 0) {
        return nullptr;
    }
    // Non-blocking, so that a FIFO placed there cannot hold the thread.
    const int fd =
        openat(dir, leaf, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664);
    const int saved = errno;
    close(dir);
    if (fd < 0) {
        errno = saved;
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE *file = fdopen(fd, "a");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

void node_and_time(char *buf, size_t size) {
    buf[0] = '\0';
    timespec now{};
    tm local{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr) {
        return;
    }
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &local) == 0) {
        return;
    }
    std::snprintf(buf, size, "%s %s.%03ld", external_node_name(), stamp, now.tv_nsec / 1000000);
}

}  // namespace evtmon_files

}  // namespace fib::diag
