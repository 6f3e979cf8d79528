// The window's locks against the ways a holder's identity goes wrong, with real processes: its
// thread id given to a new process after it died, a taker or a holder in another PID namespace
// (where ids differ and /proc shows other processes), a holder that execs (it keeps its id but
// not its locks), a waiter killed whose id in its namespace is the holder's in another, a holder
// thread that ends. Only the kernel's own record of a dead owner gets these right. Then what
// must never run a critical section unlocked or crash a holder: an allocator mutex that cannot be
// taken, a window closed under its held lock (by its holder or by another thread), damaged
// robust-list links; and the give-back beside robust mutexes of the process's own, under a
// seccomp filter that refuses system calls.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "plat/pagebay.h"
#include "plat/robust_lock.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

// Written by the lock monitor in whichever process recovers the lock.
struct MonitorLog {
    std::atomic<int> calls;
    std::atomic<std::uint64_t> dead;
};
MonitorLog *g_log = nullptr;

void monitor(std::uint32_t, std::uint64_t dead, void *) {
    g_log->calls.fetch_add(1);
    g_log->dead.store(dead);
}

// What a taker saw: its lock's status, the recoveries counted and monitor calls made by its take.
struct Take {
    bool got = false;  // false: still blocked when the wait ended
    std::uint32_t status = 0;
    std::uint32_t unlock_status = 0;
    std::uint64_t recoveries = 0;
    int monitor_calls = 0;
};

bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

bool read_full(int fd, void *out, std::size_t n) {
    auto *at = static_cast<char *>(out);
    while (n > 0) {
        const ssize_t r = read(fd, at, n);
        if (r <= 0) {
            return false;
        }
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void write_full(int fd, const void *in, std::size_t n) {
    if (write(fd, in, n) != static_cast<ssize_t>(n)) {
        _exit(90);
    }
}

// In a child namespace of its own: new PID and mount namespaces, with a /proc of that PID
// namespace, as a container has.
bool enter_new_pid_namespace() { return unshare(CLONE_NEWPID | CLONE_NEWNS) == 0; }
// Whether this process may make PID and mount namespaces (a forked child tries).
bool namespaces_allowed() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(enter_new_pid_namespace() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void mount_own_proc() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        _exit(91);
    }
}

// A process that makes a new PID namespace and runs `body` as that namespace's first process
// (with its own /proc), then ends with it. `tell` >= 0: the first process's pid, as the test
// sees it, is written there.
pid_t fork_into_new_namespace(int tell, const std::function<void()> &body) {
    const pid_t outer = fork();
    if (outer == 0) {
        if (!enter_new_pid_namespace()) {
            _exit(92);
        }
        const pid_t inner = fork();
        if (inner == 0) {
            mount_own_proc();
            body();
            _exit(0);
        }
        if (tell >= 0) {
            write_full(tell, &inner, sizeof inner);
        }
        waitpid(inner, nullptr, 0);
        _exit(0);
    }
    return outer;
}

class WindowLockDeath;

struct DeathCase {
    const char *name;
    void (*run)(WindowLockDeath &t);
};
void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.name; }

class WindowLockDeath : public ::testing::TestWithParam<DeathCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: the cases give a process a chosen pid and make PID namespaces";
        }
        plat::testing::reset();
        void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        g_log = new (page) MonitorLog{};
        ASSERT_EQ(window_.status(), 0u);
        void *start = nullptr;
        ASSERT_EQ(pagebay_open_win(window_.name().c_str(), &start, &id_), 0u);
        ASSERT_EQ(pagebay_monitor_lock(id_, monitor, nullptr), 0u);
    }
    void TearDown() override {
        if (id_ != 0) {
            pagebay_close(id_, 0);
        }
        if (g_log != nullptr) {
            munmap(g_log, 4096);
            g_log = nullptr;
        }
    }

public:
    std::uint64_t recoveries() const {
        plat::testing::ShmWindowInfo info;
        return plat::testing::shm_window_info(id_, &info) ? info.lock_recoveries : ~0ull;
    }

    // The body of a taker: takes the lock, tells `fd` what it saw, gives the lock back.
    void take_and_tell(int fd) const {
        Take t;
        const std::uint64_t before = recoveries();
        const int calls = g_log->calls.load();
        t.status = pagebay_lock(id_);
        t.got = true;
        t.recoveries = recoveries() - before;
        t.monitor_calls = g_log->calls.load() - calls;
        t.unlock_status = t.status == 0 ? pagebay_unlock(id_) : 0;
        write_full(fd, &t, sizeof t);
    }

    // A taker in a child process, given `ms` to get the lock; one still blocked then is killed.
    Take take_in_child(int ms) const {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            take_and_tell(p[1]);
            _exit(0);
        }
        close(p[1]);
        Take t;
        if (!wait_readable(p[0], ms) || !read_full(p[0], &t, sizeof t)) {
            t = Take{};
            kill(pid, SIGKILL);
        }
        close(p[0]);
        waitpid(pid, nullptr, 0);
        return t;
    }

    // Runs `body` in a child given `ms` to answer; false (the child killed) when it did not.
    static bool answered_in_child(int ms, const std::function<int()> &body, int *answer) {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            const int a = body();
            write_full(p[1], &a, sizeof a);
            _exit(0);
        }
        close(p[1]);
        const bool got = wait_readable(p[0], ms) && read_full(p[0], answer, sizeof *answer);
        if (!got) {
            kill(pid, SIGKILL);
        }
        close(p[0]);
        waitpid(pid, nullptr, 0);
        return got;
    }

    // Whether an allocation of the window succeeds in a child within `ms` (its block given back).
    bool allocates_in_child(int ms) const {
        int ok = 0;
        return answered_in_child(
                   ms,
                   [this] {
                       void *b = pagebay_malloc(id_, 64);
                       return b != nullptr && pagebay_free(b) == 0 ? 1 : 0;
                   },
                   &ok) &&
               ok == 1;
    }

    std::uint64_t alloc_recoveries() const {
        plat::testing::ShmHeapReport r;
        plat::testing::shm_heap_check(id_, &r, false);
        return r.recoveries;
    }

    pthread_mutex_t *mutex(plat::testing::ShmLock which) const { return plat::testing::shm_lock_mutex(id_, which); }

    // A child that takes the lock (in a new PID namespace when `new_ns`), says so, then runs
    // `then` holding it. Returns the holder's pid as this process sees it.
    pid_t holder(bool new_ns, const std::function<void()> &then) {
        return holder(new_ns, then, [this] { return pagebay_lock(id_) == 0; });
    }
    pid_t holder(bool new_ns, const std::function<void()> &then, const std::function<bool()> &take) {
        int p[2];
        int go[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(go, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            if (new_ns) {
                if (!enter_new_pid_namespace()) {
                    _exit(92);
                }
                const pid_t inner = fork();  // the namespace's first process
                if (inner != 0) {
                    write_full(p[1], &inner, sizeof inner);  // its pid as the test sees it
                    write_full(go[1], "g", 1);
                    waitpid(inner, nullptr, 0);
                    _exit(0);
                }
                char c;
                (void)!read(go[0], &c, 1);
                mount_own_proc();
            } else {
                const pid_t self = getpid();
                write_full(p[1], &self, sizeof self);
            }
            if (!take()) {
                _exit(94);
            }
            write_full(p[1], "L", 1);
            then();
            _exit(0);
        }
        close(p[1]);
        close(go[0]);
        close(go[1]);
        pid_t told = 0;
        char locked = 0;
        EXPECT_TRUE(wait_readable(p[0], 10000) && read_full(p[0], &told, sizeof told) &&
                    wait_readable(p[0], 10000) && read_full(p[0], &locked, 1) && locked == 'L')
            << "the holder did not take the lock";
        close(p[0]);
        outer_ = pid;
        return told;
    }

    // Ends the last holder() child (and, for a new namespace, its namespace).
    void end_holder(pid_t inner) {
        if (inner > 0) {
            kill(inner, SIGKILL);
        }
        if (outer_ > 0) {
            kill(outer_, SIGKILL);
            waitpid(outer_, nullptr, 0);
            outer_ = 0;
        }
        if (inner > 0) {
            waitpid(inner, nullptr, WNOHANG);
        }
    }

    std::uint32_t id_ = 0;

private:
    plat::testing::ShmWindow window_{"lockdeath", std::size_t{1} << 20};
    pid_t outer_ = 0;
};

// Reads the `n` bytes a child writes on `fd` (given 10 s), then kills and reaps the child. False
// when it did not answer; *signal: the signal that had ended it (0 for none).
bool answer_then_kill(int fd, pid_t pid, void *out, std::size_t n, int *signal) {
    const bool told = wait_readable(fd, 10000) && read_full(fd, out, n);
    close(fd);
    int status = 0;
    *signal = waitpid(pid, &status, WNOHANG) == pid && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return told;
}

void pause_forever() {
    for (;;) {
        pause();
    }
}

// A holder SIGKILLed with the lock, and its pid given to a new process (the pid counter set just
// below it). The newcomer's take is a recovery, its unlock frees the lock, and while it lives a
// third process gets the lock.
void id_reused(WindowLockDeath &t) {
    const pid_t dead = t.holder(false, pause_forever);
    t.end_holder(0);  // killed and reaped: its pid is free
    const int last_pid = open("/proc/sys/kernel/ns_last_pid", O_RDWR | O_CLOEXEC);
    if (last_pid < 0) {
        GTEST_SKIP() << "no /proc/sys/kernel/ns_last_pid here: a pid cannot be chosen";
    }
    flock(last_pid, LOCK_EX);  // others that set the counter take the same lock
    int report[2];
    int hold[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_t reuser = -1;
    for (int tries = 0; tries < 200 && reuser != dead; ++tries) {
        const std::string below = std::to_string(dead - 1);
        if (pwrite(last_pid, below.data(), below.size(), 0) != static_cast<ssize_t>(below.size())) {
            break;
        }
        reuser = fork();
        if (reuser == 0) {
            if (getpid() != dead) {
                _exit(0);  // another process took the pid first: try again
            }
            close(report[0]);
            close(hold[1]);
            t.take_and_tell(report[1]);
            char c;
            (void)!read(hold[0], &c, 1);  // lives until the test ends it
            _exit(0);
        }
        if (reuser != dead) {
            waitpid(reuser, nullptr, 0);
        }
    }
    flock(last_pid, LOCK_UN);
    close(last_pid);
    close(report[1]);
    close(hold[0]);
    if (reuser != dead) {
        close(report[0]);
        close(hold[1]);
        GTEST_SKIP() << "pid " << dead << " could not be given to a new process";
    }
    Take got;
    ASSERT_TRUE(wait_readable(report[0], 10000) && read_full(report[0], &got, sizeof got))
        << "the process with the dead holder's pid never got the lock";
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.recoveries, 1u) << "the take by the holder's pid was not a recovery";
    EXPECT_EQ(got.monitor_calls, 1);
    EXPECT_EQ(g_log->dead.load(), static_cast<std::uint64_t>(dead));
    EXPECT_EQ(got.unlock_status, 0u);
    // The reuser lives on, holding nothing.
    const Take next = t.take_in_child(5000);
    EXPECT_TRUE(next.got) << "the lock stayed held while the process with the dead holder's pid lived";
    EXPECT_EQ(next.status, 0u);
    EXPECT_EQ(next.recoveries, 0u);
    close(report[0]);
    close(hold[1]);
    waitpid(reuser, nullptr, 0);
}

// A living holder here; a taker in a new PID namespace (with its own /proc) waits for it.
void taker_in_another_namespace(WindowLockDeath &t) {
    if (!namespaces_allowed()) {
        GTEST_SKIP() << "PID namespaces cannot be made here";
    }
    ASSERT_EQ(pagebay_lock(t.id_), 0u);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t pid = fork_into_new_namespace(-1, [&] {
        close(p[0]);
        t.take_and_tell(p[1]);
    });
    close(p[1]);
    const bool early = wait_readable(p[0], 500);
    // The holder gives the lock back: still its own, then the taker's.
    EXPECT_EQ(pagebay_unlock(t.id_), 0u) << "the holder no longer held its lock";
    Take got;
    const bool read_it = wait_readable(p[0], 10000) && read_full(p[0], &got, sizeof got);
    close(p[0]);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(read_it) << "the taker in the other namespace never got the lock";
    EXPECT_FALSE(early) << "a taker in another PID namespace took the lock from a living holder";
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.recoveries, 0u);
    EXPECT_EQ(got.unlock_status, 0u);
}

// A holder inside a new PID namespace (pid 1 there) is killed; a taker here recovers the lock.
void holder_in_another_namespace_dies(WindowLockDeath &t) {
    if (!namespaces_allowed()) {
        GTEST_SKIP() << "PID namespaces cannot be made here";
    }
    const pid_t inner = t.holder(true, pause_forever);
    t.end_holder(inner);
    const Take got = t.take_in_child(5000);
    EXPECT_TRUE(got.got) << "the lock of a dead holder in another namespace was never recovered";
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.recoveries, 1u);
    EXPECT_EQ(got.monitor_calls, 1);
    EXPECT_EQ(got.unlock_status, 0u);
}

// A holder that execs another program keeps its pid but not its locks: recovered at once.
void holder_execs(WindowLockDeath &t) {
    const pid_t pid = t.holder(false, [] {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(95);
    });
    const Take got = t.take_in_child(3000);
    EXPECT_TRUE(got.got) << "the lock of a holder that exec'd stayed held";
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.recoveries, 1u);
    EXPECT_EQ(got.monitor_calls, 1);
    EXPECT_EQ(g_log->dead.load(), static_cast<std::uint64_t>(pid));
    EXPECT_EQ(got.unlock_status, 0u);
    t.end_holder(0);
}

// A holder that is the first process of one new PID namespace and a waiter that is the first of
// another (both pid 1 there): the waiter is killed while it waits. The kernel must not take the
// waiter's death for the holder's: a third taker still waits, and gets the lock when the holder
// dies.
void waiter_with_the_holders_id_killed(WindowLockDeath &t) {
    if (!namespaces_allowed()) {
        GTEST_SKIP() << "PID namespaces cannot be made here";
    }
    const pid_t holder = t.holder(true, pause_forever);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t outer = fork_into_new_namespace(p[1], [&] { pagebay_lock(t.id_); });
    close(p[1]);
    pid_t waiter = 0;
    ASSERT_TRUE(wait_readable(p[0], 10000) && read_full(p[0], &waiter, sizeof waiter));
    close(p[0]);
    usleep(300'000);  // the waiter sleeps on the lock
    kill(waiter, SIGKILL);
    waitpid(outer, nullptr, 0);
    const Take early = t.take_in_child(500);
    EXPECT_FALSE(early.got) << "a waiter with the holder's id, killed, freed a living holder's lock";
    t.end_holder(holder);
    const Take got = t.take_in_child(5000);
    EXPECT_TRUE(got.got);
    EXPECT_EQ(got.status, 0u);
    EXPECT_EQ(got.recoveries, 1u);
}

// A thread that ends holding the lock: another thread of its process recovers it (the ended
// thread's token stays in the lock; the taker's differs), then a child process takes it plainly.
void holder_thread_ends(WindowLockDeath &t) {
    std::thread([&] { ASSERT_EQ(pagebay_lock(t.id_), 0u); }).join();
    const std::uint64_t before = t.recoveries();
    const int calls = g_log->calls.load();
    ASSERT_EQ(pagebay_lock(t.id_), 0u);
    EXPECT_EQ(t.recoveries(), before + 1);
    EXPECT_EQ(g_log->calls.load(), calls + 1);
    EXPECT_EQ(g_log->dead.load(), static_cast<std::uint64_t>(getpid()));
    EXPECT_EQ(pagebay_unlock(t.id_), 0u);
    EXPECT_EQ(pagebay_unlock(t.id_), PAGEBAY_E_LOCK);
    const Take next = t.take_in_child(5000);
    EXPECT_TRUE(next.got);
    EXPECT_EQ(next.status, 0u);
    EXPECT_EQ(next.recoveries, 0u);
}

// The allocator's lock held by the first process of one new PID namespace, an allocation waiting
// for it in the first process of another (both pid 1 there), killed while it waits: the holder
// keeps the lock (no allocation gets in beside it) until it dies, then the next one recovers it.
void allocator_waiter_with_the_holders_id_killed(WindowLockDeath &t) {
    if (!namespaces_allowed()) {
        GTEST_SKIP() << "PID namespaces cannot be made here";
    }
    pthread_mutex_t *m = t.mutex(plat::testing::ShmLock::kAllocator);
    const pid_t holder = t.holder(true, pause_forever, [m] { return plat::robust_lock(m) == 0; });
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t outer = fork_into_new_namespace(p[1], [&] { pagebay_malloc(t.id_, 64); });
    close(p[1]);
    pid_t waiter = 0;
    ASSERT_TRUE(wait_readable(p[0], 10000) && read_full(p[0], &waiter, sizeof waiter));
    close(p[0]);
    usleep(300'000);  // the allocation waits for the lock
    kill(waiter, SIGKILL);
    waitpid(outer, nullptr, 0);
    EXPECT_FALSE(t.allocates_in_child(500))
        << "an allocation waiter with the holder's id, killed, freed a living holder's allocator lock";
    const std::uint64_t before = t.alloc_recoveries();
    t.end_holder(holder);
    EXPECT_TRUE(t.allocates_in_child(5000));
    EXPECT_EQ(t.alloc_recoveries(), before + 1);
}

// The allocator's mutex made unusable (`spoil`): every call of the allocator refuses, none runs
// unlocked: the blocks handed out before are neither handed out again nor freed, and the lists
// are as they were.
void allocator_lock_unusable(WindowLockDeath &t, const std::function<void(pthread_mutex_t *)> &spoil) {
    void *a = pagebay_malloc(t.id_, 64);
    void *b = pagebay_malloc(t.id_, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(pagebay_free(b), 0u);  // a free block on its list
    pagebay_pool_t pool = 0;
    ASSERT_EQ(pagebay_pool_create_v2(t.id_, "refused", 32, 8, &pool), 0u);
    std::memset(a, 0xa5, 64);
    plat::testing::ShmHeapReport before;
    ASSERT_EQ(plat::testing::shm_heap_check(t.id_, &before, false), 0u);
    spoil(t.mutex(plat::testing::ShmLock::kAllocator));
    plat::testing::reset();
    EXPECT_EQ(pagebay_malloc(t.id_, 64), nullptr) << "an allocation ran without the allocator's lock";
    EXPECT_EQ(pagebay_malloc_noted(t.id_, 64, a, PAGEBAY_NOTE_POINTER), nullptr);
    EXPECT_NE(pagebay_free(a), 0u);
    void *block = nullptr;
    EXPECT_NE(pagebay_pool_malloc(t.id_, pool, &block, 0), 0u);
    EXPECT_EQ(block, nullptr);
    EXPECT_NE(pagebay_soft_reset(t.id_), 0u);
    plat::testing::ShmHeapReport after;
    ASSERT_EQ(plat::testing::shm_heap_check(t.id_, &after, false), 0u);
    EXPECT_EQ(after.used_blocks, before.used_blocks);
    EXPECT_EQ(after.listed_blocks, before.listed_blocks);
    EXPECT_EQ(after.heap_bytes, before.heap_bytes);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(static_cast<unsigned char *>(a)[i], 0xa5) << "byte " << i << " of a block in use overwritten";
    }
    EXPECT_FALSE(plat::testing::syslog_lines().empty()) << "the refusal was not reported";
}

// A holder that died, and a taker that gave the lock back without making it consistent.
void allocator_lock_not_recoverable(WindowLockDeath &t) {
    allocator_lock_unusable(t, [](pthread_mutex_t *m) {
        ASSERT_TRUE(plat::testing::make_not_recoverable(m));
        ASSERT_EQ(pthread_mutex_trylock(m), ENOTRECOVERABLE);
    });
}

// The mutex's kind word overwritten.
void allocator_lock_damaged(WindowLockDeath &t) {
    allocator_lock_unusable(t, [](pthread_mutex_t *m) {
        m->__data.__kind = 0x7f;
        ASSERT_EQ(pthread_mutex_trylock(m), EINVAL);
    });
}

// The window lock of `id` is taken and given back by another process (5 s to do it).
void expect_taken_in_child(std::uint32_t id, const char *lost) {
    int taken = 0;
    EXPECT_TRUE(WindowLockDeath::answered_in_child(
        5000, [&] { return pagebay_lock(id) == 0 && pagebay_unlock(id) == 0 ? 1 : 0; }, &taken));
    EXPECT_EQ(taken, 1) << lost;
}

// A process holds the locks of two windows and closes the one it locked last: the close is
// refused and the window kept, the process's next lock operations work, and when it is killed
// another process recovers each lock (the kernel's walk of its robust list never meets unmapped
// memory).
void window_closed_while_held(WindowLockDeath &t) {
    plat::testing::ShmWindow other("lockdeath2", std::size_t{1} << 20);
    ASSERT_EQ(other.status(), 0u);
    std::uint32_t other_id = 0;
    void *start = nullptr;
    ASSERT_EQ(pagebay_open_win(other.name().c_str(), &start, &other_id), 0u);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::uint32_t seen[4] = {};
        std::uint32_t mine = 0;
        seen[0] = pagebay_lock(other_id);
        seen[0] = seen[0] != 0 ? seen[0] : pagebay_open_win("lockdeath", &start, &mine);
        seen[0] = seen[0] != 0 ? seen[0] : pagebay_close(t.id_, 0);  // the fixture's attachment goes
        seen[0] = seen[0] != 0 ? seen[0] : pagebay_lock(mine);
        seen[1] = pagebay_close(mine, 0);  // the last attachment of a window it holds locked
        void *b = pagebay_malloc(other_id, 64);  // a robust operation after the close
        seen[2] = b != nullptr ? pagebay_free(b) : 1;
        seen[3] = pagebay_lock(mine);  // nested: still its own
        write_full(p[1], seen, sizeof seen);
        pause_forever();
    }
    close(p[1]);
    std::uint32_t seen[4] = {};
    int signal = 0;
    ASSERT_TRUE(answer_then_kill(p[0], pid, seen, sizeof seen, &signal))
        << "the holder did not get past the close (signal " << signal << ")";
    EXPECT_EQ(seen[0], 0u);
    EXPECT_EQ(seen[1], PAGEBAY_E_LOCK) << "a window was closed while its lock was held";
    EXPECT_EQ(seen[2], 0u);
    EXPECT_EQ(seen[3], 0u);
    const Take got = t.take_in_child(5000);
    EXPECT_TRUE(got.got) << "the closed window's lock was lost with its holder";
    EXPECT_EQ(got.recoveries, 1u);
    expect_taken_in_child(other_id, "the other window's lock was lost with its holder");
    pagebay_close(other_id, 0);
}

// A held window lock whose robust-list links (in the window's control block) are overwritten:
// the give-back answers the corrupt code, writes nothing, and keeps the lock its holder's, so
// that the give-back works once the link is right again. Some cases hold a robust mutex of the
// process's own memory too (taken before: the window lock's next is its entry), and a link is
// turned to another mutex of the process's own that is not held, or to the held one. Each case
// in a child: a crash there is the fault.
void damaged_list_links(WindowLockDeath &t) {
    constexpr std::uintptr_t kSpare = 1;  // a mutex of the process's own, not held
    constexpr std::uintptr_t kOwn = 2;    // the mutex of its own held
    const struct {
        const char *name;
        bool prev;
        std::uintptr_t value;
        bool own_held;
    } cases[] = {
        {"next: a wild address", false, 0x4141414141414140ull, false},
        {"prev: a wild address", true, 0x4141414141414140ull, false},
        {"next: an unmapped window slot", false, 0x7e9000000000ull + (std::uintptr_t{200} << 30) + 32, false},
        {"prev: the null page", true, 0x20, false},
        {"next: a misaligned link", false, 0x7e9000000000ull + 3, false},
        {"own held, next: a wild address", false, 0x4141414141414140ull, true},
        {"own held, next: an unmapped address", false, 0x10000, true},
        {"own held, next: a mutex of its own not held", false, kSpare, true},
        {"own held, prev: the mutex of its own held", true, kOwn, true},
        {"next: a mutex of its own not held", false, kSpare, false},
    };
    pthread_mutex_t *m = t.mutex(plat::testing::ShmLock::kWindow);
    static pthread_mutex_t own;
    static pthread_mutex_t spare;
    ASSERT_EQ(plat::robust_lock_init(&own), 0);
    ASSERT_EQ(plat::robust_lock_init(&spare), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int answer = 0;
        const bool done = WindowLockDeath::answered_in_child(
            5000,
            [&] {
                if ((c.own_held && pthread_mutex_lock(&own) != 0) || pagebay_lock(t.id_) != 0 ||
                    pagebay_lock(t.id_) != 0 || pagebay_unlock(t.id_) != 0) {
                    return 1;
                }
                auto &field = c.prev ? m->__data.__list.__prev : m->__data.__list.__next;
                auto *const kept = field;
                field = reinterpret_cast<__pthread_list_t *>(
                    c.value == kSpare ? reinterpret_cast<std::uintptr_t>(&spare.__data.__list.__next)
                    : c.value == kOwn ? reinterpret_cast<std::uintptr_t>(&own.__data.__list.__next)
                                      : c.value);
                const std::uint32_t damaged = pagebay_unlock(t.id_);
                field = kept;
                const std::uint32_t repaired = pagebay_unlock(t.id_);
                const bool own_back = !c.own_held || pthread_mutex_unlock(&own) == 0;
                return damaged != PAGEBAY_E_CORRUPT ? 2 : repaired != 0 || !own_back ? 3 : 0;
            },
            &answer);
        EXPECT_TRUE(done) << "the give-back over a damaged link crashed or hung";
        EXPECT_EQ(answer, 0) << (answer == 2 ? "not refused" : answer == 3 ? "the record was lost" : "lock failed");
    }
    const Take next = t.take_in_child(5000);
    EXPECT_TRUE(next.got);
    EXPECT_EQ(next.recoveries, 0u);
}

// Installs a seccomp filter in the calling thread (and the threads it makes): the system calls
// in `nrs` answer `refused` (an errno) and all others run, or (with `only` set) the calls in `nrs`
// run and all others are refused. False when the filter could not be installed.
bool refuse_system_calls(std::initializer_list<long> nrs, bool only, int refused) {
#if defined(__x86_64__)
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    const std::uint32_t listed = only ? SECCOMP_RET_ALLOW : SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(refused);
    const std::uint32_t other = only ? SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(refused) : SECCOMP_RET_ALLOW;
    for (const long nr : nrs) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, listed));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, other));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
    (void)nrs, (void)only, (void)refused;
    return false;
#endif
}

// The window's lock and allocator given back while the thread holds robust mutexes of its own
// memory too (taken before, after and between them), under a seccomp filter: one refusing the
// calls that read and write another address space (as sandboxed processes have), one refusing
// every call but those that write the answer. Each case in a child of its own: the give-back
// answers 0, and while the child lives on (holding its own mutexes only) another process takes
// the window lock.
void give_back_beside_own_robust_mutexes(WindowLockDeath &t) {
    const struct {
        const char *name;
        std::initializer_list<long> nrs;
        bool only;
    } filters[] = {
        {"process_vm_readv and process_vm_writev refused", {SYS_process_vm_readv, SYS_process_vm_writev}, false},
        {"every system call refused", {SYS_write, SYS_exit, SYS_exit_group}, true},
    };
    static pthread_mutex_t own[8];
    for (auto &m : own) {
        ASSERT_EQ(plat::robust_lock_init(&m), 0);
    }
    const std::uint32_t id = t.id_;
    const struct {
        const char *name;
        std::uint32_t (*run)(std::uint32_t id);
    } cases[] = {
        {"one of its own taken before (the window lock's entry the newest)",
         [](std::uint32_t id) {
             return pthread_mutex_lock(&own[0]) != 0 ? 98u : pagebay_lock(id) != 0 ? 97u : pagebay_unlock(id);
         }},
        {"one of its own taken after (the window lock's entry the oldest)",
         [](std::uint32_t id) {
             return pagebay_lock(id) != 0 ? 97u : pthread_mutex_lock(&own[0]) != 0 ? 98u : pagebay_unlock(id);
         }},
        {"the oldest of eight",
         [](std::uint32_t id) {
             if (pagebay_lock(id) != 0) {
                 return 97u;
             }
             for (int i = 1; i < 8; ++i) {
                 if (pthread_mutex_lock(&own[i]) != 0) {
                     return 98u;
                 }
             }
             return pagebay_unlock(id);
         }},
        {"the allocator's between one of its own and the window lock",
         [](std::uint32_t id) {
             if (pagebay_lock(id) != 0 || pthread_mutex_lock(&own[0]) != 0) {
                 return 97u;
             }
             void *b = pagebay_malloc(id, 64);
             const std::uint32_t freed = b == nullptr ? 96u : pagebay_free(b);
             return freed != 0 ? freed : pagebay_unlock(id);
         }},
    };
    for (const auto &f : filters) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            int p[2];
            ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                close(p[0]);
                // The thread's first take asks for its list head and its token (system calls).
                std::uint32_t answer = pagebay_lock(id) != 0 || pagebay_unlock(id) != 0 ? 95u : 0u;
                if (!refuse_system_calls(f.nrs, f.only, ENOSYS)) {
                    answer = 99;
                }
                answer = answer != 0 ? answer : c.run(id);
                write_full(p[1], &answer, sizeof answer);
                pause_forever();  // alive, holding its own mutexes only
            }
            close(p[1]);
            std::uint32_t answer = 1;
            const bool told = wait_readable(p[0], 10000) && read_full(p[0], &answer, sizeof answer);
            close(p[0]);
            const Take other = t.take_in_child(3000);
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(told) << "the child did not answer (signal "
                              << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
            ASSERT_NE(answer, 99u) << "no seccomp filter here";
            EXPECT_EQ(answer, 0u) << "a give-back refused";
            EXPECT_TRUE(other.got) << "the window lock stayed held by a living process";
            EXPECT_EQ(other.status, 0u);
        }
    }
}

// Another thread closes the last attachment of a window while a thread holds a robust lock in it
// (a mutex kept in the window) and the window lock of a second window: the close is refused and
// the window kept, the holder's next robust operations work, and when the process is killed
// another process recovers both locks (the kernel's walk of the holder's list met no unmapped
// memory).
void window_closed_by_another_thread(WindowLockDeath &t) {
    plat::testing::ShmWindow other("lockdeath3", std::size_t{1} << 20);
    ASSERT_EQ(other.status(), 0u);
    std::uint32_t other_id = 0;
    void *start = nullptr;
    ASSERT_EQ(pagebay_open_win(other.name().c_str(), &start, &other_id), 0u);
    auto *inner = static_cast<pthread_mutex_t *>(pagebay_malloc(t.id_, sizeof(pthread_mutex_t)));
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(plat::robust_lock_init(inner, PTHREAD_MUTEX_ERRORCHECK), 0);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::uint32_t seen[4] = {};
        std::uint32_t mine = 0;
        seen[0] = pagebay_open_win("lockdeath", &start, &mine);
        seen[0] = seen[0] != 0 ? seen[0] : pagebay_close(t.id_, 0);  // the fixture's attachment goes
        std::atomic<int> step{0};
        std::thread holder([&] {
            const bool held = pagebay_lock(other_id) == 0 && plat::robust_lock(inner) == 0;
            step.store(held ? 1 : -1);
            while (step.load() == 1) {
                usleep(1000);
            }
            void *b = pagebay_malloc(other_id, 64);  // robust operations after the close
            seen[2] = b != nullptr ? pagebay_free(b) : 1;
            seen[3] = plat::robust_lock(inner);  // still its own: EDEADLK
            step.store(3);
            pause_forever();
        });
        while (step.load() == 0) {
            usleep(1000);
        }
        seen[1] = step.load() == 1 ? pagebay_close(mine, 0) : 96;  // the last attachment
        step.store(2);
        while (step.load() != 3) {
            usleep(1000);
        }
        write_full(p[1], seen, sizeof seen);
        pause_forever();
    }
    close(p[1]);
    std::uint32_t seen[4] = {};
    int signal = 0;
    ASSERT_TRUE(answer_then_kill(p[0], pid, seen, sizeof seen, &signal))
        << "the holder did not get past the close (signal " << signal << ")";
    EXPECT_EQ(seen[0], 0u);
    EXPECT_EQ(seen[1], PAGEBAY_E_LOCK) << "a window was closed while another thread held a lock in it";
    EXPECT_EQ(seen[2], 0u);
    EXPECT_EQ(seen[3], static_cast<std::uint32_t>(EDEADLK));
    int inner_taken = -1;
    EXPECT_TRUE(WindowLockDeath::answered_in_child(
        5000,
        [&] {
            const int rc = plat::robust_lock(inner);
            if (rc == EOWNERDEAD) {
                pthread_mutex_consistent(inner);
            }
            return rc == EOWNERDEAD && plat::robust_unlock(inner) == 0 ? 1 : rc;
        },
        &inner_taken));
    EXPECT_EQ(inner_taken, 1) << "the lock inside the closed window was lost with its holder";
    expect_taken_in_child(other_id, "the other window's lock was lost with its holder");
    pagebay_close(other_id, 0);
    pagebay_free(inner);
}

// The error-checking kind (the AIB tables' and object-id domains' mutexes) under the platform
// lock: a taker in one new PID namespace whose id there is the holder's in another (pid 1 both)
// waits for the holder, it is not answered "you hold it", and gets the lock when it is given back.
void error_checking_taker_with_the_holders_id(WindowLockDeath &t) {
    if (!namespaces_allowed()) {
        GTEST_SKIP() << "PID namespaces cannot be made here";
    }
    // The allocator's mutex is the shared word here, made again of the error-checking kind.
    pthread_mutex_t *m = t.mutex(plat::testing::ShmLock::kAllocator);
    ASSERT_EQ(plat::robust_lock_init(m, PTHREAD_MUTEX_ERRORCHECK), 0);
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = t.holder(
        true,
        [&] {
            char ch;
            (void)!read(release[0], &ch, 1);
            _exit(plat::robust_unlock(m) == 0 ? 0 : 1);
        },
        [m] { return plat::robust_lock(m) == 0; });
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t outer = fork_into_new_namespace(-1, [&] {
        close(p[0]);
        const int rc = plat::robust_lock(m);
        write_full(p[1], &rc, sizeof rc);
        if (rc == 0) {
            plat::robust_unlock(m);
        }
    });
    close(p[1]);
    const bool early = wait_readable(p[0], 500);
    write_full(release[1], "r", 1);
    int rc = -1;
    const bool got = wait_readable(p[0], 10000) && read_full(p[0], &rc, sizeof rc);
    close(p[0]);
    close(release[0]);
    close(release[1]);
    waitpid(outer, nullptr, 0);
    t.end_holder(holder);
    EXPECT_FALSE(early) << "the taker was answered while the holder held the lock (" << rc << ")";
    EXPECT_TRUE(got);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(plat::robust_lock(m), 0);
    EXPECT_EQ(plat::robust_lock(m), EDEADLK) << "a second take by the holder waits for itself";
    EXPECT_EQ(plat::robust_unlock(m), 0);
    EXPECT_EQ(plat::robust_unlock(m), EPERM);
}

TEST_P(WindowLockDeath, OnlyTheKernelsRecordOfADeadHolderCounts) {
    GetParam().run(*this);
}

const DeathCase kCases[] = {
    {"IdReusedByANewProcess", id_reused},
    {"TakerInAnotherPidNamespace", taker_in_another_namespace},
    {"HolderInAnotherPidNamespaceDies", holder_in_another_namespace_dies},
    {"HolderExecs", holder_execs},
    {"WaiterWithTheHoldersIdKilled", waiter_with_the_holders_id_killed},
    {"HolderThreadEnds", holder_thread_ends},
    {"AllocatorWaiterWithTheHoldersIdKilled", allocator_waiter_with_the_holders_id_killed},
    {"AllocatorLockNotRecoverable", allocator_lock_not_recoverable},
    {"AllocatorLockDamaged", allocator_lock_damaged},
    {"WindowClosedWhileHeldThenItsHolderKilled", window_closed_while_held},
    {"WindowClosedByAnotherThreadWhileALockInItIsHeld", window_closed_by_another_thread},
    {"DamagedListLinks", damaged_list_links},
    {"GiveBackBesideOwnRobustMutexesUnderSeccomp", give_back_beside_own_robust_mutexes},
    {"ErrorCheckingTakerWithTheHoldersId", error_checking_taker_with_the_holders_id},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowLockDeath, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
