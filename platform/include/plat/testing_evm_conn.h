// Test controls of the event connections: what was created and opened, the answers of the up
// callbacks, and a connection brought up again (as after a restart of the peer).
// Failure injection (fail_call): "event_conn_create", "event_conn_open".
#pragma once

#include <cstdint>
#include <vector>

#include "fwd_export.h"
#include "plat/evm_conn.h"

namespace plat::testing {

struct EvmConn {
    event_conn_st *conn = nullptr;
    event_manager_st *evm = nullptr;
    void *ctx = nullptr;
    std::uint32_t flags = 0;
    bool open = false;
    int ups = 0;          // up callbacks run
    int last_answer = 0;  // of the last up callback
};
// The connections created since the last reset, in order.
FWD_EXPORT std::vector<EvmConn> evm_conns();
// Brings the connection up again: its callback runs at the manager's next dispatch.
FWD_EXPORT void evm_conn_reup(event_conn_st *conn);

}  // namespace plat::testing
