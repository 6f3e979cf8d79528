// Adjacency tables of a client process: mapping, lookups, the walk step, the interface
// database, client data and incomplete marking.
//
// Everything reached through the window is written by the AIB server: chains are walked at
// most kChainLimit entries far and only through entries inside the window, a chain that loops
// ends a few rounds of its loop after the walk enters it (aib::walk_links), lengths are cut to
// the fields that hold them, and client data is copied only when its block lies in the window.
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "aib_adj.h"
#include "aib_internal.h"
#include "plat/avl.h"
#include "plat/sysmgr.h"
#include "plat/zerk.h"

extern "C" {
aib_adj_tbl_st *aib_tx_table = nullptr;
aib_adj_tbl_st *aib_rx_table = nullptr;
// Set to 1 at the end of map_tables and back to 0 by aib_unmap_tables, by
// aib_shm_table_set_unmapped, or by a map call with a bad selector.
int adjclient_tables_mapped = 0;
pid_t adjclient_pid = 0;
uint32_t adjclient_jid = 0;
char adjclient_proc_name[32] = {};
}

namespace {

constexpr std::uint32_t kMatchMask = AIB_FLAGS_MATCH_MASK;

// Published with release order by map_tables and read with acquire order by adjclient_idb_lookup.
// While it is null, interface lookups answer null.
std::atomic<aib_idb_root_st *> g_idb_root{nullptr};  // the mapped interface database
// Created by the first interface lookup and then reused by later ones, which overwrite the ifh in
// it.
std::atomic<void *> g_search_object{nullptr};        // key object of interface lookups
std::mutex g_search_object_mu;

// Steps back from the tree node embedded in an entry to the entry itself. The pointer must be the
// tree_node of an aib_entry_st; nothing here checks that, so walk_adjs_step tests the result with
// aib::entry_ok.
aib_entry_st *entry_of_node(const void *node) {
    return reinterpret_cast<aib_entry_st *>(static_cast<std::uint8_t *>(const_cast<void *>(node)) -
                                            offsetof(aib_entry_st, tree_node));
}

// Answers 0 for less, 1 for equal and 2 for greater, not the negative, zero and positive of
// memcmp: ifh 5 against 9 gives 0, and 9 against 9 gives 1. The tree search depends on these
// values.
int idb_compare(const void *first, const void *second) {
    const std::uint32_t a = static_cast<const aib_idb_st *>(first)->ifh;
    const std::uint32_t b = static_cast<const aib_idb_st *>(second)->ifh;
    return a < b ? 0 : a == b ? 1 : 2;
}

// An ifh or proto of 0 in the request matches any entry; the address and the match flags have no
// such wildcard. The key must not be null, which table_lookup checks first.
bool matches(const aib_entry_st *e, std::uint32_t ifh, const aib_l3addr_st *key, std::uint32_t proto,
             std::uint32_t flags) {
    if (ifh != 0 && e->ifh != ifh) {
        return false;
    }
    // The lengths are compared first, so memcmp runs only when both addresses have the same length
    // and one byte count fits both.
    if (e->l3addr_len != key->length || std::memcmp(e->l3addr, key->addr, aib::key_bytes(key->length)) != 0) {
        return false;
    }
    if (proto != 0 && e->proto != proto) {
        return false;
    }
    // Within the mask, request and entry must share at least one bit, or both have none. A request
    // with bit A matches an entry with A and B, but a request with no masked bit does not match an
    // entry that has A.
    return (flags & e->flags & kMatchMask) != 0 || ((flags | e->flags) & kMatchMask) == 0;
}

void lock_failed(const char *operation, std::uint64_t what, zerkno rc) {
    AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s - failed to lock pagebay for Adj %#lx, Zerk=%s", operation,
                  static_cast<unsigned long>(what), zerk_strerror(rc));
    aib::trace(aib::Tp::kLockFail, what, rc);
}

void unlock_failed(const char *operation, std::uint64_t what, zerkno rc) {
    AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s - failed to unlock pagebay for Adj %#lx, Zerk=%s",
                  operation, static_cast<unsigned long>(what), zerk_strerror(rc));
    aib::trace(aib::Tp::kUnlockFail, what, rc);
}

// A damaged or looping chain: where it starts, and how many entries the walk visited on it.
void chain_broken(std::uint64_t row, const void *at, std::uint64_t steps = 0) {
    AIB_DBG(AIB_DBG_API_ERROR, "chain of row %lu is damaged or loops at %p", static_cast<unsigned long>(row),
            at);
    aib::trace(aib::Tp::kChainLoop, row, reinterpret_cast<std::uintptr_t>(at), steps);
}

using aib::Chain;

// Whether the chain at `head` holds `entry`: 1 yes, 0 no, -1 damaged. The whole chain is walked,
// so a yes also says the chain ends.
int chain_holds(aib_entry_st *head, const aib_entry_st *entry, aib::WalkBudget &budget) {
    bool seen = false;
    const Chain end = aib::walk_entries(head, budget, [&](aib_entry_st *e) {
        seen = seen || e == entry;
        return false;
    });
    return end == Chain::kBroken ? -1 : seen ? 1 : 0;
}

// The row whose sound chain holds the entry: its own bucket, else row 16362 (walked, though no
// bucket). 0 when no such chain holds it: damaged, or unlinked since the caller got it.
std::uint32_t entry_ok_row(aib_adj_tbl_st *table, const aib_entry_st *entry, aib::WalkBudget &budget) {
    if (!aib::entry_ok(entry)) {
        return 0;
    }
    const std::uint32_t own = aib::entry_row(entry);
    const int in_own = chain_holds(table->rows[own].first, entry, budget);
    // A damaged own chain (-1) ends the search here as well. Only a clean "not in this chain"
    // leads on to the last walk row.
    if (in_own != 0) {
        return in_own == 1 ? own : 0;
    }
    return chain_holds(table->rows[AIB_TABLE_LAST_WALK_ROW].first, entry, budget) == 1 ? AIB_TABLE_LAST_WALK_ROW
                                                                                        : 0;
}

// Whether an entry met in `row` is answered there: the next step finds it in that row again
// (so the walk only ever moves on, even when damage links an entry into two chains).
bool placed(aib_adj_tbl_st *table, std::uint32_t row, const aib_entry_st *e, aib::WalkBudget &budget) {
    const std::uint32_t own = aib::entry_row(e);
    // In the last walk row the entry counts only if its own bucket is sound and lacks it. If that
    // bucket holds the entry, it is answered there instead; if the bucket is damaged, the entry is
    // passed over.
    return row == own ||
           (row == AIB_TABLE_LAST_WALK_ROW && chain_holds(table->rows[own].first, e, budget) == 0);
}

// Finds the first entry in one bucket that matches the request. The pagebay lock covers the walk
// but not the caller's use of the result, which points into the shared table. Null stands for bad
// arguments, a failed lock, a damaged chain and no match alike.
aib_entry_st *table_lookup(aib_adj_tbl_st *table, std::uint32_t ifh, const aib_l3addr_st *key,
                           std::uint32_t proto, std::uint32_t flags) {
    if (table == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "failed to obtain the shared memory table for adjacency %s",
                zerk_strerror(12));
        aib::trace(aib::Tp::kNoTable, ifh);
        return nullptr;
    }
    if (key == nullptr) {
        aib::trace(aib::Tp::kNoTable, ifh, 22);
        return nullptr;
    }
    // The type lies in memory another process writes, so it is loaded once, and the check and the
    // message use the same value.
    const std::uint32_t type = std::atomic_ref<std::uint32_t>(table->type).load(std::memory_order_relaxed);
    // A request whose RX flag does not suit the table is refused before the lock is taken.
    if (aib_table_flag_cross_check(type, flags) == 0) {
        AIB_DBG(AIB_DBG_EVENTS, "Adjacency type %d, flags 0x%x cross check fail", static_cast<int>(type),
                flags);
        aib::raise_adj_sanity_chk(ifh);
        return nullptr;
    }
    // The ifh goes into the choice of row, so a lookup with ifh 0 still searches one bucket only,
    // the one that 0 and the address lead to, even though matches() then accepts any interface.
    const std::uint32_t row = aib::bucket_row(ifh, key->addr, key->length);
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        lock_failed("adjclient_pagebay_lock", ifh, rc);
        return nullptr;
    }
    aib_entry_st *found = nullptr;
    aib::WalkBudget budget;
    std::uint64_t steps = 0;
    aib_entry_st *first = table->rows[row].first;
    const Chain end = aib::walk_entries(
        first, budget,
        [&](aib_entry_st *e) {
            // Assigned again for each visited entry, so after a walk that ends without a match,
            // damaged or not, it is null.
            found = matches(e, ifh, key, proto, flags) ? e : nullptr;
            return found != nullptr;
        },
        &steps);
    if (end == Chain::kBroken) {
        chain_broken(row, first, steps);
    }
    // An unusable entry is only traced here and still returned. adjclient_adj_lookup and
    // interface_entry test the flag themselves.
    if (found != nullptr && (found->flags & AIB_FLAG_UNUSABLE) != 0) {
        aib::trace(aib::Tp::kUnusableHit, reinterpret_cast<std::uintptr_t>(found), found->flags);
    }
    // A failed unlock is reported but does not discard the result, unlike in
    // adjclient_p2p_next_hop_lookup.
    if (const zerkno rc = aib_pagebay_unlock(); rc != 0) {
        unlock_failed("adjclient_pagebay_unlock", ifh, rc);
    }
    return found;
}

// Sets up tracing, records the process identity, maps the chosen tables and then the interface
// database. The first failing step returns its code, and what earlier steps stored stays in place.
// Result 17 from a table or the database counts as success beside 0, so callers must accept both.
zerkno map_tables(int which, std::uint32_t persistent) {
    zerkno rc = adjclient_ringlog_init();
    if (rc != 0) {
        AIB_DBG(AIB_DBG_ERRORS, "Failed to initialize tracing!");
        return rc;
    }
    AIB_DBG(AIB_DBG_EVENTS, "called to map table %d", which);
    aib::trace_slow(aib::Tp::kMapTable, static_cast<std::uint64_t>(which), persistent);
    adjclient_pid = getpid();
    if (adjclient_pid == -1) {
        AIB_DBG(AIB_DBG_ERRORS, "unable to get pid");
        return 22;
    }
    if (sysmgr_get_job_id(&adjclient_jid) != 0) {
        AIB_DBG(AIB_DBG_ERRORS, "unable to get jid");
        return 22;
    }
    AIB_DBG(AIB_DBG_EVENTS, "client's %s pid %d, jid %d", adjclient_proc_name,
            static_cast<int>(adjclient_pid), static_cast<int>(adjclient_jid));
    // The selector is checked only after the pid and job id are stored, so a bad one still
    // refreshes those, and it clears the mapped flag.
    if (which < AIB_MAP_TX || which > AIB_MAP_BOTH) {
        adjclient_tables_mapped = 0;
        return 22;
    }
    if (which == AIB_MAP_TX || which == AIB_MAP_BOTH) {
        rc = aib_table_oper(AIB_TABLE_OP_FIND_CREATE, AIB_TABLE_TX, &aib_tx_table, persistent);
        if (rc != 0 && rc != 17) {
            AIB_DBG(AIB_DBG_ERRORS, "msg table_oper %s", zerk_strerror(rc));
            return rc;
        }
    }
    if (which == AIB_MAP_RX || which == AIB_MAP_BOTH) {
        rc = aib_table_oper(AIB_TABLE_OP_FIND_CREATE, AIB_TABLE_RX, &aib_rx_table, persistent);
        if (rc != 0 && rc != 17) {
            AIB_DBG(AIB_DBG_ERRORS, "msg rx table_oper %s", zerk_strerror(rc));
            return rc;
        }
    }
    aib_idb_root_st *root = nullptr;
    rc = aib_interface_db_init(&root);
    // Only a result of 0 publishes the root; any other stores null, so a stale root from an
    // earlier mapping is not kept.
    g_idb_root.store(rc == 0 ? root : nullptr, std::memory_order_release);
    adjclient_tables_mapped = rc == 0 || rc == 17 ? 1 : 0;
    return rc;
}

// Carries the caller's function, its context and the interface through the single context pointer
// that avl_walk hands to its callback.
struct WalkAdjs {
    aib_idb_st *idb;
    aib_idb_adj_walk_fn fn;
    void *ctx;
};

// avl_walk ends on a non-zero answer; the caller's function on a zero one.
int walk_adjs_step(void *node, void *ctx) {
    auto *w = static_cast<WalkAdjs *>(ctx);
    aib_entry_st *e = entry_of_node(node);
    // The node comes from the shared tree, so the entry is checked before the callback may read
    // it. A bad entry ends the walk rather than being skipped.
    if (!aib::entry_ok(e)) {
        return 1;
    }
    return w->fn(e, w->idb, w->ctx) == 0 ? 1 : 0;
}

// Builds the key of a link adjacency: the ifh itself as a four-byte address in the machine's own
// byte order, with the rest zero. aib_l3addr_proto would call such a key IPv4 because of its
// length, so lookups must pass AIB_PROTO_LINK explicitly.
aib_l3addr_st link_key(std::uint32_t ifh) {
    aib_l3addr_st key{};
    std::memcpy(key.addr, &ifh, sizeof ifh);
    key.length = 4;
    return key;
}

// Fetches the client data of an entry under the external data lock, either as a heap copy or, when
// transient, as a pointer into the window with the lock still held. The modulus is the number of
// values Len can hold, so the reported length always fits: a stored length of 300 gives 44 with
// 256 and 300 with 65536. On failure the result is null and *len, if given, is 0.
template <class Len>
std::uint8_t *client_data(const aib_entry_st *entry, Len *len, std::uint32_t modulus, bool transient) {
    if (len != nullptr) {
        *len = 0;
    }
    if (entry == nullptr || len == nullptr || !aib::entry_ok(entry)) {
        aib::trace(aib::Tp::kClientDataNone, reinterpret_cast<std::uintptr_t>(entry));
        return nullptr;
    }
    // Held from reading the block pointer to the end of the copy, so the pointer, the length and
    // the bytes are taken under one hold of the lock.
    if (const zerkno rc = aib_ext_data_lock(); rc != 0) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s - failed to lock external data for Adj %#lx, Zerk=%s",
                      "adjclient_ext_data_lock",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(entry)), zerk_strerror(rc));
        aib::trace(aib::Tp::kClientDataLockFail, reinterpret_cast<std::uintptr_t>(entry), rc);
        return nullptr;
    }
    const aib_cldata_st *cl = entry->client_data;
    std::uint8_t *out = nullptr;
    if (cl == nullptr || entry->ext_type == 0) {
        aib::trace(aib::Tp::kClientDataNone, reinterpret_cast<std::uintptr_t>(entry), entry->ext_type);
        aib_ext_data_unlock();
        return nullptr;
    }
    // Read once: the bounds check and the copy use the same length.
    const std::uint32_t stored = aib::in_window(cl, sizeof *cl) ? cl->length : 0;
    // If the header itself is outside, stored is 0 and this test fails on the header alone, so one
    // branch handles both cases. The sum is made in 64 bits, so a stored length near 4294967295
    // cannot wrap to a small size that passes.
    if (!aib::in_window(cl, sizeof *cl + std::uint64_t{stored})) {
        // The block, or the length it states, lies outside the window: nothing is read.
        aib::trace(aib::Tp::kClientDataBad, reinterpret_cast<std::uintptr_t>(cl), stored);
    } else if (transient) {
        *len = static_cast<Len>(stored % modulus);
        return AIB_CLDATA_BYTES(cl);  // the mutex stays held until the release
    } else {
        // At least one byte is requested, so empty client data still gives a non-null pointer that
        // can be told from failure. The block has the full stored size and calloc clears it: with
        // 300 stored and a modulus of 256, 44 bytes are copied and the other 256 stay zero.
        out = static_cast<std::uint8_t *>(std::calloc(stored != 0 ? stored : 1, 1));
        if (out == nullptr) {
            aib::trace(aib::Tp::kClientDataNone, reinterpret_cast<std::uintptr_t>(entry), stored);
        } else {
            const std::uint32_t n = stored % modulus;
            std::memcpy(out, AIB_CLDATA_BYTES(cl), n);
            *len = static_cast<Len>(n);
        }
    }
    aib_ext_data_unlock();
    return out;
}

// The link adjacency of an interface in the RX table, when usable.
const aib_entry_st *interface_entry(std::uint32_t ifh) {
    if (ifh == 0) {
        aib::trace(aib::Tp::kClientDataNone, 0);
        return nullptr;
    }
    const aib_l3addr_st key = link_key(ifh);
    // The RX flag is needed for the cross check to accept the RX table. This lookup does not
    // filter, so the unusable flag is tested below; AIB_FLAG_IGNORED is not, unlike in
    // adjclient_adj_lookup.
    const aib_entry_st *e = adjclient_adj_tbl_lookup(aib_rx_table, ifh, &key, AIB_PROTO_LINK, AIB_FLAG_RX);
    if (e == nullptr || (e->flags & AIB_FLAG_UNUSABLE) != 0) {
        aib::trace(aib::Tp::kClientDataNone, ifh);
        return nullptr;
    }
    return e;
}

}  // namespace

extern "C" {

zerkno aib_map_table(int which) { return map_tables(which, 1); }
zerkno aib_map_table_nonpersistent(int which) { return map_tables(which, 0); }

// If the unmap fails, the mapped flag and the database root stay as they were, so a later call
// tries again. Calling it when nothing is mapped is a success.
zerkno aib_unmap_tables(void) {
    if (adjclient_tables_mapped == 0) {
        AIB_DBG(AIB_DBG_EVENTS, "AIB table already unmapped");
        return 0;
    }
    AIB_DBG(AIB_DBG_EVENTS, "Unmapping AIB tables");
    const zerkno rc = aib_pagebay_unmap();
    if (rc != 0) {
        AIB_DBG(AIB_DBG_ERRORS, "Error in unmapping tables : %s", zerk_strerror(rc));
        return rc;
    }
    g_idb_root.store(nullptr, std::memory_order_release);
    adjclient_tables_mapped = 0;
    return 0;
}

int aib_shm_table_mapped(void) { return adjclient_tables_mapped; }
// Clears only the flag and unmaps nothing; a later aib_unmap_tables then returns 0 at once without
// touching the pagebay.
void aib_shm_table_set_unmapped(void) { adjclient_tables_mapped = 0; }

// AIB_MAP_BOTH gives null like any unknown value, since only one table can be returned.
aib_adj_tbl_st *aib_get_shm_table(int which) {
    return which == AIB_MAP_TX ? aib_tx_table : which == AIB_MAP_RX ? aib_rx_table : nullptr;
}

// Judges by length alone: 4 is IPv4 and 16 is IPv6. Any other length or a null key gives 0, which
// the table lookups take as "any protocol".
uint32_t aib_l3addr_proto(const aib_l3addr_st *key) {
    if (key == nullptr) {
        return 0;
    }
    return key->length == 4 ? AIB_PROTO_IPV4 : key->length == 16 ? AIB_PROTO_IPV6 : 0;
}

// Returns 1 when the RX flag is set for an RX table or clear for a TX table. Any other table type
// fails whatever the flags are.
int aib_table_flag_cross_check(uint32_t table_type, uint32_t flags) {
    const bool rx_flag = (flags & AIB_FLAG_RX) != 0;
    if ((table_type == AIB_TABLE_TX && !rx_flag) || (table_type == AIB_TABLE_RX && rx_flag)) {
        return 1;
    }
    aib::trace(aib::Tp::kCrossCheckFail, table_type, flags);
    return 0;
}

aib_entry_st *adjclient_adj_tbl_lookup(aib_adj_tbl_st *table, uint32_t ifh, const aib_l3addr_st *key,
                                       uint32_t proto, uint32_t flags) {
    return table_lookup(table, ifh, key, proto, flags);
}

// Like adjclient_adj_tbl_lookup, but an unusable or ignored entry is answered as null, so the
// caller cannot tell it from a missing one. The search stops at the first match and does not go on
// to a usable entry behind it.
aib_entry_st *adjclient_adj_lookup(aib_adj_tbl_st *table, uint32_t ifh, const aib_l3addr_st *key,
                                   uint32_t proto, uint32_t flags) {
    aib_entry_st *e = table_lookup(table, ifh, key, proto, flags);
    if (e != nullptr && (e->flags & (AIB_FLAG_UNUSABLE | AIB_FLAG_IGNORED)) != 0) {
        AIB_DBG(AIB_DBG_API, "%p adj ignored in lookup (flags 0x%x)", static_cast<void *>(e), e->flags);
        return nullptr;
    }
    return e;
}

// Returns the shared search object, creating it on first use. The tree is needed only for that
// creation; once the object exists, a null tree is accepted. The acquire load pairs with the
// release store below, so a thread that sees the pointer also sees the finished object.
void *adjclient_idb_lookup_init(const avl_tree_t *tree) {
    if (void *obj = g_search_object.load(std::memory_order_acquire); obj != nullptr) {
        return obj;
    }
    if (tree == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(g_search_object_mu);
    // Another thread may have created the object between the first load and taking the mutex;
    // without this second look a second one would be allocated. Relaxed order is enough because
    // the mutex already orders the two threads.
    if (void *obj = g_search_object.load(std::memory_order_relaxed); obj != nullptr) {
        return obj;
    }
    void *obj = nullptr;
    if (shm_avl_tree_allocate_object(tree, nullptr, &obj, sizeof(std::uint32_t)) != 0) {
        return nullptr;
    }
    g_search_object.store(obj, std::memory_order_release);
    return obj;
}

// Finds the database record of an interface, or null. It takes no lock of its own around filling
// the shared key and searching; the two callers here hold the pagebay lock across it.
aib_idb_st *adjclient_idb_lookup(uint32_t ifh) {
    aib_idb_root_st *root = g_idb_root.load(std::memory_order_acquire);
    if (root == nullptr || !aib::in_window(root, sizeof *root)) {
        return nullptr;
    }
    // The pointer is read into a local once, so the value that passes the window check is the one
    // searched.
    const avl_tree_t *tree = root->tree;
    if (tree == nullptr || !aib::in_window(tree, sizeof *tree)) {
        return nullptr;
    }
    void *key = adjclient_idb_lookup_init(tree);
    if (key == nullptr) {
        return nullptr;
    }
    // The search object is viewed as a record, but only its ifh is filled in, which is the one
    // field idb_compare reads.
    static_cast<aib_idb_st *>(key)->ifh = ifh;
    shm_avl_search_ctx_t ctx{};
    ctx.compare = idb_compare;
    void *found = nullptr;
    const std::uint32_t rc = shm_avl_tree_search(&ctx, tree, AVL_SEARCH_EXACT, key, &found, 0);
    if (rc != 0) {
        // An unknown interface is an ordinary answer and is not logged; other codes are.
        if (rc != AVL_E_NOT_FOUND) {
            AIB_DBG(AIB_DBG_API_ERROR, "AIB: idb lookup for ihf 0x%x failed %s", ifh, zerk_strerror(rc));
        }
        return nullptr;
    }
    // The search result comes from shared memory too, so the whole record must lie in the window
    // before it is handed out.
    return aib::in_window(found, sizeof(aib_idb_st)) ? static_cast<aib_idb_st *>(found) : nullptr;
}

// Calls fn for the adjacencies of one interface until it returns 0. A null idb does nothing, so
// callers can pass the result of adjclient_idb_lookup straight in. It takes no lock; the callers
// here hold the pagebay lock around it.
void adjclient_idb_walk_adjs(aib_idb_st *idb, aib_idb_adj_walk_fn fn, void *ctx) {
    if (idb == nullptr || fn == nullptr) {
        return;
    }
    WalkAdjs w{idb, fn, ctx};
    avl_walk(idb->adj_tree, walk_adjs_step, &w);
}

// Returns the first adjacency in the interface's tree that has the wanted protocol and none of the
// skip flags. Here proto must match exactly: 0 is no wildcard, unlike in the table lookups.
aib_entry_st *adjclient_p2p_next_hop_lookup(uint32_t ifh, uint32_t proto) {
    if (ifh == 0) {
        return nullptr;
    }
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        lock_failed("adjclient_p2p_next_hop_lookup", ifh, rc);
        return nullptr;
    }
    AIB_DBG(AIB_DBG_API, "Next-hop MAC lookup API called for ifh: 0x%x", ifh);
    // The callback is a plain function pointer, so its lambda can capture nothing; the wanted
    // protocol and the result travel through the context.
    struct Want {
        std::uint32_t proto;
        aib_entry_st *found;
    } want{proto, nullptr};
    adjclient_idb_walk_adjs(
        adjclient_idb_lookup(ifh),
        [](aib_entry_st *e, aib_idb_st *, void *ctx) {
            auto *w = static_cast<Want *>(ctx);
            adjclient_print_adj_entry(AIB_DBG_API, e);
            if ((e->flags & AIB_FLAGS_P2P_SKIP) == 0 && e->proto == w->proto) {
                AIB_DBG(AIB_DBG_API, "Returning entry to client");
                w->found = e;
                return 0;
            }
            return 1;
        },
        &want);
    // A failed unlock turns even a found entry into null.
    if (const zerkno rc = aib_pagebay_unlock(); rc != 0) {
        unlock_failed("adjclient_p2p_next_hop_lookup", ifh, rc);
        return nullptr;
    }
    return want.found;
}

// Marks the interface's adjacencies of one protocol incomplete and drops their wirepath_idb
// pointers, all under one hold of the pagebay lock.
void adjclient_adjacencies_set_incomplete(uint32_t ifh, uint32_t proto) {
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        lock_failed("adjclient_adjacencies_set_incomplete", ifh, rc);
        return;
    }
    adjclient_idb_walk_adjs(
        adjclient_idb_lookup(ifh),
        [](aib_entry_st *e, aib_idb_st *, void *ctx) {
            if (e->proto == *static_cast<std::uint32_t *>(ctx)) {
                std::atomic_ref<void *>(e->wirepath_idb).store(nullptr, std::memory_order_relaxed);
                // An atomic or sets this one bit and keeps the others, even if another writer
                // changes state at the same moment. Both writes are relaxed, so a reader without
                // the lock may see them in either order.
                std::atomic_ref<std::uint8_t>(e->state).fetch_or(AIB_STATE_INCOMPLETE,
                                                                 std::memory_order_relaxed);
            }
            // Going on after a match is what lets the walk reach further entries of the same
            // protocol.
            return 1;
        },
        &proto);
    if (const zerkno rc = aib_pagebay_unlock(); rc != 0) {
        unlock_failed("adjclient_adjacencies_set_incomplete", ifh, rc);
    }
}

// One step of a walk over the whole table: a null entry starts at row 0, and passing back the last
// result continues after it. Only entries with walk_key above bound are returned. With bound 10
// and a chain of keys 7, 12 and 15, the calls return 12, then 15, then move to later rows. Null
// means the end, or that damage stopped the walk. No lock is taken here.
aib_entry_st *adj_tbl_find_node(aib_adj_tbl_st *table, aib_entry_st *entry, uint64_t bound) {
    if (table == nullptr) {
        return nullptr;
    }
    // Every chain this step follows, in every row, is charged to one budget.
    aib::WalkBudget budget;
    std::uint32_t row = 0;
    if (entry != nullptr) {
        // Where the caller stands is found again from the head of the row, so a step never goes
        // on from an entry of a chain that loops.
        row = entry_ok_row(table, entry, budget);
        if (row == 0) {
            chain_broken(0, entry);
            return nullptr;
        }
        aib_entry_st *found = nullptr;
        const Chain end = aib::walk_entries(entry->next, budget, [&](aib_entry_st *e) {
            // The key is compared first, so the chain walk that placed() may need is charged to
            // the budget only for entries that could be returned.
            found = e->walk_key > bound && placed(table, row, e, budget) ? e : nullptr;
            return found != nullptr;
        });
        if (end == Chain::kFound) {
            return found;
        }
        // Damage ends the whole walk rather than moving on to the next row.
        if (end == Chain::kBroken) {
            chain_broken(row, entry);
            return nullptr;
        }
        // The rest of this chain held nothing to return, so the search goes on from the head of
        // the next row.
        ++row;
    }
    for (; row <= AIB_TABLE_LAST_WALK_ROW; ++row) {
        // The row's highest key lets the chain be skipped unread: a maximum of 10 with bound 10
        // cannot hold a key above 10. This relies on max_walk_key being no lower than the keys in
        // its row.
        if (table->rows[row].max_walk_key <= bound) {
            continue;
        }
        aib_entry_st *found = nullptr;
        const Chain end = aib::walk_entries(table->rows[row].first, budget, [&](aib_entry_st *e) {
            if (e->walk_key > bound && placed(table, row, e, budget)) {
                found = e;
            }
            return found != nullptr;
        });
        if (end == Chain::kFound) {
            return found;
        }
        if (end == Chain::kBroken) {
            chain_broken(row, table->rows[row].first);
            return nullptr;
        }
    }
    return nullptr;
}

// Orders an interface's adjacencies by address length, address bytes, protocol and masked flags,
// answering 0, 1 or 2 like idb_compare. Entries that differ only in flags outside the mask compare
// equal, so those bits can change without disturbing the tree. The compared fields must not change
// while an entry is linked.
int aib_idb_adj_avl_compare(const void *a, const void *b) {
    const aib_entry_st *x = entry_of_node(a);
    const aib_entry_st *y = entry_of_node(b);
    auto order = [](auto p, auto q) { return p < q ? 0 : p == q ? 1 : 2; };
    if (x->l3addr_len != y->l3addr_len) {
        return order(x->l3addr_len, y->l3addr_len);
    }
    // memcmp may return any negative or positive number, so its sign is mapped to 0 or 2.
    if (const int c = std::memcmp(x->l3addr, y->l3addr, aib::key_bytes(x->l3addr_len)); c != 0) {
        return c < 0 ? 0 : 2;
    }
    if (x->proto != y->proto) {
        return order(x->proto, y->proto);
    }
    return order(x->flags & kMatchMask, y->flags & kMatchMask);
}

// Copies the entry's rewrite bytes to the caller's buffer, which must have room for them. When
// IPv4 is asked of an IPv6 adjacency, the closing EtherType is changed in the copy only; the
// shared entry stays as it is.
void aib_get_mac_string_for_pnum(uint32_t proto, const aib_entry_st *adj, uint8_t *destination,
                                 uint32_t length) {
    if (adj == nullptr || destination == nullptr) {
        return;
    }
    // The length comes from the window: never more than the rewrite field holds.
    const std::uint32_t n = adj->adj_mac_length < AIB_REWRITE_MAX ? adj->adj_mac_length : AIB_REWRITE_MAX;
    AIB_ASSERT(length >= n, "(length >= adj->adj_mac_length)");
    std::memcpy(destination, adj->rewrite, n);
    // The swap rewrites the last two bytes: a rewrite of fewer than two has none to swap.
    if (proto == AIB_PROTO_IPV4 && adj->proto == AIB_PROTO_IPV6 && n >= 2 && n < AIB_REWRITE_MAX &&
        destination[n - 2] == 0x86 && destination[n - 1] == 0xDD) {
        char hex[120];
        aib::hex_text(destination, n, hex, sizeof hex);
        AIB_DBG(AIB_DBG_API, "original macstring %s", hex);
        // 0x86DD is the EtherType of IPv6 and 0x0800 that of IPv4. In a 14-byte rewrite these are
        // bytes 12 and 13, after the two MAC addresses.
        destination[n - 2] = 0x08;
        destination[n - 1] = 0x00;
        aib::hex_text(destination, n, hex, sizeof hex);
        AIB_DBG(AIB_DBG_API, "modified macstring %s", hex);
    }
}

// Returns a heap copy that the caller frees with aib_release_client_data. The length has eight
// bits, so longer data is cut modulo 256; the v2 form reports up to 65535.
uint8_t *aib_adj_get_client_data(const aib_entry_st *entry, uint8_t *len) {
    return client_data(entry, len, 256, false);
}

uint8_t *aib_adj_get_client_data_v2(const aib_entry_st *entry, uint16_t *len) {
    return client_data(entry, len, 65536, false);
}

// A non-null result points into the window and leaves the external data lock held, so the caller
// must end with aib_release_client_data_transient. A null result holds no lock.
uint8_t *aib_adj_get_client_data_transient(const aib_entry_st *entry, uint8_t *len) {
    return client_data(entry, len, 256, true);
}

// The length is cleared first because interface_entry can fail before client_data gets to do it.
uint8_t *aib_intf_get_client_data(uint32_t ifh, uint8_t *len) {
    if (len != nullptr) {
        *len = 0;
    }
    const aib_entry_st *e = interface_entry(ifh);
    return e != nullptr ? client_data(e, len, 256, false) : nullptr;
}

uint8_t *aib_intf_get_client_data_v2(uint32_t ifh, uint16_t *len) {
    if (len != nullptr) {
        *len = 0;
    }
    const aib_entry_st *e = interface_entry(ifh);
    return e != nullptr ? client_data(e, len, 65536, false) : nullptr;
}

// Holds the external data lock after a non-null result, just as aib_adj_get_client_data_transient
// does.
uint8_t *aib_intf_get_client_data_transient(uint32_t ifh, uint8_t *len) {
    if (len != nullptr) {
        *len = 0;
    }
    const aib_entry_st *e = interface_entry(ifh);
    return e != nullptr ? client_data(e, len, 256, true) : nullptr;
}

// Only for the copying getters, whose blocks come from calloc. The pointer is cleared, so a second
// call only leaves a trace.
void aib_release_client_data(uint8_t **copy) {
    if (copy == nullptr || *copy == nullptr) {
        aib::trace(aib::Tp::kReleaseNone);
        return;
    }
    std::free(*copy);
    *copy = nullptr;
}

// Frees nothing, as the data lies in the window; it only drops the lock the transient getter kept.
// *data is left set, so call this exactly once for each non-null transient result, and do not use
// the pointer afterwards.
void aib_release_client_data_transient(uint8_t **data) {
    if (data == nullptr || *data == nullptr) {
        aib::trace(aib::Tp::kReleaseNone, 1);
        return;
    }
    if (const zerkno rc = aib_ext_data_unlock(); rc != 0) {
        AIB_DBG_NAMED(AIB_DBG_API_ERROR, "AIB-LIB: %s - failed to unlock external data for Adj %#lx, Zerk=%s",
                      "adjclient_ext_data_unlock",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(*data)), zerk_strerror(rc));
        aib::trace(aib::Tp::kUnlockExtFail, rc);
    }
}

// Starts debugging before mapping, since the mapping steps log. A result of 17 is not logged as a
// failure but is returned as it is.
zerkno aib_wirepath_fast_client_init(void *event_manager) {
    if (const zerkno rc = adjclient_debug_init(event_manager); rc != 0) {
        return rc;
    }
    AIB_DBG(AIB_DBG_EVENTS, "Mapping AIB tables");
    const zerkno rc = aib_map_table(AIB_MAP_BOTH);
    if (rc != 0 && rc != 17) {
        AIB_DBG(AIB_DBG_EVENTS, "AIB: map table failed %s", zerk_strerror(rc));
    }
    return rc;
}

}  // extern "C"
