// The server channel of a process: the server-connection lock, binding, notification clients
// and their handler.
//
// Replies of the server are outside input: a fetch reply is used only as far as it arrived, its
// count is bounded by the batch, and an entry pointer is followed only when the entry lies
// inside the mapped window.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "aib_adj.h"
#include "aib_bundle.h"
#include "aib_internal.h"
#include "aib_server.h"
#include "plat/evm.h"
#include "plat/msg.h"
#include "plat/nodeinfo.h"
#include "plat/zerk.h"
#include "plat/zu_thread.h"

namespace {

// Holds one server connection per process behind a single mutex, together with the list of
// notification clients that use it. Binding comes first: it makes the connection, and registration
// then sends the server a client's event descriptor and links the client once the server accepts.
// Events arrive at the handler, which copies the client's registration under the lock and then
// fetches batches of updates until none are pending or the rest is deferred. Client callbacks run
// with the lock released, because giving an entry its bundle takes the same lock.
constexpr const char *kChannelDir = "/dev/chan/aib";
// Fetches of one handler run when the server keeps reporting more without a batch limit: the
// rest is deferred to the client's own event, so a server that never stops cannot hold the
// thread for ever.
constexpr std::uint32_t kFetchRoundsMax = 4096;

// The error-checking kind makes a second lock by the owning thread return an error instead of
// hanging, and makes an unlock by a thread that does not own it fail.
pthread_mutex_t aib_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

// Guarded by aib_mutex.
std::atomic<int> aib_conn{0};
std::atomic<pid_t> aib_conn_pid{0};  // the process that made aib_conn

// A forked child: only the forking thread lives on, so a lock another thread of the parent held
// at the fork is free in the child. The connection stays the parent's (the channel refuses the
// child's sends on it); the child's next bind makes one of its own. (The handler goes with the
// library when it is unloaded.)
[[maybe_unused]] const int g_aib_atfork = pthread_atfork(nullptr, nullptr, [] {
    aib_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
});
// Once linked into g_clients a client stays there for the life of the process. The event holds a
// bare pointer to it as its context, so freeing a linked client would leave the handler with a
// dangling pointer.
struct NotifClient {
    char *name;
    event_async_desc_st event;
    aib_reg_info_st reg;
    event_manager_st *evm;
    NotifClient *next;
};
// Guarded by aib_mutex, both for walks and for changes.
NotifClient *g_clients = nullptr;
// Atomic because the getter and setter at the end touch it without the mutex.
std::atomic<event_manager_st *> g_client_evm{nullptr};

// Returns 0 only when the mutex is held; after any other value the caller must neither touch the
// guarded state nor unlock.
zerkno conn_lock(const char *function, const char *fail_text) {
    int rc = pthread_mutex_trylock(&aib_mutex);
    // The first try keeps the uncontended path free of block bookkeeping. EBUSY also comes back
    // when this thread is itself the owner; the blocking lock below then returns a deadlock error.
    if (rc == EBUSY) {
        ptd_set_mutex_block(&aib_mutex, function, __LINE__);
        rc = pthread_mutex_lock(&aib_mutex);
        // Runs whether or not the lock was obtained, so the thread is not left marked as blocked.
        ptd_unset_mutex_block();
    }
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "%s %s", fail_text, zerk_strerror(static_cast<zerkno>(rc)));
    }
    return static_cast<zerkno>(rc);
}

zerkno conn_unlock(const char *fail_text) {
    const int rc = pthread_mutex_unlock(&aib_mutex);
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "%s %s", fail_text, zerk_strerror(static_cast<zerkno>(rc)));
    }
    return static_cast<zerkno>(rc);
}

// A failed call that left errno at 0 still has to yield a failure code, as 0 means success to the
// callers. It must run before another call can overwrite errno.
zerkno errno_code() { return errno != 0 ? static_cast<zerkno>(errno) : 5; }

// strncpy leaves no terminator when the name fills the space, so the last byte is set by hand.
// Shorter names are padded with zeros, so no stale bytes go out in a message.
void copy_name(char *dst, const char *name) {
    std::strncpy(dst, name, AIB_CLIENT_NAME_MAX - 1);
    dst[AIB_CLIENT_NAME_MAX - 1] = '\0';
}

// Connects to the channel of this node and stores the connection only after its id has been read.
// A null connid is allowed.
zerkno bind_channel(std::uint32_t flags, int *connid) {
    // An early answer without the lock; the test is made again under the lock, since another
    // thread may bind in between.
    if (aib::server_conn() != 0 && aib_conn_pid == getpid()) {  // a parent's is replaced below
        AIB_DBG(AIB_DBG_API_ERROR, "consumer exists");
        return 17;
    }
    if (const zerkno rc = adjclient_ringlog_init(); rc != 0) {
        AIB_DBG(AIB_DBG_ERRORS, "Failed to initialize tracing!");
        return rc;
    }
    AIB_DBG(AIB_DBG_EVENTS, " called");
    aib::trace_slow(aib::Tp::kServer, 1);
    char node[32] = {};
    if (const zerkno rc = platform_get_node_name(node, sizeof node); rc != 0) {
        // The connection is still tried, to the channel of an empty node name.
        AIB_DBG(AIB_DBG_API_ERROR, "platform_get_node_name failed %s", zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, 1, rc);
        node[0] = '\0';
    }
    char path[96];
    // The longest result fits: 13 characters of directory, 3 for ".d/", up to 31 of node name and
    // the terminator make 48 of the 96 bytes.
    std::snprintf(path, sizeof path, "%s.d/%s", kChannelDir, node);
    if (const zerkno rc = adjclient_conn_wrlock(); rc != 0) {
        return rc;
    }
    zerkno result = 0;
    int conn = 0;
    if (aib_conn != 0 && aib_conn_pid != getpid()) {
        // Inherited across fork: the parent's connection, of which this process drops its copy.
        msg_chan_disconnect(aib_conn);
        aib_conn = 0;
    }
    // Non-zero here means that another thread of this process bound after the unlocked test above.
    if (aib_conn != 0) {
        result = 17;
    } else if (msg_chan_connect(path, flags, 0, &conn) != 0) {
        result = errno_code();
        AIB_DBG(AIB_DBG_API_ERROR, "msg_chan_connect failed %s", zerk_strerror(result));
        aib::trace(aib::Tp::kServerFail, 2, result);
    } else {
        int id = 0;
        if (msg_get_conn_connid(conn, connid != nullptr ? connid : &id) != 0) {
            // The code is taken before the disconnect, which may change errno.
            result = errno_code();
            msg_chan_disconnect(conn);
            AIB_DBG(AIB_DBG_API_ERROR, "get_connid failed %s", zerk_strerror(result));
            aib::trace(aib::Tp::kServerFail, 3, result);
        } else {
            // The connection and its process id change together under the lock; the pair is what
            // tells an own connection from an inherited one.
            aib_conn = conn;
            aib_conn_pid = getpid();
        }
    }
    adjclient_conn_wrunlock();
    return result;
}

// The caller holds aib_mutex, and must keep it while it uses the client's registration fields.
NotifClient *find_client(const char *name) {
    for (NotifClient *c = g_clients; c != nullptr; c = c->next) {
        if (std::strncmp(c->name, name, AIB_CLIENT_NAME_MAX) == 0) {
            return c;
        }
    }
    return nullptr;
}

// Declared early because registration attaches it, while its body needs the fetch code further
// down.
void handler(event_manager_st *evm, int kind, void *ctx);

// Registers a new client or updates the one of the same name, holding the lock throughout,
// including the wait for the server's reply. An event that fires meanwhile waits in the handler
// for the lock, and so sees the finished registration.
zerkno register_client(const char *name, event_manager_st *evm, const aib_reg_info_st *reg,
                       std::uint32_t nh_proto, bool keep_filter, std::uint32_t filter_flag) {
    if (name == nullptr || reg == nullptr) {
        return 22;
    }
    if (const zerkno rc = adjclient_conn_wrlock(); rc != 0) {
        return rc;
    }
    if (const zerkno rc = adjclient_debug_init(evm); rc != 0) {
        adjclient_conn_wrunlock();
        return rc;
    }
    NotifClient *client = find_client(name);
    const bool created = client == nullptr;
    if (created) {
        if (aib_conn == 0) {
            AIB_DBG(AIB_DBG_API_ERROR, "call bind first %s", zerk_strerror(22));
            adjclient_conn_wrunlock();
            return 22;
        }
        client = static_cast<NotifClient *>(std::calloc(1, sizeof(NotifClient)));
        if (client == nullptr) {
            AIB_DBG(AIB_DBG_API_ERROR, "malloc failed %s", zerk_strerror(12));
            adjclient_conn_wrunlock();
            return 12;
        }
        // Attached before the message is built, because the message carries the event descriptor
        // that this call fills in.
        if (event_async_attach_event(evm, 128, handler, client, &client->event) == -1) {
            const zerkno rc = errno_code();
            AIB_DBG(AIB_DBG_API_ERROR, "event_async_attach_event failed %s", zerk_strerror(rc));
            std::free(client);
            adjclient_conn_wrunlock();
            return rc;
        }
        client->name = strndup(name, AIB_CLIENT_NAME_MAX - 1);
        if (client->name == nullptr) {
            AIB_DBG(AIB_DBG_API_ERROR, "malloc failed %s", zerk_strerror(12));
            // Detached before the free, since the event still holds the client's address as its
            // context.
            event_async_detach_event(evm, &client->event);
            std::free(client);
            adjclient_conn_wrunlock();
            return 12;
        }
    }
    AIB_DBG(AIB_DBG_EVENTS, " called");
    client->reg = *reg;
    // Replaces the caller's value with the one chosen by the API variant, so the stored
    // registration agrees with the message.
    client->reg.nh_proto = nh_proto;
    // Callers of the first API variant get a zero filter, whatever their structure holds there.
    if (!keep_filter) {
        std::memset(client->reg.filter, 0, sizeof client->reg.filter);
    }
    aib_register_msg_st msg{};
    msg.hdr.magic = AIB_SERVER_MSG_MAGIC;
    msg.hdr.type = AIB_MSG_REGISTER;
    copy_name(msg.client_name, name);
    msg.table = reg->table;
    msg.proto = reg->proto;
    msg.nh_proto = nh_proto;
    msg.flags = reg->flags;
    msg.opaque = reg->opaque;
    std::memcpy(msg.event, &client->event, sizeof msg.event);
    std::memcpy(msg.filter, client->reg.filter, sizeof msg.filter);
    msg.filter_value = reg->filter_value;
    msg.filter_flag = filter_flag;
    msg.pid = static_cast<std::uint32_t>(getpid());
    msg.jid = adjclient_jid;
    std::memcpy(msg.proc_name, adjclient_proc_name, sizeof msg.proc_name);
    AIB_DBG(
        AIB_DBG_EVENTS,
        "Sending a request for registeration to server with:\nClient-name: %s, Protocol: %d, nhproto: %u, "
        "Flags: %d, Table %d Filter %d",
        client->name, static_cast<int>(reg->proto), nh_proto, static_cast<int>(reg->flags),
        static_cast<int>(reg->table), static_cast<int>(filter_flag));
    aib::trace(aib::Tp::kServer, 2, reg->proto, reg->table);
    std::uint32_t status = 0;
    zerkno result = 0;
    const int n = msg_send(aib_conn, &msg, sizeof msg, &status, sizeof status);
    if (n < 0) {
        result = errno_code();
    } else if (n < static_cast<int>(sizeof status)) {
        result = 5;  // a reply too short to hold a status
        aib::trace(aib::Tp::kBadReply, AIB_MSG_REGISTER, static_cast<std::uint64_t>(n));
    } else {
        result = status;
    }
    if (result != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "msg send says %s", zerk_strerror(result));
        aib::trace(aib::Tp::kServerFail, 4, result);
        // Only a client made by this call is undone. An existing one is still linked and may have
        // events on the way.
        if (created) {
            event_async_detach_event(evm, &client->event);
            std::free(client->name);
            std::free(client);
        }
    } else {
        // Linked only after the server accepted, so a refused first registration leaves nothing
        // for find_client to find.
        if (created) {
            client->next = g_clients;
            g_clients = client;
        }
        // Set before the lock goes, because the handler reads it under the lock and passes it to
        // the fetch code.
        client->evm = evm;
        g_client_evm.store(evm);
    }
    adjclient_conn_wrunlock();
    return result;
}

// IPv4 and IPv6 map to themselves, MPLS maps to IPv4, and other protocols give 0.
std::uint32_t nh_proto_of(std::uint32_t proto) {
    return proto == AIB_PROTO_IPV4 || proto == AIB_PROTO_IPV6 ? proto
           : proto == AIB_PROTO_MPLS                          ? AIB_PROTO_IPV4
                                                              : 0;
}

// Asks for the rest of a deferred batch later: the client's own event, or the server's pulse.
bool defer(NotifClient *client, event_manager_st *evm, const aib_reg_info_st &reg,
           const aib_fetch_msg_st &fetch) {
    int rc = 0;
    if (reg.server_pulse == 0) {
        // The handler treats this event kind just like an update, so fetching resumes in a later
        // run.
        rc = event_send_async(evm, &client->event, AIB_EVENT_DEFERRED) == 0 ? 0 : errno_code();
    } else {
        // A copy, because the caller goes on with its own message as a fetch when this function
        // returns false.
        aib_fetch_msg_st pulse = fetch;
        pulse.hdr.type = AIB_MSG_PULSE;
        // The caller must not hold the lock here; it is not recursive.
        if ((rc = adjclient_conn_rdlock()) == 0) {
            rc = msg_send(aib_conn, &pulse, sizeof pulse, nullptr, 0) == 0 ? 0 : errno_code();
            adjclient_conn_rdunlock();
        }
    }
    if (rc == 0) {
        aib::trace(aib::Tp::kDefer, reg.batch_limit);
        return true;
    }
    AIB_DBG(AIB_DBG_API_ERROR, "Unable to self_pulse, rc=0x%x{%s}, batch limit is %u",
            static_cast<unsigned>(rc), zerk_strerror(static_cast<zerkno>(rc)), reg.batch_limit);
    aib::trace(aib::Tp::kServerFail, 5, static_cast<std::uint64_t>(rc));
    return false;
}

// Fetches batch after batch, passing each usable entry to the client. It works on the handler's
// copy of the registration, so a re-registration during the run takes effect from the next event.
void fetch_updates(NotifClient *client, event_manager_st *evm, const aib_reg_info_st &reg) {
    AIB_DBG(AIB_DBG_API, "Received notification for %s", client->name);
    aib_fetch_msg_st fetch{};
    fetch.hdr.magic = AIB_SERVER_MSG_MAGIC;
    fetch.hdr.type = AIB_MSG_FETCH;
    copy_name(fetch.client_name, client->name);
    auto reply = std::make_unique<aib_fetch_reply_st>();
    std::uint32_t fetches = 0;
    for (std::uint32_t round = 0;; ++round) {
        // Taken afresh each round, so other threads can use the connection between fetches.
        if (adjclient_conn_rdlock() != 0) {
            return;
        }
        const int n = msg_send(aib_conn, &fetch, sizeof fetch, reply.get(), sizeof *reply);
        // Saved at once, since the unlock may log and change errno.
        const int send_errno = errno;
        // Released before the attaches below: they take the same (error-checking) lock.
        adjclient_conn_rdunlock();
        if (n < 0) {
            AIB_DBG(AIB_DBG_API_ERROR, "Unable to recv notification for %s", client->name);
            aib::trace(aib::Tp::kServerFail, 6, static_cast<std::uint64_t>(send_errno));
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof *reply) {
            // The count and the flag lie at the reply's end: a short reply has neither.
            aib::trace(aib::Tp::kBadReply, AIB_MSG_FETCH, static_cast<std::uint64_t>(n));
            return;
        }
        const std::uint32_t count = reply->count;
        const bool more = reply->more_pending != 0;
        AIB_DBG(AIB_DBG_UPDATE, "notification for %s msg has %d updates, invoked due to %s", client->name,
                static_cast<int>(count), "AIB server reply");
        aib::trace(aib::Tp::kServer, 3, count, more);
        // A count equal to AIB_NOTIF_BATCH is still valid. A larger one would index past the
        // elements array, so the whole reply is dropped.
        if (count > AIB_NOTIF_BATCH) {
            AIB_DBG(AIB_DBG_API_ERROR, "Msg has 0 elements or out of bounds! %s", client->name);
            aib::trace(aib::Tp::kBadReply, AIB_MSG_FETCH, count);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // The callback gets the address of this copy, not of the reply buffer.
            aib_adj_notif_st element = reply->elements[i];
            if (!aib::entry_ok(element.entry)) {
                aib::trace(aib::Tp::kBadEntry, reinterpret_cast<std::uintptr_t>(element.entry), i);
                continue;
            }
            // The process's node must exist on the entry before the callback runs, because the
            // bundle's lock and unlock functions look that node up to count references.
            if (adjclient_set_adj_bundle(element.entry, adjclient_get_bundle(), nullptr) != 0) {
                AIB_DBG(AIB_DBG_API_ERROR, "Unable to create bundle for %s", client->name);
                aib::trace(aib::Tp::kServerFail, 7, reinterpret_cast<std::uintptr_t>(element.entry));
                return;
            }
            AIB_DBG(AIB_DBG_UPDATE, "Sending notification to client");
            adjclient_print_adj_entry(AIB_DBG_UPDATE, element.entry);
            if (reg.notify != nullptr) {
                reg.notify(&element);
            }
        }
        // An empty reply does not call batch_done, though the loop still continues if the server
        // reports more.
        if (count > 0 && reg.batch_done != nullptr) {
            reg.batch_done(reg.batch_done_data);
        }
        if (!more) {
            return;
        }
        // A limit of 0 means no limit. With a limit of 2, the first reply with more pending makes
        // fetches 1 and the loop goes on; the second makes it 2 and the rest is deferred.
        const bool limited = reg.batch_limit != 0 && ++fetches >= reg.batch_limit;
        // Rounds count from 0, so the cap is met after the 4096th fetch. If deferring fails the
        // loop keeps fetching, so that the pending updates are not left behind.
        if ((limited || round + 1 >= kFetchRoundsMax) && defer(client, evm, reg, fetch)) {
            return;
        }
    }
}

void handler(event_manager_st *, int kind, void *ctx) {
    auto *client = static_cast<NotifClient *>(ctx);
    // The registration as it is now: a concurrent re-registration changes it under the lock.
    if (adjclient_conn_rdlock() != 0) {
        return;
    }
    // Copied whole so that the callbacks can run unlocked; they may call back into functions that
    // take this lock.
    const aib_reg_info_st reg = client->reg;
    event_manager_st *evm = client->evm;
    adjclient_conn_rdunlock();
    switch (kind) {
        case AIB_EVENT_EOD:
            AIB_DBG(AIB_DBG_API_ERROR, "%s received EOD nfn from AIB", client->name);
            if (reg.eod == nullptr) {
                AIB_DBG(AIB_DBG_API_ERROR, "%s did not specify an EOD cb", client->name);
            } else if (const int rc = reg.eod(reg.user_data); rc != 0) {
                AIB_DBG(AIB_DBG_API_ERROR, "%s EOD cb failed{%s}", client->name,
                        zerk_strerror(static_cast<zerkno>(rc)));
            }
            aib::trace(aib::Tp::kServer, 4);
            break;
        case AIB_EVENT_UPDATE:
        case AIB_EVENT_DEFERRED:
            fetch_updates(client, evm, reg);
            break;
        default:
            aib::trace_slow(aib::Tp::kBadReply, 0xE0, static_cast<std::uint64_t>(kind));
            AIB_DBG(AIB_DBG_API_ERROR, "%s: received invalid msg(0x%x) from server", client->name,
                    static_cast<unsigned>(kind));
            break;
    }
}

}  // namespace

namespace aib {

// An unlocked snapshot: it may be out of date as soon as it returns, so code that sends on the
// connection reads aib_conn under the lock.
int server_conn() { return aib_conn; }

}  // namespace aib

extern "C" {

// Takes the same exclusive mutex as the write lock, so readers also exclude each other, and a
// thread holding either must not ask for the other.
zerkno adjclient_conn_rdlock(void) {
    return conn_lock("adjclient_conn_rdlock", "failed to acquire conn rdlock");
}
zerkno adjclient_conn_wrlock(void) {
    return conn_lock("adjclient_conn_wrlock", "failed to acquire conn wrlock");
}
zerkno adjclient_conn_rdunlock(void) { return conn_unlock("failed to release conn rdlock:"); }
zerkno adjclient_conn_wrunlock(void) { return conn_unlock("failed to release conn wrlock:"); }

zerkno aib_server_bind(int *connid) { return bind_channel(0xC02, connid); }
zerkno aib_server_bind_no_retry(int *connid) { return bind_channel(0, connid); }

// Registered clients stay in the list; after a new bind, registering the same name finds the old
// client and sends its registration again.
zerkno aib_server_unbind(void) {
    AIB_DBG(AIB_DBG_EVENTS, " called");
    aib::trace_slow(aib::Tp::kServer, 5);
    if (const zerkno rc = adjclient_conn_wrlock(); rc != 0) {
        return rc;
    }
    zerkno result = 0;
    if (aib_conn == 0) {
        result = 22;
    } else {
        if (msg_chan_disconnect(aib_conn) != 0) {
            result = errno_code();
            AIB_DBG(AIB_DBG_API_ERROR, "msg_chan_disconnect failed %s", zerk_strerror(result));
            aib::trace(aib::Tp::kServerFail, 8, result);
        }
        // Cleared even when the disconnect failed, so that a later bind is not refused with 17.
        aib_conn = 0;
    }
    adjclient_conn_wrunlock();
    // Called after the unlock, and also when there was no connection to drop.
    adjclient_debug_cleanup();
    return result;
}

zerkno aib_register_callback(const char *name, event_manager_st *evm, const aib_reg_info_st *reg) {
    return reg == nullptr ? 22 : register_client(name, evm, reg, nh_proto_of(reg->proto), false, 0);
}

// Keeps the caller's filter and derives its flag: one non-zero filter word gives 1, while an
// all-zero filter sends filter_value itself, for example 7 for a filter_value of 7.
zerkno aib_register_callback_v2(const char *name, event_manager_st *evm, const aib_reg_info_st *reg) {
    if (reg == nullptr) {
        return 22;
    }
    bool any = false;
    for (std::uint32_t w : reg->filter) {
        any = any || w != 0;
    }
    return register_client(name, evm, reg, nh_proto_of(reg->proto), true, any ? 1 : reg->filter_value);
}

// Differs from v2 only in taking the next-hop protocol from the caller instead of deriving it from
// the protocol.
zerkno aib_register_callback_v3(const char *name, event_manager_st *evm, const aib_reg_info_st *reg) {
    if (reg == nullptr) {
        return 22;
    }
    bool any = false;
    for (std::uint32_t w : reg->filter) {
        any = any || w != 0;
    }
    return register_client(name, evm, reg, reg->nh_proto, true, any ? 1 : reg->filter_value);
}

zerkno aib_set_keep_refcount_flag(void) { return 0; }

// Gives the manager of the latest successful registration or set call, whichever came last, and
// null before either.
zerkno aib_get_client_evm(event_manager_st **out) {
    if (out == nullptr) {
        return 22;
    }
    *out = g_client_evm.load();
    return 0;
}

zerkno aib_set_client_evm(event_manager_st *evm) {
    if (evm == nullptr) {
        return 22;
    }
    g_client_evm.store(evm);
    return 0;
}

}  // extern "C"
