// Requests of the AIB server: adjacencies, platform libraries, client data, MTUs and
// destination-MAC accounting. Each request is sent under the read form of the
// server-connection lock and answered synchronously.
//
// Replies are outside input: a status is read only when it arrived, counts are checked
// against the bytes received, and an entry pointer is used only inside the mapped window.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "aib_adj.h"
#include "aib_bundle.h"
#include "aib_internal.h"
#include "aib_server.h"
#include "plat/msg.h"
#include "plat/zerk.h"

namespace {

// It doubles as the fallback code in exchange for a failed send that left errno at 0, so a caller
// cannot tell the two apart by the number. The kBadReply trace marks the short reply.
constexpr zerkno kShortReply = 5;  // a reply too short for what it must hold

// The value-initialisation zeroes the rest of the header, so any field not set here goes out as 0.
aib_server_msg_hdr_st header_of(aib_server_msg_type type) {
    aib_server_msg_hdr_st h{};
    h.magic = AIB_SERVER_MSG_MAGIC;
    h.type = type;
    return h;
}

// Sends the gathered request and receives the reply; 0 with the reply's length, or errno.
zerkno exchange(const msg_iov_st *parts, int nparts, const msg_iov_st *reply, int nreply, int *got) {
    // A failed lock returns before the unlock below, because nothing is held yet.
    if (const zerkno rc = adjclient_conn_rdlock(); rc != 0) {
        return rc;
    }
    // Cleared so that an errno left over from an earlier call cannot be reported as the cause of
    // this failure.
    errno = 0;
    const int n = msg_sendv(aib::server_conn(), parts, nparts, reply, nreply);
    // Saved before the unlock, which may overwrite errno. The fallback to 5 keeps the result
    // nonzero, since callers take 0 as success.
    const zerkno e = errno != 0 ? static_cast<zerkno>(errno) : 5;
    adjclient_conn_rdunlock();
    // The reply length is stored only on success, so after a return of 0 got is never negative and
    // callers may cast it to unsigned.
    if (n < 0) {
        return e;
    }
    *got = n;
    return 0;
}

// The form for one request buffer and one reply buffer. The cast drops const because msg_iov_st
// describes sent and received buffers alike with a plain pointer.
zerkno exchange1(const void *request, std::size_t len, void *reply, std::size_t reply_len, int *got) {
    const msg_iov_st part{const_cast<void *>(request), len};
    const msg_iov_st rep{reply, reply_len};
    return exchange(&part, 1, &rep, 1, got);
}

// How a request's failure is worded: printers of a send failure and of the server's refusal,
// given the code and the request's interface handle (or component).
struct Wording {
    // Called when no reply was obtained, with the code that exchange returned.
    void (*send_failed)(zerkno rc, std::uint32_t ifh);
    // Called when a complete status arrived and it is nonzero.
    void (*refused)(zerkno status, std::uint32_t ifh);
};
// These lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. This wording ignores the handle it is given.
constexpr Wording kDefaultWording{
    [](zerkno rc, std::uint32_t) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s", zerk_strerror(rc));
    },
    [](zerkno st, std::uint32_t) { AIB_DBG(AIB_DBG_API_ERROR, "AIB server says %s", zerk_strerror(st)); }};
constexpr Wording kIfhWording{
    [](zerkno rc, std::uint32_t ifh) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s, ifh 0x%x", zerk_strerror(rc), ifh);
    },
    [](zerkno st, std::uint32_t ifh) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB server says %s, ifh 0x%x", zerk_strerror(st), ifh);
    }};
constexpr Wording kComponentWording{
    [](zerkno rc, std::uint32_t) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server : %#x, %s", rc, zerk_strerror(rc));
    },
    [](zerkno st, std::uint32_t) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB server says :%x, %s", st, zerk_strerror(st));
    }};

// The common frame of a request answered by a u32 status: the send failure or the status.
zerkno status_request(aib_server_msg_type type, const msg_iov_st *parts, int nparts,
                      const Wording &wording = kDefaultWording, std::uint32_t ifh = 0) {
    // Starts at 0, which also means success, so it must not be read until the length check below
    // has passed.
    std::uint32_t status = 0;
    int got = 0;
    const msg_iov_st rep{&status, sizeof status};
    if (const zerkno rc = exchange(parts, nparts, &rep, 1, &got); rc != 0) {
        wording.send_failed(rc, ifh);
        aib::trace(aib::Tp::kServerFail, type, rc);
        return rc;
    }
    // With only 2 bytes received, for instance, status could still look like 0 or hold half a
    // value. This case is traced but not printed through the wording.
    if (got < static_cast<int>(sizeof status)) {
        aib::trace(aib::Tp::kBadReply, type, static_cast<std::uint64_t>(got));
        return kShortReply;
    }
    // A refusal is logged and traced here, then returned unchanged, so callers need only handle
    // their own success path.
    if (status != 0) {
        wording.refused(status, ifh);
        aib::trace(aib::Tp::kServerFail, type, status);
    }
    return status;
}

zerkno status_request1(aib_server_msg_type type, const void *request, std::size_t len,
                       const Wording &wording = kDefaultWording, std::uint32_t ifh = 0) {
    const msg_iov_st part{const_cast<void *>(request), len};
    return status_request(type, &part, 1, wording, ifh);
}

// A null key leaves both fields as the caller set them, which is zero for the value-initialised
// messages used here. Otherwise all 16 address bytes are copied whatever the key's length says, so
// the whole array must be readable.
void fill_key(std::uint8_t (&addr)[16], std::uint8_t *len, const aib_l3addr_st *key) {
    if (key != nullptr) {
        std::memcpy(addr, key->addr, sizeof addr);
        *len = key->length;
    }
}

// Asks the server to create the adjacency; the new entry (inside the window) or null.
aib_entry_st *create(std::uint32_t table_type, std::uint32_t ifh, const aib_l3addr_st *key,
                     const std::uint8_t *cldata, std::uint32_t cldata_len, std::uint32_t proto,
                     std::uint32_t flags) {
    AIB_DBG(AIB_DBG_API, "called");
    // The length is bounded before the memcpy into the message's own cldata array. A null cldata
    // is accepted as long as the length is 0. Bad arguments are logged in the same words as a
    // server refusal, and no request is sent.
    if (cldata_len > AIB_CLDATA_REQ_MAX || (cldata_len != 0 && cldata == nullptr)) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB server says %s", zerk_strerror(22));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_CREATE, 22);
        errno = 22;
        return nullptr;
    }
    aib_create_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_CREATE);
    msg.table_type = table_type;
    msg.ifh = ifh;
    fill_key(msg.addr, &msg.addr_len, key);
    if (cldata_len != 0) {
        std::memcpy(msg.cldata, cldata, cldata_len);
    }
    msg.cldata_len = cldata_len;
    msg.proto = proto;
    msg.flags = flags;
    aib_create_reply_st reply{};
    int got = 0;
    if (const zerkno rc = exchange1(&msg, sizeof msg, &reply, sizeof reply, &got); rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s", zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_CREATE, rc);
        // The function itself can only return null, so errno carries the code for a failed send,
        // as it does for bad arguments and for a refusal.
        errno = static_cast<int>(rc);
        return nullptr;
    }
    // Only the bytes up to the end of status are required, so a refusal that stops there is still
    // reported with its code. The entry pointer gets its own check below.
    if (got < static_cast<int>(offsetof(aib_create_reply_st, status) + sizeof reply.status)) {
        aib::trace(aib::Tp::kBadReply, AIB_MSG_CREATE, static_cast<std::uint64_t>(got));
        return nullptr;
    }
    if (reply.status != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB server says %s", zerk_strerror(reply.status));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_CREATE, reply.status);
        errno = static_cast<int>(reply.status);
        return nullptr;
    }
    // The server sends the entry as an address, and it is used in this process as it stands, with
    // no base added.
    auto *entry = reinterpret_cast<aib_entry_st *>(static_cast<std::uintptr_t>(reply.entry));
    // Must come before the print below, which is handed the pointer, and before any caller gets
    // it.
    if (!aib::entry_ok(entry)) {
        aib::trace(aib::Tp::kBadEntry, reply.entry, AIB_MSG_CREATE);
        return nullptr;
    }
    AIB_DBG(AIB_DBG_API, "created a new adjacency");
    adjclient_print_adj_entry(AIB_DBG_API, entry);
    return entry;
}

// A nonzero result from aib_table_flag_cross_check means the flags suit the table. A mismatch is
// logged and raised for the interface here, so callers only have to stop: they return null or 22
// and send nothing.
bool cross_check(std::uint32_t table_type, std::uint32_t ifh, std::uint32_t flags) {
    if (aib_table_flag_cross_check(table_type, flags) != 0) {
        return true;
    }
    AIB_DBG(AIB_DBG_API_ERROR, "Adjacency table type %d, flags 0x%x cross check fail",
            static_cast<int>(table_type), flags);
    aib::raise_adj_sanity_chk(ifh);
    return false;
}

// Shared by the three registration versions. The request is one block: the message struct, then
// the strings end to end with their terminators. The handle is written only on full success, so
// the caller's variable is unchanged after any failure.
zerkno register_dllinfo(std::uint32_t version, std::uint32_t component, const char *const *strings, int n,
                        std::uint64_t *handle_out) {
    for (int i = 0; i < n; ++i) {
        if (strings[i] == nullptr) {
            // Only the local copy of the pointer is cleared, which lets the single test below
            // refuse a missing string and a missing output alike.
            handle_out = nullptr;
        }
    }
    if (handle_out == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "null arg passed %s", zerk_strerror(22));
        return 22;
    }
    std::uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        // The terminators are counted because they separate the strings in the message: "a", "bc",
        // "" and "x" give 2 + 3 + 1 + 2 = 8.
        total += std::strlen(strings[i]) + 1;
    }
    // A request of exactly AIB_SERVER_MSG_MAX bytes is still accepted here, unlike in the link and
    // unlink calls that take many elements.
    if (total + sizeof(aib_dllinfo_msg_st) > AIB_SERVER_MSG_MAX) {
        AIB_DBG(AIB_DBG_API_ERROR, "null arg passed %s", zerk_strerror(22));
        return 22;
    }
    auto *buf = static_cast<std::uint8_t *>(std::calloc(1, sizeof(aib_dllinfo_msg_st) + total));
    if (buf == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to allocate mem %s", zerk_strerror(12));
        return 12;
    }
    aib_dllinfo_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_REG_DLLINFO);
    msg.component = component;
    msg.version = version;
    msg.strings_len = total;
    std::memcpy(buf, &msg, sizeof msg);
    std::size_t at = sizeof msg;
    for (int i = 0; i < n; ++i) {
        // Measured a second time, while the buffer was sized from the first pass, so the strings
        // must not change during the call.
        const std::size_t len = std::strlen(strings[i]) + 1;
        std::memcpy(buf + at, strings[i], len);
        at += len;
    }
    aib_dllinfo_reply_st reply{};
    int got = 0;
    zerkno rc = exchange1(buf, at, &reply, sizeof reply, &got);
    // Freed as soon as the exchange is over, before any of the checks that return early, so no
    // path below has to release it.
    std::free(buf);
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s", zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_REG_DLLINFO, rc);
        return rc;
    }
    // The whole reply is required, not just the status, because the handle is taken from it as
    // well.
    if (got < static_cast<int>(sizeof reply)) {
        aib::trace(aib::Tp::kBadReply, AIB_MSG_REG_DLLINFO, static_cast<std::uint64_t>(got));
        return kShortReply;
    }
    if (reply.status != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB server says %s", zerk_strerror(reply.status));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_REG_DLLINFO, reply.status);
        return reply.status;
    }
    AIB_DBG(AIB_DBG_API, "registered the dll info");
    *handle_out = reply.handle;
    return 0;
}

// The reply of a request with one u32 result per element: all of them must have arrived.
zerkno results_reply(aib_server_msg_type type, zerkno rc, int got, std::uint32_t count) {
    // A failed exchange passes straight through, and got is not looked at because it was never
    // set.
    if (rc != 0) {
        return rc;
    }
    // The product is taken in 64 bits so that a large count cannot wrap. A count of 3 needs 12
    // bytes, so a reply of 8 is refused.
    if (static_cast<std::uint64_t>(got) < std::uint64_t{count} * 4) {
        aib::trace(aib::Tp::kBadReply, type, static_cast<std::uint64_t>(got));
        return kShortReply;
    }
    return 0;
}

// The local part of destination-MAC accounting (after the server's part for an interface).
zerkno mac_acct_local(std::uint32_t ifh, const std::uint8_t *mac, std::uint32_t proto, std::uint32_t enable,
                      std::uint64_t *count) {
    *count = 0;
    // Held from the interface lookup to the end of the walk, so the idb and its entries are used
    // under one lock. Whatever code the lock reports, the caller gets 22.
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s - failed to lock pagebay for Adj %#lx, Zerk=%s",
                      "adjclient_dst_mac_acct_internal", static_cast<unsigned long>(ifh), zerk_strerror(rc));
        return 22;
    }
    zerkno result = 0;
    aib_idb_st *idb = adjclient_idb_lookup(ifh);
    if (idb == nullptr) {
        // With no idb there is nothing to turn off, so disabling the whole interface succeeds.
        // Enabling, or naming a particular MAC, gives 2.
        result = mac != nullptr || enable != 0 ? 2 : 0;
    } else if (mac != nullptr && (idb->dst_mac_acct_mask >> proto & 1) != 0) {
        // The interface's mask already has the bit for this protocol, so a change for a single MAC
        // is refused: 17 for enable, 22 for disable. With proto 5 and a mask of 0x20, 0x20 >> 5 &
        // 1 is 1. Callers keep proto at 63 or below so that the shift stays in range.
        result = enable != 0 ? 17 : 22;
    } else {
        // Carries the arguments into the walk and the count out of it, because the callback takes
        // only a void pointer and cannot capture.
        struct Walk {
            const std::uint8_t *mac;
            std::uint32_t proto;
            std::uint32_t enable;
            std::uint64_t count;
        } walk{mac, proto, enable, 0};
        adjclient_idb_walk_adjs(
            idb,
            [](aib_entry_st *e, aib_idb_st *, void *ctx) {
                auto *w = static_cast<Walk *>(ctx);
                // Receive entries are left out. The first 6 bytes of the rewrite are compared with
                // the MAC, and a null MAC matches each transmit entry of the protocol.
                if ((e->flags & AIB_FLAG_RX) == 0 && e->proto == w->proto &&
                    (w->mac == nullptr || std::memcmp(e->rewrite, w->mac, 6) == 0)) {
                    // An atomic read-modify-write changes this one bit and keeps other flag bits
                    // that may be updated at the same moment. A plain load and store could lose
                    // them.
                    std::atomic_ref<std::uint32_t> flags(e->flags);
                    if (w->enable != 0) {
                        flags.fetch_or(AIB_FLAG_DST_MAC_ACCT);
                    } else {
                        flags.fetch_and(~AIB_FLAG_DST_MAC_ACCT);
                    }
                    // Counts matching entries, including those whose bit already had the wanted
                    // value, so repeating a request still reports them.
                    ++w->count;
                }
                return 1;
            },
            &walk);
        *count = walk.count;
        // A named MAC that no entry carries is an error. An interface-wide request that matches
        // nothing is still a success.
        if (mac != nullptr && walk.count == 0) {
            result = 2;
        }
    }
    // A failed unlock replaces the result with 22, although any flag changes made by the walk
    // remain.
    if (const zerkno rc = aib_pagebay_unlock(); rc != 0) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s - failed to unlock pagebay for Adj %#lx, Zerk=%s",
                      "adjclient_dst_mac_acct_internal", static_cast<unsigned long>(ifh), zerk_strerror(rc));
        return 22;
    }
    return result;
}

}  // namespace

extern "C" {

// Returns an entry on which the caller holds no reference: a hit is handed out as found, and a new
// entry gives up its creation reference. A caller that needs to hold the entry uses
// adjclient_adj_tbl_lookup_or_create_and_lock.
aib_entry_st *adjclient_adj_tbl_lookup_or_create(aib_adj_tbl_st *table, uint32_t ifh,
                                                 const aib_l3addr_st *key, const uint8_t *cldata,
                                                 uint32_t cldata_len, uint32_t proto, uint32_t *created,
                                                 uint32_t flags) {
    // Cleared before the first return, so the caller can read it after any outcome.
    if (created != nullptr) {
        *created = 0;
    }
    if (table == nullptr) {
        return nullptr;
    }
    // Relaxed order is enough because only the type value itself is needed and no other data is
    // read on the strength of it.
    const std::uint32_t type = std::atomic_ref<std::uint32_t>(table->type).load(std::memory_order_relaxed);
    if (!cross_check(type, ifh, flags)) {
        return nullptr;
    }
    aib_entry_st *hit = adjclient_adj_tbl_lookup(table, ifh, key, proto, flags);
    // An entry marked unusable, or one with no wirepath_idb, counts as a miss, and the server is
    // asked to create one instead.
    if (hit != nullptr && (hit->flags & AIB_FLAG_UNUSABLE) == 0 && hit->wirepath_idb != nullptr) {
        return hit;
    }
    // Set before the request, so 1 means that creation was attempted. The returned pointer tells
    // whether it succeeded.
    if (created != nullptr) {
        *created = 1;
    }
    aib_entry_st *entry = create(type, ifh, key, cldata, cldata_len, proto, flags);
    if (entry == nullptr) {
        return nullptr;
    }
    adj_bundle_st *bundle = adjclient_get_bundle();
    if (bundle == nullptr || adjclient_set_adj_bundle(entry, bundle, nullptr) != 0) {
        return nullptr;
    }
    // Must follow adjclient_set_adj_bundle, which attaches the entry to the bundle whose reference
    // is dropped here.
    bundle->unlock(entry);  // the creation reference
    return entry;
}

// Returns an entry with a reference held through the process's bundle, which the caller has to
// release. The RX flag alone picks the table, for the lookup and for the create request.
aib_entry_st *adjclient_adj_tbl_lookup_or_create_and_lock(uint32_t ifh, const aib_l3addr_st *key,
                                                          const uint8_t *cldata, uint32_t cldata_len,
                                                          uint32_t proto, uint32_t *created, uint32_t flags) {
    if (created != nullptr) {
        *created = 0;
    }
    const bool rx = (flags & AIB_FLAG_RX) != 0;
    aib_adj_tbl_st *table = rx ? aib_rx_table : aib_tx_table;
    // Fetched before the lookup and the create, so a process without a bundle fails here and does
    // not leave a new entry on the server that it cannot hold.
    adj_bundle_st *bundle = adjclient_get_bundle();
    if (bundle == nullptr) {
        return nullptr;
    }
    // A missing table is treated as a miss and leads to a create request, whereas
    // adjclient_adj_tbl_lookup_or_create returns null for it.
    aib_entry_st *hit = table != nullptr ? adjclient_adj_tbl_lookup(table, ifh, key, proto, flags) : nullptr;
    // CAN_DELETE also disqualifies a hit here, because the caller is going to keep the entry. The
    // lookup that gives no reference does not test this bit.
    if (hit != nullptr && (hit->flags & (AIB_FLAG_UNUSABLE | AIB_FLAG_CAN_DELETE)) == 0 &&
        hit->wirepath_idb != nullptr) {
        // The caller gets a reference or nothing. `lock` never makes this process's node, so a
        // process that has none on the entry attaches first, as after a create.
        if (bundle->get_refcount(hit) == AIB_REFCOUNT_NONE &&
            adjclient_set_adj_bundle(hit, bundle, nullptr) != 0) {
            return nullptr;
        }
        // The lock can still fail after the tests above, and then the caller gets null and not an
        // entry it does not hold.
        return bundle->lock(hit) != AIB_REFCOUNT_NONE ? hit : nullptr;
    }
    if (created != nullptr) {
        *created = 1;
    }
    aib_entry_st *entry =
        create(rx ? AIB_TABLE_RX : AIB_TABLE_TX, ifh, key, cldata, cldata_len, proto, flags);
    if (entry == nullptr || adjclient_set_adj_bundle(entry, bundle, nullptr) != 0) {
        return nullptr;
    }
    // The creation reference is not dropped, as it is in adjclient_adj_tbl_lookup_or_create. It
    // becomes the caller's.
    return entry;
}

zerkno aib_delete_adjacency(uint32_t table_type, uint32_t ifh, const aib_l3addr_st *key, uint32_t proto,
                            uint32_t flags) {
    if (!cross_check(table_type, ifh, flags)) {
        return 22;
    }
    aib_delete_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_DELETE);
    msg.table_type = table_type;
    msg.ifh = ifh;
    fill_key(msg.addr, &msg.addr_len, key);
    msg.proto = proto;
    msg.flags = flags;
    const zerkno rc = status_request1(AIB_MSG_DELETE, &msg, sizeof msg);
    // Whether the send failed or the server refused, the code goes into errno as well as being
    // returned.
    if (rc != 0) {
        errno = static_cast<int>(rc);
        return rc;
    }
    AIB_DBG(AIB_DBG_API, "deleted adjacency");
    return 0;
}

zerkno adjclient_register_dllinfo(const char *s1, const char *s2, const char *s3, const char *s4,
                                  uint64_t *handle_out) {
    // Version 1 has no component, so 0 is sent in its place. The array order is the order of the
    // strings in the message.
    const char *strings[] = {s1, s2, s3, s4};
    return register_dllinfo(1, 0, strings, 4, handle_out);
}

zerkno adjclient_register_dllinfo_v2(const aib_dllinfo_reg_st *reg) {
    if (reg == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "null arg passed %s", zerk_strerror(22));
        return 22;
    }
    // Version 2 sends only the first four strings of the structure. The two at indexes 4 and 5 are
    // first used by version 3.
    const char *strings[] = {reg->strings[0], reg->strings[1], reg->strings[2], reg->strings[3]};
    return register_dllinfo(2, reg->component, strings, 4, reg->handle_out);
}

zerkno adjclient_register_dllinfo_v3(const aib_dllinfo_reg_st *reg) {
    if (reg == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "null arg passed %s", zerk_strerror(22));
        return 22;
    }
    // The order is deliberate and must be kept: strings 4 and 5 go in ahead of string 3, which
    // stays last as it is in version 2.
    const char *strings[] = {reg->strings[0], reg->strings[1], reg->strings[2],
                             reg->strings[4], reg->strings[5], reg->strings[3]};
    return register_dllinfo(3, reg->component, strings, 6, reg->handle_out);
}

zerkno adjclient_unregister_dllinfo(void) {
    AIB_DBG(AIB_DBG_API, "called");
    return 0;
}

zerkno adjclient_unregister_dllinfo_all(uint32_t component) {
    aib_comp_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_UNREG_DLLINFO_ALL);
    msg.component = component;
    const zerkno rc = status_request1(AIB_MSG_UNREG_DLLINFO_ALL, &msg, sizeof msg, kComponentWording);
    if (rc == 0) {
        AIB_DBG(AIB_DBG_API, "unregistered the dll info for comp %d", static_cast<int>(component));
    }
    return rc;
}

zerkno aib_link_adj(uint32_t ifh, uint32_t arg2, uint32_t arg3, const uint8_t *data, uint32_t data_len,
                    uint32_t arg6, uint64_t handle) {
    // Null data is accepted only with a length of 0. The sum is taken in 64 bits, so a data_len
    // near 4 GiB cannot wrap round and pass the limit.
    if ((data_len != 0 && data == nullptr) ||
        std::uint64_t{data_len} + sizeof(aib_link_msg_st) > AIB_SERVER_MSG_MAX) {
        return 22;
    }
    aib_link_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_LINK);
    msg.ifh = ifh;
    msg.arg2 = arg2;
    msg.arg3 = arg3;
    msg.arg6 = arg6;
    msg.handle = handle;
    msg.data_len = data_len;
    const msg_iov_st parts[] = {{&msg, sizeof msg}, {const_cast<uint8_t *>(data), data_len}};
    // With no data the second part is left out, so the channel is never handed an empty part with
    // a possibly null pointer.
    const zerkno rc = status_request(AIB_MSG_LINK, parts, data_len != 0 ? 2 : 1, kIfhWording, ifh);
    if (rc == 0) {
        AIB_DBG(AIB_DBG_API, "linked the adj info, ifh 0x%x, handle %p", ifh,
                reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle)));
    }
    return rc;
}

// Tells a caller how many elements, each with data_bytes of data, fit in one aib_link_multiple_adj
// call. For 16 bytes per_entry is 64 and 65,495 / 64 gives 1023: the request is then 40 + 65,472 =
// 65,512, while 1024 elements would need 65,576.
zerkno aib_get_max_link_count_for_link_multiple_adj(int32_t data_bytes, uint32_t *count_out) {
    if (count_out == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Invalid argument passed");
        return 22;
    }
    // The 48 is the same per-element cost that aib_link_multiple_adj charges, so the two must
    // change together. Widening first keeps a data_bytes close to the 32-bit maximum from
    // overflowing.
    std::int64_t per_entry = std::int64_t{data_bytes} + 48;
    // Reached when data_bytes is -48 or lower. A value of -50 gives -2, which would make the count
    // negative, so the data is ignored and 48 is used.
    if (per_entry <= 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Failure to properly calculate link adj bytes per entry");
        per_entry = 48;
    }
    // The largest count whose request stays below AIB_SERVER_MSG_MAX, as aib_link_multiple_adj
    // checks it: 40 + per_entry * count <= 65,535. (65,496 / per_entry would reach exactly
    // 65,536 where per_entry divides 65,496, a request the check refuses.)
    constexpr std::int64_t kRoom = AIB_SERVER_MSG_MAX - 1 - sizeof(aib_link_multiple_msg_st);
    *count_out = static_cast<std::uint32_t>(kRoom / per_entry);
    return 0;
}

// The results array goes both ways: its contents are sent with the request and then overwritten by
// the reply, so it must be initialised and hold count values. A return of 0 means that a result
// arrived for each element, and the caller still has to look at them one by one.
zerkno aib_link_multiple_adj(uint32_t count, const aib_link_elem_st *elements, uint32_t *results,
                             uint32_t value, uint64_t handle) {
    AIB_DBG(AIB_DBG_API, "called for %d interfaces", static_cast<int>(count));
    if (count == 0 || elements == nullptr || results == nullptr) {
        return 22;
    }
    // In 64 bits: a large count or data size cannot wrap below the limit. The count is bounded
    // before the elements are read.
    std::uint64_t data = 0;
    const std::uint64_t fixed = sizeof(aib_link_multiple_msg_st) + 48 * std::uint64_t{count};
    // When the fixed part alone is over the limit the loop does not run, so an absurd count never
    // causes reads past the array. The size test below then refuses it.
    for (std::uint32_t i = 0; fixed < AIB_SERVER_MSG_MAX && i < count; ++i) {
        if (elements[i].data_len != 0 && elements[i].data == nullptr) {
            return 22;
        }
        data += elements[i].data_len;
    }
    const std::uint64_t size = fixed + data;
    // A size of exactly AIB_SERVER_MSG_MAX is refused too, and the advertised maximum count relies
    // on this same bound.
    if (size >= AIB_SERVER_MSG_MAX) {
        AIB_DBG(AIB_DBG_API_ERROR,
                "Link multiple adj message too large. Maximum %u, size %u (count %u. datasize %u)",
                AIB_SERVER_MSG_MAX, static_cast<unsigned>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), count,
                static_cast<unsigned>(data > 0xFFFFFFFFu ? 0xFFFFFFFFu : data));
        return 22;
    }
    // One contiguous request: the header, the elements, the result array, then each element's
    // data in order. Gathered parts (one per element) would pass the channel's limit of parts
    // below the counts this library advertises.
    const std::size_t request_len =
        sizeof(aib_link_multiple_msg_st) + (sizeof(aib_link_elem_st) + sizeof(std::uint32_t)) * count + data;
    // The nothrow form turns a failed allocation into 12, where an exception would otherwise leave
    // a function with C linkage.
    std::unique_ptr<std::uint8_t[]> request(new (std::nothrow) std::uint8_t[request_len]);
    if (request == nullptr) {
        return 12;
    }
    aib_link_multiple_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_LINK_MULTIPLE);
    msg.count = count;
    msg.value = value;
    msg.handle = handle;
    std::uint8_t *at = request.get();
    const auto put = [&at](const void *bytes, std::size_t n) {
        // An element without data may have a null pointer, and memcpy must not be given one even
        // for 0 bytes.
        if (n != 0) {
            std::memcpy(at, bytes, n);
            at += n;
        }
    };
    put(&msg, sizeof msg);
    // The structures are copied whole, including their data pointers. The bytes they point to
    // follow after the results, and each data_len tells where one element's data ends.
    put(elements, sizeof(aib_link_elem_st) * count);
    put(results, sizeof(std::uint32_t) * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        put(elements[i].data, elements[i].data_len);
    }
    int got = 0;
    zerkno rc = exchange1(request.get(), request_len, results, sizeof(std::uint32_t) * count, &got);
    // Folds a short reply into rc, so both kinds of failure share the log below. By then the
    // exchange may have overwritten part of results.
    rc = results_reply(AIB_MSG_LINK_MULTIPLE, rc, got, count);
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s,interfaces 0x%x to 0x%x, count %d",
                zerk_strerror(rc), elements[0].ifh, elements[count - 1].ifh, static_cast<int>(count));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_LINK_MULTIPLE, rc);
        return rc;
    }
    AIB_DBG(AIB_DBG_API, "linked the adj info for %d interfaces(0x%x to 0x%x), handle %p",
            static_cast<int>(count), elements[0].ifh, elements[count - 1].ifh,
            reinterpret_cast<void *>(static_cast<std::uintptr_t>(handle)));
    return 0;
}

// At 20 bytes an element, the figure aib_unlink_multiple_adj uses, 3275 elements take 65,500 bytes
// and leave 35 of the 65,535 allowed for the message struct. The number is written out, so it has
// to be worked out again if the limit or either size changes.
zerkno aib_get_max_link_count_for_unlink_multiple_adj(uint32_t *count_out) {
    if (count_out == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Invalid argument passed");
        return 22;
    }
    *count_out = 3275;
    return 0;
}

zerkno aib_unlink_multiple_adj(uint32_t count, const aib_unlink_elem_st *elements, uint32_t *results,
                               uint32_t value) {
    // Computed in 64 bits, so the largest 32-bit count still gives a true size and is refused by
    // the next test.
    const std::uint64_t size = sizeof(aib_unlink_multiple_msg_st) + 20 * std::uint64_t{count};
    if (size > AIB_SERVER_MSG_MAX - 1) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unlink multiple adj message too large. Maximum %u, size %u (count %u)",
                AIB_SERVER_MSG_MAX, static_cast<unsigned>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), count);
        return 22;
    }
    if (count == 0 || elements == nullptr || results == nullptr) {
        return 22;
    }
    aib_unlink_multiple_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_UNLINK_MULTIPLE);
    msg.count = count;
    msg.value = value;
    // Three parts are enough for any count because these elements carry no separate data, so no
    // joined copy is needed as it is in aib_link_multiple_adj.
    const msg_iov_st parts[] = {
        {&msg, sizeof msg},
        {const_cast<aib_unlink_elem_st *>(elements), sizeof(aib_unlink_elem_st) * count},
        {results, sizeof(std::uint32_t) * count}};
    // The reply lands in the same array that was sent as the third part, so the caller's input
    // values are replaced.
    const msg_iov_st reply{results, sizeof(std::uint32_t) * count};
    int got = 0;
    zerkno rc = exchange(parts, 3, &reply, 1, &got);
    // Checks only that the results arrived. Their values are left for the caller to examine.
    rc = results_reply(AIB_MSG_UNLINK_MULTIPLE, rc, got, count);
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s,interfaces 0x%x to 0x%x, count %d",
                zerk_strerror(rc), elements[0].words[0], elements[count - 1].words[0],
                static_cast<int>(count));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_UNLINK_MULTIPLE, rc);
        return rc;
    }
    AIB_DBG(AIB_DBG_API, "linked the adj info for %d interfaces, first 0x%x, last 0x%x",
            static_cast<int>(count), elements[0].words[0], elements[count - 1].words[0]);
    return 0;
}

zerkno aib_unlink_adj(uint32_t ifh, uint32_t arg2, uint32_t arg3, uint32_t arg4) {
    AIB_DBG(AIB_DBG_API, "called");
    aib_unlink_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_UNLINK);
    msg.ifh = ifh;
    msg.arg2 = arg2;
    msg.arg3 = arg3;
    msg.arg4 = arg4;
    // The handle goes along so that a failure is logged with the interface it concerns.
    const zerkno rc = status_request1(AIB_MSG_UNLINK, &msg, sizeof msg, kIfhWording, ifh);
    if (rc == 0) {
        AIB_DBG(AIB_DBG_API, "unlinked the adj info, ifh 0x%x", ifh);
    }
    return rc;
}

zerkno adjclient_update_link_adj_addr(uint32_t arg1, uint32_t arg2, uint32_t arg3, const uint8_t *data,
                                      uint32_t data_len) {
    // The same rule as in aib_link_adj: null only with length 0, and a sum that cannot wrap.
    if ((data_len != 0 && data == nullptr) ||
        std::uint64_t{data_len} + sizeof(aib_update_link_addr_msg_st) > AIB_SERVER_MSG_MAX) {
        return 22;
    }
    aib_update_link_addr_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_UPDATE_LINK_ADDR);
    msg.arg1 = arg1;
    msg.arg2 = arg2;
    msg.arg3 = arg3;
    msg.data_len = data_len;
    const msg_iov_st parts[] = {{&msg, sizeof msg}, {const_cast<uint8_t *>(data), data_len}};
    const zerkno rc = status_request(AIB_MSG_UPDATE_LINK_ADDR, parts, data_len != 0 ? 2 : 1);
    if (rc == 0) {
        AIB_DBG(AIB_DBG_API, "updated the link adj addr info");
    }
    return rc;
}

zerkno aib_add_adj_owner_dll(uint32_t arg1, const uint8_t *owner, uint32_t arg3) {
    if (owner == nullptr) {
        return 22;
    }
    aib_owner_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_ADD_OWNER_DLL);
    msg.arg1 = arg1;
    msg.arg3 = arg3;
    // Always copies the full size of the message field, with no length from the caller, so owner
    // must point to at least that many readable bytes even when its content is shorter.
    std::memcpy(msg.owner, owner, sizeof msg.owner);
    const zerkno rc = status_request1(AIB_MSG_ADD_OWNER_DLL, &msg, sizeof msg);
    if (rc == 0) {
        AIB_DBG(AIB_DBG_API, "added the adjacency owner dll");
    }
    return rc;
}

// Results are optional. When given, the array must hold count values even if the request is
// rejected, because each failure path fills it.
zerkno aib_mtu_set(const aib_mtu_elem_st *elements, uint32_t count, uint32_t *results) {
    const std::uint64_t size = sizeof(aib_mtu_msg_st) + 12 * std::uint64_t{count};
    // The reply is one overall status followed by one result per element: a count of 3 gives 16
    // bytes, with the status in reply[0] and the results in reply[1] to reply[3].
    const std::uint64_t rsize = 4 + 4 * std::uint64_t{count};
    AIB_DBG(AIB_DBG_API, "called: array_size %d msize %d rsize %d", static_cast<int>(count),
            static_cast<int>(size), static_cast<int>(rsize));
    // Puts the failure code in each result, so a caller that looks only at the results does not
    // mistake old contents for success.
    auto fail_all = [&](zerkno code) {
        for (std::uint32_t i = 0; results != nullptr && i < count; ++i) {
            results[i] = code;
        }
        return code;
    };
    if (count == 0 || elements == nullptr || size > AIB_SERVER_MSG_MAX) {
        AIB_DBG(AIB_DBG_API_ERROR, "invalid arguments");
        return fail_all(22);
    }
    // The size test above has already bounded count, so count + 1 cannot wrap. A buffer of its own
    // is needed because the leading status has no place in the caller's array, and a short reply
    // then never reaches results.
    auto *reply = static_cast<std::uint32_t *>(std::calloc(count + 1, sizeof(std::uint32_t)));
    if (reply == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "no memory");
        return fail_all(12);
    }
    aib_mtu_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_MTU_SET);
    msg.count = count;
    const msg_iov_st parts[] = {{&msg, sizeof msg},
                                {const_cast<aib_mtu_elem_st *>(elements), sizeof(aib_mtu_elem_st) * count}};
    const msg_iov_st rep{reply, rsize};
    int got = 0;
    zerkno rc = exchange(parts, 2, &rep, 1, &got);
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send msg to server for %s", zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_MTU_SET, rc);
        std::free(reply);
        return fail_all(rc);
    }
    if (static_cast<std::uint64_t>(got) < rsize) {
        aib::trace(aib::Tp::kBadReply, AIB_MSG_MTU_SET, static_cast<std::uint64_t>(got));
        std::free(reply);
        return fail_all(kShortReply);
    }
    // Copied before the overall status is examined, so the individual results are delivered even
    // when the call as a whole returns an error.
    for (std::uint32_t i = 0; results != nullptr && i < count; ++i) {
        results[i] = reply[i + 1];
    }
    // Read out before the buffer is freed on the next step.
    rc = reply[0];
    std::free(reply);
    if (rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB server says %s", zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_MTU_SET, rc);
    }
    return rc;
}

// Works on this side alone, with no request to the server. A null MAC is refused because
// mac_acct_local would take it to mean the whole interface.
zerkno adjclient_dst_mac_acct(uint32_t ifh, const uint8_t *mac, uint32_t proto, uint32_t enable) {
    if (proto > 63 || mac == nullptr) {
        return 22;
    }
    std::uint64_t count = 0;
    const zerkno rc = mac_acct_local(ifh, mac, proto, enable, &count);
    std::uint32_t hi = 0;
    std::uint16_t lo = 0;
    // Splits the MAC for the log only: 00:11:22:33:44:55 gives hi 0x00112233 and lo 0x4455,
    // printed as 001122334455. The first byte is widened to unsigned before the shift, since a
    // value of 0x80 or more would otherwise reach the sign bit of an int.
    hi = static_cast<std::uint32_t>(mac[0]) << 24 | mac[1] << 16 | mac[2] << 8 | mac[3];
    lo = static_cast<std::uint16_t>(mac[4] << 8 | mac[5]);
    AIB_DBG(AIB_DBG_API, "Ifh %#lx, %s MAC accounting, mac %08lx%04lx, num entries %lu",
            static_cast<unsigned long>(ifh), enable != 0 ? "enable" : "disable",
            static_cast<unsigned long>(hi), static_cast<unsigned long>(lo),
            static_cast<unsigned long>(count));
    return rc;
}

zerkno adjclient_dst_mac_acct_intf(uint32_t ifh, uint32_t proto, uint32_t enable) {
    // The protocol number is later used as a bit position in the interface's mask, so it is
    // refused before the server sees it.
    if (proto > 63) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s proto %lu %s, Max protocol num exceeded",
                      "adjclient_dst_mac_acct_intf", static_cast<unsigned long>(proto),
                      enable != 0 ? "enable" : "disable");
        return 22;
    }
    aib_dst_mac_acct_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_DST_MAC_ACCT);
    msg.ifh = ifh;
    msg.proto = proto;
    msg.enable = enable;
    std::uint32_t status = 0;
    int got = 0;
    // The server goes first and the local entries are changed only after it agrees, so a failed
    // send, a short reply or a refusal leaves their flags as they were.
    if (const zerkno rc = exchange1(&msg, sizeof msg, &status, sizeof status, &got); rc != 0) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "%s %s - Unable to send msg to server for %s",
                      "AIB_LIB:", "adjclient_update_mac_acct_idb", zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_DST_MAC_ACCT, rc);
        return rc;
    }
    if (got < static_cast<int>(sizeof status)) {
        aib::trace(aib::Tp::kBadReply, AIB_MSG_DST_MAC_ACCT, static_cast<std::uint64_t>(got));
        return kShortReply;
    }
    if (status != 0) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "%s %s - AIB server says %s",
                      "AIB_LIB:", "adjclient_update_mac_acct_idb", zerk_strerror(status));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_DST_MAC_ACCT, status);
        return status;
    }
    std::uint64_t count = 0;
    // The null MAC selects each transmit entry of the protocol on the interface. If the interface
    // has no idb here, enabling returns 2 even though the server accepted, and disabling returns
    // 0.
    return mac_acct_local(ifh, nullptr, proto, enable, &count);
}

// The server's answer is received directly into the caller's buffer, which on success holds two
// 32-bit words, status and count, followed by the statistics. The buffer may have been overwritten
// even when an error is returned.
zerkno adjclient_get_mac_stats(uint32_t ifh, uint32_t max_count, uint32_t reply_size, void *reply) {
    AIB_DBG(AIB_DBG_API, "adjclient_get_mac_stats: interface 0x%x, max count %d", ifh,
            static_cast<int>(max_count));
    // Eight bytes are the two leading words, without which neither the status nor the count could
    // be read.
    if (reply == nullptr || reply_size < 8) {
        return 22;
    }
    aib_mac_stats_msg_st msg{};
    msg.hdr = header_of(AIB_MSG_MAC_STATS);
    msg.max_count = max_count;
    msg.ifh = ifh;
    int got = 0;
    if (const zerkno rc = exchange1(&msg, sizeof msg, reply, reply_size, &got); rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "Unable to send stats request to server : %#x, %s", rc, zerk_strerror(rc));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_MAC_STATS, rc);
        return rc;
    }
    std::uint32_t head[2] = {};
    if (got < static_cast<int>(sizeof head)) {
        aib::trace(aib::Tp::kBadReply, AIB_MSG_MAC_STATS, static_cast<std::uint64_t>(got));
        return kShortReply;
    }
    // Copied out, not read through a cast, because the caller's buffer may have any alignment.
    std::memcpy(head, reply, sizeof head);
    if (head[0] != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "AIB stats server says :%x, %s", head[0], zerk_strerror(head[0]));
        aib::trace(aib::Tp::kServerFail, AIB_MSG_MAC_STATS, head[0]);
        return head[0];
    }
    // The number of statistics may not exceed what was asked for, nor what arrived.
    const std::uint64_t body = static_cast<std::uint64_t>(got) - sizeof head;
    // The division asks for at least one byte per statistic: with 20 bytes received the body is
    // 12, so a count of 3 passes and a count of 13 gives 0 and is refused. A count of 0 is valid
    // and is tested first to avoid dividing by it.
    if (head[1] > max_count || (head[1] != 0 && body / head[1] == 0)) {
        aib::trace(aib::Tp::kBadReply, AIB_MSG_MAC_STATS, head[1]);
        return kShortReply;
    }
    AIB_DBG(AIB_DBG_API, "received %d mac stats for interface 0x%x ", static_cast<int>(head[1]), ifh);
    return 0;
}

}  // extern "C"
