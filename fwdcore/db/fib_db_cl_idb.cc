// Client lookups of interfaces and what hangs off them: interface records by handle (exact,
// greater or equal, first, next, walk), their per-protocol extensions, attributes by id,
// interface lists by id and the customer-facing interface of a table.
//
// The interface tree is searched with a key object that lives in the common window: every
// interface search writes the wanted handle into it and searches under the global window lock,
// so that two processes never search with each other's key. The lock is re-entrant per thread,
// so an extension lookup or a walk callback may run an interface lookup while holding it.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "db/pd_update_monitor.h"
#include "db_common.h"
#include "diag/report.h"
#include "fib_client.h"
#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_ifh.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/avl.h"
#include "plat/pagebay.h"
#include "plat/platform.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

namespace {

using fib::db::word_at;

constexpr uint32_t kDltLib = 5;
constexpr ringlog_tp_t kTpIdbLock = FIB_RINGLOG_TP(3, kDltLib, 3, 0x6);
constexpr ringlog_tp_t kTpIdbSearch = FIB_RINGLOG_TP(24, FIB_DLT_ERRORS, 2, 0);
constexpr ringlog_tp_t kTpAttr = FIB_RINGLOG_TP(27, FIB_DLT_ERRORS, 3, 0);
constexpr ringlog_tp_t kTpWalk = FIB_RINGLOG_TP(24, FIB_DLT_ERRORS, 1, 0);
// Reported when taking or releasing the attribute window lock fails, in place of the code the lock
// call itself returned.
constexpr zerkno kAttrLockFailed = 0x4ff41c00u;
constexpr zerkno kNoTreeRoot = 22;
constexpr zerkno kNoKeyObject = 2;
constexpr uint32_t kLinkMpls = 2;
constexpr uint32_t kMaxChain = 1u << 20;  // bound of every chain walk over shared memory
// The path count is a 16-bit value read from shared memory; this limits how many paths are
// examined whatever it says.
constexpr uint32_t kMaxPaths = 256;
// Stands in for the id of a null extension. It is outside the extension array and is passed on to
// the id converters, never used as an index.
constexpr uint8_t kBadExtId = 0xFF;

// ---- Interface tree ----

int three_way(uint32_t a, uint32_t b) { return a < b ? 0 : a == b ? 1 : 2; }

// Both pointers lead into the common window. The key is one object for all processes, so it may be
// written only under the interface lock.
struct IdbTree {
    const avl_tree_t *tree = nullptr;
    fib_idb_st *key = nullptr;
};

// The interface tree and its key object; false with errno set while it cannot be searched.
bool idb_tree(IdbTree *out) {
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    if (root == nullptr) {
        // When the window gives no root but also no error code, ENODEV is used so that errno is
        // never set to 0 here.
        errno = err != 0 ? static_cast<int>(err) : ENODEV;
        return false;
    }
    // The ready flag is tested before the tree and key pointers are read from the root.
    if (root->idb_tree_ready == 0) {
        errno = ENODEV;
        return false;
    }
    out->tree = static_cast<const avl_tree_t *>(root->idb_tree);
    out->key = static_cast<fib_idb_st *>(root->idb_key);
    return out->tree != nullptr && out->key != nullptr;
}

// Tells whether a search has a starting handle. With kHandle a handle of 0 is refused; with kNone
// the tree gets a null key and the handle argument is only used in reports.
enum class IdbKey { kNone, kHandle };

// One interface search: `mode` with the handle in the shared key (or no key), under the lock.
fib_idb_st *idb_search(int mode, IdbKey with, ifhtype handle, const char *caller) {
    IdbTree t;
    // These checks come before the lock is taken, so this return has nothing to release.
    if (!idb_tree(&t) || (with == IdbKey::kHandle && handle == 0)) {
        return nullptr;
    }
    if (fib_idb_lock(caller) != 0) {
        return nullptr;
    }
    // Writing the key and searching with it must stay inside one locked section; otherwise another
    // process could replace the handle between the two steps.
    if (with == IdbKey::kHandle) {
        t.key->fi_if_handle = handle;
    }
    // The compare function is supplied through the context for this one search, as this process's
    // own fib_idb_compare.
    shm_avl_search_ctx_t ctx{};
    ctx.compare = fib_idb_compare;
    void *found = nullptr;
    const uint32_t rc =
        shm_avl_tree_search(&ctx, t.tree, mode, with == IdbKey::kHandle ? t.key : nullptr, &found, 0);
    // Not finding a record is an ordinary outcome: it gives null without a report. Other codes are
    // logged with the caller's name and the handle.
    if (rc != 0 && rc != AVL_E_NOT_FOUND) {
        FIB_REPORT("IDB: Fail: %s, %s, ifh:%#lx, Zerk:%s ", "avl search", caller,
                   static_cast<unsigned long>(handle), zerk_strerror(rc));
        fib_ringlog_wrapper(nullptr, kTpIdbSearch, FIB_SHM_COMMON, uint64_t{rc}, uint64_t{handle});
    }
    // The record is returned after the lock is released. A caller that needs the lookup and its
    // use of the record to be one step must hold the lock itself around both, as ext_lookup does.
    fib_idb_unlock(caller);
    return static_cast<fib_idb_st *>(found);
}

// Exact match: a record of another handle is no match (a damaged tree or compare).
fib_idb_st *idb_exact(ifhtype ifh, const char *caller) {
    // Both the search and the check below use the translated handle. If a remote physical
    // interface was mapped to 1, the record must carry 1, not the handle the caller passed.
    const ifhtype handle = fib_idb_translate_handle(ifh);
    fib_idb_st *idb = idb_search(AVL_SEARCH_EXACT, IdbKey::kHandle, handle, caller);
    if (idb != nullptr && idb->fi_if_handle != handle) {
        FIB_REPORT("fibidb->fi_if_handle == handle");
        return nullptr;
    }
    return idb;
}

// Expects a non-null caller, since the name is formatted as a string; fib_idb_lock and
// fib_idb_unlock put an empty string in place of null.
void report_lock_failure(bool unlock, const char *caller, zerkno rc) {
    // Completes the word in the first message: with "un" it reads "IDB unlock failed", with an
    // empty prefix "IDB lock failed".
    const char *un = unlock ? "un" : "";
    fib_err_dbg(FIB_DLT_ERRORS, FIB_SHM_COMMON, nullptr, nullptr, 0, rc, fib_path_copy, __LINE__,
                "IDB %slock failed for %s. Error = %s", un, caller, zerk_strerror(rc));
    fib_ringlog_wrapper(nullptr, kTpIdbLock, FIB_SHM_COMMON, uint64_t{rc}, un, caller);
    if (unlock) {
        fib_err_dbg(FIB_DLT_ERRORS, FIB_SHM_COMMON, nullptr, nullptr, 0, rc, fib_path_copy, __LINE__,
                    "FIB idb unlock called from '%s'", caller);
    } else {
        fib_err_dbg(FIB_DLT_ERRORS, FIB_SHM_COMMON, nullptr, nullptr, 0, rc, fib_path_copy, __LINE__,
                    "FIB idb lock caled from '%s'", caller);
    }
    if (fib::db::pd_update_monitor_on()) {
        fib_dbgout_pd_update_wrapper(
            FIB_SHM_COMMON, nullptr, nullptr, 0,
            unlock ? "FIB idb unlock called from '%s'" : "FIB idb lock caled from '%s'", caller);
    }
}

bool centralized() { return platform_is_centralized(); }

// ---- Extensions ----

fib_idb_ext_base_st *ext_of(const fib_idb_st *idb, uint8_t id) {
    // The id indexes a fixed array, so it is checked even when the interface is null. A bad id is
    // reported, while a null interface gives null silently.
    if (id >= FIB_IDB_EXT_COUNT) {
        FIB_REPORT("id=%d", id);
        return nullptr;
    }
    return idb != nullptr ? idb->ext[id] : nullptr;
}

uint8_t ext_id(const fib_idb_ext_base_st *ext) { return ext != nullptr ? ext->ext_id : kBadExtId; }

// Runs `pick` on the interface of `ifh` while holding the global lock across both.
template <class Pick>
fib_idb_ext_base_st *ext_lookup(ifhtype ifh, const char *caller, fib_idb_st *(*lookup)(ifhtype), Pick pick) {
    // The lookup below takes the same lock again, which works because the lock is re-entrant.
    // Holding it here keeps other lock holders out between finding the interface and reading its
    // extension slot.
    if (fib_idb_lock(caller) != 0) {
        return nullptr;
    }
    const fib_idb_st *idb = lookup(ifh);
    // The picker runs only for an interface that was found, so the lambdas passed in may
    // dereference it without a check.
    fib_idb_ext_base_st *ext = idb != nullptr ? pick(idb) : nullptr;
    fib_idb_unlock(caller);
    return ext;
}

// ---- Attributes ----

void report_attr(fib_protocol_type proto, const char *what, uint32_t table_id, uint32_t attribute_id,
                 zerkno code) {
    fib_err_dbg(FIB_DLT_ERRORS, proto, nullptr, nullptr, 0, code, fib_path_copy, __LINE__,
                "FIB-ATTRIBUTE: Failed: %s, table_id:%#lx, attribute_id:%#lx, Zerk:%s", what,
                static_cast<unsigned long>(table_id), static_cast<unsigned long>(attribute_id),
                zerk_strerror(code));
    // A protocol number above FIB_SHM_COMMON is logged as FIB_SHM_COMMON, so the ring log never
    // gets an out-of-range one.
    fib_ringlog_wrapper(nullptr, kTpAttr, proto < FIB_SHM_COMMON ? proto : FIB_SHM_COMMON, uint64_t{code},
                        uint64_t{table_id}, uint64_t{attribute_id});
}

// ---- Customer-facing interfaces ----

fib_cust_facing_entry_st *cf_slot(const fib_cust_facing_set_st *set, uint32_t i) {
    // The slot pointers lie directly behind the set header. There is no bounds check here: the
    // caller must keep the index below the set's count.
    const auto *slots = reinterpret_cast<fib_cust_facing_entry_st *const *>(set + 1);
    return slots[i];
}

// The first nonzero path interface of the leaf's path list (word 64 of the leaf).
ifhtype leaf_intf(const fib_leaf_st *leaf) {
    const auto *pl = leaf != nullptr ? word_at<const uint8_t *>(leaf, 64) : nullptr;
    if (pl == nullptr) {
        return 0;
    }
    // The path list holds a 16-bit path count at 32, the size of one path in a single byte at 38
    // and the pointer to the paths at 56.
    const auto count = word_at<uint16_t>(pl, 32);
    const auto size = word_at<uint8_t>(pl, 38);
    const auto *paths = word_at<const uint8_t *>(pl, 56);
    // A path must at least hold the 4-byte handle that is read from its start. A size of 0 would
    // also make every step read the same path.
    if (paths == nullptr || size < sizeof(uint32_t)) {
        return 0;
    }
    for (uint32_t i = 0; i < count && i < kMaxPaths; ++i) {
        // Path i starts at i times the size: with a size of 24, path 2 is read 48 bytes in. Paths
        // with handle 0 are skipped.
        if (const auto ifh = word_at<uint32_t>(paths + i * size, 0); ifh != 0) {
            return ifh;
        }
    }
    return 0;
}

// A customer-facing handle, or 0 for a Tunnel-GRE interface.
ifhtype customer_ifh(ifhtype ifh) {
    // Only a record that is found and has the GRE type turns the handle into 0. A handle with no
    // interface record is returned unchanged.
    const fib_idb_st *idb = fib_cl_idb_lookup(ifh);
    return idb != nullptr && idb->if_type == FIB_IFTYPE_TUNNEL_GRE ? 0 : ifh;
}

}  // namespace

extern "C" {

// ---- Locking ----

zerkno fib_idb_lock(const char *caller) {
    // On a non-zero result the caller does not hold the lock and must not call fib_idb_unlock; the
    // failure has already been reported here.
    const zerkno rc = fib_shm_lock_internal();
    if (rc != 0) {
        report_lock_failure(false, caller != nullptr ? caller : "", rc);
    }
    return rc;
}

zerkno fib_idb_unlock(const char *caller) {
    const zerkno rc = fib_shm_unlock_internal();
    if (rc != 0) {
        report_lock_failure(true, caller != nullptr ? caller : "", rc);
    }
    return rc;
}

// ---- Interfaces ----

int fib_idb_compare(const void *first, const void *second) {
    // The result is 0 for less, 1 for equal and 2 for greater, not the negative, zero and positive
    // of strcmp. Handles 5 and 9 give 0, 9 and 9 give 1, and 9 and 5 give 2. Only the handle is
    // compared, so a key object needs no other interface field set.
    return three_way(static_cast<const fib_idb_st *>(first)->fi_if_handle,
                     static_cast<const fib_idb_st *>(second)->fi_if_handle);
}

fib_avl_compare_t get_fib_idb_compare(void) { return fib_idb_compare; }

// Uses the same 0, 1, 2 results as the interface compare, on the list id alone.
int fib_intf_list_compare(const void *first, const void *second) {
    return three_way(static_cast<const fib_intf_list_st *>(first)->id,
                     static_cast<const fib_intf_list_st *>(second)->id);
}

// On a distributed platform with two forwarding stages every remote physical interface is
// represented by the single record of handle 1.
ifhtype fib_idb_translate_handle(ifhtype ifh) {
    // A stage count of 0 means no capability record yet: nothing to base a mapping on.
    const uint8_t stages = fib::db::forwarding_stages();
    // Handle 1 is already the shared record, and with fewer than two stages or on a centralized
    // platform nothing is mapped, so the two handle queries below are skipped.
    if (ifh == 1 || stages <= 1 || centralized()) {
        return ifh;
    }
    zerkno err = 0;
    const bool physical = fib_ifhandle_is_physical(ifh, &err);
    // When the handle cannot be classified it is returned as given, so the search still runs with
    // the caller's own handle.
    if (err != 0) {
        FIB_REPORT("IDB-TRANS: Unable to determine if ifh %x is physical", ifh);
        return ifh;
    }
    if (!physical) {
        return ifh;
    }
    const bool local = fib_ifhandle_is_local(ifh, &err);
    if (err != 0) {
        FIB_REPORT("IDB-TRANS: Unable to determine if ifh %x is local", ifh);
        return ifh;
    }
    // With two stages on a distributed platform, a remote physical handle such as 0x1234 becomes
    // 1, while the same handle stays 0x1234 if it is local.
    return local ? ifh : 1;
}

fib_idb_st *fib_cl_idb_lookup(ifhtype ifh) { return idb_exact(ifh, "Client IDB lookup"); }

// Centralized platforms never translate, which fib_idb_translate_handle already honours.
fib_idb_st *fib_wirepath_cl_idb_lookup(ifhtype ifh) { return idb_exact(ifh, "Wirepath IDB lookup"); }

// Translation comes first, so for a remote physical handle the search starts from 1. The record
// found may have a larger handle than the one asked for, which is why there is no equality check
// as in idb_exact.
fib_idb_st *fib_cl_idb_lookup_greater_or_equal(ifhtype ifh) {
    return idb_search(AVL_SEARCH_GE, IdbKey::kHandle, fib_idb_translate_handle(ifh), "Client IDB lookup GE");
}

// Needs no handle and leaves the shared key alone, but still searches under the lock.
fib_idb_st *fib_cl_idb_first_node(void) {
    return idb_search(AVL_SEARCH_FIRST, IdbKey::kNone, 0, "Client IDB first");
}

// Steps by handle and not by a link in the record: the tree is searched for the handle that
// follows this one. The handle comes from a stored record, so it is not translated again. Null is
// returned at the end and also on a failed search.
fib_idb_st *fib_cl_idb_next_node(const fib_idb_st *idb) {
    if (idb == nullptr) {
        return nullptr;
    }
    return idb_search(AVL_SEARCH_NEXT, IdbKey::kHandle, idb->fi_if_handle, "Client IDB next");
}

}  // extern "C"

namespace {

// Carries the caller's callback and context through the single argument of the tree walk.
struct IdbWalk {
    fib_idb_walk_cb_t cb;
    void *ctx;
};

// Never stops the walk early.
int fib_idb_tree_walk_cb(void *object, void *arg) {
    const auto *walk = static_cast<const IdbWalk *>(arg);
    walk->cb(static_cast<fib_idb_st *>(object), walk->ctx);
    return 0;
}

}  // namespace

extern "C" {

zerkno fib_idb_tree_walk(fib_idb_walk_cb_t cb, void *ctx) {
    constexpr const char *kCaller = "IdbWalk";
    IdbTree t;
    // The tree is checked before the callback, so a null callback gives FIB_ZERK_ABSENT while
    // there is no tree and FIB_ZERK_BAD_ARG once there is one.
    if (!idb_tree(&t)) {
        FIB_REPORT("Generic string arg error trace. '%s' failed. Zerk=%s", "IdbWalkRootGet",
                   zerk_strerror(FIB_ZERK_ABSENT));
        fib_ringlog_wrapper(nullptr, kTpWalk, FIB_SHM_COMMON, uint64_t{FIB_ZERK_ABSENT});
        return FIB_ZERK_ABSENT;
    }
    if (cb == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    if (const zerkno rc = fib_idb_lock(kCaller); rc != 0) {
        return rc;
    }
    IdbWalk walk{cb, ctx};
    // The callback runs for each record with the global lock held, so a slow one keeps other
    // processes waiting for that lock.
    const uint32_t rc = avl_tree_walk(t.tree, fib_idb_tree_walk_cb, &walk);
    if (rc != 0) {
        FIB_REPORT("Generic string arg error trace. '%s' failed. Zerk=%s", kCaller, zerk_strerror(rc));
        fib_ringlog_wrapper(nullptr, kTpWalk, FIB_SHM_COMMON, uint64_t{rc});
    }
    // The lock goes in every case; a walk that failed (a damaged tree) is not reported as done.
    const zerkno unlocked = fib_idb_unlock(kCaller);
    // A walk error takes precedence; the unlock result is returned only when the walk itself
    // succeeded.
    return rc != 0 ? rc : unlocked;
}

// ---- Extensions ----

fib_idb_ext_base_st *fib_cl_idb_ext_lookup_by_id(ifhtype ifh, uint8_t id) {
    // The id must be checked here because the lambda below indexes the array directly, without the
    // bounds check of ext_of.
    if (id >= FIB_IDB_EXT_COUNT) {
        FIB_REPORT("id=%d", id);
        return nullptr;
    }
    return ext_lookup(ifh, "Client IDB ext lookup", fib_cl_idb_lookup,
                      [id](const fib_idb_st *idb) { return idb->ext[id]; });
}

fib_idb_ext_base_st *fib_cl_idb_ext_lookup(ifhtype ifh, fib_protocol_type proto) {
    // MPLS is refused here, unlike in fib_wirepath_cl_idb_ext_lookup, which has a case for it.
    if (proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_IPV6) {
        FIB_REPORT("%s", "");
        return nullptr;
    }
    return ext_lookup(ifh, "Client IDB ext lookup", fib_cl_idb_lookup,
                      [proto](const fib_idb_st *idb) { return fib_idb_ext_for_ip_protocol(proto, idb); });
}

fib_idb_ext_base_st *fib_wirepath_cl_idb_ext_lookup(ifhtype ifh, fib_protocol_type proto) {
    return ext_lookup(ifh, "Wirepath IDB ext lookup", fib_wirepath_cl_idb_lookup,
                      [proto](const fib_idb_st *idb) -> fib_idb_ext_base_st * {
                          // Reads the slots directly: 0 is MPLS over IPv4, 1 is IPv4, 2 is MPLS
                          // over IPv6 and 3 is IPv6. For MPLS, slot 2 is used only when slot 0 is
                          // empty. Any other protocol gives null without a report.
                          switch (proto) {
                              case FIB_PROTOCOL_MPLS:  // MPLS over IPv4, else MPLS over IPv6
                                  return idb->ext[0] != nullptr ? idb->ext[0] : idb->ext[2];
                              case FIB_PROTOCOL_IPV4:
                                  return idb->ext[1];
                              case FIB_PROTOCOL_IPV6:
                                  return idb->ext[3];
                              default:
                                  return nullptr;
                          }
                      });
}

// For an MPLS link the answer depends on the calling thread's protocol, so two threads can get
// different extensions for the same interface.
fib_idb_ext_base_st *fib_idb_ext_find(ifhtype ifh, fib_link_type link) {
    return ext_lookup(ifh, "IDB extension lookup", fib_cl_idb_lookup, [link](const fib_idb_st *idb) {
        return fib_idb_ext_for_protocol_and_thread(link, idb);
    });
}

// The caller names the address family, so the protocol of the calling thread is not consulted
// here.
fib_idb_ext_base_st *fib_idb_ext_find_with_afi(ifhtype ifh, fib_link_type link, fib_protocol_type afi) {
    return ext_lookup(ifh, "IDB extension lookup", fib_cl_idb_lookup, [link, afi](const fib_idb_st *idb) {
        return fib_idb_ext_for_protocol_and_afi(link, afi, idb);
    });
}

// Link types below FIB_PROTOCOL_COMMON have the same number as their table protocol and pass
// straight through. Others are reported and become FIB_PROTOCOL_COMMON.
uint32_t fib_idb_ext_id_to_table_proto(uint8_t id) {
    const uint32_t link = fib_idb_ext_id_to_linktype(id);
    if (link < FIB_PROTOCOL_COMMON) {
        return link;
    }
    fib_linktype2proto_error(link);
    return FIB_PROTOCOL_COMMON;
}

// A null extension is accepted here and in the two functions below: it is converted as id 0xFF, so
// the result is whatever the converter gives for that id.
uint32_t fib_idb_ext_get_thread_proto(const fib_idb_ext_base_st *ext) {
    return fib_idb_ext_id_to_thread_proto(ext_id(ext));
}

uint32_t fib_idb_ext_get_linktype(const fib_idb_ext_base_st *ext) {
    return fib_idb_ext_id_to_linktype(ext_id(ext));
}

uint32_t fib_idb_ext_get_table_proto(const fib_idb_ext_base_st *ext) {
    return fib_idb_ext_id_to_table_proto(ext_id(ext));
}

bool fib_idb_ext_id_for_protocol_and_thread(fib_link_type link, uint8_t *id) {
    // Only MPLS needs the thread's protocol, to choose between its IPv4 and IPv6 extension. In a
    // thread of neither protocol the function returns false and leaves the id unwritten.
    if (link == kLinkMpls) {
        const uint32_t thread = fib::db::thread_protocol();
        if (thread != FIB_PROTOCOL_IPV4 && thread != FIB_PROTOCOL_IPV6) {
            return false;  // not a protocol thread: no report
        }
        return fib_idb_ext_id_for_link_and_thread_protos(link, thread, id);
    }
    // For other link types a fixed IPv4 is passed, so these links get the same id in every thread.
    return fib_idb_ext_id_for_link_and_thread_protos(link, FIB_PROTOCOL_IPV4, id);
}

// This and the two functions below work on a record the caller already has and take no lock. A
// null interface gives null, as does a protocol without an extension id.
fib_idb_ext_base_st *fib_idb_ext_for_ip_protocol(fib_protocol_type proto, const fib_idb_st *idb) {
    uint8_t id = 0;
    return fib_idb_ext_id_for_ip_protocol(proto, &id) ? ext_of(idb, id) : nullptr;
}

fib_idb_ext_base_st *fib_idb_ext_for_protocol_and_afi(fib_link_type link, fib_protocol_type afi,
                                                      const fib_idb_st *idb) {
    uint8_t id = 0;
    return fib_idb_ext_id_for_protocol_and_afi(link, afi, &id) ? ext_of(idb, id) : nullptr;
}

fib_idb_ext_base_st *fib_idb_ext_for_protocol_and_thread(fib_link_type link, const fib_idb_st *idb) {
    uint8_t id = 0;
    return fib_idb_ext_id_for_protocol_and_thread(link, &id) ? ext_of(idb, id) : nullptr;
}

// ---- Attributes ----

void *fib_cl_attribute_tree_root_lookup(fib_protocol_type proto, uint32_t table_id) {
    if (proto != FIB_PROTOCOL_IPV4 && proto != FIB_PROTOCOL_IPV6) {
        fib_err_dbg(FIB_DLT_ERRORS, proto < FIB_SHM_COMMON ? proto : FIB_SHM_COMMON, nullptr, nullptr, 0,
                    FIB_ZERK_BAD_ARG, fib_path_copy, __LINE__,
                    "FIB-ATTRIBUTE: AttrTreeRoot Lookup: Failed: invalid protocol:%d",
                    static_cast<int>(proto));
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(proto < FIB_SHM_COMMON ? proto : FIB_SHM_COMMON, nullptr, nullptr, 0,
                                         "FIB-ATTRIBUTE: AttrTreeRoot Lookup: Failed: invalid protocol:%d",
                                         static_cast<int>(proto));
        }
        return nullptr;
    }
    fib_table_st *table = fib_cl_table_get(proto, table_id);
    // Returns the address of the table's root field, not the tree it points to. That lets the
    // caller tell a missing table (null) from a table whose tree does not exist yet (a field
    // holding null).
    return table != nullptr ? &table->attribute_root : nullptr;
}

fib_attribute_st *fib_cl_attribute_base_lookup(fib_protocol_type proto, uint32_t attribute_id,
                                               uint32_t table_id) {
    auto *slot = static_cast<const avl_tree_t *const *>(fib_cl_attribute_tree_root_lookup(proto, table_id));
    if (slot == nullptr) {
        report_attr(proto, "lkup: no avl tree root", table_id, attribute_id, kNoTreeRoot);
        return nullptr;
    }
    const avl_tree_t *tree = *slot;
    if (tree == nullptr) {
        return nullptr;  // a table without attributes
    }
    zerkno err = 0;
    const auto *root = static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(proto, &err));
    auto *key = root != nullptr ? static_cast<fib_attribute_st *>(root->attribute_key) : nullptr;
    // The id to search for is written to the storage behind the key's data pointer, so the key
    // object is unusable without that storage.
    if (key == nullptr || key->data == nullptr) {
        report_attr(proto, "lkup: no avl lkup obj", table_id, attribute_id, kNoKeyObject);
        return nullptr;
    }
    const uint32_t window = fib_shm_get_pagebay_id(proto, &err);
    // The error is tested first, so no lock is attempted on a window id that could not be
    // determined.
    if (err != 0 || pagebay_lock(window) != 0) {
        report_attr(proto, "lkup:attr-lock", table_id, attribute_id, kAttrLockFailed);
        return nullptr;
    }
    // The key storage is shared by every process: written only under the window lock.
    std::memcpy(key->data, &attribute_id, sizeof attribute_id);
    void *found = nullptr;
    if (const uint32_t rc = avl_tree_search(tree, AVL_SEARCH_EXACT, key, &found, 0);
        rc != 0 && rc != AVL_E_NOT_FOUND) {
        report_attr(proto, "avl search for lookup", table_id, attribute_id, rc);
    }
    // A failed unlock is only reported; the search result is still returned.
    if (pagebay_unlock(window) != 0) {
        report_attr(proto, "lkup:attr-unlock", table_id, attribute_id, kAttrLockFailed);
    }
    return static_cast<fib_attribute_st *>(found);
}

// Null means either that no record exists or that the record has no data.
// fib_cl_attribute_lookup_by_attribute_id also hands back the record and so can tell the two
// apart.
void *fib_cl_attribute_lookup(fib_protocol_type proto, uint32_t attribute_id, uint32_t table_id) {
    const fib_attribute_st *rec = fib_cl_attribute_base_lookup(proto, attribute_id, table_id);
    return rec != nullptr ? rec->data : nullptr;
}

// Both outputs are optional and are written on failure too, as null where there is nothing. A
// record without data gives FIB_ZERK_ABSENT although its record pointer is set.
zerkno fib_cl_attribute_lookup_by_attribute_id(fib_protocol_type proto, uint32_t attribute_id, void **data,
                                               fib_attribute_st **rec, uint32_t table_id) {
    fib_attribute_st *found = fib_cl_attribute_base_lookup(proto, attribute_id, table_id);
    void *payload = found != nullptr ? found->data : nullptr;
    if (rec != nullptr) {
        *rec = found;
    }
    if (data != nullptr) {
        *data = payload;
    }
    return found != nullptr && payload != nullptr ? 0 : FIB_ZERK_ABSENT;
}

// ---- Interface lists ----

zerkno fib_intf_list_cl_lookup(uint16_t id, fib_intf_list_st **out) {
    // One search object per thread: a process-wide one would be overwritten by a concurrent
    // caller between writing the key and searching.
    struct KeyBuffer {
        void *object = nullptr;
        // Runs when the thread ends, so each thread frees its own search object.
        ~KeyBuffer() { std::free(object); }
    };
    static thread_local KeyBuffer key;
    // Worked out once, on the first call in the process, and shared by all threads; only the
    // buffer itself is per thread.
    static const size_t kKeySize = avl_tree_object_size(FIB_INTF_LIST_SIZE);

    if (out == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *out = nullptr;
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    if (root == nullptr) {
        // A null root without an error code still has to be a failure, since 0 from this function
        // means the lookup was carried out.
        return err != 0 ? err : FIB_ZERK_SHM_DETACHED;
    }
    const auto *tree = static_cast<const avl_tree_t *>(root->intf_list_tree);
    if (tree == nullptr) {
        // Success does not mean a list was found: with no tree, as with an unknown id, the result
        // is 0 and the output null, so callers must test the output.
        return 0;  // no interface list yet
    }
    // The search object must hold the tree's node: a tree of larger objects would be overrun.
    if (tree->node_offset + sizeof(avl_node_t) > kKeySize) {
        FIB_REPORT("ZERK_IS_OK(rc)");
        return FIB_ZERK_INCONSISTENT;
    }
    // Allocated on a thread's first search and kept for later ones. After a failed allocation the
    // pointer is still null, so the next call tries again.
    if (key.object == nullptr && (key.object = std::calloc(1, kKeySize)) == nullptr) {
        return FIB_ZERK_NO_MEMORY;
    }
    // Clears the id and tree node left by this thread's previous search before the object is
    // prepared again.
    std::memset(key.object, 0, kKeySize);
    uint32_t rc = avl_tree_init_object(tree, key.object);
    if (rc == 0) {
        // The id is written only after the object has been initialised for this tree, and nothing
        // touches it between here and the search.
        static_cast<fib_intf_list_st *>(key.object)->id = id;
        rc = avl_tree_search(tree, AVL_SEARCH_EXACT, key.object, reinterpret_cast<void **>(out), 0);
    }
    if (rc == AVL_E_NOT_FOUND) {
        *out = nullptr;
        return 0;
    }
    if (rc != 0) {
        FIB_REPORT("ZERK_IS_OK(rc)");
        *out = nullptr;
    }
    return rc;
}

// ---- Customer-facing interfaces ----

ifhtype fib_cl_get_cust_facing_ifh(const fib_table_st *table) {
    const auto *set =
        table != nullptr ? static_cast<const fib_cust_facing_set_st *>(table->cust_facing_set) : nullptr;
    // An empty set has to be turned away here, because the n - 1 below would wrap around for a
    // count of 0.
    if (set == nullptr || set->count == 0) {
        return 0;
    }
    const uint32_t n = set->count;
    // With a count of 5, slots 0 to 3 are buckets and slot 4 is not, so a preferred value of 4 or
    // more selects nothing and the search goes straight to the buckets.
    if (set->preferred < n - 1) {
        if (const fib_cust_facing_entry_st *e = cf_slot(set, set->preferred);
            e != nullptr && e->leaf != nullptr) {
            if (const ifhtype ifh = leaf_intf(e->leaf); ifh != 0) {
                // The first non-zero handle settles the answer. If it belongs to a GRE interface
                // the result is 0 and the other buckets are not tried.
                return customer_ifh(ifh);
            }
        }
    }
    // Slot n - 1 is the route processor's entry, never a bucket.
    uint32_t steps = 0;
    // The step count runs on across all buckets, so it limits the whole search and ends it even if
    // a chain loops back on itself.
    for (uint32_t i = 0; i + 1 < n && steps < kMaxChain; ++i) {
        for (const fib_cust_facing_entry_st *e = cf_slot(set, i); e != nullptr && steps < kMaxChain;
             e = e->next, ++steps) {
            // An entry without a leaf, or whose leaf has no path interface, yields 0 and the
            // search moves on to the next entry.
            if (const ifhtype ifh = leaf_intf(e->leaf); ifh != 0) {
                return customer_ifh(ifh);
            }
        }
    }
    return 0;
}

ifhtype fib_cl_get_cust_facing_ifh_from_leaf(const fib_table_st *table, const fib_leaf_st *leaf) {
    const auto *set =
        table != nullptr ? static_cast<const fib_cust_facing_set_st *>(table->cust_facing_set) : nullptr;
    // A count of 1 leaves only the last slot and no buckets, and would make the divisor below 0.
    // Leaves flagged as having no path are answered without a search.
    if (set == nullptr || leaf == nullptr || set->count <= 1 ||
        (reinterpret_cast<const fib_base_st *>(leaf)->flags & FIB_CUST_FACING_NO_PATH) != 0) {
        return 0;
    }
    // The bucket comes from the leaf's address modulo the number of buckets. With a count of 8
    // there are 7 buckets, and a leaf at 0x1008 (4104) falls into bucket 2. The entry is found
    // only if it was filed under the same address and the same count.
    const uint32_t bucket = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(leaf) % (set->count - 1));
    uint32_t steps = 0;
    for (const fib_cust_facing_entry_st *e = cf_slot(set, bucket); e != nullptr && steps < kMaxChain;
         e = e->next, ++steps) {
        // Leaves are matched by address, not by content. The handle is then returned as the path
        // list holds it, without the interface type check made by customer_ifh.
        if (e->leaf == leaf) {
            return leaf_intf(leaf);
        }
    }
    return 0;
}

}  // extern "C"
