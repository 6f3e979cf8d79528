// The body of a FIB manager event thread: open the thread's event connection, then block and
// dispatch for the life of the thread.
#include <cerrno>
#include <memory>
#include <new>

#include "fib_catalogue.h"
#include "fib_ifh.h"
#include "fib_vocab.h"
#include "plat/evm.h"
#include "plat/fault.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"

namespace {

constexpr uint32_t kReceiveSize = 64 * 1024;

}  // namespace

extern "C" int fib_mgr_thread_loop(void *, event_manager_st *conn, uint8_t thread_id) {
    const uint32_t rc = event_conn_op(conn, EVENT_CONN_OP_OPEN);
    if (rc != 0 && rc != EVENT_CONN_E_ALREADY_OPEN) {
        const kex_msg_rec_st *rec = kex_msg_rec_fib_thread_init_getfn();
        kex_errmsg(rec, 2, fib_mgr_thread_id_t_get_string(thread_id), "connection open failed",
                   zerk_strerror(rc), rc);
        return 0;
    }
    // Owned by the frame, so a thread that ends inside the loop (unwinding) frees it.
    std::unique_ptr<uint8_t[]> buffer(
        plat_fault_point("fib_mgr_thread_loop") ? nullptr : new (std::nothrow) uint8_t[kReceiveSize]);
    if (buffer == nullptr) {
        return 0;
    }
    event_block_st block{};
    block.conn = conn;
    block.buffer = buffer.get();
    block.size = kReceiveSize;
    for (;;) {
        errno = 0;
        if (event_block(&block) == -1 && errno != 0) {
            continue;
        }
        zu_event_dispatch(&block, 0);
    }
}
