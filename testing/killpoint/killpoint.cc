/*
 * Tests whether state in shared memory survives a process dying at an awkward moment. kill_points
 * single-steps a forked writer and, at chosen instructions, forks a taker-over that makes its
 * shared mappings private, marks the writer's locks as a dead owner's and runs the caller's check,
 * so the writer can go on undisturbed. random_kills instead kills a looping child for real and
 * checks the shared memory in the parent, while damage scribbles on private copies and watches for
 * crashes and hangs. Forked processes report through a pipe, a shared page or their wait status.
 * Privatising must come before a taker-over or damage trial writes anything.
 */
#include "killpoint.h"

#include "plat/testing_shm.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace killpoint {
namespace {

// Ranges made private by privatise_shared_memory: only words in them are marked.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> g_private;

// The whole range must lie inside one recorded mapping. The list belongs to the process: a fork
// that privatises its mappings fills its own copy and leaves the parent's as it was.
bool in_private(std::uintptr_t at, std::size_t n) {
    for (const auto &[lo, hi] : g_private) {
        if (at >= lo && at + n <= hi) {
            return true;
        }
    }
    return false;
}

// Goes through the kernel, so an address that is bad in the other process gives false here instead
// of a fault. A partial read counts as a failure too.
bool peek(pid_t pid, std::uintptr_t at, void *out, std::size_t n) {
    iovec local{out, n};
    iovec remote{reinterpret_cast<void *>(at), n};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(n);
}

// The futex words of the robust locks the (stopped) child holds or is taking: its robust list
// and the operation pending on it, as the kernel walks them when a thread dies.
std::vector<std::uintptr_t> robust_futexes(pid_t pid) {
    std::vector<std::uintptr_t> words;
    std::uintptr_t head = 0;
    std::size_t len = 0;
    // The head is an address in the child's memory, so from here on everything must be read with
    // peek. A failed call or a null head gives an empty list.
    if (syscall(SYS_get_robust_list, pid, &head, &len) != 0 || head == 0) {
        return words;
    }
    // Laid out as the kernel's robust_list_head. The offset leads from a list entry to its futex
    // word and may be negative; added as an unsigned value it wraps round to the right address.
    struct {
        std::uintptr_t next;
        long offset;
        std::uintptr_t pending;
    } h{};
    if (!peek(pid, head, &h, sizeof h)) {
        return words;
    }
    std::uintptr_t e = h.next;
    // The list is circular and ends when it comes back to its head. The bound of 256 stops the
    // walk if the child was halted with damaged links. A word is stored before its entry is read,
    // so callers must test each address themselves.
    for (int i = 0; i < 256 && e != 0 && e != head; ++i) {
        words.push_back(e + static_cast<std::uintptr_t>(h.offset));
        if (!peek(pid, e, &e, sizeof e)) {
            break;
        }
    }
    // A lock being taken or released may be owned without being linked in the list, and only the
    // pending entry shows it. If it is linked as well, the duplicate does no harm: once mark_dead
    // has replaced the owner, the second pass no longer matches.
    if (h.pending != 0) {
        words.push_back(h.pending + static_cast<std::uintptr_t>(h.offset));
    }
    return words;
}

// Whether the stopped child holds (or is taking) a robust lock: one of its robust list's words
// names it.
bool holds_robust_lock(pid_t pid) {
    for (const std::uintptr_t w : robust_futexes(pid)) {
        std::uint32_t word = 0;
        // The owner has to be compared, because a pending lock may still be free or belong to
        // another thread. The mask drops the waiters and owner-died bits.
        if (peek(pid, w, &word, sizeof word) && (word & FUTEX_TID_MASK) == static_cast<std::uint32_t>(pid)) {
            return true;
        }
    }
    return false;
}

// What the kernel does to a robust futex of a thread that exits while it holds it.
void mark_dead(const std::vector<std::uintptr_t> &words, pid_t tid) {
    for (std::uintptr_t w : words) {
        // The addresses come from the child. Outside the privatised mappings they would name
        // either memory still shared with it or this process's unrelated copy.
        if (!in_private(w, sizeof(std::uint32_t))) {
            continue;
        }
        auto *f = reinterpret_cast<std::uint32_t *>(w);
        // Locks of other owners stay as they are. With tid 1234 and waiters, 0x800004D2 becomes
        // 0xC0000000: the waiters bit is kept, the owner is cleared and the owner-died bit is set.
        if ((*f & FUTEX_TID_MASK) == static_cast<std::uint32_t>(tid)) {
            *f = (*f & FUTEX_WAITERS) | FUTEX_OWNER_DIED;
        }
    }
}

// Unset, non-numeric, zero and negative values all give the fallback, so a positive fallback
// guarantees a positive result. kill_points relies on that when it divides by the stride.
long env_long(const char *name, long fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && std::atol(v) > 0 ? std::atol(v) : fallback;
}

// Reads everything from `fd` until EOF.
std::string read_all(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return out;
        }
    }
}

// Resumes after short writes and interrupted calls. Any other error ends it silently, and the
// reader is left with a truncated message.
void write_all(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// Expects the status of a process that has ended. SIGALRM is called a hang because the forked
// processes here set an alarm as their time limit.
std::string ended(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return sig == SIGALRM ? "hung (alarm)" : "died of signal " + std::to_string(sig);
    }
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

// One takeover of the stopped child's state: a forked process with private memory. `mark`: the
// child is stopped, its locks are marked as a dead holder's; else it was killed and the kernel
// marked them. It also answers whether the child held an allocator lock: allocator takeovers
// counted against `takeovers`, the count before it began.
Found take_over(pid_t child, bool finished, const Check &check, long takeovers, bool *in_allocator,
                bool mark = true) {
    // Read before the fork, by the child's parent and tracer. The taker-over is only a sibling of
    // the child and may be refused access to its memory.
    const std::vector<std::uintptr_t> futexes = mark ? robust_futexes(child) : std::vector<std::uintptr_t>{};
    int p[2];
    if (pipe(p) != 0) {
        return Found{"pipe failed", false, 0};
    }
    const pid_t h = fork();
    if (h == 0) {
        close(p[0]);
        alarm(static_cast<unsigned>(env_long("KILLPOINT_TAKEOVER_SECONDS", 60)));
        // Comes before the marking, since mark_dead writes only to ranges recorded here, and
        // before the check, whose repairs would otherwise change the state the writer resumes
        // from.
        privatise_shared_memory();
        if (mark) {
            mark_dead(futexes, child);
            plat::testing::shm_lock_holder_gone(static_cast<std::uint32_t>(child));
        }
        const Found f = check(finished);
        // The message is two flag characters, the leak count, a newline and the fault text. An
        // applied operation with no allocator takeover, 3 leaks and no fault is sent as "103" and
        // a newline; the parent takes the count from position 2 up to the first newline, so the
        // fault may itself contain newlines.
        std::string out(1, f.applied ? '1' : '0');
        // Counted after the check, so that lock takeovers made by the check are included.
        out += allocator_takeovers(true) > takeovers ? '1' : '0';
        out += std::to_string(f.leaked) + "\n" + f.fault;
        write_all(p[1], out);
        // Skips exit handlers and the flushing of stdio buffers, which are inherited copies of the
        // parent's.
        _exit(0);
    }
    // While this end stays open, read_all would never see the end of the data. Reading also has to
    // come before waitpid, because a long message could fill the pipe and block its writer.
    close(p[1]);
    const std::string out = read_all(p[0]);
    close(p[0]);
    int status = 0;
    waitpid(h, &status, 0);
    Found f;
    // A taker-over that crashes, hangs or exits with an error is itself a finding. A failed
    // privatisation appears here as "exited with 120", and the caller's in_allocator flag is left
    // untouched.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
        f.fault = "the taker-over " + ended(status);
        return f;
    }
    f.applied = out[0] == '1';
    *in_allocator = out.size() > 1 && out[1] == '1';
    const std::size_t nl = out.find('\n');
    f.leaked = std::atol(out.substr(2, nl - 2).c_str());
    f.fault = nl == std::string::npos ? "" : out.substr(nl + 1);
    return f;
}

// Puts one damaging value at a random aligned place. total must be the sum of the block sizes and
// not zero, as it is used as a divisor.
void overwrite(std::mt19937_64 &rng, const std::vector<Block> &blocks, std::size_t total,
               const std::vector<std::uintptr_t> &addresses) {
    std::size_t at = rng() % total;
    const Block *b = &blocks[0];
    // Turns a position in the blocks laid end to end into a block and an offset, so larger blocks
    // are hit more often. With blocks of 64 and 32 bytes, position 70 is offset 6 in the second;
    // aligning makes it 0 for a wide write and 4 for a narrow one.
    for (const Block &blk : blocks) {
        if (at < blk.bytes) {
            b = &blk;
            break;
        }
        at -= blk.bytes;
    }
    const bool narrow = rng() % 4 == 0;
    const std::size_t align = narrow ? 4 : 8;
    at &= ~(align - 1);
    // The tail of a block may be too short for the write, which is then dropped. An 8-byte write
    // at offset 8 of a 12-byte block would run 4 bytes past its end.
    if (at + align > b->bytes) {
        return;
    }
    auto *word = static_cast<std::uint8_t *>(b->at) + at;
    std::uint64_t v = 0;
    const std::uintptr_t some = addresses.empty() ? reinterpret_cast<std::uintptr_t>(b->at)
                                                  : addresses[rng() % addresses.size()];
    switch (rng() % 7) {
        case 0: v = some; break;                                         // another node
        case 1: v = some + 1 + rng() % 7; break;                         // misaligned
        case 2: v = rng() % 2 ? 0x10 : 0x00007fff00001000ull; break;     // wild
        case 3: v = rng() % 2 ? 0xFFFFFFFFull : ~0ull; break;            // huge count
        case 4: v = reinterpret_cast<std::uintptr_t>(word); break;       // self link
        case 5: v = reinterpret_cast<std::uintptr_t>(b->at); break;      // its own block
        default: v = rng(); break;
    }
    if (narrow) {
        // Only the low half of the value is kept, so the write can damage one 32-bit field and
        // leave its neighbour intact.
        const auto v32 = static_cast<std::uint32_t>(v);
        std::memcpy(word, &v32, 4);
    } else {
        std::memcpy(word, &v, 8);
    }
}

}  // namespace

// The thread checker is tested first, so it gives 20 at any optimisation level. The factor 1 needs
// an optimised build without the address checker.
int slow_build_factor() {
#if defined(__SANITIZE_THREAD__)
    return 20;
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
    return 1;
#else
    return 6;
#endif
}

std::string summary(const KillPointReport &r) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "%5ld instructions, %4ld tried (%ld done, %ld not), %ld broken, %ld leaky (%ld outside the allocator)",
                  r.instructions, r.tried, r.applied, r.absent, r.broken, r.leaky, r.leaky_outside_allocator);
    return line;
}

// Adds up the recoveries reported for the windows found among ids 1 to 256. take is passed on to
// the heap check: kill_points passes false for its baseline on the real shared memory, and
// take_over passes true only once its memory is private.
long allocator_takeovers(bool take) {
    long n = 0;
    for (std::uint32_t id = 1; id <= 256; ++id) {
        plat::testing::ShmWindowInfo info;
        plat::testing::ShmHeapReport rep;
        if (plat::testing::shm_window_info(id, &info)) {
            plat::testing::shm_heap_check(id, &rep, take);
            n += static_cast<long>(rep.recoveries);
        }
    }
    return n;
}

void privatise_shared_memory() {
    std::ifstream maps("/proc/self/maps");
    // The list is read completely before anything is remapped, because the loop below changes the
    // very mappings that the file describes.
    std::vector<std::string> lines;
    for (std::string line; std::getline(maps, line);) {
        lines.push_back(line);
    }
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode;
        std::getline(in, path);
        path.erase(0, path.find_first_not_of(' '));
        // Only writable shared mappings matter: "rw-s" is replaced, while "r--s" and "rw-p" are
        // left alone.
        if (perms.size() < 4 || perms[3] != 's' || perms[1] != 'w') {
            continue;
        }
        const std::uintptr_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const std::uintptr_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        void *at = reinterpret_cast<void *>(lo);
        const std::size_t n = hi - lo;
        bool done = false;
        if (path.rfind("/dev/shm/", 0) == 0 && path.find(" (deleted)") == std::string::npos) {
            // Copy on write of the object itself: only the pages written here are copied.
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                // MAP_FIXED keeps the address, so pointers into the mapping stay valid. Pages not
                // yet written here may still show later stores to the object, which is why
                // kill_points keeps the writer stopped or dead during a takeover.
                done = mmap(at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                            static_cast<off_t>(std::stoull(offset, nullptr, 16))) == at;
                close(fd);
            }
        }
        if (!done) {
            // Not from the heap: a large malloc here would consolidate (and copy) the heap
            // this forked process shares with its parent.
            void *copy = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (copy != MAP_FAILED) {
                std::memcpy(copy, at, n);
                // Mapping over the range discards what it showed, so the contents must already be
                // in the side copy, from which they are put back.
                done = mmap(at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == at;
                if (done) {
                    std::memcpy(at, copy, n);
                }
                munmap(copy, n);
            }
        }
        if (done) {
            g_private.emplace_back(lo, hi);
        } else {
            _exit(120);  // a takeover must never write the shared memory
        }
    }
}

// Returns the bytes between the start of the mapping that contains window and window itself. A
// window 0x1000 bytes into its mapping gives a block of 4096 bytes; one at the very start, or in
// no mapping, gives a null block of size 0.
Block control_block_of(const void *window) {
    const auto at = reinterpret_cast<std::uintptr_t>(window);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::uintptr_t lo = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const std::uintptr_t hi = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (at > lo && at < hi) {
            return Block{reinterpret_cast<void *>(lo), at - lo};
        }
    }
    return Block{nullptr, 0};
}

// With real_kill_at 0, each chosen point gets a simulated death and the writer continues. With a
// positive value n, earlier points are only counted, and the writer is really killed at the nth
// chosen point where it holds a robust lock, followed by a single takeover. If that point is never
// reached, nothing is tried.
KillPointReport kill_points(const std::function<void()> &op, const Check &check, long stride,
                            const std::vector<Block> &watched, long real_kill_at) {
    KillPointReport r;
    // A positive KILLPOINT_STRIDE overrides the argument, and an argument of zero or less becomes
    // 1.
    stride = env_long("KILLPOINT_STRIDE", stride > 0 ? stride : 1);
#if defined(__SANITIZE_THREAD__)
    // The thread checker intercepts the comparison of the watched blocks after every step and
    // forks slowly: a writer of a few thousand stores would take hours. This build takes the
    // kill points of the stride only; the other builds take every changing store.
    const std::vector<Block> watch;
    (void)watched;
#else
    const std::vector<Block> &watch = watched;
#endif
    // Shared, so that the parent sees the writer's store once op has returned.
    auto *done = static_cast<std::atomic<int> *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    done->store(0);
    // Empties the stdio buffers before forking, so that pending output is not duplicated in the
    // child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(99);
        }
        // Stops the writer just before op, where the parent's first waitpid finds it. The
        // instruction count therefore includes the way out of raise.
        raise(SIGSTOP);
        op();
        done->store(1);
        // Keeps the writer alive after op, so the final takeover still finds a stopped process;
        // the parent kills it afterwards.
        for (;;) {
            pause();
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) {
        r.skipped = "the writer could not be traced (" + ended(status) + ")";
        munmap(done, 4096);
        return r;
    }
    // Allocator locks taken over before the writer began (the stopped writer holds none).
    const long takeovers = allocator_takeovers(false);
    // What the watched blocks held at the last takeover.
    std::vector<std::vector<std::uint8_t>> seen;
    for (const Block &b : watch) {
        seen.emplace_back(static_cast<const std::uint8_t *>(b.at), static_cast<const std::uint8_t *>(b.at) + b.bytes);
    }
    const auto changed = [&] {
        bool any = false;
        // Does not stop at the first difference: each changed block must be refreshed, or the same
        // store would count as a new change at the next step.
        for (std::size_t i = 0; i < watch.size(); ++i) {
            if (std::memcmp(seen[i].data(), watch[i].at, watch[i].bytes) != 0) {
                std::memcpy(seen[i].data(), watch[i].at, watch[i].bytes);
                any = true;
            }
        }
        return any;
    };
    for (long step = 0;; ++step) {
        const bool finished = done->load() != 0;
        // changed() has to stand first, because it also refreshes the snapshots and would be
        // skipped by a true condition before it. With a stride of 100, steps 0, 100 and 200 are
        // taken, plus each step where a watched byte changed and the final one.
        if (changed() || finished || step % stride == 0) {
            const bool holding = !finished && holds_robust_lock(pid);
            r.holding += holding ? 1 : 0;
            if (real_kill_at > 0 && holding && r.holding == real_kill_at) {
                kill(pid, SIGKILL);
                // Once the writer is reaped, the kernel has dealt with its robust locks, so
                // take_over is told not to mark them.
                waitpid(pid, &status, 0);
                r.killed = true;
            }
            if (real_kill_at == 0 || r.killed) {
                bool in_allocator = false;
                const Found f = take_over(pid, finished, check, takeovers, &in_allocator, !r.killed);
                ++r.tried;
                (f.applied ? r.applied : r.absent) += 1;
                r.leaky += f.leaked > 0 ? 1 : 0;
                // Only a kill inside the allocator's own lock may leave a block held by no one.
                r.leaky_outside_allocator += f.leaked > 0 && !in_allocator ? 1 : 0;
                // Counts each fault but keeps the text of the first only; the increment happens
                // only when there is a fault.
                if (!f.fault.empty() && r.broken++ == 0) {
                    r.first_fault = "after instruction " + std::to_string(step) +
                                    (finished ? " (returned)" : "") + ": " + f.fault;
                }
            }
        }
        if (finished || r.killed) {
            r.instructions = step;
            break;
        }
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) {
            r.skipped = "PTRACE_SINGLESTEP refused";
            break;
        }
        waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status)) {
            r.first_fault = "the traced writer " + ended(status);
            ++r.broken;
            break;
        }
    }
    if (!r.killed) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    munmap(done, 4096);
    return r;
}

// The churning child's end of the pipe that tells the parent it is inside its loop (each
// process its own: the Churn record is shared).
int g_ready_fd = -1;

// Must open each churned operation, with end() closing it. The first call in a child also sends
// the ready byte, after in_op is set, and closes the pipe so that later calls skip this.
void Churn::begin() {
    while (ops.load() >= limit.load()) {
        pause();  // the round's operations are done: the kill ends the wait
    }
    in_op.store(1);
    if (g_ready_fd >= 0) {
        const char c = 'r';
        (void)!write(g_ready_fd, &c, 1);
        close(g_ready_fd);
        g_ready_fd = -1;
    }
}

void Churn::end() {
    // Counted before in_op is cleared: a kill between the two leaves a counted operation with
    // in_op still 1. In the other order, it could leave a finished operation that shows in
    // neither.
    ops.fetch_add(1);
    in_op.store(0);
}

StressReport random_kills(int rounds, const std::function<void(Churn &)> &churn,
                          const std::function<std::string(Churn &, bool in_op)> &check, long max_ops,
                          unsigned seed) {
    StressReport r;
    void *page = mmap(nullptr, sizeof(Churn), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Churn *c = new (page) Churn;
    // Cleared once, before the first round, so what the user slots hold carries over from one
    // round to the next.
    for (auto &u : c->user) {
        u.store(0);
    }
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        // With max_ops 50 the target is 0 to 49. The limit set below lets the child run up to 1000
        // operations past it before begin() makes it wait for the kill.
        const long target = max_ops > 0 ? static_cast<long>(rng() % static_cast<unsigned>(max_ops)) : 0;
        c->ops.store(0);
        c->in_op.store(0);
        c->limit.store(target + 1000);
        int p[2];
        if (pipe(p) != 0) {
            r.first_fault = "pipe failed";
            ++r.broken;
            break;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            g_ready_fd = p[1];
            alarm(static_cast<unsigned>(env_long("KILLPOINT_CHURN_SECONDS", 300)));
            churn(*c);
            // Reached only if churn returns, which the parent reports as broken because it accepts
            // no end but SIGKILL.
            _exit(3);
        }
        close(p[1]);
        // The clock starts once the child is inside its loop: a count of operations, then a
        // random moment inside the next one.
        pollfd pfd{p[0], POLLIN, 0};
        char byte = 0;
        // If the child dies before it is ready, its end of the pipe closes, poll wakes and read
        // returns 0, so ready is false without waiting out the 300 seconds.
        const bool ready = poll(&pfd, 1, 300 * 1000) == 1 && read(p[0], &byte, 1) == 1;
        close(p[0]);
        int status = 0;
        bool gone = false;
        for (long spins = 0; ready && c->ops.load() < target; ++spins) {
            if (spins % 1024 == 1023) {
                // Notices a child that ended by itself, which would otherwise leave this loop
                // spinning forever. The call also reaps it, so gone prevents a kill aimed at a pid
                // that may have been reused.
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    gone = true;
                    break;
                }
                sched_yield();
            }
        }
        // Waits for up to 19999 empty turns so that the kill falls at varying points of an
        // operation. The asm statement stops the compiler from removing the loop.
        for (unsigned spin = rng() % 20000, i = 0; i < spin; ++i) {
            __asm__ __volatile__("" ::: "memory");
        }
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ++r.kills;
        r.ops += c->ops.load();
        if (!ready || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            ++r.broken;
            r.first_fault = "round " + std::to_string(round) + ": the churn " +
                            (ready ? ended(status) : "never said it was ready");
            break;
        }
        // The child has been reaped, so neither this flag nor the memory under check can still be
        // changed by it.
        const bool in_op = c->in_op.load() != 0;
        r.in_op += in_op ? 1 : 0;
        const std::string why = check(*c, in_op);
        if (!why.empty()) {
            ++r.broken;
            r.first_fault = "round " + std::to_string(round) + ": " + why;
            break;
        }
    }
    c->~Churn();
    munmap(page, sizeof(Churn));
    return r;
}

DamageReport damage(const std::vector<Block> &blocks, const std::vector<std::uintptr_t> &addresses,
                    const std::function<void()> &use, int trials, int words, unsigned seed, int seconds) {
    DamageReport r;
    std::size_t total = 0;
    for (const Block &b : blocks) {
        total += b.bytes;
    }
    // overwrite takes a remainder by total, so an empty set of blocks has to end here.
    if (total == 0) {
        r.first_fault = "no blocks";
        return r;
    }
    for (int t = 0; t < trials; ++t) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Turns a hang in use() into SIGALRM. With seconds at 0, alarm sets no limit.
            alarm(static_cast<unsigned>(seconds));
            privatise_shared_memory();
            // The seed depends only on the arguments and the trial number, so a reported trial can
            // be repeated: seed 1 and trial 3 give 7922.
            std::mt19937_64 rng(seed * 7919u + static_cast<unsigned>(t));
            for (int w = 0; w < words; ++w) {
                overwrite(rng, blocks, total, addresses);
            }
            use();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ++r.trials;
        // Returning from use() is all that a trial requires; whatever use() makes of the damaged
        // data is not examined. Another exit code counts as a crash, just as a fatal signal other
        // than the alarm does.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            continue;
        }
        const bool hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
        (hung ? r.hung : r.crashed) += 1;
        if (r.first_fault.empty()) {
            r.first_fault = "trial " + std::to_string(t) + ": " + ended(status);
        }
    }
    return r;
}

}  // namespace killpoint
