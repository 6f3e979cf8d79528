// The non-blocking consumer connection: connections to the AIB server's consumer service,
// consumer registrations on them, and the notification handler that turns IPC events into the
// registrations' callbacks, all on the caller's event manager.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <new>
#include <vector>

#include "adjclient.h"
#include "aib_internal.h"
#include "aib_nb.h"
#include "plat/nodeinfo.h"
#include "plat/qmsg.h"
#include "plat/tqd.h"
#include "plat/zu_thread.h"

namespace {

// Connects to the consumer service, keeps the consumers registered on each connection, and turns
// IPC events into their callbacks. A connection entry waits in g_pending until the CONNECT event
// gives it a handle, then moves to g_connected, where registering and disconnecting find it.
// Events arrive in on_ipc with the entry as context, and CLOSE drops the registrations, reports
// the connection down, and then frees the entry or connects again. g_list_mu guards the lists and
// is let go before a user callback runs, since those callbacks may call back into this API.
constexpr std::uint32_t kRetryLimit = 5;
constexpr std::uint64_t kRetryMs = 1000;
constexpr std::uint32_t kStatusUp = 1;
constexpr std::uint32_t kStatusDown = 0;

struct ConnEntry;

// Holds a copy of the caller's registration, so the caller's structure need not outlive the call.
// One object is reachable from both g_regs and its connection's regs, and drop_registration is the
// place that frees it.
struct Registration {
    aib_cons_register_info_st info;
    ConnEntry *conn;
    bool pending;
};

struct ConnEntry {
    // Stays 0 until the first successful CONNECT event. It keeps its old number while the entry
    // reconnects, so a non-zero handle does not prove that the connection is up.
    std::uint32_t handle = 0;
    ipc_conn_st *ipc = nullptr;
    event_manager_st *evm = nullptr;
    aib_cons_status_cb status = nullptr;
    bool user_disconnected = false;
    event_timer_st *timer = nullptr;
    std::uint32_t retries = 0;
    std::list<Registration *> regs;  // newest first
};

pthread_mutex_t g_list_mu = PTHREAD_MUTEX_INITIALIZER;
std::list<ConnEntry *> g_pending;                  // newest first
std::map<std::uint32_t, ConnEntry *> g_connected;  // by connection handle
std::map<std::uint32_t, Registration *> g_regs;    // by consumer id
pthread_mutex_t g_start_mu = PTHREAD_MUTEX_INITIALIZER;
bool g_started = false;

class ListLock {
public:
    // An uncontended lock costs one trylock. When that fails, the wait is announced with the name
    // of the calling function and withdrawn once the mutex is held. The mutex is not recursive, so
    // a function holding this lock must not call another that takes it.
    explicit ListLock(const char *function) {
        if (pthread_mutex_trylock(&g_list_mu) != 0) {
            ptd_set_mutex_block(&g_list_mu, function, __LINE__);
            pthread_mutex_lock(&g_list_mu);
            ptd_unset_mutex_block();
        }
    }
    ~ListLock() { pthread_mutex_unlock(&g_list_mu); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
};

bool id_ok(std::uint32_t id) { return id >= AIB_CONS_ID_MIN && id <= AIB_CONS_ID_MAX; }

std::uint32_t u32_at(const std::uint8_t *p, std::size_t at) {
    // Message bytes may have any alignment, so the word is copied instead of being read through a
    // cast pointer. The caller must have checked that at + 4 bytes are there.
    std::uint32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// Unlinks a registration from both lists and frees it (list mutex held).
void drop_registration(Registration *r) {
    // Both containers hold the raw pointer, so it has to leave both before the delete. The map is
    // keyed by consumer id, which makes the id free for a new registration from here on.
    g_regs.erase(r->info.consumer_id);
    if (r->conn != nullptr) {
        r->conn->regs.remove(r);
    }
    delete r;
}

void free_entry(ConnEntry *e) {
    // The timer's callback has the entry as its context, so the timer goes first. The entry must
    // be out of g_pending and g_connected by now, or never have been put there.
    event_timer_destroy(e->timer);
    delete e;
}

void unlink_entry(ConnEntry *e) {
    g_pending.remove(e);
    const auto it = g_connected.find(e->handle);
    // The entry may carry the handle of an earlier connection, and that number may now belong to
    // another entry. Comparing the pointer keeps the other one in the map. The list mutex must be
    // held.
    if (it != g_connected.end() && it->second == e) {
        g_connected.erase(it);
    }
}

zerkno start_once(event_manager_st *evm) {
    // Held through the whole start, so a second caller waits for the outcome instead of using a
    // library that is half set up. The first caller's event manager is the one given to the debug
    // framework and to ipc_init; later ones serve just their own connections.
    pthread_mutex_lock(&g_start_mu);
    zerkno rc = 0;
    if (!g_started) {
        rc = adjclient_debug_init(evm);
        if (rc == 0x21630E00u || rc == 0x21631000u) {
            rc = 0;  // the categories are there already
        } else if (rc != 0) {
            AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to initialize debugs!");
        }
        if (rc == 0 && (rc = adjclient_ringlog_init()) != 0) {
            AIB_NB_DBG(AIB_DBG_API_ERROR, "Failed to initialize tracing!");
        }
        if (rc == 0) {
            rc = ipc_init(evm, 256, 64, 256, 64, 64, 64, 64, 40, 99, 10, 2);
        }
        if (rc == 0) {
            rc = aib_map_table(AIB_MAP_BOTH);
            // A result of 17 counts as success here, and the pointer test below then decides
            // whether both tables can be used.
            if (rc == 17) {
                rc = 0;
            }
        }
        if (rc == 0 && (aib_tx_table == nullptr || aib_rx_table == nullptr)) {
            rc = AIB_NB_ERR_INVALID;
        }
        // Set only when every step has succeeded. After a failure the next connect runs the
        // sequence again from the top, where the debug and trace steps return 0 at once if they
        // were completed before.
        g_started = rc == 0;
    }
    pthread_mutex_unlock(&g_start_mu);
    if (rc != 0) {
        aib::trace_slow(aib::Tp::kNbFail, rc, __LINE__);
    }
    return rc;
}

void on_ipc(ipc_conn_st *conn, zerkno status, ipc_notify_info_st *info, void *ctx);

// kOk means that the entry lives on, not that it is connected: the request was accepted, or the
// retry timer was started. kGaveUp leaves *rc_out untouched, and kFailed stores the error there.
enum class Attempt { kOk, kGaveUp, kFailed };

// One connection attempt; a refused one is retried on the entry's timer up to five times.
Attempt attempt(ConnEntry *e, zerkno *rc_out) {
    const std::uint32_t node = platform_get_my_nodeid();
    char lr_name[64] = {};
    std::uint32_t lr_id = 0;
    if (const zerkno rc = tqd_query_lr_name(node, lr_name, sizeof lr_name); rc != 0) {
        aib::trace_slow(aib::Tp::kNbLr, rc, node);
    }
    if (const zerkno rc = tqd_query_lr_id(node, &lr_id); rc != 0) {
        // A failed query is traced and does not stop the attempt. lr_id starts at 0, and that goes
        // to ipc_connect unless the query has set it.
        aib::trace_slow(aib::Tp::kNbLr, rc, node);
    }
    ipc_conn_st *conn = nullptr;
    zerkno status = 0;
    // The entry becomes the context of the events for this connection, so it must stay allocated
    // while they can arrive. The connection returned here is not stored; on_connect takes it from
    // the event.
    const zerkno rc = ipc_connect(AIB_NB_CONS_SERVICE, lr_id, on_ipc, e, e->evm, 256, 64, 256, 64, 512, 264,
                                  &conn, &status);
    if (rc == 0 && status == 0) {
        e->retries = 0;
        return Attempt::kOk;
    }
    if (status == IPC_ERR_NOT_READY) {
        // Counts refusals in a row. Starting from 0, the first five raise the count to 5 and start
        // the timer, and the sixth finds 5 < 5 false and gives up, so there are at most six
        // attempts.
        if (e->retries < kRetryLimit) {
            ++e->retries;
            event_timer_start(e->timer, kRetryMs);
            return Attempt::kOk;
        }
        e->retries = 0;
        return Attempt::kGaveUp;
    }
    e->retries = 0;
    *rc_out = rc != 0 ? rc : status;
    aib::trace_slow(aib::Tp::kNbFail, *rc_out, __LINE__);
    return Attempt::kFailed;
}

// The entry cannot go on (given up, or a reconnection failed): it leaves the lists, its user
// hears (handle, 0) and it is freed with its timer.
void give_up(ConnEntry *e) {
    {
        ListLock lock(__func__);
        unlink_entry(e);
    }
    // Called after the entry has left the lists and the mutex is free, so the callback may use
    // this API but can no longer find this connection. The handle passed is 0 if the connection
    // was never up, or its former number if it was being re-established.
    e->status(e->handle, kStatusDown);
    free_entry(e);
}

void on_retry(event_timer_st *, void *ctx) {
    auto *e = static_cast<ConnEntry *>(ctx);
    event_timer_stop(e->timer);
    AIB_NB_DBG(AIB_DBG_EVENTS, "Retry count:%u", e->retries);
    zerkno rc = 0;
    // On kOk nothing is left to do: the entry is still in g_pending, waiting for its CONNECT event
    // or for the next run of this timer.
    if (attempt(e, &rc) != Attempt::kOk) {
        give_up(e);
    }
}

void on_connect(ConnEntry *e, const ipc_notify_info_st *info) {
    AIB_NB_DBG(AIB_DBG_EVENTS, "Received conn_status:%u for conn_hndl:%u", info->status, info->conn_handle);
    if (info->status != 0) {
        zerkno rc = 0;
        if (attempt(e, &rc) != Attempt::kOk) {
            give_up(e);
        }
        return;
    }
    {
        ListLock lock(__func__);
        if (g_connected.count(info->conn_handle) != 0) {
            aib::trace_slow(aib::Tp::kNbDupHandle, info->conn_handle);
            return;
        }
        e->handle = info->conn_handle;
        // Stored before the entry goes into g_connected, because registering and disconnecting
        // take the connection from an entry they find there.
        e->ipc = info->conn;
        g_pending.remove(e);
        g_connected.emplace(e->handle, e);
    }
    // The mutex is free again, so the user can register consumers from inside this callback. This
    // is also where the user first learns the handle.
    e->status(e->handle, kStatusUp);
}

void on_input(ConnEntry *e, const ipc_notify_info_st *info) {
    const auto *p = static_cast<const std::uint8_t *>(info->data);
    const std::size_t len = info->length;
    // The three header words read below take 12 bytes, so a shorter message is dropped before any
    // of them is touched.
    if (p == nullptr || len < sizeof(aib_cons_msg_hdr_st)) {
        aib::trace_slow(aib::Tp::kNbShortMsg, len);
        return;
    }
    const std::uint32_t type = u32_at(p, 0);
    const std::uint32_t version = u32_at(p, 4);
    const std::uint32_t id = u32_at(p, 8);
    if (version != 1) {
        aib::trace_slow(aib::Tp::kNbBadMsg, type, version);
        return;
    }
    // These two types carry a further word after the header. For a register reply it is the status
    // at bytes 12 to 15, hence the minimum of 16.
    if ((type == AIB_CONS_MSG_ADJ_UPDATE || type == AIB_CONS_MSG_REGISTER_REPLY) && len < 16) {
        aib::trace_slow(aib::Tp::kNbShortMsg, type, len);
        return;
    }
    // The callbacks are copied under the mutex: an unregister may free the registration as soon
    // as the mutex is let go.
    aib_cons_register_info_st reg{};
    {
        ListLock lock(__func__);
        const auto it = id_ok(id) ? g_regs.find(id) : g_regs.end();
        // An id is served only on the connection it was registered on. The same test drops
        // messages that were still on their way when the consumer unregistered.
        if (it == g_regs.end() || it->second->conn != e) {
            aib::trace_slow(aib::Tp::kNbNoConsumer, id, type);
            return;
        }
        reg = it->second->info;
        if (type == AIB_CONS_MSG_REGISTER_REPLY) {
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received Reg_reply_status:%u for cons:%d", u32_at(p, 12),
                       static_cast<int>(id));
            if (u32_at(p, 12) != 0) {
                // The registration is gone after this, but the copy in reg still lets reg_reply
                // tell the consumer about the refusal. The callback may register the same id
                // again.
                drop_registration(it->second);
            } else {
                it->second->pending = false;
            }
        }
    }
    switch (type) {
        case AIB_CONS_MSG_END_OF_DATA:
            if (reg.end_of_data != nullptr) {
                reg.end_of_data(id);
            }
            break;
        case AIB_CONS_MSG_ADJ_UPDATE: {
            AIB_NB_DBG(AIB_DBG_UPDATE, "Received adj update for cons:%d", static_cast<int>(id));
            const std::uint64_t count = u32_at(p, AIB_CONS_UPDATE_COUNT_AT);
            // Checked before the reserve, so a false count cannot cause a huge allocation. count
            // is 64 bits wide so that the product cannot wrap: a count of 0xffffffff gives a
            // length far beyond the message and is refused.
            if (AIB_CONS_UPDATE_ELEMENTS_AT + count * sizeof(aib_adj_notif_st) > len) {
                aib::trace_slow(aib::Tp::kNbShortMsg, type, len, count);
                return;
            }
            // Only entries that lie whole inside the window, aligned, reach the consumer.
            std::vector<aib_adj_notif_st> kept;
            kept.reserve(count);
            for (std::uint64_t i = 0; i < count; ++i) {
                aib_adj_notif_st el;
                std::memcpy(&el, p + AIB_CONS_UPDATE_ELEMENTS_AT + i * sizeof el, sizeof el);
                if (!aib::entry_ok(el.entry)) {
                    aib::trace_slow(aib::Tp::kNbBadEntry, reinterpret_cast<std::uintptr_t>(el.entry), i);
                    continue;
                }
                kept.push_back(el);
            }
            // No null test is needed, as registering without an update callback is refused. The
            // callback is also called when no element was kept, with a count of 0. The array is
            // freed on return, so the consumer must not hold on to it.
            reg.update(static_cast<std::uint32_t>(kept.size()), kept.data());
            break;
        }
        case AIB_CONS_MSG_REGISTER_REPLY:
            if (reg.reg_reply != nullptr) {
                reg.reg_reply(id, u32_at(p, 12));
            }
            break;
        default:
            aib::trace_slow(aib::Tp::kNbBadMsg, type, id);
            break;
    }
}

void on_close(ConnEntry *e) {
    {
        ListLock lock(__func__);
        // The registrations end with the connection and are not restored by a reconnect, so
        // consumers have to register again after the next up report. Their own callbacks are not
        // told; the status callback is the signal.
        while (!e->regs.empty()) {
            drop_registration(e->regs.front());
        }
        unlink_entry(e);
    }
    e->ipc = nullptr;
    e->status(e->handle, kStatusDown);
    if (e->user_disconnected) {
        free_entry(e);
        return;
    }
    AIB_NB_DBG(AIB_DBG_EVENTS, "Trying to reconnect with AIB server");
    zerkno rc = 0;
    switch (attempt(e, &rc)) {
        case Attempt::kOk: {
            ListLock lock(__func__);
            // unlink_entry took the entry out of both lists above, so it is put back to wait for
            // its CONNECT event. For the same reason the other branch can free it without
            // unlinking.
            g_pending.push_front(e);
            break;
        }
        default:
            // Reconnecting failed: the status callback has heard (handle, 0) already.
            free_entry(e);
            break;
    }
}

void on_ipc(ipc_conn_st *conn, zerkno status, ipc_notify_info_st *info, void *ctx) {
    if (info == nullptr) {
        aib::trace_slow(aib::Tp::kNbNoData);
        return;
    }
    auto *e = static_cast<ConnEntry *>(ctx);
    AIB_ASSERT(e != nullptr, "conn_entry");
    // CONNECT is let through with a bad status because on_connect deals with failures itself by
    // trying again. For other events the connection is dropped.
    if (status != 0 && info->type != IPC_NOTIFY_CONNECT) {
        ipc_disconnect(conn, 2);
        return;
    }
    switch (info->type) {
        case IPC_NOTIFY_CONNECT:
            on_connect(e, info);
            break;
        case IPC_NOTIFY_INPUT_DATA:
            on_input(e, info);
            break;
        case IPC_NOTIFY_ERROR:
            ipc_disconnect(conn, 2);
            break;
        case IPC_NOTIFY_CLOSE:
            on_close(e);
            break;
        case IPC_NOTIFY_SENDSTATUS:
            if (info->status != 0) {
                ipc_disconnect(conn, 2);
                break;
            }
            // Released with the size of the message, which is the size the buffer was got with.
            if (const zerkno rc = ipc_release_buffer(info->length, info->data); rc != 0) {
                aib::trace_slow(aib::Tp::kNbRelease, rc, info->length);
            }
            AIB_NB_DBG(AIB_DBG_EVENTS, "Received send_status and released buf:%u", info->length);
            break;
        default:
            aib::trace_slow(aib::Tp::kNbBadMsg, info->type);
            break;
    }
}

}  // namespace

extern "C" {

zerkno aib_cons_conn_init_nb(aib_cons_conn_info_st *request) {
    if (request == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    std::memset(request, 0, sizeof *request);
    // Everything else is zero, so the caller has to set status and evm before connecting, or the
    // connect is refused.
    request->magic = AIB_CONS_CONN_MAGIC;
    return 0;
}

zerkno aib_cons_connect_nb(aib_cons_conn_info_st *request) {
    if (request == nullptr || request->status == nullptr || request->evm == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    AIB_NB_DBG(AIB_DBG_API, "Entered function");
    if (const zerkno rc = start_once(request->evm); rc != 0) {
        return rc;
    }
    if (request->magic != AIB_CONS_CONN_MAGIC) {
        return AIB_NB_ERR_INVALID;
    }
    auto *e = new (std::nothrow) ConnEntry;
    if (e == nullptr) {
        return AIB_NB_ERR_NO_MEMORY;
    }
    e->evm = request->evm;
    e->status = request->status;
    e->timer = event_timer_create(e->evm, on_retry, e);
    if (e->timer == nullptr) {
        // A plain delete, because free_entry would destroy a timer that was never created.
        delete e;
        return AIB_NB_ERR_NO_MEMORY;
    }
    zerkno rc = 0;
    if (attempt(e, &rc) != Attempt::kOk) {
        free_entry(e);
        return rc;
    }
    {
        ListLock lock(__func__);
        g_pending.push_front(e);
    }
    AIB_NB_DBG(AIB_DBG_API, "Returning from function sucessfully");
    // Success means that an attempt is under way or a retry is timed. The handle comes later
    // through the status callback, as (handle, 1), or as (0, 0) if the retries run out. The
    // request was copied, so the caller may discard it.
    return 0;
}

zerkno aib_cons_disconnect_nb(uint32_t conn_handle) {
    ListLock lock(__func__);
    // Finds established connections only: one that is still connecting or retrying is not in this
    // map and gives AIB_NB_ERR_INVALID. The entry is not freed here. That happens in on_close,
    // where user_disconnected stops it from reconnecting.
    const auto it = g_connected.find(conn_handle);
    if (it == g_connected.end()) {
        AIB_NB_DBG(AIB_DBG_API, "Didn't Find Connection entry for:%d", static_cast<int>(conn_handle));
        return AIB_NB_ERR_INVALID;
    }
    AIB_NB_DBG(AIB_DBG_API, "Found Connection entry for:%d", static_cast<int>(conn_handle));
    const zerkno rc = ipc_disconnect(it->second->ipc, 2);
    it->second->user_disconnected = true;
    return rc;
}

zerkno aib_cons_register_info_init_nb(aib_cons_register_info_st *reg, uint32_t consumer_id) {
    if (reg == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    std::memset(reg, 0, sizeof *reg);
    reg->magic = AIB_CONS_REG_MAGIC;
    // Stored without a range check; aib_cons_register_nb refuses an id outside AIB_CONS_ID_MIN to
    // AIB_CONS_ID_MAX.
    reg->consumer_id = consumer_id;
    return 0;
}

zerkno aib_cons_register_nb(uint32_t conn_handle, aib_cons_register_info_st *reg) {
    if (reg == nullptr || reg->update == nullptr || reg->magic != AIB_CONS_REG_MAGIC ||
        !id_ok(reg->consumer_id) || reg->mode > 1) {
        return AIB_NB_ERR_INVALID;
    }
    ListLock lock(__func__);
    const auto it = g_connected.find(conn_handle);
    if (it == g_connected.end()) {
        return AIB_NB_ERR_INVALID;
    }
    ConnEntry *e = it->second;
    // Consumer ids are unique across the process, not per connection, so an id in use on another
    // connection is refused too.
    if (g_regs.count(reg->consumer_id) != 0) {
        return AIB_NB_ERR_INVALID;
    }
    auto *r = new (std::nothrow) Registration{*reg, e, true};
    if (r == nullptr) {
        return AIB_NB_ERR_NO_MEMORY;
    }
    g_regs.emplace(reg->consumer_id, r);
    e->regs.push_front(r);
    void *buf = nullptr;
    zerkno rc = ipc_get_buffer(sizeof(aib_cons_register_msg_st), &buf);
    if (rc == 0) {
        aib_cons_register_msg_st m{};
        m.hdr = {AIB_CONS_MSG_REGISTER, 1, reg->consumer_id};
        m.mode = reg->mode;
        // The names shift by one between the two structures: value12 goes into value16, and
        // value16 into value20. Copying by equal names would send the wrong words.
        m.value16 = reg->value12;
        m.value20 = reg->value16;
        std::memcpy(m.filter, reg->filter, sizeof m.filter);
        std::memcpy(buf, &m, sizeof m);
        const ipc_part_st part{buf, sizeof m};
        rc = ipc_send(e->ipc, &part, 1);
        if (rc != 0) {
            // After a failed send the buffer is still ours to release. After a successful one it
            // must be left alone, since the SENDSTATUS event releases it later.
            ipc_release_buffer(sizeof m, buf);
        }
    }
    if (rc != 0) {
        aib::trace_slow(aib::Tp::kNbFail, rc, __LINE__);
        // Undoes both insertions, so the id can be used again at once. It serves a failure to get
        // the buffer as well as a failed send.
        drop_registration(r);
    }
    return rc;
}

zerkno aib_cons_unregister_nb(uint32_t consumer_id) {
    ListLock lock(__func__);
    const auto it = id_ok(consumer_id) ? g_regs.find(consumer_id) : g_regs.end();
    if (it == g_regs.end()) {
        return AIB_NB_ERR_INVALID;
    }
    Registration *r = it->second;
    void *buf = nullptr;
    zerkno rc = ipc_get_buffer(sizeof(aib_cons_msg_hdr_st), &buf);
    if (rc != 0) {
        return rc;
    }
    const aib_cons_msg_hdr_st m{AIB_CONS_MSG_UNREGISTER, 1, consumer_id};
    std::memcpy(buf, &m, sizeof m);
    const ipc_part_st part{buf, sizeof m};
    // The connection is still set here, because on_close drops the registrations before it clears
    // ipc.
    rc = ipc_send(r->conn->ipc, &part, 1);
    if (rc != 0) {
        ipc_release_buffer(sizeof m, buf);  // the size it was got with
        aib::trace_slow(aib::Tp::kNbFail, rc, __LINE__);
        // The registration stays in place after a failure, so its callbacks go on and the caller
        // can try again.
        return rc;
    }
    // Done without waiting for an answer from the server. Updates already on their way find no
    // registration in on_input and are dropped.
    drop_registration(r);
    return 0;
}

zerkno aib_cons_adj_iterate(uint32_t count, aib_adj_notif_st *elements, aib_cons_iterate_fn fn,
                            void *user_data) {
    // A null array is refused even when count is 0; a non-null array with count 0 returns 0.
    if (elements == nullptr || fn == nullptr) {
        return AIB_NB_ERR_INVALID;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        aib_entry_st *entry = elements[i].entry;
        if (entry == nullptr) {
            // Has its own code, apart from the one for an entry that fails entry_ok. Elements
            // before this one have already been passed to fn, and the walk does not undo them.
            return AIB_NB_ERR_NULL_ENTRY;
        }
        if (!aib::entry_ok(entry)) {
            aib::trace_slow(aib::Tp::kNbBadEntry, reinterpret_cast<std::uintptr_t>(entry), i);
            return AIB_NB_ERR_INVALID;
        }
        // Runs before fn, so the callback sees the entry with its bundle already set. A failure
        // ends the walk with fn not called for this entry.
        if (const zerkno rc = adjclient_set_adj_bundle(entry, adjclient_get_bundle(), nullptr); rc != 0) {
            return rc;
        }
        adjclient_print_adj_entry(AIB_DBG_UPDATE, entry);
        // A non-zero result stops the walk and becomes the return value, so the caller cannot tell
        // it from one of this function's own codes if the numbers coincide.
        if (const int rc = fn(entry, elements[i].value, user_data); rc != 0) {
            return static_cast<zerkno>(rc);
        }
    }
    return 0;
}

}  // extern "C"
