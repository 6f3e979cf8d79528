// The event manager: a datagram socket in the abstract namespace per manager carries the
// asynchronous events (so another process can send them), poll(2) waits for them, and timers
// run on a clock that only tests move.
#include "plat/evm.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "plat/testing_evm.h"
#include "state.h"

namespace {

// Stamped on a description by event_async_attach_event and checked by event_send_async, so a
// zero-filled description is refused with EINVAL before a socket is opened.
constexpr std::uint32_t kDescMagic = 0x45564d31;  // "EVM1"

// One clock for every manager in the process. It starts at 0 and moves only through
// evm_clock_advance, so real time passing never makes a timer due.
std::atomic<std::uint64_t> g_clock_ms{0};
std::atomic<std::uint32_t> g_manager_seq{0};

// One datagram's whole payload, sent as raw memory. Both ends run on the same host, and a datagram
// arrives whole, so no framing is needed.
struct Wire {
    std::uint32_t id;
    std::int32_t kind;
};

struct Attached {
    std::uint32_t id;
    event_async_handler handler;
    void *ctx;
};

// Builds the address that bind and sendto share. In the abstract namespace every byte within the
// length is part of the name, so the length must stop at the last character: "plat-evm.7.0" has
// 12, giving 2 + 1 + 12 = 15 on Linux. Passing the full structure size on one side only would name
// a different socket.
sockaddr_un address_of(const char *name, socklen_t *len) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::size_t n = strnlen(name, sizeof a.sun_path - 2);
    std::memcpy(a.sun_path + 1, name, n);  // abstract: a leading NUL
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

}  // namespace

// A descriptor polled beside the manager's own socket. The fd is the key: event_fd_attach refuses
// a second watch on the same one with EEXIST.
struct Watched {
    int fd;
    event_fd_handler handler;
    void *ctx;
};

// Owned by whoever created it; the manager only lists it. evm becomes null when the manager is
// destroyed first, which turns start and stop into no-ops. armed and due_ms are guarded by the
// manager's mu.
struct event_timer_st {
    event_manager_st *evm;
    event_timer_handler handler;
    void *ctx;
    bool armed;
    std::uint64_t due_ms;
};

// mu guards next_id and the three vectors. It is not recursive, so it must never be held while a
// handler runs, since handlers may attach, detach or start timers. The loop flags and counters are
// atomics and need no lock.
struct event_manager_st {
    int fd = -1;
    char name[56] = {};
    std::mutex mu;
    // Ids count up from 1 and detach does not give one back, so an event still queued for a
    // detached id finds no handler instead of reaching a newer one.
    std::uint32_t next_id = 1;
    std::vector<Attached> events;
    std::vector<event_timer_st *> timers;
    std::vector<Watched> watched;
    // A thread's loop over the manager.
    std::atomic<bool> conn_open{false};
    // A one-shot request: the event_block call that sees it clears it, so one request ends one
    // thread.
    std::atomic<bool> end_blocking{false};
    std::atomic<int> opens{0}, blocks{0}, dispatches{0};
};

namespace {

constexpr int kBlockPollMs = 10;  // how often a blocked loop looks for an end request

// Lets event_block notice due timers, which poll cannot report because the test clock has no
// descriptor. It leaves the timers armed; event_dispatch is what disarms and runs them.
bool timer_due(event_manager_st *evm) {
    std::lock_guard lock(evm->mu);
    const std::uint64_t now = g_clock_ms.load();
    for (const event_timer_st *t : evm->timers) {
        if (t->armed && t->due_ms <= now) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void end_thread() { pthread_exit(nullptr); }

}  // namespace

extern "C" {

// The process id and a sequence number keep names distinct between processes and between managers
// in one process. The longest possible name takes 32 bytes with its NUL, well within name. The
// caller owns the result; on failure it gets null with errno from socket or bind.
event_manager_st *event_manager_create(void) {
    auto *evm = new event_manager_st;
    std::snprintf(evm->name, sizeof evm->name, "plat-evm.%d.%u", static_cast<int>(getpid()),
                  g_manager_seq.fetch_add(1));
    evm->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t len = 0;
    const sockaddr_un a = address_of(evm->name, &len);
    if (evm->fd < 0 || bind(evm->fd, reinterpret_cast<const sockaddr *>(&a), len) != 0) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        if (evm->fd >= 0) {
            close(evm->fd);
        }
        delete evm;
        errno = e;
        return nullptr;
    }
    return evm;
}

// Closing the socket also frees its abstract name, so later sends to it fail. Timers are cut
// loose, not freed: their owners must still call event_timer_destroy, which then skips the list
// that is gone.
void event_manager_destroy(event_manager_st *evm) {
    if (evm == nullptr) {
        return;
    }
    close(evm->fd);
    for (event_timer_st *t : evm->timers) {
        t->evm = nullptr;
    }
    delete evm;
}

// The unnamed int is ignored. The description gets the socket's name and the new id, which is all
// a sender needs, so it can be copied to another process.
int event_async_attach_event(event_manager_st *evm, int, event_async_handler handler, void *ctx,
                             event_async_desc_st *desc) {
    if (evm == nullptr || handler == nullptr || desc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(evm->mu);
    const std::uint32_t id = evm->next_id++;
    evm->events.push_back({id, handler, ctx});
    *desc = event_async_desc_st{};
    desc->magic = kDescMagic;
    desc->id = id;
    std::memcpy(desc->address, evm->name, sizeof desc->address);
    return 0;
}

// Matches by id alone. Datagrams already queued for that id stay in the socket and are dropped by
// the next event_dispatch.
int event_async_detach_event(event_manager_st *evm, const event_async_desc_st *desc) {
    if (evm == nullptr || desc == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(evm->mu);
    for (auto it = evm->events.begin(); it != evm->events.end(); ++it) {
        if (it->id == desc->id) {
            evm->events.erase(it);
            return 0;
        }
    }
    errno = ENOENT;
    return -1;
}

// The manager argument is unused, since the address comes from the description; a process without
// a manager can pass null. Each send uses a fresh unbound socket.
int event_send_async(event_manager_st *, const event_async_desc_st *desc, int kind) {
    if (desc == nullptr || desc->magic != kDescMagic) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // One byte longer than the field, so an address that fills it completely is still
    // NUL-terminated for address_of.
    char name[sizeof desc->address + 1] = {};
    std::memcpy(name, desc->address, sizeof desc->address);
    socklen_t len = 0;
    const sockaddr_un a = address_of(name, &len);
    const Wire w{desc->id, kind};
    // MSG_DONTWAIT makes a full receive queue an error instead of a wait, so a handler sending to
    // its own manager cannot hang the thread that would drain it.
    const ssize_t n = sendto(fd, &w, sizeof w, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&a), len);
    const int e = errno;
    close(fd);
    errno = e;
    return n == static_cast<ssize_t>(sizeof w) ? 0 : -1;
}

// Waits up to timeout_ms, then runs descriptor handlers, asynchronous events and due timers, in
// that order, and returns how many handlers ran. The timeout is real time: advancing the test
// clock does not wake this poll.
int event_dispatch(event_manager_st *evm, int timeout_ms) {
    if (evm == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The manager's socket sits at index 0 and the watches follow, which is why the handler loop
    // below starts at 1.
    std::vector<pollfd> polled{{evm->fd, POLLIN, 0}};
    {
        std::lock_guard lock(evm->mu);
        for (const Watched &w : evm->watched) {
            polled.push_back({w.fd, POLLIN, 0});
        }
    }
    // An interrupted poll is not an error: every revents is still 0, so the watches are skipped,
    // but queued events and due timers still run.
    if (poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) {
        return -1;
    }
    int ran = 0;
    // Readable descriptors; a handler may detach any watch, so each is looked up again.
    for (std::size_t i = 1; i < polled.size(); ++i) {
        if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        // Copied out under the lock so the handler can be called without it. If an earlier handler
        // detached this watch, the copy stays empty and the null handler is skipped.
        Watched target{};
        {
            std::lock_guard lock(evm->mu);
            for (const Watched &w : evm->watched) {
                if (w.fd == polled[i].fd) {
                    target = w;
                }
            }
        }
        if (target.handler != nullptr) {
            target.handler(evm, target.fd, target.ctx);
            ++ran;
        }
    }
    // The events that arrived so far; those the handlers send run at the next dispatch.
    std::vector<Wire> arrived;
    // MSG_DONTWAIT ends the loop once the socket is empty; it is read whatever poll reported.
    for (Wire w{}; recv(evm->fd, &w, sizeof w, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof w);) {
        arrived.push_back(w);
    }
    for (const Wire &w : arrived) {
        Attached target{};
        {
            std::lock_guard lock(evm->mu);
            for (const Attached &a : evm->events) {
                if (a.id == w.id) {
                    target = a;
                }
            }
        }
        if (target.handler != nullptr) {
            target.handler(evm, w.kind, target.ctx);
            ++ran;
        }
    }
    std::vector<event_timer_st *> due;
    {
        std::lock_guard lock(evm->mu);
        const std::uint64_t now = g_clock_ms.load();
        for (event_timer_st *t : evm->timers) {
            if (t->armed && t->due_ms <= now) {
                // Disarmed before its handler runs, so a handler may start its own timer again.
                // That new start is kept and, even with a delay of 0, waits for the next dispatch
                // because the due list is already fixed.
                t->armed = false;
                due.push_back(t);
            }
        }
    }
    for (event_timer_st *t : due) {
        t->handler(t, t->ctx);
        ++ran;
    }
    return ran;
}

int event_fd_attach(event_manager_st *evm, int fd, event_fd_handler handler, void *ctx) {
    if (evm == nullptr || fd < 0 || handler == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(evm->mu);
    for (const Watched &w : evm->watched) {
        if (w.fd == fd) {
            errno = EEXIST;
            return -1;
        }
    }
    evm->watched.push_back({fd, handler, ctx});
    return 0;
}

int event_fd_detach(event_manager_st *evm, int fd) {
    if (evm == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard lock(evm->mu);
    const auto n = std::erase_if(evm->watched, [fd](const Watched &w) { return w.fd == fd; });
    if (n == 0) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

// The timer starts disarmed and does nothing until event_timer_start.
event_timer_st *event_timer_create(event_manager_st *evm, event_timer_handler handler, void *ctx) {
    if (evm == nullptr || handler == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    auto *t = new event_timer_st{evm, handler, ctx, false, 0};
    std::lock_guard lock(evm->mu);
    evm->timers.push_back(t);
    return t;
}

// Starting an armed timer just moves its due time. With the clock at 50 and after_ms 100 it is due
// at 150: a dispatch at 149 skips it, one at 150 runs it.
void event_timer_start(event_timer_st *timer, uint64_t after_ms) {
    if (timer == nullptr || timer->evm == nullptr) {
        return;
    }
    std::lock_guard lock(timer->evm->mu);
    timer->due_ms = g_clock_ms.load() + after_ms;
    timer->armed = true;
}

void event_timer_stop(event_timer_st *timer) {
    if (timer == nullptr || timer->evm == nullptr) {
        return;
    }
    std::lock_guard lock(timer->evm->mu);
    timer->armed = false;
}

void event_timer_destroy(event_timer_st *timer) {
    if (timer == nullptr) {
        return;
    }
    if (event_manager_st *evm = timer->evm) {
        std::lock_guard lock(evm->mu);
        std::erase(evm->timers, timer);
    }
    delete timer;
}

uint64_t event_clock_ms(void) { return g_clock_ms.load(); }

// Returns a status instead of setting errno. Opens are counted before the injected failure is
// considered, so refused attempts count too.
uint32_t event_conn_op(event_manager_st *conn, int op) {
    if (conn == nullptr || (op != EVENT_CONN_OP_OPEN && op != EVENT_CONN_OP_CLOSE)) {
        return 22;
    }
    if (op == EVENT_CONN_OP_OPEN) {
        conn->opens.fetch_add(1);
    }
    if (std::uint32_t status = 0; plat::detail::should_fail("event_conn_op", &status)) {
        return status;
    }
    if (op == EVENT_CONN_OP_CLOSE) {
        conn->conn_open.store(false);
        return 0;
    }
    // exchange returns the previous state, so of two threads opening at once exactly one gets 0.
    return conn->conn_open.exchange(true) ? EVENT_CONN_E_ALREADY_OPEN : 0;
}

// Waits until something is ready but runs no handler; zu_event_dispatch does that afterwards. It
// can also end the calling thread instead of returning.
int event_block(event_block_st *block) {
    if (block == nullptr || block->conn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    event_manager_st *evm = block->conn;
    evm->blocks.fetch_add(1);
    if (std::uint32_t status = 0; plat::detail::should_fail("event_block", &status)) {
        errno = static_cast<int>(status);
        return -1;
    }
    for (;;) {
        // Checked at the top of each round, with the manager's lock not held, so ending the thread
        // cannot leave it locked.
        if (evm->end_blocking.exchange(false)) {
            end_thread();
        }
        // Rebuilt every round, so a watch added or removed by another thread is noticed within one
        // 10 ms slice.
        std::vector<pollfd> polled{{evm->fd, POLLIN, 0}};
        {
            std::lock_guard lock(evm->mu);
            for (const Watched &w : evm->watched) {
                polled.push_back({w.fd, POLLIN, 0});
            }
        }
        const int n = poll(polled.data(), polled.size(), kBlockPollMs);
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        if (n > 0 || timer_due(evm)) {
            return 0;
        }
    }
}

// Dispatches with a timeout of 0, since the waiting was already done in event_block.
int zu_event_dispatch(event_block_st *block, int) {
    if (block == nullptr || block->conn == nullptr) {
        errno = EINVAL;
        return -1;
    }
    block->conn->dispatches.fetch_add(1);
    return event_dispatch(block->conn, 0);
}

}  // extern "C"

namespace plat::testing {

void evm_clock_advance(std::uint64_t ms) { g_clock_ms.fetch_add(ms); }

// A blocked thread notices within about one poll slice. If none is blocked, the request stays set
// and ends the next thread that calls event_block.
void evm_end_blocking(event_manager_st *evm) {
    if (evm != nullptr) {
        evm->end_blocking.store(true);
    }
}

EvmLoopCounts evm_loop_counts(event_manager_st *evm) {
    if (evm == nullptr) {
        return {};
    }
    return {evm->opens.load(), evm->blocks.load(), evm->dispatches.load()};
}

}  // namespace plat::testing
