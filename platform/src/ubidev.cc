// The device service of the board-log flash: real calls, or a simulation inside PLAT_ROOT.
#include "plat/ubidev.h"

#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plat/testing_ubidev.h"
#include "state.h"

namespace {

std::mutex mu;
std::vector<plat::testing::UbidevCall> calls;

// An empty answer, from an unset or empty PLAT_ROOT, selects the real system calls. The variable
// is read anew each time, so a change counts from the next use.
std::string root() {
    const char *r = std::getenv("PLAT_ROOT");
    return r != nullptr ? r : "";
}

// The path as seen from inside the root.
std::string unmapped(const std::string &path) {
    // With root /tmp/r, /tmp/r/dev/ubi0 gives /dev/ubi0; a path outside the root comes back
    // unchanged.
    const std::string r = root();
    if (!r.empty() && path.compare(0, r.size(), r) == 0) {
        return path.substr(r.size());
    }
    return path;
}

// The three services return through here, refusals included, so each call leaves one entry. errno
// is set last because the echo and the growing list may change it, and it is not set on success.
int record(plat::testing::UbidevCall c, int rc, int err) {
    // Callers may pass a stale errno along with rc 0; it must not be recorded as a failure.
    c.err = rc == 0 ? 0 : err;
    plat::detail::echo("ubidev", c.call + " " + c.a + " " + c.b + " " + c.c);
    {
        std::lock_guard lock(mu);
        calls.push_back(std::move(c));
    }
    if (rc != 0) {
        errno = err;
    }
    return rc;
}

// A scripted failure's status is used as the errno value of the service that asked.
bool injected(const char *service, int *err) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail(service, &status)) {
        *err = static_cast<int>(status);
        return true;
    }
    return false;
}

void make_dirs(const std::string &path) {
    // Starts past the leading slash: /a/b/c makes /a and /a/b in the loop and /a/b/c after it.
    // Results are ignored, so directories that exist already are no obstacle.
    for (std::size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        ::mkdir(path.substr(0, pos).c_str(), 0755);
    }
    ::mkdir(path.c_str(), 0755);
}

struct MtabLine {
    std::string dev, dir, rest;
};

// rest keeps its leading blank together with type, options and numbers, which is why write_mtab
// puts no blank before it. A file that cannot be opened reads as no lines.
std::vector<MtabLine> read_mtab(const std::string &file) {
    std::vector<MtabLine> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MtabLine m;
        fields >> m.dev >> m.dir;
        std::getline(fields, m.rest);
        out.push_back(m);
    }
    return out;
}

void write_mtab(const std::string &file, const std::vector<MtabLine> &lines) {
    std::ofstream out(file, std::ios::trunc);
    for (const auto &m : lines) {
        out << m.dev << ' ' << m.dir << m.rest << '\n';
    }
}

// Simulates a mount by adding a line to the mtab under the root. Source and target are checked at
// their real paths but listed as seen from inside the root. The same device on the same directory
// again is EBUSY; on another directory it is accepted.
int sim_mount(const std::string &source, const std::string &target, const char *fstype, int *err) {
    struct stat sb {};
    if (::stat(target.c_str(), &sb) != 0 || ::stat(source.c_str(), &sb) != 0) {
        *err = ENOENT;
        return -1;
    }
    // After the test above sb describes the source, so the target is read again before its type is
    // tested.
    if (::stat(target.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) {
        *err = ENOTDIR;
        return -1;
    }
    const std::string mtab = root() + "/etc/mtab";
    make_dirs(root() + "/etc");
    auto lines = read_mtab(mtab);
    const std::string dev = unmapped(source), dir = unmapped(target);
    for (const auto &m : lines) {
        if (m.dev == dev && m.dir == dir) {
            *err = EBUSY;
            return -1;
        }
    }
    lines.push_back(
        {dev, dir, std::string(" ") + (fstype != nullptr ? fstype : "none") + " rw,relatime 0 0"});
    write_mtab(mtab, lines);
    return 0;
}

// Takes off the last line for the directory, so stacked mounts go newest first. Without such a
// line the answer is EINVAL, as from umount(2) for something that is not a mount point.
int sim_umount(const std::string &target, int *err) {
    const std::string mtab = root() + "/etc/mtab";
    auto lines = read_mtab(mtab);
    const std::string dir = unmapped(target);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->dir == dir) {
            // A reverse iterator's base() is one past its element, so the base of the next one is
            // the element itself, which erase needs.
            lines.erase(std::next(it).base());
            write_mtab(mtab, lines);
            return 0;
        }
    }
    *err = EINVAL;
    return -1;
}

// The path an open descriptor names.
std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which a simulated rename refuses because it finds no device in it.
    char buf[4096];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Null paths are refused first, then a scripted failure is applied, and after that the root
// decides between mount(2) and the simulation, which ignores flags and data.
extern "C" int ubidev_mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                            const void *data) {
    plat::testing::UbidevCall c{"mount", source ? unmapped(source) : "", target ? unmapped(target) : "",
                                fstype ? fstype : "", 0};
    int err = 0;
    if (source == nullptr || target == nullptr) {
        return record(c, -1, EINVAL);
    }
    if (injected("ubidev_mount", &err)) {
        return record(c, -1, err);
    }
    if (root().empty()) {
        const int rc = ::mount(source, target, fstype, flags, data);
        return record(c, rc, errno);
    }
    const int rc = sim_mount(source, target, fstype, &err);
    return record(c, rc, err);
}

extern "C" int ubidev_umount(const char *target) {
    plat::testing::UbidevCall c{"umount", target ? unmapped(target) : "", "", "", 0};
    int err = 0;
    if (target == nullptr) {
        return record(c, -1, EINVAL);
    }
    if (injected("ubidev_umount", &err)) {
        return record(c, -1, err);
    }
    if (root().empty()) {
        const int rc = ::umount(target);
        return record(c, rc, errno);
    }
    const int rc = sim_umount(target, &err);
    return record(c, rc, err);
}

// The request is decoded before it is carried out, so calls that are refused or made to fail are
// recorded with their details too. Requests other than attach and rename keep the name "ioctl" and
// empty fields.
extern "C" int ubidev_ioctl(int fd, unsigned long request, void *arg) {
    plat::testing::UbidevCall c{"ioctl", "", "", "", 0};
    if (request == UBI_IOCATT && arg != nullptr) {
        const auto *req = static_cast<const ubi_attach_req *>(arg);
        c.call = "attach";
        c.a = std::to_string(req->mtd_num);
        c.b = std::to_string(req->ubi_num);
    } else if (request == UBI_IOCRNVOL && arg != nullptr) {
        const auto *req = static_cast<const ubi_rnvol_req *>(arg);
        c.call = "rename";
        c.a = unmapped(fd_path(fd));
        // The length comes from the caller and bounds a read from a fixed array, so it is checked
        // first. When it is out of range b stays empty, and the simulated rename sees the sizes
        // differ and answers EINVAL.
        if (req->count >= 1 && req->ents[0].name_len >= 0 && req->ents[0].name_len <= UBI_MAX_VOLUME_NAME) {
            c.b.assign(req->ents[0].name, static_cast<std::size_t>(req->ents[0].name_len));
        }
    }
    int err = 0;
    if (injected("ubidev_ioctl", &err)) {
        return record(c, -1, err);
    }
    if (root().empty()) {
        const int rc = ::ioctl(fd, request, arg);
        // Non-negative ioctl results are folded to 0, since record takes any other value for a
        // failure.
        return record(c, rc < 0 ? -1 : 0, errno);
    }
    // fcntl tells whether the descriptor is open. With both a bad descriptor and a null arg,
    // EFAULT is the answer.
    if (::fcntl(fd, F_GETFD) < 0 || arg == nullptr) {
        return record(c, -1, arg == nullptr ? EFAULT : EBADF);
    }
    if (c.call == "attach") {
        const auto *req = static_cast<const ubi_attach_req *>(arg);
        // Attaching as number 0 creates the plain files /dev/ubi0 and /dev/ubi0_0 under the root,
        // device and first volume. An existing device file means the number is taken.
        const std::string dev = root() + "/dev/ubi" + std::to_string(req->ubi_num);
        struct stat sb {};
        if (::stat(dev.c_str(), &sb) == 0) {
            return record(c, -1, EEXIST);
        }
        for (const std::string &node : {dev, dev + "_0"}) {
            const int nfd = ::open(node.c_str(), O_CREAT | O_WRONLY, 0644);
            if (nfd < 0) {
                return record(c, -1, ENODEV);
            }
            ::close(nfd);
        }
        return record(c, 0, 0);
    }
    if (c.call == "rename") {
        const auto *req = static_cast<const ubi_rnvol_req *>(arg);
        int n = -1;
        // fd_path gives a resolved path, which keeps its prefix when PLAT_ROOT is a symlink;
        // searching for the last /dev/ubi still finds the device. From /dev/ubi3 sscanf reads 3,
        // and the new name goes to /sys/class/ubi/ubi3_0/name under the root. One entry per
        // request is accepted.
        const auto at = c.a.rfind("/dev/ubi");
        if (at == std::string::npos || std::sscanf(c.a.c_str() + at, "/dev/ubi%d", &n) != 1 || n < 0 ||
            req->count != 1 || c.b.size() != static_cast<std::size_t>(req->ents[0].name_len)) {
            return record(c, -1, EINVAL);
        }
        const std::string dir = root() + "/sys/class/ubi/ubi" + std::to_string(n) + "_0";
        make_dirs(dir);
        std::ofstream(dir + "/name", std::ios::trunc) << c.b << '\n';
        return record(c, 0, 0);
    }
    // The usual errno for a request that a device does not know.
    return record(c, -1, ENOTTY);
}

namespace plat::testing {

// Returns a copy, so the caller can walk it while other threads add calls.
std::vector<UbidevCall> ubidev_calls() {
    std::lock_guard lock(mu);
    return calls;
}

void reset_ubidev() {
    std::lock_guard lock(mu);
    calls.clear();
}

}  // namespace plat::testing
