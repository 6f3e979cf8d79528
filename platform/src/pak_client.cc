// The packet library's client connections: recorded, with events sent to them by tests.
#include "plat/pak_client.h"

#include <mutex>
#include <vector>

#include "plat/testing_pak_client.h"
#include "state.h"

namespace {

// mu guards the other three fields. Each accessor below takes it, so a reset cannot interleave
// with a registration.
struct Clients {
    std::mutex mu;
    std::vector<plat::testing::PakClientConn> conns;
    pak_client_event_fn last_cb = nullptr;
    int cleanups = 0;
};

// Distinct addresses the events carry as their arguments.
char g_event_args[2];

// Created on first use and never freed. The reset hook calls clients() again, so it may run only
// after this initialiser has returned.
Clients &clients() {
    static Clients *c = [] {
        auto *created = new Clients;
        plat::detail::add_reset_hook([] {
            std::lock_guard lock(clients().mu);
            clients().conns.clear();
            clients().last_cb = nullptr;
            clients().cleanups = 0;
        });
        return created;
    }();
    return *c;
}

}  // namespace

extern "C" zerkno pak_client_conn_v2(pak_client_event_fn cb, event_manager_st *evm, uint32_t size,
                                     const char *client_name, uint32_t flags) {
    std::uint32_t status = 0;
    // A scripted failure returns before anything is recorded, so a refused connection appears
    // neither in conns nor in last_cb.
    if (plat::detail::should_fail("pak_client_conn_v2", &status)) {
        return status;
    }
    if (cb == nullptr || client_name == nullptr) {
        return 22;
    }
    std::lock_guard lock(clients().mu);
    clients().conns.push_back({evm, size, flags, client_name});
    // The latest callback wins: after two connections, conns holds both but pak_client_send_event
    // reaches only the second.
    clients().last_cb = cb;
    return 0;
}

extern "C" int pak_client_cleanup_done(void *, void *) {
    {
        // Counted before the scripted failure is looked up, so a cleanup that fails still counts.
        // A scripted status of 5 comes back as -5.
        std::lock_guard lock(clients().mu);
        ++clients().cleanups;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("pak_client_cleanup_done", &status)) {
        return -static_cast<int>(status);
    }
    return 0;
}

namespace plat::testing {

std::vector<PakClientConn> pak_client_conns() {
    std::lock_guard lock(clients().mu);
    return clients().conns;
}

int pak_client_send_event(int event) {
    pak_client_event_fn cb = nullptr;
    {
        // The callback is copied under the lock and called after its release, because mu is not
        // recursive and a callback that opens a connection would otherwise deadlock.
        std::lock_guard lock(clients().mu);
        cb = clients().last_cb;
    }
    return cb != nullptr ? cb(event, &g_event_args[0], &g_event_args[1]) : -1;
}

int pak_client_cleanups() {
    std::lock_guard lock(clients().mu);
    return clients().cleanups;
}

}  // namespace plat::testing
