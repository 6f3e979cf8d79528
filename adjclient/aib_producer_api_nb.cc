// The process's non-blocking producer: one connection to the AIB server's producer service, one
// registration, bulk buffers filled in place and sent whole, replies forwarded to the
// registration's callbacks, and a send queue that refuses sends between its full and
// low-watermark events. Process-local and unsynchronised: everything runs on the thread that
// dispatches the producer's event manager.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "adjclient.h"
#include "aib_internal.h"
#include "aib_nb.h"
#include "plat/adjclient_ringlog.h"
#include "plat/nodeinfo.h"
#include "plat/qmsg.h"
#include "plat/sysmgr.h"
#include "plat/tqd.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"

namespace {

// Ceiling of the reconnect wait, in seconds; attempt() multiplies by 1000 when it starts the
// timer.
constexpr std::uint64_t kMaxDelayS = 300;

// Trace buffers outlive the producer: aib_prod_init_nb() creates them when both are null, and
// free_producer() leaves them, so a second init reuses them.
ringlog_st *aib_nb_prod_slow_ringlog = nullptr;
ringlog_st *aib_nb_prod_fast_ringlog = nullptr;

// A failure record in the producer's slow trace buffer.
void prod_trace(std::uint32_t line, std::uint64_t w1 = 0, std::uint64_t w2 = 0) {
    // Tracing is optional. Init goes on when a ring log can't be created, so a null buffer makes
    // this a no-op. Callers pass __LINE__, which tells the failure sites apart.
    if (aib_nb_prod_slow_ringlog != nullptr) {
        const ringlog_tp_t tp = std::uint64_t{0x100} | std::uint64_t{3} << RINGLOG_TP_ARGS_SHIFT;
        _ringstr(aib_nb_prod_slow_ringlog, tp, line, w1, w2, 0, 0, 0, 0);
    }
}

// A buffer's size; a type of this file keeps the map's code out of the library's exports.
struct BufSize {
    std::size_t n;
};

// All state of the one producer. aib_prod_init_nb() creates it, attempt() opens a connection, and
// on_ipc() then drives it: on_connect() fills conn, on_input() calls the callbacks in reg, the
// queue events flip queue_full, and on_close() clears the connection's fields before it reconnects
// or frees the producer. The public calls mostly check this state and hand a filled buffer to
// send().
struct Producer {
    // A copy of the caller's init info, so the caller's struct may be a local. Its status callback
    // and event manager are used for the producer's whole life.
    aib_prod_init_info_st start{};
    event_timer_st *timer = nullptr;
    // True from the timer's start until on_retry() runs or the timer is stopped. attempt() does
    // nothing while it is set, so a connect request can't cut a wait short.
    bool timer_running = false;
    // Not-ready answers since the last successful connect. Together with delay_s it sets the next
    // wait, and on_connect() resets both.
    std::uint32_t retries = 0;
    std::uint64_t delay_s = 1;
    // Null until on_connect() reports success, and null again after on_close(). While a connect is
    // still under way it stays null, so the public calls treat the producer as not connected.
    ipc_conn_st *conn = nullptr;
    // Guards reg: the callbacks there may be called only while this is true. It is set before the
    // register message goes out, not when the reply comes, so bulk sends are accepted from then
    // on.
    bool have_reg = false;
    aib_prod_register_info_st reg{};
    bool registered = false;
    // Follows the queue events even without a registration, so a producer that registers later
    // still meets the right send state.
    bool queue_full = false;
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    std::uint64_t received = 0;
    // Every buffer the allocators handed out, with the size it was got with.
    std::map<void *, BufSize> buffers;
};

// Gate for on_ipc() and on_retry(): while it is false they return before touching g_prod. It
// becomes true only after g_prod and its timer exist.
bool g_initialised = false;
// Set while uninit waits for the close event; on_close() then frees the producer instead of
// reconnecting. Init returns AIB_NB_ERR_PENDING meanwhile.
bool g_uninit_requested = false;
// Marks a close the user asked for. on_close() would otherwise take it for a lost connection and
// reconnect at once.
bool g_disconnect_requested = false;
Producer *g_prod = nullptr;

// Copies the bytes because a message field need not be aligned for a 32-bit load. The caller must
// have checked that at + 4 bytes are there.
std::uint32_t u32_at(const void *p, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const std::uint8_t *>(p) + at, sizeof v);
    return v;
}

zerkno release(void *buffer) {
    std::size_t size = 0;
    if (g_prod != nullptr) {
        // The size comes from the map, not from the caller or the event, because the buffer must
        // go back with the size it was got with even when a shorter message was sent from it. A
        // pointer the map doesn't hold is refused.
        const auto it = g_prod->buffers.find(buffer);
        if (it == g_prod->buffers.end()) {
            return AIB_NB_ERR_INVALID;
        }
        size = it->second.n;
        // Erased before the release, so a second release of the same pointer is refused by the
        // lookup above.
        g_prod->buffers.erase(it);
    }
    return ipc_release_buffer(size, buffer);
}

// Needs a non-null g_prod. It gives back every buffer still in the map, including ones the user
// allocated and never sent, so no buffer pointer may be used after uninit. It doesn't call the
// status callback; on_close() does that itself.
void free_producer() {
    for (const auto &[buffer, size] : g_prod->buffers) {
        ipc_release_buffer(size.n, buffer);
    }
    event_timer_destroy(g_prod->timer);
    delete g_prod;
    g_prod = nullptr;
    g_initialised = false;
}

// Each buffer goes into the map with its size. bulk_ready() accepts only buffers found there,
// send_bulk() checks message sizes against the entry, and release() needs it to give the buffer
// back.
void *get_buffer(std::size_t size) {
    void *b = nullptr;
    if (g_prod == nullptr || ipc_get_buffer(size, &b) != 0) {
        prod_trace(__LINE__, size);
        return nullptr;
    }
    g_prod->buffers.insert({b, BufSize{size}});
    return b;
}

// Sends the first size bytes of a buffer. On success the buffer stays in the map until its send
// status event releases it. On failure it is released here, so the caller must not touch, resend
// or free it after an error from ipc_send().
zerkno send(void *buffer, std::size_t size) {
    const ipc_part_st part{buffer, size};
    const zerkno rc = ipc_send(g_prod->conn, &part, 1);
    if (rc != 0) {
        release(buffer);
        ++g_prod->failed;
        prod_trace(__LINE__, rc, size);
        return rc;
    }
    ++g_prod->sent;
    return 0;
}

void on_ipc(ipc_conn_st *conn, zerkno status, ipc_notify_info_st *info, void *ctx);

// The next wait: the delay times 2^retries, capped (and never wrapping) at 300 seconds.
std::uint64_t next_delay(std::uint64_t delay, std::uint32_t retries) {
    // This test keeps the shift in range. Past it, delay is at most 299 and the shift at most 15,
    // so the product stays below 2^24 and can't wrap before min() caps it.
    if (retries >= 16 || delay >= kMaxDelayS) {
        return kMaxDelayS;
    }
    return std::min<std::uint64_t>(delay << retries, kMaxDelayS);
}

// Makes one connection attempt. A not-ready answer arms the retry timer and counts as success for
// the caller; another connect failure goes to the status callback. The local router's name must
// resolve before its id is asked for, and a failed lookup ends the attempt with that error.
zerkno attempt() {
    if (g_prod->timer_running) {
        return 0;
    }
    const std::uint32_t node = platform_get_my_nodeid();
    char lr_name[64] = {};
    std::uint32_t lr_id = 0;
    zerkno rc = tqd_query_lr_name(node, lr_name, sizeof lr_name);
    if (rc == 0) {
        rc = tqd_query_lr_id(node, &lr_id);
    }
    if (rc != 0) {
        prod_trace(__LINE__, rc);
        return rc;
    }
    // This handle isn't stored. g_prod->conn is set by on_connect() once the connection is
    // reported up, so success here only means that the attempt is under way.
    ipc_conn_st *conn = nullptr;
    zerkno status = 0;
    rc = ipc_connect(AIB_NB_PROD_SERVICE, lr_id, on_ipc, nullptr, g_prod->start.evm, 64512, 64, 64512, 64,
                     512, 264, &conn, &status);
    if (rc == 0 && status == 0) {
        return 0;
    }
    if (status != IPC_ERR_NOT_READY) {
        prod_trace(__LINE__, rc, status);
        // The status says more than the return code, so it is reported when it is nonzero;
        // otherwise rc is.
        g_prod->start.status(0, status != 0 ? status : rc);
        return rc;
    }
    // The new delay builds on the previous one, so the waits grow faster than by doubling: 1<<0 =
    // 1, 1<<1 = 2, 2<<2 = 8, 8<<3 = 64, then 64<<4 = 1024, capped to 300 seconds.
    g_prod->delay_s = next_delay(g_prod->delay_s, g_prod->retries);
    // The counter stops at its maximum. If it wrapped to 0, next_delay() would see a small retry
    // count again.
    if (g_prod->retries < UINT32_MAX) {
        ++g_prod->retries;
    }
    g_prod->timer_running = true;
    event_timer_start(g_prod->timer, g_prod->delay_s * 1000);
    return 0;
}

void on_retry(event_timer_st *, void *) {
    if (!g_initialised) {
        return;
    }
    // Must be cleared before attempt(), which returns at once while the flag is set; the retries
    // would end here otherwise.
    g_prod->timer_running = false;
    AIB_NB_DBG(AIB_DBG_EVENTS, "Trying to connect to QMSG once again. Retry count:%u", g_prod->retries);
    attempt();
}

// Only asks for the disconnect. The state is cleaned up in on_close() when the close event
// arrives, and IPC_ERR_CLOSING means that one is already on its way, so it isn't traced.
void close_conn(ipc_conn_st *conn) {
    const zerkno rc = ipc_disconnect(conn, 2);
    if (rc != 0 && rc != IPC_ERR_CLOSING) {
        prod_trace(__LINE__, rc);
    }
}

// The element size of a bulk reply and where its elements start; 0 for other types.
std::size_t reply_layout(std::uint32_t type, std::size_t *at) {
    switch (type) {
        case AIB_NB_PROD_REPLY_MSG_ADJ_UPDATE_BULK:
        case AIB_NB_PROD_REPLY_MSG_ADJ_FORCED_UPDATE_BULK:
            *at = 20;
            return AIB_PROD_REPLY_ELEMENT;
        case AIB_NB_PROD_REPLY_MSG_ADJ_DELETE_BULK:
            *at = 20;
            return AIB_PROD_REPLY_DELETE_ELEMENT;
        case AIB_NB_PROD_REPLY_MSG_ADJ_FLUSH_BULK:
        case AIB_NB_PROD_REPLY_MSG_SET_MTU_BULK:
            *at = 16;
            return AIB_PROD_REPLY_ELEMENT;
        default:
            return 0;
    }
}

void on_input(const ipc_notify_info_st *info) {
    ++g_prod->received;
    // Without a registration there are no callbacks to call, so replies that arrive after an
    // unregister are dropped. Eight bytes are the least that hold the type word at offset 4.
    if (!g_prod->have_reg || info->data == nullptr || info->length < 8) {
        prod_trace(__LINE__, info->length);
        return;
    }
    const std::uint32_t type = u32_at(info->data, 4);
    AIB_NB_DBG(AIB_DBG_EVENTS, "Received IPC_NOTIFY_INPUT_DATA (%u)", type);
    if (type == AIB_NB_PROD_REPLY_MSG_REGISTER) {
        // The status word sits at offset 12, so a register reply needs 16 bytes.
        if (info->length < 16) {
            prod_trace(__LINE__, type, info->length);
            return;
        }
        const std::uint32_t st = u32_at(info->data, 12);
        AIB_NB_DBG(AIB_DBG_EVENTS, "Received  AIB_NB_PROD_REPLY_MSG_REGISTER (%u), status: %s", type,
                   st == 0 ? "success" : "failure");
        g_prod->registered = st == 0;
        // The callback is copied and have_reg cleared before the call, so a callback told of a
        // failure can register again at once, which overwrites g_prod->reg.
        const aib_prod_reg_reply_cb cb = g_prod->reg.reg_reply;
        if (st != 0) {
            g_prod->have_reg = false;
        }
        cb(u32_at(info->data, 8), st);
        return;
    }
    std::size_t at = 0;
    const std::size_t element = reply_layout(type, &at);
    if (element == 0) {
        AIB_NB_DBG(AIB_DBG_EVENTS, "Received  Unknown message type (%u)", type);
        prod_trace(__LINE__, type);
        return;
    }
    // The count at 8 must fit in what arrived.
    const std::uint64_t count = info->length >= 16 ? u32_at(info->data, 8) : 0;
    // The sum is in 64 bits, so a huge count can't wrap to a small size. A delete reply of 56
    // bytes with count 2 would need 20 + 2 * 36 = 92 bytes and is dropped. A message under 16
    // bytes gets count 0 above and fails the first test, as elements start at 16 or 20.
    if (info->length < at || at + count * element > info->length) {
        prod_trace(__LINE__, type, info->length);
        return;
    }
    aib_prod_bulk_reply_cb cb = nullptr;
    switch (type) {
        case AIB_NB_PROD_REPLY_MSG_ADJ_UPDATE_BULK:
        case AIB_NB_PROD_REPLY_MSG_ADJ_FORCED_UPDATE_BULK:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received  AIB_NB_PROD_REPLY_MSG_ADJ_%sUPDATE_BULK (%u)",
                       type == AIB_NB_PROD_REPLY_MSG_ADJ_FORCED_UPDATE_BULK ? "FORCED_" : "", type);
            cb = g_prod->reg.update;
            break;
        case AIB_NB_PROD_REPLY_MSG_ADJ_DELETE_BULK:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received AIB_NB_PROD_REPLY_MSG_ADJ_DELETE_BULK (%u)", type);
            cb = g_prod->reg.del;
            break;
        case AIB_NB_PROD_REPLY_MSG_ADJ_FLUSH_BULK:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received  AIB_NB_PROD_REPLY_MSG_ADJ_FLUSH_BULK (%u)", type);
            cb = g_prod->reg.flush;
            break;
        default:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received AIB_NB_PROD_REPLY_MSG_SET_MTU_BULK (%u)", type);
            cb = g_prod->reg.set_mtu;
            break;
    }
    // The four bulk callbacks are optional, as aib_prod_register_nb() doesn't require them; a
    // reply without one is dropped silently. The element pointer leads into the received message
    // itself, no copy is made.
    if (cb != nullptr) {
        cb(u32_at(info->data, 8), u32_at(info->data, 12), static_cast<std::uint8_t *>(info->data) + at);
    }
}

void on_connect(const ipc_notify_info_st *info) {
    AIB_NB_DBG(AIB_DBG_EVENTS, "Received IPC_NOTIFY_CONNECT (%u)", info->type);
    AIB_NB_DBG(AIB_DBG_EVENTS, "Received conn_status: %u, conn_hndl: 0x%x", info->status, info->conn_handle);
    // The service isn't ready yet, so this goes back to attempt() without troubling the user's
    // status callback.
    if (info->status == IPC_ERR_NOT_READY) {
        attempt();
        return;
    }
    if (info->status != 0) {
        g_prod->start.status(0, info->status);
        return;
    }
    // Only one connection is kept. A success for a second handle while one is held is traced and
    // doesn't replace it.
    if (g_prod->conn != nullptr && g_prod->conn != info->conn) {
        prod_trace(__LINE__, AIB_NB_ERR_INVALID, info->conn_handle);
        return;
    }
    g_prod->conn = info->conn;
    // A success starts the backoff afresh: the next not-ready answer waits 1 second again.
    g_prod->retries = 0;
    g_prod->delay_s = 1;
    g_prod->start.status(1, 0);
}

void on_close(ipc_conn_st *conn, const ipc_notify_info_st *info) {
    AIB_NB_DBG(AIB_DBG_EVENTS, "Connection close event received conn_hndl: 0x%x, reason: %u",
               info->conn_handle, info->reason);
    // A close of some other handle must not wipe the state of the current connection.
    if (conn != g_prod->conn) {
        prod_trace(__LINE__, AIB_NB_ERR_INVALID, info->conn_handle);
        return;
    }
    // The registration ends with the connection, so the user has to register again after a
    // reconnect. queue_full is cleared too, since no low-watermark event for the old queue will
    // follow.
    g_prod->have_reg = false;
    g_prod->registered = false;
    g_prod->queue_full = false;
    g_prod->conn = nullptr;
    // Copied because free_producer() below deletes the struct that holds it.
    const aib_prod_status_cb cb = g_prod->start.status;
    if (g_uninit_requested) {
        g_uninit_requested = false;
        g_disconnect_requested = false;
        // Freed before the callback, so the callback finds the library uninitialised and may call
        // init again.
        free_producer();
        cb(0, 0);
        return;
    }
    cb(0, 0);
    if (g_disconnect_requested) {
        g_disconnect_requested = false;
        return;
    }
    // Neither uninit nor disconnect was asked for, so the connection was lost: try again at once,
    // with the backoff only if the service isn't ready.
    attempt();
}

void on_ipc(ipc_conn_st *conn, zerkno status, ipc_notify_info_st *info, void *) {
    if (!g_initialised || info == nullptr) {
        return;
    }
    // A failed connect must get through, because on_connect() chooses between a retry and a
    // report. For other events a bad status means the connection is given up.
    if (status != 0 && info->type != IPC_NOTIFY_CONNECT) {
        close_conn(conn);
        return;
    }
    switch (info->type) {
        case IPC_NOTIFY_CONNECT:
            on_connect(info);
            break;
        case IPC_NOTIFY_INPUT_DATA:
            on_input(info);
            break;
        case IPC_NOTIFY_ERROR:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received IPC_NOTIFY_ERROR NOTIF (%u)", info->type);
            close_conn(conn);
            break;
        case IPC_NOTIFY_CLOSE:
            on_close(conn, info);
            break;
        case IPC_NOTIFY_SENDSTATUS:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received IPC_NOTIFY_SENDSTATUS (%u)", info->type);
            if (info->status != 0) {
                close_conn(conn);
            } else if (const zerkno rc = release(info->data); rc != 0) {
                prod_trace(__LINE__, rc);
            } else {
                AIB_NB_DBG(AIB_DBG_EVENTS, "Received send_status and released buf: 0x%x",
                           static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(info->data)));
            }
            break;
        case IPC_NOTIFY_Q_LOW_WATERMARK:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received IPC_NOTIFY_Q_LOW_WATERMARK (%u)", info->type);
            // The callback runs once for each change from full to not full; a repeated event is
            // ignored. The flag is cleared first so that queue_resume() can send from inside the
            // callback.
            if (g_prod->queue_full) {
                g_prod->queue_full = false;
                if (g_prod->have_reg) {
                    g_prod->reg.queue_resume();
                }
            }
            break;
        case IPC_NOTIFY_Q_FULL:
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received IPC_NOTIFY_Q_FULL (%u)", info->type);
            // Set before the callback, so a send tried from inside queue_full() already gets
            // AIB_NB_ERR_QUEUE_FULL.
            if (!g_prod->queue_full) {
                g_prod->queue_full = true;
                if (g_prod->have_reg) {
                    g_prod->reg.queue_full();
                }
            }
            break;
        default:
            prod_trace(__LINE__, info->type);
            break;
    }
}

// The checks every bulk send shares.
zerkno bulk_ready(std::uint32_t n, void *buffer) {
    if (g_prod == nullptr || !g_prod->have_reg) {
        return AIB_NB_ERR_NOT_REG;
    }
    if (g_prod->queue_full) {
        return AIB_NB_ERR_QUEUE_FULL;
    }
    if (n == 0 || buffer == nullptr || g_prod->buffers.count(buffer) == 0) {
        return AIB_NB_ERR_INVALID;
    }
    return 0;
}

// Writes the header in front of the entries the user has already filled in, then sends. Call it
// only after bulk_ready() returned 0. A message that is too large is refused with the buffer still
// the caller's, while a failure inside send() releases it.
zerkno send_bulk(std::uint32_t type, std::uint32_t n, std::uint32_t value, void *buffer, std::uint64_t size,
                 std::uint32_t x) {
    // Sized in 64 bits: a message may never reach past the buffer it is written in.
    if (size > g_prod->buffers.at(buffer).n) {
        prod_trace(__LINE__, size, g_prod->buffers.at(buffer).n);
        return AIB_NB_ERR_INVALID;
    }
    auto *b = static_cast<std::uint8_t *>(buffer);
    // Four words fill bytes 0 to 15. n is at least 1 here, so the size check above has already
    // shown that the buffer reaches past the header.
    const std::uint32_t head[] = {0, type, n, value};
    std::memcpy(b, head, sizeof head);
    // Only update messages carry x, at byte 20. In a delete or flush message the entries already
    // cover that byte, so writing it there would damage the first of them.
    if (type == AIB_PROD_MSG_ADJ_UPDATE || type == AIB_PROD_MSG_ADJ_FORCED_UPDATE) {
        std::memcpy(b + 20, &x, sizeof x);
    }
    return send(buffer, size);
}

// Gets a buffer for at most limit entries, with room for the header before them. Fewer than n may
// be granted, so the caller should read *count and send the rest in another buffer. On a null
// return *data and *count are left as they were.
void *allocate(std::uint32_t n, std::uint64_t limit, std::size_t at, std::uint64_t entry,
               std::uint32_t *count, void **data) {
    // A limit of 0 means that not even one entry of this size fits in a message, which happens for
    // a very large x.
    if (n == 0 || data == nullptr || limit == 0) {
        return nullptr;
    }
    const std::uint64_t granted = std::min<std::uint64_t>(n, limit);
    auto *b = static_cast<std::uint8_t *>(get_buffer(at + granted * entry));
    if (b == nullptr) {
        return nullptr;
    }
    *data = b + at;
    if (count != nullptr) {
        *count = static_cast<std::uint32_t>(granted);
    }
    return b;
}

}  // namespace

extern "C" {

zerkno aib_prod_init_nb(aib_prod_init_info_st *info) {
    AIB_NB_DBG(AIB_DBG_API, "LIB Init request%s", g_initialised ? "; already initialized" : "");
    // Checked before anything is created, since both pointers are used without another test later.
    if (info == nullptr || info->status == nullptr || info->evm == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    if (g_initialised) {
        // A repeated init succeeds but ignores the new info: the first callback and event manager
        // stay in use.
        return g_uninit_requested ? AIB_NB_ERR_PENDING : 0;
    }
    adjclient_debug_init(info->evm);
    char name[64] = {};
    std::size_t size = sizeof name;
    // A failure to set up tracing is only logged; the producer works without it.
    if (aib_nb_prod_slow_ringlog == nullptr && aib_nb_prod_fast_ringlog == nullptr) {
        const bool named = sysmgr_get_procname(name, &size) == 0;
        if (!named || adjclient_slow_ringlog_init(name, &aib_nb_prod_slow_ringlog) != 0) {
            AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to initialize slow tracing!");
        }
        if (!named || adjclient_fast_ringlog_init(name, &aib_nb_prod_fast_ringlog) != 0) {
            AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to initialize fast tracing!");
            AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to initialize tracing!");
        }
    }
    g_prod = new (std::nothrow) Producer;
    if (g_prod == nullptr) {
        AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to create the IPC connection retry strcuture");
        return AIB_NB_ERR_NO_MEMORY;
    }
    g_prod->start = *info;
    g_prod->timer = event_timer_create(info->evm, on_retry, nullptr);
    if (g_prod->timer == nullptr) {
        AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to create event timer");
        delete g_prod;
        g_prod = nullptr;
        return AIB_NB_ERR_NO_MEMORY;
    }
    zerkno rc = ipc_init(info->evm, 64512, 64, 64512, 64, 64, 64, 64, 40, 99, 10, 2);
    // A failure of ipc_init() also passes here, but free_producer() below sets the flag back to
    // false.
    g_initialised = true;  // the handler may run from here on
    if (rc == 0) {
        rc = attempt();
    }
    // Not reached for a service that isn't ready: attempt() returns 0 then and the timer goes on
    // trying. After another error nothing is left behind, so init can be called again.
    if (rc != 0) {
        prod_trace(__LINE__, rc);
        free_producer();
    }
    return rc;
}

zerkno aib_prod_uninit_nb(void) {
    AIB_NB_DBG(AIB_DBG_API, "LIB Uninit request%s", g_initialised ? "" : "; already uninitialized");
    if (!g_initialised) {
        return AIB_NB_ERR_INVALID;
    }
    // Stopped first, so that no retry opens a new connection while the producer is going away.
    event_timer_stop(g_prod->timer);
    g_prod->timer_running = false;
    // Without a connection no close event will come, so everything is freed here and the status
    // callback isn't called.
    if (g_prod->conn == nullptr) {
        free_producer();
        return 0;
    }
    zerkno rc = 0;
    // After an earlier disconnect request the close is already on its way. Setting the uninit flag
    // is enough to make on_close() free the producer, so no second disconnect is sent.
    if (!g_disconnect_requested) {
        rc = ipc_disconnect(g_prod->conn, 2);
    }
    g_uninit_requested = true;
    return rc;
}

zerkno aib_prod_connect_nb(void) {
    AIB_NB_DBG(AIB_DBG_API, "LIB Connect request%s",
               g_initialised && g_prod->conn != nullptr ? "; already connected" : "");
    if (!g_initialised) {
        return AIB_NB_ERR_INVALID;
    }
    if (g_prod->conn != nullptr) {
        // The old connection is still held until its close event, so a new connect has to wait for
        // that event.
        return g_disconnect_requested ? AIB_NB_ERR_PENDING : 0;
    }
    return attempt();
}

zerkno aib_prod_disconnect_nb(void) {
    AIB_NB_DBG(AIB_DBG_API, "LIB Disconnect request%s",
               g_initialised && g_prod->conn != nullptr ? "" : "; already disconnected");
    if (!g_initialised || g_prod->conn == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    if (g_disconnect_requested) {
        return 0;
    }
    event_timer_stop(g_prod->timer);
    g_prod->timer_running = false;
    // Set before the disconnect, so that on_close() finds it whenever the close event is handled.
    g_disconnect_requested = true;
    return ipc_disconnect(g_prod->conn, 2);
}

zerkno aib_prod_init_register_nb(uint32_t producer_id, aib_prod_register_info_st *reg) {
    if (!g_initialised || producer_id < AIB_PROD_ID_MIN || producer_id > AIB_PROD_ID_MAX || reg == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    // Clears the callbacks as well, so the user must set them after this call, not before it.
    std::memset(reg, 0, sizeof *reg);
    reg->producer_id = producer_id;
    // Proof for aib_prod_register_nb() that the struct came through here; one without this value
    // is refused.
    reg->magic = AIB_PROD_REG_MAGIC;
    return 0;
}

zerkno aib_prod_register_nb(aib_prod_register_info_st *reg) {
    // Needs an established connection and no current registration. The register-reply and both
    // queue callbacks are required, because they are called without a null check.
    if (reg == nullptr || reg->producer_id < AIB_PROD_ID_MIN || reg->producer_id > AIB_PROD_ID_MAX ||
        !g_initialised || g_prod->conn == nullptr || reg->magic != AIB_PROD_REG_MAGIC ||
        reg->reg_reply == nullptr || reg->queue_resume == nullptr || reg->queue_full == nullptr ||
        g_prod->have_reg) {
        return AIB_NB_ERR_INVALID;
    }
    // The struct is copied, so the caller's may go out of scope. From here each failure path must
    // clear have_reg, or every later register would be refused as a duplicate.
    g_prod->reg = *reg;
    g_prod->have_reg = true;
    std::uint32_t jid = 0;
    if (const zerkno rc = sysmgr_get_job_id(&jid); rc != 0) {
        zu_syslog(3, "%s: rc=0x%x {%s}", "aib_nb_prod_get_jid", rc, zerk_strerror(rc));
        g_prod->have_reg = false;
        return rc;
    }
    void *b = get_buffer(sizeof(aib_prod_register_msg_st));
    if (b == nullptr) {
        g_prod->have_reg = false;
        return AIB_NB_ERR_NO_MEMORY;
    }
    const aib_prod_register_msg_st m{0, AIB_PROD_MSG_REGISTER, reg->producer_id, jid};
    std::memcpy(b, &m, sizeof m);
    const zerkno rc = send(b, sizeof m);
    if (rc != 0) {
        g_prod->have_reg = false;
    }
    return rc;
}

zerkno aib_prod_unregister_nb(uint32_t producer_id) {
    if (!g_initialised || g_prod->conn == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    if (!g_prod->have_reg) {
        return AIB_NB_ERR_NOT_REG;
    }
    // Only the registered id may unregister; the same test guards the resync end.
    if (g_prod->reg.producer_id != producer_id) {
        return AIB_NB_ERR_INVALID;
    }
    if (g_prod->queue_full) {
        return AIB_NB_ERR_QUEUE_FULL;
    }
    void *b = get_buffer(12);
    if (b == nullptr) {
        return AIB_NB_ERR_NO_MEMORY;
    }
    const std::uint32_t m[] = {0, AIB_PROD_MSG_UNREGISTER, producer_id};
    std::memcpy(b, m, sizeof m);
    const zerkno rc = send(b, sizeof m);
    // Given up only when the message was sent, so a failed unregister can be tried again.
    // Afterwards replies still under way are dropped by on_input().
    if (rc == 0) {
        g_prod->have_reg = false;
        g_prod->registered = false;
    }
    return rc;
}

// Tells the server that the resync is over. It is a bare two-word message without the producer id,
// which is only checked locally.
zerkno aib_nb_prod_resync_end(uint32_t producer_id) {
    if (!g_initialised || !g_prod->have_reg) {
        return AIB_NB_ERR_NOT_REG;
    }
    if (g_prod->reg.producer_id != producer_id) {
        return AIB_NB_ERR_INVALID;
    }
    if (g_prod->queue_full) {
        return AIB_NB_ERR_QUEUE_FULL;
    }
    void *b = get_buffer(8);
    if (b == nullptr) {
        return AIB_NB_ERR_NO_MEMORY;
    }
    const std::uint32_t m[] = {0, AIB_PROD_MSG_RESYNC_END};
    std::memcpy(b, m, sizeof m);
    return send(b, sizeof m);
}

void *aib_prod_allocate_adj_udpate_buff_nb(uint32_t n, uint32_t x, uint32_t *count, void **data) {
    // Added in 64 bits so that a large x can't wrap to a small entry. With x = 0xFFFFFFFF the
    // entry is larger than any message, the limit comes out as 0 and allocate() returns null.
    const std::uint64_t entry = AIB_PROD_UPDATE_ENTRY_BASE + std::uint64_t{x};
    return allocate(n, (AIB_PROD_BUFF_MAX - AIB_PROD_UPDATE_AT) / entry, AIB_PROD_UPDATE_AT, entry, count,
                    data);
}

void *aib_prod_allocate_adj_delete_buffs_nb(uint32_t n, uint32_t *count, void **data) {
    return allocate(n, AIB_PROD_DELETE_MAX, AIB_PROD_DELETE_AT, AIB_PROD_DELETE_ENTRY, count, data);
}

void *aib_prod_allocate_adj_flush_buffs_nb(uint32_t n, uint32_t *count, void **data) {
    return allocate(n, AIB_PROD_FLUSH_MAX, AIB_PROD_FLUSH_AT, AIB_PROD_FLUSH_ENTRY, count, data);
}

void *aib_prod_allocate_adj_set_mtu_buffs_nb(uint32_t n, uint32_t *count, void **data) {
    return allocate(n, AIB_PROD_FLUSH_MAX, AIB_PROD_FLUSH_AT, AIB_PROD_FLUSH_ENTRY, count, data);
}

zerkno aib_prod_adj_update_nb(uint32_t n, uint32_t value, void *buffer) {
    // Zero stands for "not given": update_of_type() then takes x from the buffer.
    return aib_prod_adj_update_nb_with_aai(n, value, buffer, 0);
}

// Shared by both update kinds. The x must match the one the buffer was laid out with, since it
// sets the entry size and so the length of the message.
static zerkno update_of_type(std::uint32_t type, uint32_t n, uint32_t value, void *buffer, uint32_t x) {
    if (const zerkno rc = bulk_ready(n, buffer); rc != 0) {
        return rc;
    }
    if (x == 0) {
        // The word must lie inside the buffer before it is read; a buffer got for another kind of
        // message may be too short to hold it.
        if (g_prod->buffers.at(buffer).n < AIB_PROD_X_AT + sizeof x) {
            return AIB_NB_ERR_INVALID;
        }
        x = u32_at(buffer, AIB_PROD_X_AT);
    }
    // With 108-byte base entries, 3 entries and x = 0 give 24 + 3 * 108 = 348 bytes. The product
    // is in 64 bits so that send_bulk() compares the true size.
    const std::uint64_t size =
        AIB_PROD_UPDATE_AT + std::uint64_t{n} * (AIB_PROD_UPDATE_ENTRY_BASE + std::uint64_t{x});
    return send_bulk(type, n, value, buffer, size, x);
}

zerkno aib_prod_adj_update_nb_with_aai(uint32_t n, uint32_t value, void *buffer, uint32_t x) {
    return update_of_type(AIB_PROD_MSG_ADJ_UPDATE, n, value, buffer, x);
}

zerkno aib_prod_adj_forced_update_nb(uint32_t n, uint32_t value, void *buffer) {
    return update_of_type(AIB_PROD_MSG_ADJ_FORCED_UPDATE, n, value, buffer, 0);
}

zerkno aib_prod_adj_delete_nb(uint32_t n, uint32_t value, void *buffer) {
    if (const zerkno rc = bulk_ready(n, buffer); rc != 0) {
        return rc;
    }
    return send_bulk(AIB_PROD_MSG_ADJ_DELETE, n, value, buffer,
                     AIB_PROD_DELETE_AT + std::uint64_t{n} * AIB_PROD_DELETE_ENTRY, 0);
}

zerkno aib_prod_adj_flush_nb(uint32_t n, uint32_t value, void *buffer) {
    if (const zerkno rc = bulk_ready(n, buffer); rc != 0) {
        return rc;
    }
    return send_bulk(AIB_PROD_MSG_ADJ_FLUSH, n, value, buffer,
                     AIB_PROD_FLUSH_AT + std::uint64_t{n} * AIB_PROD_FLUSH_ENTRY, 0);
}

// Uses the flush layout, as its allocator does; only the type word differs.
zerkno aib_prod_adj_set_mtu_nb(uint32_t n, uint32_t value, void *buffer) {
    if (const zerkno rc = bulk_ready(n, buffer); rc != 0) {
        return rc;
    }
    return send_bulk(AIB_PROD_MSG_SET_MTU, n, value, buffer,
                     AIB_PROD_FLUSH_AT + std::uint64_t{n} * AIB_PROD_FLUSH_ENTRY, 0);
}

// For a buffer that was allocated but never passed on, or whose send was refused before send(). A
// buffer that was sent is released by its send status event.
zerkno aib_prod_free_buff_nb(void *buffer) {
    if (buffer == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    return release(buffer);
}

// Steps through count elements, whose size follows from the type, and stops at the first nonzero
// result of fn, which it returns as it is. It uses no producer state, so it works before init too.
// The elements must really hold count entries of that size; a null pointer is accepted only with
// count 0.
zerkno aib_prod_bulk_iterate(uint32_t reply_type, uint32_t count, uint32_t x, void *elements,
                             aib_prod_iterate_fn fn, void *user_data) {
    if (fn == nullptr || reply_type > 9 || (elements == nullptr && count != 0)) {
        return AIB_NB_ERR_INVALID;
    }
    // Types 3, 4 and 9 keep this default; only types 0 and 1 use x. For type 1 with x = 4 the step
    // is 108 + 4 = 112 bytes.
    std::uint64_t size = 12;
    if (reply_type <= 1) {
        size = AIB_PROD_UPDATE_ENTRY_BASE + std::uint64_t{x};
    } else if (reply_type == 2) {
        size = 36;
    } else if (reply_type >= 5 && reply_type <= 7) {
        size = 40;
    } else if (reply_type == 8) {
        size = 16;
    }
    auto *p = static_cast<std::uint8_t *>(elements);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (const int rc = fn(p + i * size, user_data); rc != 0) {
            return static_cast<zerkno>(rc);
        }
    }
    return 0;
}

}  // extern "C"
