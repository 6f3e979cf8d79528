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
// there at its death, so no lock it held is ever marked). So the give-back checks the links
// before the C library writes through them, and the window service refuses to unmap a window
// while a lock in it is held.
//
// What is checked is only what another process can write: a word in a window. Memory outside
// every window (the head, a robust mutex of the process's own) is written by this process alone,
// so an address read there is followed as it is; an address read in a window is followed when
// it lies inside a window this process maps (the platform's own record of its mappings), or, for
// an address outside every window, when the list's other direction names it too (see
// confirmed()). Every word is read directly: no system call, whatever else the thread holds.
#include "plat/robust_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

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

std::uintptr_t load(std::uintptr_t at) {
    return std::atomic_ref<std::uintptr_t>(*reinterpret_cast<std::uintptr_t *>(at)).load(std::memory_order_relaxed);
}

// An entry (the address of a mutex's __next field; its __prev is the word in front) inside a
// window this process maps: both words may be read and written directly.
inline bool window_entry(std::uintptr_t e) {
    return e % 8 == 0 && detail::in_a_window(reinterpret_cast<const void *>(e - 8), 16);
}

// Entries a walk may visit, and the steps of a walk with its confirmations: a longer list or walk
// reads as damaged.
constexpr int kWalkSteps = 4 * kListLimit;

// Whether `e`, an address outside every window read from a window's link, is an entry of the
// thread's list: the walk back from the head (through the head's __prev and the __prev words of
// entries reached so) comes to it. An entry outside every window between two window entries is
// named by window words only: it is taken when the window entry after it names it too (two
// links of the list agree), and no further back. `steps` bounds the walks of one call.
bool confirmed(std::uintptr_t head, std::uintptr_t e, int *steps) {
    std::uintptr_t at = link(load(head - 8));
    bool own = true;  // `at` was read in the process's own memory
    while (--*steps >= 0) {
        if (at == e) {
            return true;
        }
        if (at == head || at % 8 != 0) {
            return false;
        }
        if (window_entry(at)) {
            own = false;
        } else if (!own) {
            return false;
        } else {
            own = true;
        }
        at = link(load(at - 8));
    }
    return false;
}

enum class Found { kYes, kNo, kDamaged };

// Walks the calling thread's list from its head; `stop(entry)` ends it with kYes. *pred: the
// entry in front of the one `stop` took (the head for the first).
template <class Stop>
Found walk_list(std::uintptr_t head, std::uintptr_t *pred, Stop &&stop) {
    if (head == 0) {
        return Found::kDamaged;
    }
    int steps = kWalkSteps;
    std::uintptr_t before = head;
    std::uintptr_t entry = link(load(head));
    bool own = true;  // `entry` was read in the process's own memory
    for (int n = 0; n < kListLimit; ++n) {
        if (entry == head) {
            return Found::kNo;
        }
        if (stop(entry)) {
            *pred = before;
            return Found::kYes;
        }
        if (entry % 8 != 0) {
            return Found::kDamaged;
        }
        const bool in_window = window_entry(entry);
        if (!in_window && !own && !confirmed(head, entry, &steps)) {
            return Found::kDamaged;
        }
        own = !in_window;
        before = entry;
        entry = link(load(entry));
    }
    return Found::kDamaged;
}

std::uintptr_t entry_of(const pthread_mutex_t *m) { return bits(&m->__data.__list.__next); }

long futex(int *word, int op, int value, const timespec *timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// The calling thread's id as the C library writes it into a lock word (asked once per thread; a
// forked child's thread asks again).
thread_local std::uint32_t t_tid [[gnu::tls_model("initial-exec")]] = 0;

// The process's list of threads' held counts (window_span.h). Threads join at their first
// counted take and leave when they end; a forked child keeps its one thread (whose robust list
// the C library empties there: its counts go too).
struct HeldList {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::vector<detail::HeldCounts *> threads;
    pthread_key_t key{};
    bool keyed = false;
    void lock() {
        while (busy.test_and_set(std::memory_order_acquire)) {
            sched_yield();
        }
    }
    void unlock() { busy.clear(std::memory_order_release); }
};
HeldList &held_list() {
    static HeldList *list = new HeldList;  // never destroyed: threads may end after exit starts
    return *list;
}

void leave_held_list(void *counts) {
    HeldList &l = held_list();
    l.lock();
    std::erase(l.threads, static_cast<detail::HeldCounts *>(counts));
    l.unlock();
}

[[maybe_unused]] const int g_held_atfork = pthread_atfork(nullptr, nullptr, [] {
    t_tid = 0;
    HeldList &l = held_list();
    l.busy.clear();
    l.threads.clear();
    detail::t_held = {};
});

// A try of a not-recoverable mutex that answered so left the calling thread's id in the word
// (the C library takes the word before it looks at the owner field, and does not give it back):
// cleared here, so that the word shows no holder. Only this thread writes its id there.
void clear_leftover(pthread_mutex_t *mutex) {
    if (t_tid == 0) {
        t_tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
    }
    std::atomic_ref<int> word(mutex->__data.__lock);
    int seen = word.load(std::memory_order_relaxed);
    while ((static_cast<std::uint32_t>(seen) & (FUTEX_TID_MASK | FUTEX_OWNER_DIED)) == t_tid) {
        if (word.compare_exchange_weak(seen, 0, std::memory_order_release, std::memory_order_relaxed)) {
            if ((static_cast<std::uint32_t>(seen) & FUTEX_WAITERS) != 0) {
                futex(&mutex->__data.__lock, FUTEX_WAKE, INT32_MAX, nullptr);
            }
            return;
        }
    }
}

// After a try: a lock taken is counted for its window (when `counted`); a not-recoverable answer
// leaves no id.
int tried(pthread_mutex_t *mutex, int rc, bool counted) {
    if (counted && (rc == 0 || rc == EOWNERDEAD)) {
        if (const std::uint32_t slot = detail::slot_of(mutex); slot < detail::kWindowSlots) {
            detail::held_add(slot, 1);
        }
    } else if (rc == ENOTRECOVERABLE) {
        clear_leftover(mutex);
    }
    return rc;
}

}  // namespace

namespace detail {

constinit thread_local HeldCounts t_held [[gnu::tls_model("initial-exec")]] = {};

void list_held_counts() {
    HeldList &l = held_list();
    l.lock();
    if (!l.keyed) {
        l.keyed = pthread_key_create(&l.key, leave_held_list) == 0;
    }
    l.threads.push_back(&t_held);
    const bool keyed = l.keyed;
    l.unlock();
    if (keyed) {
        pthread_setspecific(l.key, &t_held);
    }
    t_held.listed = true;
}

bool held_by_any_thread(std::uint32_t slot) {
    HeldList &l = held_list();
    l.lock();
    bool held = false;
    for (const HeldCounts *t : l.threads) {
        if (std::atomic_ref<const std::uint16_t>(t->n[slot]).load(std::memory_order_relaxed) != 0) {
            held = true;
            break;
        }
    }
    l.unlock();
    return held;
}

}  // namespace detail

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

int robust_trylock(pthread_mutex_t *mutex) { return tried(mutex, pthread_mutex_trylock(mutex), true); }

int robust_lock(pthread_mutex_t *mutex) { return detail::robust_lock_as(mutex, true); }

int robust_lock_wait(pthread_mutex_t *mutex, int rc) { return detail::robust_lock_wait_as(mutex, rc, true); }

namespace detail {

int robust_lock_as(pthread_mutex_t *mutex, bool counted) {
    const int rc = tried(mutex, pthread_mutex_trylock(mutex), counted);
    return rc == EBUSY || rc == EDEADLK ? robust_lock_wait_as(mutex, rc, counted) : rc;
}

// A waiter tries the lock, sleeps on its word (waiters bit set, with a timeout: a woken waiter
// killed before its try takes the wake with it) and tries again: the robust operation is pending
// on the waiter's list for one try at a time.
int robust_lock_wait_as(pthread_mutex_t *mutex, int rc, bool counted) {
    if (rc != EBUSY && rc != EDEADLK) {
        return tried(mutex, rc, counted);  // a try's answer as the C library gave it
    }
    if ((rc == EBUSY || rc == EDEADLK) && robust_lock_held(mutex)) {
        return EDEADLK;  // a plain mutex would wait for itself for ever
    }
    std::atomic_ref<int> word(mutex->__data.__lock);
    long sleep_ns = 100'000;
    bool waited = false;
    // EDEADLK of the error-checking kind from a mutex this thread does not hold: its holder is a
    // thread of another PID namespace with this thread's id there. It is waited for like any.
    while (rc == EBUSY || rc == EDEADLK) {
        int seen = word.load(std::memory_order_relaxed);
        const auto w = static_cast<std::uint32_t>(seen);
        // Not recoverable: no holder to wait for (a word marked owner-died is taken by the next
        // try all the same: a renewed mutex, see robust_lock_renew).
        if ((w & FUTEX_OWNER_DIED) == 0 &&
            std::atomic_ref<int>(mutex->__data.__owner).load(std::memory_order_relaxed) == kNotRecoverable) {
            return ENOTRECOVERABLE;
        }
        if (seen != 0 && (w & FUTEX_OWNER_DIED) == 0) {  // held: sleep until it is given back
            const int want = static_cast<int>(w | FUTEX_WAITERS);
            if (seen == want || word.compare_exchange_strong(seen, want, std::memory_order_relaxed)) {
                const timespec timeout{0, sleep_ns};
                futex(&mutex->__data.__lock, FUTEX_WAIT, want, &timeout);
                sleep_ns = std::min(sleep_ns * 2, 50'000'000L);
                waited = true;
            }
        }
        rc = tried(mutex, pthread_mutex_trylock(mutex), counted);
    }
    if ((rc == 0 || rc == EOWNERDEAD) && waited) {
        // Others may sleep still: the give-back must wake one (the bit the try cleared).
        word.fetch_or(static_cast<int>(FUTEX_WAITERS), std::memory_order_relaxed);
    }
    // EAGAIN belongs to the recursive kind only; ENOTRECOVERABLE and EINVAL pass as they are.
    return rc == EAGAIN ? EINVAL : rc;
}

}  // namespace detail

int robust_lock_renew(pthread_mutex_t *mutex) {
    std::atomic_ref<int> word(mutex->__data.__lock);
    std::atomic_ref<int> owner(mutex->__data.__owner);
    int seen = word.load(std::memory_order_acquire);
    for (;;) {
        if (owner.load(std::memory_order_acquire) != kNotRecoverable ||
            (static_cast<std::uint32_t>(seen) & FUTEX_OWNER_DIED) != 0) {
            return 0;  // takeable: recovered meanwhile, or renewed already
        }
        if ((static_cast<std::uint32_t>(seen) & FUTEX_TID_MASK) != 0) {
            return EBUSY;  // a try's id: its trier clears it (unless it died first)
        }
        // Free and not recoverable: nobody holds it and no try is between its take of the word
        // and its look at the owner. Marked as a dead owner's in one swap.
        const int renewed = static_cast<int>(static_cast<std::uint32_t>(seen) | FUTEX_OWNER_DIED);
        if (word.compare_exchange_weak(seen, renewed, std::memory_order_acq_rel, std::memory_order_acquire)) {
            futex(&mutex->__data.__lock, FUTEX_WAKE, INT32_MAX, nullptr);
            return 0;
        }
    }
}

namespace {

// The give-back of any entry but the thread's only one, and of a damaged one.
[[gnu::noinline]] int unlock_checked(pthread_mutex_t *mutex) {
    const std::uintptr_t head = own_head();
    if (head == 0) {
        return EINVAL;
    }
    const std::uintptr_t self = entry_of(mutex);
    const std::uintptr_t prev = link(bits(__atomic_load_n(&mutex->__data.__list.__prev, __ATOMIC_RELAXED)));
    const std::uintptr_t next = link(bits(__atomic_load_n(&mutex->__data.__list.__next, __ATOMIC_RELAXED)));
    // The entry in front of this one on the thread's list: the head when it is the newest (the
    // common case: one read), else found by a walk from the head.
    std::uintptr_t pred = head;
    if (link(load(head)) != self) {
        switch (walk_list(head, &pred, [&](std::uintptr_t e) { return e == self; })) {
            case Found::kYes:
                break;
            case Found::kNo:
                return EPERM;  // not on this thread's list: not held by it
            case Found::kDamaged:
                return EINVAL;
        }
    }
    // The C library writes pred's __next (prev must name it: pred was reached by the walk) and
    // next's __prev (the word in front of next's __next): next must be the head or an entry that
    // links back here. A mutex outside every window has links of this process's own.
    if (prev != pred) {
        return EINVAL;
    }
    if (next != head) {
        int steps = kWalkSteps;
        if (next % 8 != 0 ||
            (!window_entry(next) && window_entry(self) && !confirmed(head, next, &steps)) ||
            link(load(next - 8)) != self) {
            return EINVAL;
        }
    }
    return pthread_mutex_unlock(mutex);
}

}  // namespace

int robust_unlock(pthread_mutex_t *mutex) {
    const int rc = detail::robust_unlock_as(mutex);
    if (rc == 0) {
        if (const std::uint32_t slot = detail::slot_of(mutex); slot < detail::kWindowSlots) {
            detail::held_drop(slot);
        }
    }
    return rc;
}

int detail::robust_unlock_as(pthread_mutex_t *mutex) {
    // The common cases, this mutex the newest the thread holds: both words of the head (or of the
    // oldest entry, the head's __prev) read in the thread's own memory once the links are known
    // to name them; a next entry in a window read there.
    const std::uintptr_t head = t_head;
    const std::uintptr_t self = entry_of(mutex);
    const auto prev = link(bits(__atomic_load_n(&mutex->__data.__list.__prev, __ATOMIC_RELAXED)));
    const auto next = link(bits(__atomic_load_n(&mutex->__data.__list.__next, __ATOMIC_RELAXED)));
    if (head != 0 && prev == head && link(load(head)) == self) [[likely]] {
        const std::uintptr_t last = link(load(head - 8));
        if (next == head ? last == self
                         : (next == last || window_entry(next)) && link(load(next - 8)) == self) [[likely]] {
            return pthread_mutex_unlock(mutex);
        }
    }
    return unlock_checked(mutex);
}

}  // namespace plat
