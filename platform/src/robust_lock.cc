// The platform's robust lock (plat/robust_lock.h).
//
// The C library keeps the robust mutexes a thread holds on a list of that thread's: its head
// lies in the thread's own memory, and each held mutex's __list links point at the __next field
// of its neighbours (the head stands for a __next field, and the word in front of the head holds
// the last entry: the head's __prev). The kernel walks that list when the thread ends, its
// process dies or execs, and marks each mutex owner-died. Giving a mutex back unlinks it by
// writing through both of its links. Those links lie in shared memory for a mutex in a window:
// another process can damage them, and a window unmapped under a held mutex leaves the list
// pointing into nothing (the thread's next robust operation faults; the kernel's walk stops
// there at its death, so no lock it held is ever marked). So the give-back reads the links
// before the C library writes through them, and the window service refuses to unmap a window
// while a lock in it is held.
#include "plat/robust_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "window_span.h"

namespace plat {
namespace {

// Robust mutexes a thread can hold at once, for the walks of its list (a longer list reads as
// damaged).
constexpr int kListLimit = 4096;

// The owner field of a robust mutex given back without being made consistent.
constexpr int kNotRecoverable = 0x7ffffffe;

std::uintptr_t bits(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }
// A link as stored: bit 0 marks a priority-inheriting mutex.
std::uintptr_t link(std::uintptr_t word) { return word & ~std::uintptr_t{1}; }

// The calling thread's list head, asked of the kernel once per thread (a forked child's thread
// has its parent thread's memory, head included).
thread_local std::uintptr_t t_head [[gnu::tls_model("initial-exec")]] = 0;

[[gnu::noinline]] std::uintptr_t fetch_head() {
    void *head = nullptr;
    std::size_t len = 0;
    if (syscall(SYS_get_robust_list, 0, &head, &len) != 0 || head == nullptr) {
        return 0;
    }
    t_head = bits(head);
    return t_head;
}

inline std::uintptr_t own_head() { return t_head != 0 ? t_head : fetch_head(); }

// The word at `at` (8-aligned): read directly in a window this process maps and in the thread's
// own list head; elsewhere (a robust mutex in the process's own memory) through the kernel, so a
// wild address answers false instead of faulting.
bool read_word(std::uintptr_t at, std::uintptr_t head, std::uintptr_t *out) {
    if (at % 8 != 0) {
        return false;
    }
    if (at == head || at + 8 == head || detail::in_a_window(reinterpret_cast<const void *>(at), 8)) {
        *out = std::atomic_ref<std::uintptr_t>(*reinterpret_cast<std::uintptr_t *>(at)).load(
            std::memory_order_relaxed);
        return true;
    }
    std::uintptr_t value = 0;
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void *>(at), sizeof value};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof value)) {
        return false;
    }
    *out = value;
    return true;
}

// Whether the C library may write the word at `at` (read by read_word before): windows and the
// head are writable; other memory is tried by writing back the value read.
bool writable(std::uintptr_t at, std::uintptr_t head, std::uintptr_t value) {
    if (at == head || at + 8 == head || detail::in_a_window(reinterpret_cast<const void *>(at), 8)) {
        return true;
    }
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void *>(at), sizeof value};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value);
}

enum class Found { kYes, kNo, kDamaged };

// Walks the calling thread's list from its head; `stop(entry)` ends it with kYes. *pred: the
// entry in front of the one `stop` took (the head for the first).
template <class Stop>
Found walk_list(std::uintptr_t head, std::uintptr_t *pred, Stop &&stop) {
    std::uintptr_t before = head;
    std::uintptr_t word = 0;
    if (head == 0 || !read_word(head, head, &word)) {
        return Found::kDamaged;
    }
    for (int n = 0; n < kListLimit; ++n) {
        const std::uintptr_t entry = link(word);
        if (entry == head) {
            return Found::kNo;
        }
        if (stop(entry)) {
            *pred = before;
            return Found::kYes;
        }
        if (!read_word(entry, head, &word)) {
            return Found::kDamaged;
        }
        before = entry;
    }
    return Found::kDamaged;
}

std::uintptr_t entry_of(const pthread_mutex_t *m) { return bits(&m->__data.__list.__next); }

long futex(int *word, int op, int value, const timespec *timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

int robust_lock_init(pthread_mutex_t *mutex, int kind) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        return rc;
    }
    if ((rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED)) == 0 &&
        (rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST)) == 0 &&
        (rc = pthread_mutexattr_settype(&attr, kind)) == 0) {
        rc = pthread_mutex_init(mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
    return rc;
}

bool robust_lock_held(const pthread_mutex_t *mutex) {
    const std::uintptr_t self = entry_of(mutex);
    std::uintptr_t pred = 0;
    return walk_list(own_head(), &pred, [&](std::uintptr_t e) { return e == self; }) == Found::kYes;
}

bool robust_lock_held_in(const void *lo, unsigned long bytes) {
    const std::uintptr_t from = bits(lo);
    std::uintptr_t pred = 0;
    // A list that cannot be read to its end may hold such a lock: answered as held.
    return walk_list(own_head(), &pred, [&](std::uintptr_t e) { return e - from < bytes; }) != Found::kNo;
}

// A waiter tries the lock, sleeps on its word (waiters bit set, with a timeout: a woken waiter
// killed before its try takes the wake with it) and tries again: the robust operation is pending
// on the waiter's list for one try at a time.
int robust_lock_wait(pthread_mutex_t *mutex, int rc) {
    if ((rc == EBUSY || rc == EDEADLK) && robust_lock_held(mutex)) {
        return EDEADLK;  // a plain mutex would wait for itself for ever
    }
    std::atomic_ref<int> word(mutex->__data.__lock);
    long sleep_ns = 100'000;
    bool waited = false;
    // EDEADLK of the error-checking kind from a mutex this thread does not hold: its holder is a
    // thread of another PID namespace with this thread's id there. It is waited for like any.
    while (rc == EBUSY || rc == EDEADLK) {
        // A try of a not-recoverable mutex answers so once and leaves its word holding the
        // trier's id: every later try would answer busy for ever.
        if (std::atomic_ref<int>(mutex->__data.__owner).load(std::memory_order_relaxed) == kNotRecoverable) {
            return ENOTRECOVERABLE;
        }
        int seen = word.load(std::memory_order_relaxed);
        const auto w = static_cast<std::uint32_t>(seen);
        if (seen != 0 && (w & FUTEX_OWNER_DIED) == 0) {  // held: sleep until it is given back
            const int want = static_cast<int>(w | FUTEX_WAITERS);
            if (seen == want || word.compare_exchange_strong(seen, want, std::memory_order_relaxed)) {
                const timespec timeout{0, sleep_ns};
                futex(&mutex->__data.__lock, FUTEX_WAIT, want, &timeout);
                sleep_ns = std::min(sleep_ns * 2, 50'000'000L);
                waited = true;
            }
        }
        rc = pthread_mutex_trylock(mutex);
    }
    if ((rc == 0 || rc == EOWNERDEAD) && waited) {
        // Others may sleep still: the give-back must wake one (the bit the try cleared).
        word.fetch_or(static_cast<int>(FUTEX_WAITERS), std::memory_order_relaxed);
    }
    // EAGAIN belongs to the recursive kind only; ENOTRECOVERABLE and EINVAL pass as they are.
    return rc == EAGAIN ? EINVAL : rc;
}

namespace {

// The give-back of any entry but the thread's only one, and of a damaged one.
[[gnu::noinline]] int unlock_checked(pthread_mutex_t *mutex) {
    const std::uintptr_t head = own_head();
    const std::uintptr_t self = entry_of(mutex);
    const std::uintptr_t prev = link(bits(__atomic_load_n(&mutex->__data.__list.__prev, __ATOMIC_RELAXED)));
    const std::uintptr_t next = link(bits(__atomic_load_n(&mutex->__data.__list.__next, __ATOMIC_RELAXED)));
    if (head == 0) {
        return EINVAL;
    }
    // The entry in front of this one on the thread's list: the head when it is the newest (the
    // common case: one read), else found by a walk from the head.
    std::uintptr_t pred = head;
    std::uintptr_t first = 0;
    if (!read_word(head, head, &first)) {
        return EINVAL;
    }
    if (link(first) != self) {
        switch (walk_list(head, &pred, [&](std::uintptr_t e) { return e == self; })) {
            case Found::kYes:
                break;
            case Found::kNo:
                return EPERM;  // not on this thread's list: not held by it
            case Found::kDamaged:
                return EINVAL;
        }
    }
    // The C library writes pred's __next (prev must name it) and next's __prev (the word in front
    // of next's __next): next must be the head or an entry that links back here.
    std::uintptr_t pred_word = 0;
    if (prev != pred || (pred != head && (!read_word(pred, head, &pred_word) || !writable(pred, head, pred_word)))) {
        return EINVAL;
    }
    std::uintptr_t back = 0;
    if (next % 8 != 0 || !read_word(next - 8, head, &back) || back != self || !writable(next - 8, head, back)) {
        return EINVAL;
    }
    return pthread_mutex_unlock(mutex);
}

}  // namespace

int robust_unlock(pthread_mutex_t *mutex) {
    // The common case, one robust lock held: both links name the thread's head, and the head
    // (both ways) names this entry. All of it in the thread's own memory once the links are
    // known to be the head.
    const std::uintptr_t head = t_head;
    const std::uintptr_t self = entry_of(mutex);
    const auto prev = bits(__atomic_load_n(&mutex->__data.__list.__prev, __ATOMIC_RELAXED));
    const auto next = bits(__atomic_load_n(&mutex->__data.__list.__next, __ATOMIC_RELAXED));
    if (head != 0 && link(prev) == head && link(next) == head &&
        link(*reinterpret_cast<const std::uintptr_t *>(head)) == self &&
        link(*reinterpret_cast<const std::uintptr_t *>(head - 8)) == self) [[likely]] {
        return pthread_mutex_unlock(mutex);
    }
    return unlock_checked(mutex);
}

}  // namespace plat
