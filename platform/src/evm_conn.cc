// Event connections: each one a record with its up callback, run from a managed timer of the
// connection's event manager so that it runs on the manager's thread at its next dispatch.
#include "plat/evm_conn.h"

#include <mutex>
#include <vector>

#include "plat/testing_evm_conn.h"
#include "state.h"

// ups and last_answer are written by run_up under the lock in Conns, and open is set under it too.
// Nothing here sets open back to false, so a connection can be opened once.
struct event_conn_st {
    event_manager_st *evm = nullptr;
    event_conn_up_fn up = nullptr;
    void *ctx = nullptr;
    std::uint32_t flags = 0;
    bool open = false;
    int ups = 0;
    int last_answer = 0;
    event_timer_st *timer = nullptr;
};

namespace {

struct Conns {
    std::mutex mu;
    std::vector<event_conn_st *> all;  // never freed: a connection lives as long as the process
    std::size_t listed_from = 0;       // the first one made since the last reset
};

// The reset hook only moves listed_from and frees nothing, so a timer that still holds a
// connection as its context stays valid. After three connections and a reset, listed_from is 3 and
// evm_conns starts with the fourth.
Conns &conns() {
    static Conns *c = [] {
        auto *created = new Conns;
        plat::detail::add_reset_hook([] {
            std::lock_guard lock(conns().mu);
            conns().listed_from = conns().all.size();
        });
        return created;
    }();
    return *c;
}

void run_up(event_timer_st *, void *ctx) {
    auto *conn = static_cast<event_conn_st *>(ctx);
    // Called before taking the lock, so the callback may itself open or create connections, which
    // lock the same mutex.
    const int answer = conn->up(conn->ctx);
    std::lock_guard lock(conns().mu);
    ++conn->ups;
    conn->last_answer = answer;
}

// Makes the timer on first use and reuses it afterwards. A delay of 0 makes it due at once, but
// the callback still waits for a dispatch. Two calls before that dispatch give one up, because the
// timer is merely armed twice.
void schedule_up(event_conn_st *conn) {
    if (conn->timer == nullptr) {
        conn->timer = event_timer_create(conn->evm, run_up, conn);
    }
    if (conn->timer != nullptr) {
        event_timer_start(conn->timer, 0);
    }
}

}  // namespace

extern "C" zerkno event_conn_create(event_conn_st **conn, event_manager_st *evm, event_conn_up_fn up,
                                    void *ctx, uint32_t flags) {
    std::uint32_t status = 0;
    // An injected failure comes before the argument checks and leaves *conn untouched.
    if (plat::detail::should_fail("event_conn_create", &status)) {
        return status;
    }
    if (conn == nullptr || evm == nullptr || up == nullptr) {
        return 22;
    }
    auto *c = new event_conn_st;
    c->evm = evm;
    c->up = up;
    c->ctx = ctx;
    c->flags = flags;
    std::lock_guard lock(conns().mu);
    conns().all.push_back(c);
    *conn = c;
    return 0;
}

extern "C" zerkno event_conn_open(event_conn_st *conn) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("event_conn_open", &status)) {
        return status;
    }
    if (conn == nullptr) {
        return 22;
    }
    {
        // Test and set happen under one lock, so only one of two concurrent opens goes on to
        // schedule the callback.
        std::lock_guard lock(conns().mu);
        if (conn->open) {
            return EVENT_CONN_E_ALREADY_OPEN;
        }
        conn->open = true;
    }
    schedule_up(conn);
    return 0;
}

namespace plat::testing {

std::vector<EvmConn> evm_conns() {
    std::lock_guard lock(conns().mu);
    std::vector<EvmConn> out;
    for (std::size_t i = conns().listed_from; i < conns().all.size(); ++i) {
        const event_conn_st *c = conns().all[i];
        out.push_back({conns().all[i], c->evm, c->ctx, c->flags, c->open, c->ups, c->last_answer});
    }
    return out;
}

// Repeats the up callback without looking at open, so it also works on a connection that was never
// opened.
void evm_conn_reup(event_conn_st *conn) {
    if (conn != nullptr) {
        schedule_up(conn);
    }
}

}  // namespace plat::testing
