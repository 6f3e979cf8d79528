// Per-process client nodes and reference counts on entries, and the adjacency bundle.
//
// Nodes hang in a doubly linked list from the entry's `clients` field; the list lies in the
// window and is written by every client process, so walks are bounded and only go through
// nodes inside the window. Nodes and lists change only under the window lock; a node is
// complete before the one store that puts it at the head, and unlinked before it is freed.
#include <dlfcn.h>

#include <mutex>

#include "aib_adj.h"
#include "aib_bundle.h"
#include "aib_internal.h"
#include "aib_server.h"
#include "plat/atomic.h"
#include "plat/pagebay.h"
#include "plat/dl.h"
#include "plat/pak.h"
#include "plat/strsafe.h"
#include "plat/wirepath_array.h"
#include "plat/zerk.h"

namespace {

// The node pool hands out at most this many nodes (it refuses past its maximum), so one walk
// over every node list of both tables visits no more in a sound window.
constexpr std::uint32_t kNodeLimit = AIB_JID_POOL_MAX;
constexpr const char *kBundleName = "Generic_Layer_2_Adj";

std::once_flag g_bundle_once;
adj_bundle_st *g_bundle = nullptr;
std::mutex g_resolve_mu;  // first resolution of a type's library functions in this process
void *g_nbrindex = nullptr;
aib_platform_program_fn g_nbr_program = nullptr;
std::once_flag g_l2adj_once;
aib_platform_get_wirepath_idb_fn g_l2adj_idb = nullptr;

template <class T>
void publish(T &word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}
template <class T>
T read_shared(T &word) {
    return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}

bool node_ok(const aib_jid_list_st *n) {
    return aib::in_window(n, sizeof *n) && reinterpret_cast<std::uintptr_t>(n) % 8 == 0;
}

aib_jid_list_st *first_node(aib_entry_st *entry) {
    auto *n = static_cast<aib_jid_list_st *>(read_shared(entry->clients));
    return n == nullptr || node_ok(n) ? n : nullptr;
}

// What walks over node lists share: the nodes visited, against kNodeLimit for all lists of one
// walk (no sound window holds more nodes, so lists that share a loop cost one pool's worth of
// steps in all, not one per entry), and whether a list was found damaged.
struct NodeWalk {
    std::uint32_t steps = 0;
    bool broken = false;
};

// Visits the entry's nodes in order until `fn` answers true; the caller holds the window lock.
// A list that leaves the window, loops (found a few rounds into the loop) or outruns the walk's
// count answers null and marks the walk broken.
template <class Fn>
aib_jid_list_st *find_node_if(aib_entry_st *entry, Fn fn, NodeWalk &walk) {
    aib_jid_list_st *found = nullptr;
    aib_jid_list_st *first = first_node(entry);
    const aib::Chain end = aib::walk_links(
        first, [](const aib_jid_list_st *n) { return node_ok(n); },
        [](aib_jid_list_st *n) { return read_shared(n->next); }, [&walk] { return ++walk.steps <= kNodeLimit; },
        [&](aib_jid_list_st *n) { return fn(n) && (found = n) != nullptr; });
    if (end == aib::Chain::kBroken) {
        walk.broken = true;
        aib::trace(aib::Tp::kChainLoop, reinterpret_cast<std::uintptr_t>(entry),
                   reinterpret_cast<std::uintptr_t>(first), walk.steps);
    }
    return found;
}
template <class Fn>
aib_jid_list_st *find_node_if(aib_entry_st *entry, Fn fn) {
    NodeWalk walk;
    return find_node_if(entry, fn, walk);
}

bool same_name(const aib_jid_list_st *n, const char *name) {
    return std::strncmp(n->proc_name, name, sizeof n->proc_name) == 0;
}

// The node of (jid, pid, name): by job id (taking the new pid), else by process name (taking
// the new job id and pid). The caller holds the window lock.
aib_jid_list_st *find_identity(aib_entry_st *entry, std::uint32_t jid, std::uint32_t pid, const char *name) {
    if (aib_jid_list_st *n = find_node_if(entry, [&](auto *x) { return x->jid == jid; })) {
        if (n->pid != pid) {
            AIB_DBG(AIB_DBG_EVENTS, "Adjacency found with a different pid %d old pid %d, jid %d",
                    static_cast<int>(pid), static_cast<int>(n->pid), static_cast<int>(jid));
            aib::trace(aib::Tp::kPidChanged, pid, n->pid, jid);
            publish(n->pid, pid);
        }
        return n;
    }
    if (aib_jid_list_st *n = find_node_if(entry, [&](auto *x) { return same_name(x, name); })) {
        AIB_DBG(AIB_DBG_EVENTS, "Adjacency found with a different jid %d pid %dnew jid %d pid %d ",
                static_cast<int>(n->jid), static_cast<int>(n->pid), static_cast<int>(jid),
                static_cast<int>(pid));
        aib::trace(aib::Tp::kJidChanged, n->jid, jid, pid);
        publish(n->jid, jid);
        publish(n->pid, pid);
        return n;
    }
    return nullptr;
}

aib_jid_list_st *find_mine_locked(aib_entry_st *entry) {
    aib_jid_list_st *n =
        find_identity(entry, adjclient_jid, static_cast<std::uint32_t>(adjclient_pid), adjclient_proc_name);
    if (n != nullptr) {
        publish(n->bundle, adjclient_get_bundle());
    }
    return n;
}

// This process's node, found under the window lock (null when the lock fails).
aib_jid_list_st *find_mine(aib_entry_st *entry) {
    if (entry == nullptr) {
        AIB_DBG(AIB_DBG_UPDATE, "adj base is null! %s", zerk_strerror(22));
        return nullptr;
    }
    if (aib_pagebay_lock() != 0) {
        return nullptr;
    }
    aib_jid_list_st *n = find_mine_locked(entry);
    aib_pagebay_unlock();
    return n;
}

// Unlinks the node and gives it back to its pool; the caller holds the window lock.
void unlink_node(aib_entry_st *entry, aib_jid_list_st *n) {
    aib_jid_list_st *next = read_shared(n->next);
    aib_jid_list_st *prev = read_shared(n->prev);
    if (prev != nullptr && node_ok(prev)) {
        publish(prev->next, next);
    } else {
        publish(entry->clients, static_cast<void *>(next));
    }
    if (next != nullptr && node_ok(next)) {
        publish(next->prev, prev);
    }
    if (aib_jid_free(n) != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "failed to free jid list for adjacency %s", zerk_strerror(12));
        aib::trace(aib::Tp::kJidFreeFail, reinterpret_cast<std::uintptr_t>(entry));
    }
}

// Decrements a shared count by a compare-and-swap loop, never below zero; returns the value
// before.
std::uint32_t decrement(std::uint32_t &word) {
    std::atomic_ref<std::uint32_t> count(word);
    std::uint32_t v = count.load();
    while (v != 0 && !count.compare_exchange_weak(v, v - 1)) {
    }
    return v;
}

// Subtracts `n` from a shared count, stopping at zero.
void subtract(std::uint32_t &word, std::uint32_t n) {
    std::atomic_ref<std::uint32_t> count(word);
    std::uint32_t v = count.load();
    while (!count.compare_exchange_weak(v, v > n ? v - n : 0)) {
    }
}

void set_flag(aib_entry_st *entry, std::uint32_t bit) {
    std::atomic_ref<std::uint32_t>(entry->flags).fetch_or(bit);
}

// ---- The bundle's slots ----

std::uint32_t slot_lock(aib_entry_st *entry) {
    if (entry == nullptr) {
        return AIB_REFCOUNT_NONE;
    }
    AIB_DBG(AIB_DBG_EVENTS, "Refcount ++ %d", static_cast<int>(entry->base_refcount));
    adjclient_print_adj_entry(AIB_DBG_EVENTS, entry);
    if (aib_pagebay_lock() != 0) {
        return AIB_REFCOUNT_NONE;
    }
    // Both counts grow before the window lock goes: a removal could free the node after it.
    aib_jid_list_st *n = find_mine_locked(entry);
    std::uint32_t count = AIB_REFCOUNT_NONE;
    if (n != nullptr) {
        count = atomic_inc(&n->refcount);
        atomic_inc(&entry->base_refcount);
    }
    aib_pagebay_unlock();
    return count;
}

std::uint32_t slot_unlock(aib_entry_st *entry) {
    if (entry == nullptr) {
        return AIB_REFCOUNT_NONE;
    }
    AIB_DBG(AIB_DBG_EVENTS, "Refcount -- %d", static_cast<int>(entry->base_refcount));
    adjclient_print_adj_entry(AIB_DBG_EVENTS, entry);
    if (aib_pagebay_lock() != 0) {
        return AIB_REFCOUNT_NONE;
    }
    aib_jid_list_st *n = find_mine_locked(entry);
    if (n == nullptr) {
        aib_pagebay_unlock();
        AIB_DBG(AIB_DBG_API_ERROR, "failed to find jid list for adj");
        aib::trace(aib::Tp::kNoNode, reinterpret_cast<std::uintptr_t>(entry));
        return AIB_REFCOUNT_NONE;
    }
    const std::uint32_t c = decrement(n->refcount);
    if (c > 0) {
        if (decrement(entry->base_refcount) == 1) {
            set_flag(entry, AIB_FLAG_BASE_ZERO);
        }
        if (c == 1 && entry->adj_id == ADJ_CLIENT_ID) {
            set_flag(entry, AIB_FLAG_CAN_DELETE);
        }
    } else {
        aib::trace_slow(aib::Tp::kExtraUnlock, reinterpret_cast<std::uintptr_t>(entry), adjclient_jid);
        aib::raise_extra_unlock(adjclient_jid, entry, entry->ifh, entry->proto);
    }
    aib_pagebay_unlock();
    return c - 1;
}

void slot_unlock_all(aib_entry_st *entry) {
    if (entry == nullptr) {
        return;
    }
    AIB_DBG(AIB_DBG_EVENTS, "Refcount -- %d", static_cast<int>(entry->base_refcount));
    adjclient_print_adj_entry(AIB_DBG_EVENTS, entry);
    if (aib_pagebay_lock() != 0) {
        return;
    }
    aib_jid_list_st *n = find_mine_locked(entry);
    if (n == nullptr) {
        aib_pagebay_unlock();
        AIB_DBG(AIB_DBG_API_ERROR, "failed to find jid list for adj");
        aib::trace(aib::Tp::kNoNode, reinterpret_cast<std::uintptr_t>(entry));
        return;
    }
    const std::uint32_t mine = std::atomic_ref<std::uint32_t>(n->refcount).exchange(0);
    std::atomic_ref<std::uint32_t> base(entry->base_refcount);
    if (base.load() < mine) {
        AIB_DBG(AIB_DBG_API_ERROR,
                "Adj (intf: 0x%x ptr: %p) refcount for jid 0x%x(%u) greater than base refcount (%u)",
                entry->ifh, static_cast<void *>(entry), adjclient_jid, mine, base.load());
        aib::trace_slow(aib::Tp::kBaseBelowNode, reinterpret_cast<std::uintptr_t>(entry), mine, base.load());
        base.exchange(0);
    } else {
        subtract(entry->base_refcount, mine);
    }
    const std::uint32_t now = base.load();
    AIB_DBG(AIB_DBG_EVENTS, "Cleaned up adj refcount for jid 0x%x. New base refcount - %u", adjclient_jid,
            now);
    if (now == 0) {
        set_flag(entry, AIB_FLAG_BASE_ZERO);
    }
    aib_pagebay_unlock();
}

const char *slot_name(aib_entry_st *) { return kBundleName; }

aib_entry_st *slot_base_to_adj(aib_entry_st *entry) { return entry; }

zerkno slot_set_idb(aib_entry_st *entry, void *idb) {
    if (entry != nullptr) {
        publish(entry->wirepath_idb, idb);
    }
    return 0;
}

std::uint32_t slot_get_refcount(aib_entry_st *entry) {
    aib_jid_list_st *n = find_mine(entry);
    return n != nullptr ? std::atomic_ref<std::uint32_t>(n->refcount).load() : AIB_REFCOUNT_NONE;
}

// ---- The packet-path interface ----

// libl2adj_path's function, looked for once per process; the library stays open while its
// function is in use.
aib_platform_get_wirepath_idb_fn l2adj_function() {
    std::call_once(g_l2adj_once, [] {
        void *h = _dlopen("libl2adj_path.dll", RTLD_LAZY);
        if (h == nullptr) {
            AIB_DBG(AIB_DBG_PACKET, "Failed to open %s DLL", "libl2adj_path.dll");
            return;
        }
        g_l2adj_idb =
            reinterpret_cast<aib_platform_get_wirepath_idb_fn>(dlsym(h, "aib_platform_get_wirepath_idb"));
        if (g_l2adj_idb != nullptr) {
            AIB_DBG(AIB_DBG_PACKET, "Platform has exported wirepath get IDB func");
        } else {
            AIB_DBG(AIB_DBG_PACKET, "Platform has NOT exported wirepath get IDB func");
            _dlclose(h);
        }
    });
    return g_l2adj_idb;
}

void *slot_get_wirepath_idb(aib_entry_st *entry) {
    if (entry == nullptr) {
        return nullptr;
    }
    auto *cached = static_cast<wirepath_idb_st *>(read_shared(entry->wirepath_idb));
    if (cached != nullptr) {
        if ((std::atomic_ref<std::uint8_t>(cached->state).load(std::memory_order_relaxed) &
             WIREPATH_IDB_DELETE_IN_PROGRESS) == 0) {
            return cached;
        }
        AIB_DBG(AIB_DBG_EVENTS, "Adjacency %p, idb %p, ifh 0x%x delete in progress, clear cached idb pointer",
                static_cast<void *>(entry), static_cast<void *>(cached), entry->ifh);
        publish(entry->wirepath_idb, static_cast<void *>(nullptr));
        std::atomic_ref<std::uint8_t>(entry->state).fetch_or(AIB_STATE_INCOMPLETE);
        return nullptr;
    }
    if ((read_shared(entry->flags) & AIB_FLAG_UNUSABLE) != 0) {
        return nullptr;
    }
    wirepath_idb_st *idb = nullptr;
    if (aib_platform_get_wirepath_idb_fn fn = l2adj_function()) {
        void *out = nullptr;
        if (const zerkno rc = fn(entry, &out); rc != 0) {
            AIB_DBG(AIB_DBG_API_ERROR, "platform function failed to get wirepath idb, %s", zerk_strerror(rc));
            aib::trace(aib::Tp::kNoBundle, reinterpret_cast<std::uintptr_t>(entry), rc);
            return nullptr;
        }
        idb = static_cast<wirepath_idb_st *>(out);
    } else if ((entry->flags & AIB_FLAG_RX) != 0) {
        idb = platform_wirepath_get_fint_idb();
    } else if (entry->ifh != 0) {
        idb = wirepath_dll_idb_lookup(entry->ifh);
    }
    if (idb == nullptr ||
        wirepath_dll_array_element_lookup(idb, WIREPATH_ARRAY_NODES, entry->proto, 86) == nullptr) {
        aib::trace(aib::Tp::kNoBundle, reinterpret_cast<std::uintptr_t>(entry), entry->ifh);
        return nullptr;
    }
    publish(entry->wirepath_idb, static_cast<void *>(idb));
    std::atomic_ref<std::uint8_t>(entry->state).fetch_and(static_cast<std::uint8_t>(~AIB_STATE_INCOMPLETE));
    return idb;
}

// ---- Platform libraries of external adjacencies ----

const aib_dllinfo_st *dllinfo_of(const aib_entry_st *entry) {
    const auto *info =
        static_cast<const aib_dllinfo_st *>(read_shared(const_cast<aib_entry_st *>(entry)->dllinfo));
    return info != nullptr && aib::in_window(info, sizeof *info) ? info : nullptr;
}

void close_type(aib_ext_type_st &t) {
    if (t.handle != nullptr) {
        _dlclose(t.handle);
    }
    t = aib_ext_type_st{};
}

// Opens the type's library (unless open) and looks `fn_name` up in it. A failure prints why,
// closes the library and answers null.
void *resolve(aib_ext_type_st &t, const aib_dllinfo_st *info, const char *fn_name) {
    if (t.handle == nullptr) {
        const char *path = aib::window_string(info->path);
        if (path == nullptr) {
            AIB_DBG(AIB_DBG_API_ERROR, "dllname invalid: line %d", __LINE__);
            close_type(t);
            return nullptr;
        }
        // The library the server names for the type is loaded by name from the plug-in
        // directories only (never by a path).
        t.handle = _dlopen(path, 0);
        if (t.handle == nullptr) {
            AIB_DBG(AIB_DBG_API_ERROR, "unable to open dll %s err %s", path, zerk_strerror(errno));
            aib::trace(aib::Tp::kExtLoadFail, 1);
            close_type(t);
            return nullptr;
        }
    }
    const char *name = aib::window_string(fn_name);
    if (name == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "dlsym failed line %d", __LINE__);
        close_type(t);
        return nullptr;
    }
    void *fn = dlsym(t.handle, name);
    if (fn == nullptr) {
        const char *err = dlerror();
        AIB_DBG(AIB_DBG_API_ERROR, "dlsym error %s", err != nullptr ? err : "");
        aib::trace(aib::Tp::kExtLoadFail, 2);
        close_type(t);
    }
    return fn;
}

// The entry's client data for a library call: the bytes and stored length when the block lies
// in the window, else none. The caller holds the external-data mutex.
void client_data_of(const aib_entry_st *entry, std::uint8_t **data, std::uint32_t *length) {
    *data = nullptr;
    *length = 0;
    aib_cldata_st *cl = entry->client_data;
    if (cl == nullptr || !aib::in_window(cl, sizeof *cl)) {
        return;
    }
    const std::uint32_t n = cl->length;
    if (!aib::in_window(cl, sizeof *cl + std::uint64_t{n})) {
        aib::trace(aib::Tp::kClientDataBad, reinterpret_cast<std::uintptr_t>(cl), n);
        return;
    }
    *data = AIB_CLDATA_BYTES(cl);
    *length = n;
}

zerkno slot_ext_program(aib_entry_st *entry, std::uint64_t a, std::uint32_t b, std::uint32_t c) {
    if (entry == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null adj pointer passed %s", zerk_strerror(22));
        return 22;
    }
    adj_bundle_st *bundle = adjclient_get_bundle();
    if (bundle == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null bundle line %d", __LINE__);
        return 22;
    }
    const std::uint8_t type = entry->ext_type;
    if (type >= AIB_EXT_TYPE_COUNT) {
        AIB_DBG(AIB_DBG_API_ERROR, "Invalid external adjacency - %d. %s", type, zerk_strerror(22));
        return 22;
    }
    aib_ext_type_st &t = bundle->ext[type];
    aib_ext_program_fn program = nullptr;
    {
        std::lock_guard lock(g_resolve_mu);
        if (t.program == nullptr) {
            const aib_dllinfo_st *info = dllinfo_of(entry);
            if (info == nullptr) {
                AIB_DBG(AIB_DBG_API_ERROR, "Null dll information for externally managed adj interface = 0x%x",
                        entry->ifh);
                return 95;
            }
            t.program = reinterpret_cast<aib_ext_program_fn>(resolve(t, info, info->program));
            if (t.program == nullptr) {
                return 22;
            }
        }
        program = t.program;
    }
    if (const zerkno rc = aib_ext_data_lock(); rc != 0) {
        return rc;
    }
    std::uint8_t *data = nullptr;
    std::uint32_t length = 0;
    client_data_of(entry, &data, &length);
    const zerkno rc = program(entry, a, b, data, length, c);
    aib_ext_data_unlock();
    return rc;
}

zerkno slot_ext_program_rec(aib_ext_call_rec_st *rec) {
    if (rec == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null parms");
        return 22;
    }
    aib_entry_st *entry = rec->entry;
    if (entry == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null adj pointer passed %s", zerk_strerror(22));
        return 22;
    }
    if (entry->ext_type == 0 || entry->ext_type == 5) {
        aib_platform_program_fn fn = nullptr;
        {
            std::lock_guard lock(g_resolve_mu);
            if (g_nbr_program == nullptr) {
                void *h = _dlopen("libnbrindex.dll", 0);
                if (h == nullptr) {
                    AIB_DBG(AIB_DBG_API_ERROR, "unable toopen dll libnbrindex err %s", zerk_strerror(errno));
                    return 22;
                }
                auto *f = reinterpret_cast<aib_platform_program_fn>(dlsym(h, "aib_platform_program"));
                if (f == nullptr) {
                    const char *err = dlerror();
                    AIB_DBG(AIB_DBG_API_ERROR, "unable todlsym err %s", err != nullptr ? err : "");
                    _dlclose(h);
                    return 22;
                }
                g_nbrindex = h;
                g_nbr_program = f;
            }
            fn = g_nbr_program;
        }
        return fn(rec);
    }
    if (const zerkno rc = aib_ext_data_lock(); rc != 0) {
        return rc;
    }
    zerkno rc = 0;
    adj_bundle_st *bundle = adjclient_get_bundle();
    const aib_dllinfo_st *info = dllinfo_of(entry);
    const std::uint8_t type = entry->ext_type;
    if (info == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null dll information for external adjacency, interface = 0x%x",
                entry->ifh);
        rc = 11;
    } else if (bundle == nullptr || type >= AIB_EXT_TYPE_COUNT) {
        rc = 22;
    } else {
        std::lock_guard lock(g_resolve_mu);
        aib_ext_type_st &t = bundle->ext[type];
        if (t.program_rec == nullptr && t.program == nullptr) {
            if (info->program_rec != nullptr) {
                t.program_rec = reinterpret_cast<aib_ext_program_rec_fn>(resolve(t, info, info->program_rec));
            } else if (info->program == nullptr) {
                AIB_DBG(AIB_DBG_API_ERROR, "plat prog fnname invalid: line %d", __LINE__);
                rc = 22;
            } else {
                t.program = reinterpret_cast<aib_ext_program_fn>(resolve(t, info, info->program));
            }
            if (rc == 0 && t.program_rec == nullptr && t.program == nullptr) {
                AIB_DBG(AIB_DBG_API_ERROR, "null plat prog fn: line %d", __LINE__);
                rc = 22;
            }
        }
        if (rc == 0) {
            client_data_of(entry, &rec->data, &rec->data_length);
            rc = t.program_rec != nullptr
                     ? t.program_rec(rec)
                     : t.program(entry, rec->arg64, rec->arg32a, rec->data, rec->data_length, rec->arg32b);
        }
    }
    aib_ext_data_unlock();
    return rc;
}

// Shared frame of the two tunnel reads: checks, the mutex, resolution of the type's function
// (`field` of the dllinfo into `slot` of the type) and the call.
template <class Fn, class Call>
zerkno tunnel_call(aib_ext_call_rec_st *rec, const char *aib_dllinfo_st::*field, Fn aib_ext_type_st::*slot,
                   const char *fail_text, Call call) {
    AIB_DBG(AIB_DBG_API, " called");
    if (rec == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null parms");
        return 22;
    }
    aib_entry_st *entry = rec->entry;
    if (entry == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null adj pointer passed %s", zerk_strerror(22));
        return 22;
    }
    if (const zerkno rc = aib_ext_data_lock(); rc != 0) {
        return rc;
    }
    zerkno rc = 0;
    const aib_dllinfo_st *info = dllinfo_of(entry);
    adj_bundle_st *bundle = adjclient_get_bundle();
    const std::uint8_t type = entry->ext_type;
    if (info == nullptr) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null dll information for tunnel interface = 0x%x", entry->ifh);
        rc = 95;
    } else if (bundle == nullptr || type >= AIB_EXT_TYPE_COUNT) {
        AIB_DBG(AIB_DBG_API_ERROR, "Null bundle line %d", __LINE__);
        rc = 22;
    } else {
        std::lock_guard lock(g_resolve_mu);
        aib_ext_type_st &t = bundle->ext[type];
        if (t.*slot == nullptr) {
            t.*slot = reinterpret_cast<Fn>(resolve(t, info, info->*field));
        }
        if (t.*slot == nullptr) {
            AIB_DBG(AIB_DBG_API_ERROR, "%s: line %d", fail_text, __LINE__);
            rc = 22;
        } else {
            client_data_of(entry, &rec->data, &rec->data_length);
            rc = call(t.*slot);
        }
    }
    aib_ext_data_unlock();
    return rc;
}

zerkno slot_tunnel_read(aib_ext_call_rec_st *rec, std::uint64_t a, std::uint64_t b) {
    return tunnel_call(rec, &aib_dllinfo_st::tunnel_read, &aib_ext_type_st::tunnel_read, "null plat read fn",
                       [&](aib_tunnel_read_fn fn) { return fn(rec, a, b); });
}

zerkno slot_tunnel_read_stats(aib_ext_call_rec_st *rec, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                              std::uint64_t d) {
    return tunnel_call(rec, &aib_dllinfo_st::tunnel_read_stats, &aib_ext_type_st::tunnel_read_stats,
                       "null plat read stats fn",
                       [&](aib_tunnel_read_stats_fn fn) { return fn(rec, a, b, c, d); });
}

// Drops this process's node (by name) on every entry of one chain; the caller holds the
// window lock. `report` prints and traces each decrement. Every entry is charged to the whole
// walk's budget, and every node visited to the walk's node count; false when the chain or a node
// list leaves the window or loops (aib::walk_links), or the budget or the node count is spent.
bool clear_chain(aib_entry_st *first, bool report, aib::WalkBudget &budget, NodeWalk &nodes) {
    const aib::Chain end = aib::walk_entries(first, budget, [&](aib_entry_st *e) {
        aib_jid_list_st *n = find_node_if(e, [](auto *x) { return same_name(x, adjclient_proc_name); }, nodes);
        if (nodes.broken) {
            return true;  // ends the walk: the table is damaged
        }
        if (n != nullptr) {
            const std::uint32_t count = std::atomic_ref<std::uint32_t>(n->refcount).load();
            if (report) {
                AIB_DBG(AIB_DBG_EVENTS, "decrementing refcount %d by %d", static_cast<int>(e->base_refcount),
                        static_cast<int>(count));
                aib::trace(aib::Tp::kClearRefcount, reinterpret_cast<std::uintptr_t>(e), count);
            }
            unlink_node(e, n);
            subtract(e->base_refcount, count);
        }
        return false;
    });
    return end == aib::Chain::kEnd;
}

}  // namespace

extern "C" {

adj_bundle_st *adjclient_get_bundle(void) {
    std::call_once(g_bundle_once, [] {
        auto *b = static_cast<adj_bundle_st *>(std::calloc(1, sizeof(adj_bundle_st)));
        if (b == nullptr) {
            return;
        }
        b->lock = slot_lock;
        b->unlock = slot_unlock;
        b->unlock_all = slot_unlock_all;
        b->name = slot_name;
        b->base_to_adj = slot_base_to_adj;
        b->set_idb = slot_set_idb;
        b->get_wirepath_idb = slot_get_wirepath_idb;
        b->get_refcount = slot_get_refcount;
        b->ext_program = slot_ext_program;
        b->ext_program_rec = slot_ext_program_rec;
        b->tunnel_read = slot_tunnel_read;
        b->tunnel_read_stats = slot_tunnel_read_stats;
        g_bundle = b;
    });
    return g_bundle;
}

adj_bundle_st *adj_own_bundle_from_base(aib_entry_st *entry) {
    if (entry == nullptr) {
        aib::trace_slow(aib::Tp::kNullAdj);
        AIB_DBG(AIB_DBG_API_ERROR, "NULL adjacency returned");
        return nullptr;
    }
    return adjclient_get_bundle_from_base(entry);
}

adj_bundle_st *adjclient_get_bundle_from_base(aib_entry_st *entry) {
    adj_bundle_st *bundle = adjclient_get_bundle();
    if (entry == nullptr || find_mine(entry) != nullptr) {
        return bundle;
    }
    if (const zerkno rc = adjclient_set_adj_bundle(entry, bundle, nullptr); rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "failed to set bundle %s", zerk_strerror(rc));
    }
    AIB_DBG(AIB_DBG_EVENTS, "could not find bundle for jid %d", static_cast<int>(adjclient_jid));
    aib::trace(aib::Tp::kNoBundle, reinterpret_cast<std::uintptr_t>(entry), adjclient_jid);
    return bundle;
}

zerkno adjclient_set_adj_bundle(aib_entry_st *entry, adj_bundle_st *bundle, void *) {
    AIB_DBG(AIB_DBG_EVENTS, "called for adj");
    adjclient_print_adj_entry(AIB_DBG_EVENTS, entry);
    if (entry == nullptr) {
        return 22;
    }
    if (const zerkno rc = adjclient_conn_wrlock(); rc != 0) {
        return rc;
    }
    zerkno result = 12;
    if (aib_pagebay_lock() == 0) {
        aib_jid_list_st *n =
            adjclient_find_create_jid_list_unsafe(entry, adjclient_jid, adjclient_pid, adjclient_proc_name);
        if (n != nullptr) {
            AIB_DBG(AIB_DBG_EVENTS, "allocate jid bundle for %d", static_cast<int>(adjclient_jid));
            publish(n->bundle, bundle);
            result = 0;
        }
        aib_pagebay_unlock();
    }
    if (result != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "msg find create no mem");
    }
    adjclient_conn_wrunlock();
    return result;
}

zerkno adjclient_remove_adj_bundle(aib_entry_st *entry) {
    AIB_DBG(AIB_DBG_EVENTS, "called");
    if (entry == nullptr) {
        return 22;
    }
    if (const zerkno rc = adjclient_conn_wrlock(); rc != 0) {
        return rc;
    }
    zerkno result = 2;
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        result = rc;
    } else {
        if (aib_jid_list_st *n = find_node_if(entry, [](auto *x) { return x->jid == adjclient_jid; })) {
            AIB_DBG(AIB_DBG_EVENTS, "freeing jid list for %d", static_cast<int>(adjclient_jid));
            unlink_node(entry, n);
            result = 0;
        }
        aib_pagebay_unlock();
    }
    adjclient_conn_wrunlock();
    return result;
}

zerkno adjclient_adj_lock_on_create_adj(aib_entry_st *entry, uint32_t jid, pid_t pid, const char *proc_name) {
    AIB_ASSERT(entry != nullptr && entry->adj_id == ADJ_CLIENT_ID, "entry->adj_id == ADJ_CLIENT_ID");
    AIB_DBG(AIB_DBG_EVENTS, "Refcount on create ++ %d", static_cast<int>(entry->base_refcount));
    adjclient_print_adj_entry(AIB_DBG_EVENTS, entry);
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        return rc;
    }
    if (aib_jid_list_st *n = adjclient_find_create_jid_list_unsafe(entry, jid, pid, proc_name)) {
        std::atomic_ref<std::uint32_t>(entry->flags).fetch_and(~AIB_FLAG_CAN_DELETE);
        atomic_inc(&n->refcount);
        atomic_inc(&entry->base_refcount);
    }
    return aib_pagebay_unlock();
}

aib_jid_list_st *adjclient_find_create_jid_list_unsafe(aib_entry_st *entry, uint32_t jid, pid_t pid,
                                                       const char *proc_name) {
    if (entry == nullptr || proc_name == nullptr) {
        return nullptr;
    }
    if (aib_jid_list_st *n = find_identity(entry, jid, static_cast<std::uint32_t>(pid), proc_name)) {
        return n;
    }
    AIB_DBG(AIB_DBG_EVENTS, "creating a new jid list for %d", static_cast<int>(jid));
    void *item = nullptr;
    if (const zerkno rc = aib_jid_malloc(&item); rc != 0) {
        AIB_DBG(AIB_DBG_API_ERROR, "msg table_oper %s", zerk_strerror(rc));
        return nullptr;
    }
    auto *n = static_cast<aib_jid_list_st *>(item);
    n->jid = jid;
    n->pid = static_cast<std::uint32_t>(pid);
    n->entry = entry;
    strcpy_s(n->proc_name, sizeof n->proc_name, proc_name);
    aib_jid_list_st *head = first_node(entry);
    n->next = head;
    n->prev = nullptr;
    // Complete before the one store that makes it reachable; the old head's back link follows.
    publish(entry->clients, static_cast<void *>(n));
    if (head != nullptr) {
        publish(head->prev, n);
    }
    return n;
}

aib_jid_list_st *adjclient_find_jid_list_by_proc_internal(aib_entry_st *entry, const char *proc_name) {
    AIB_DBG(AIB_DBG_EVENTS, "called to find proc %s", proc_name != nullptr ? proc_name : "");
    if (entry == nullptr || proc_name == nullptr) {
        return nullptr;
    }
    return find_node_if(entry, [&](auto *x) { return same_name(x, proc_name); });
}

int adjclient_can_delete_entry(aib_entry_st *entry) {
    if (entry == nullptr || aib_pagebay_lock() != 0) {
        return 0;
    }
    const int can = (read_shared(entry->flags) & AIB_FLAG_CAN_DELETE) != 0 ? 1 : 0;
    aib_pagebay_unlock();
    return can;
}

zerkno aib_free_all_jid_list(aib_entry_st *entry) {
    if (entry == nullptr) {
        return 22;
    }
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        return rc;
    }
    // The heads met follow the list's links: a list that loops back to a node already freed is
    // found as any chain's loop, and the entry is left with no list.
    aib_jid_list_st *n = first_node(entry);
    aib::LoopFinder<aib_jid_list_st> loop(n);
    for (std::uint32_t steps = 0; n != nullptr; ++steps) {
        unlink_node(entry, n);
        n = first_node(entry);
        if (n != nullptr && (steps == kNodeLimit || loop.closes(n))) {
            publish(entry->clients, static_cast<void *>(nullptr));
            break;
        }
    }
    return aib_pagebay_unlock();
}

zerkno aib_clear_refcounts(void) {
    if (const zerkno rc = aib_pagebay_lock(); rc != 0) {
        return rc;
    }
    aib_adj_tbl_st *tx = aib_tx_table;
    // One budget for both tables: a damaged chain is left where it leaves the window, and the
    // walk ends with the corrupt code once its entries outnumber the entry pool.
    aib::WalkBudget budget;
    bool sound = true;
    // A chain found damaged is not walked again from the same head (rows that all lead into one
    // long loop cost one walk of it).
    const aib_entry_st *damaged = nullptr;
    NodeWalk nodes;  // every node list of the walk, against one pool's worth
    auto clear = [&](aib_entry_st *first, bool report) {
        if (first != nullptr && first == damaged) {
            return false;
        }
        if (!clear_chain(first, report, budget, nodes)) {
            damaged = first;
            return false;
        }
        return true;
    };
    if (tx == nullptr) {
        AIB_DBG(AIB_DBG_EVENTS, "No TX table present");
    } else {
        aib_adj_tbl_st *tables[] = {tx, aib_rx_table};
        for (aib_adj_tbl_st *t : tables) {
            for (std::uint32_t row = 0; t != nullptr && row <= AIB_TABLE_LAST_WALK_ROW; ++row) {
                sound = clear(read_shared(t->rows[row].first), t == tx) && sound;
            }
        }
        for (aib_adj_tbl_st *t : tables) {
            if (t != nullptr) {
                sound = clear(read_shared(t->extra), t == tx) && sound;
            }
        }
    }
    const zerkno rc = aib_pagebay_unlock();
    return rc == 0 && !sound ? PAGEBAY_E_CORRUPT : rc;
}

}  // extern "C"
