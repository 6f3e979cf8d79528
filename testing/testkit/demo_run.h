// What the example tests share: running an example as a user runs it, and the check that it
// works under the user's own shared-memory prefix.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fwd::testing {

// Runs a shell command; its standard output and the exit status (-1 when it could not start).
inline std::string run_command(const std::string &cmd, int *status) {
    std::string out;
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    const int rc = pclose(p);
    *status = rc == -1 ? -1 : WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
    return out;
}

// The names in `dir` that start with `stem`.
inline std::vector<std::string> entries_starting(const std::string &dir, const std::string &stem) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str()); d != nullptr) {
        while (const dirent *e = readdir(d)) {
            if (std::string name = e->d_name; name.rfind(stem, 0) == 0) {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    return names;
}

// A user's prefix under this test's own, with an object that a dead run of the example left
// under it ("<prefix><dead pid>_stale"): an example working under the user's prefix removes it
// at start, as it removes at its end what it made there.
struct UserShmPrefix {
    std::string prefix;
    std::string stale;

    UserShmPrefix() {
        const char *own = std::getenv("PLAT_SHM_PREFIX");
        prefix = std::string(own != nullptr ? own : "/t_demo_") + "user_";
        const pid_t dead = fork();
        if (dead == 0) {
            _exit(0);
        }
        waitpid(dead, nullptr, 0);
        stale = prefix + std::to_string(dead) + "_stale";
        if (const int fd = shm_open(stale.c_str(), O_CREAT | O_RDWR, 0600); fd >= 0) {
            close(fd);
        }
    }
    ~UserShmPrefix() {
        for (const std::string &name : left()) {
            shm_unlink(("/" + name).c_str());
        }
    }
    UserShmPrefix(const UserShmPrefix &) = delete;
    UserShmPrefix &operator=(const UserShmPrefix &) = delete;

    // The objects under the prefix now.
    std::vector<std::string> left() const { return entries_starting("/dev/shm", prefix.substr(1)); }
};

}  // namespace fwd::testing
