#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "plat/testing_shm.h"

namespace {

using plat::testing::shm_claim_process_prefix;
using plat::testing::shm_remove_prefix;
using plat::testing::shm_remove_stale;

bool exists(const std::string &object) { return access(("/dev/shm" + object).c_str(), F_OK) == 0; }

void make(const std::string &object) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << object;
    close(fd);
}

// A pid that no process has now: a child that has exited and been reaped.
pid_t dead_pid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

// Runs `body` in a child (its environment changes stay there); its exit status.
template <class Body>
int in_child(Body body, pid_t *child = nullptr) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(body());
    }
    if (child != nullptr) {
        *child = pid;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Names below this process's own prefix, one group per test (the cases run concurrently).
std::string base(const char *group) { return plat::testing::shm_object_name(group); }

TEST(ShmCleanup, RemovePrefixTakesOnlyItsPrefix) {
    const std::string p = base("rp_");
    for (const char *n : {"a", "b_1", "bb"}) {
        make(p + n);
    }
    make(base("rq_keep"));
    // A prefix that could match every object removes nothing.
    for (const char *bad : {static_cast<const char *>(nullptr), "", "/", "a/b", "//"}) {
        EXPECT_EQ(shm_remove_prefix(bad), 0u) << (bad != nullptr ? bad : "null");
    }
    EXPECT_TRUE(exists(p + "a"));

    EXPECT_EQ(shm_remove_prefix((p + "b").c_str()), 2u);
    EXPECT_TRUE(exists(p + "a"));
    EXPECT_EQ(shm_remove_prefix(p.substr(1).c_str()), 1u);  // without the leading '/'
    EXPECT_FALSE(exists(p + "a"));
    EXPECT_TRUE(exists(base("rq_keep")));
    EXPECT_EQ(shm_remove_prefix(base("rq_").c_str()), 1u);
}

TEST(ShmCleanup, RemoveStaleTakesOnlyWhatDeadProcessesLeft) {
    const std::string p = base("st_");
    const std::string dead = std::to_string(dead_pid());
    const std::string live = std::to_string(getppid());  // CTest or the shell: alive
    const std::string stale = p + dead + "_ifc-ipv4";
    const std::string kept[] = {p + live + "_ifc-ipv4", p + dead + "x", p + "ifc-ipv4",
                                p + "_" + dead + "_w"};
    make(stale);
    for (const auto &k : kept) {
        make(k);
    }
    EXPECT_EQ(shm_remove_stale(p.c_str()), 1u);
    EXPECT_FALSE(exists(stale));
    for (const auto &k : kept) {
        EXPECT_TRUE(exists(k)) << k;
    }
    EXPECT_EQ(shm_remove_stale(""), 0u);
    EXPECT_EQ(shm_remove_prefix(p.c_str()), 4u);
}

// A process killed with its window in place; the next one to claim a prefix under the same base
// removes it, and a process that ends normally takes its own objects along.
TEST(ShmCleanup, ClaimRemovesWhatAKilledProcessLeft) {
    const std::string p = base("cl_");
    pid_t pid = 0;
    const int killed = in_child(
        [&] {
            setenv("PLAT_SHM_PREFIX", p.c_str(), 1);
            shm_claim_process_prefix();
            plat::testing::shm_window_create("ifc-ipv4", 1 << 20);
            raise(SIGKILL);
            return 0;
        },
        &pid);
    ASSERT_EQ(killed, 128 + SIGKILL);
    const std::string left = p + std::to_string(pid) + "_ifc-ipv4";
    ASSERT_TRUE(exists(left));

    const int rc = in_child([&] {
        setenv("PLAT_SHM_PREFIX", p.c_str(), 1);
        const std::string own = p + std::to_string(getpid()) + "_";
        make(own + "old");  // an earlier process with this pid died and left it
        {
            plat::testing::ShmProcessScope scope;
            if (scope.prefix() != own || exists(left) || exists(own + "old")) {
                return 1;
            }
            // Claiming again keeps the prefix (and the windows under it).
            if (shm_claim_process_prefix() != own ||
                plat::testing::shm_window_create("ifc-ipv4", 1 << 20) != 0) {
                return 2;
            }
            // A forked child leaving through exit() leaves its parent's windows alone.
            const int child = in_child([&] {
                scope.~ShmProcessScope();
                return exists(own + "ifc-ipv4") ? 0 : 1;
            });
            if (child != 0 || !exists(own + "ifc-ipv4")) {
                return 3;
            }
        }
        return exists(own + "ifc-ipv4") ? 4 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(shm_remove_prefix(p.c_str()), 0u);
}

}  // namespace
