// Test controls of the asynchronous message library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fwd_export.h"
#include "plat/qmsg.h"

namespace plat::testing {

// The socket path a service of a logical router listens on (through the path mapper).
FWD_EXPORT std::string qmsg_service_path(const char *service, std::uint32_t lr_id);
// While held, sends stay queued (the send queue fills); releasing writes what is queued.
FWD_EXPORT void qmsg_hold_sends(bool hold);
// Calls of ipc_connect so far (refused ones too).
FWD_EXPORT std::size_t qmsg_connect_attempts();
// Buffers got and not yet released, and releases whose size differed from the one got.
FWD_EXPORT std::size_t qmsg_buffers_outstanding();
FWD_EXPORT std::size_t qmsg_size_mismatches();
// Feeds one event to a connection's notification function as the library would (fuzzing):
// input data of `len` bytes, or any other event type.
FWD_EXPORT void qmsg_inject(ipc_conn_st *conn, std::uint32_t type, std::uint32_t status, const void *data,
                            std::size_t len);

}  // namespace plat::testing
