// Test controls of the packet library's client connections: the connections made, events sent
// to them as the library would, and the clean-ups reported.
// Failure injection (fail_call): "pak_client_conn_v2", "pak_client_cleanup_done".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/pak_client.h"

namespace plat::testing {

struct PakClientConn {
    event_manager_st *evm = nullptr;
    std::uint32_t size = 0, flags = 0;
    std::string name;
};
FWD_EXPORT std::vector<PakClientConn> pak_client_conns();
// Sends `event` to the callback of the last connection made; its answer (-1 without one).
FWD_EXPORT int pak_client_send_event(int event);
// Clean-ups reported with pak_client_cleanup_done (also the failed ones).
FWD_EXPORT int pak_client_cleanups();

}  // namespace plat::testing
