// The generic trie front end: factory resolution (with the implementation library loaded by
// name on the first use of an id), the timed operations, the walks that survive removal by
// their callback, and the registration of factories into the FIB manager's shared copy.
#include "fib_gtrie.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "db/fib_gtrie_internal.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_assert.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/dl.h"
#include "plat/fts.h"
#include "plat/pak.h"
#include "plat/radix.h"
#include "plat/sysmgr.h"
#include "plat/zerk.h"

// Dispatches trie operations from a handle to the implementation selected by its id. An operation
// typically resolves the factory, loading its library on first need, reads the handle's root,
// checks that the slot is filled, and runs it between two time stamps that feed per-protocol
// counters in shared memory. The walks are built on the first-leaf, next-leaf and get-key
// operations and remember their place as a copied key, not as a leaf pointer. Registration needs
// fib_gtrie_module_init to have run first in the process named fib_mgr, because that call finds
// the shared factory set, and the walk over all leaves needs the running flag set.
FIB_DEFINE_PATH_COPY();

// Indexed by gtrie id and local to the process. Dispatch reads the slots from here; the shared
// copy written by registration is used for display_stats.
fib_gtrie_factory_st fib_gtrie_factory_st_array[FIB_GTRIE_IDS];
// Stays null until fib_gtrie_module_init runs in fib_mgr with a non-null function;
// fib_gtrie_background_free treats a null here as fatal.
fib_bg_free_fn fib_bg_free = nullptr;

namespace {

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kDltLib = 5;
constexpr uint32_t kDltTiming = 6;
constexpr ringlog_tp_t kTpLoad = FIB_RINGLOG_TP(6, kDltLib, 3, 0x3);
constexpr ringlog_tp_t kTpLoadFailed = FIB_RINGLOG_TP(7, kDltLib, 4, 0x3);
constexpr ringlog_tp_t kTpKeyFailed = FIB_RINGLOG_TP(36, FIB_DLT_ERRORS, 2, 0);
constexpr ringlog_tp_t kTpWalkExit = FIB_RINGLOG_TP(77, kDltEvents, 1, 0);
constexpr uint32_t kNoProtocol = 3;
constexpr uint32_t kWalkKeyBytes = 52;  // keys of up to 416 bits
// Must equal kInitOp below, which also counts to 16, as both stand for the same statistics row.
constexpr uint32_t kOpInit = 16;
// Byte offsets read with memcpy in fib_gtrie_get_prefix. They have to follow the leaf and table
// layouts, as the compiler cannot check them.
constexpr uint32_t kLeafTableOffset = 120;  // the leaf's owning table
constexpr uint32_t kTableProtocolOffset = 24;

// Operation numbers of the timing rows (slot order).
enum Op : uint32_t {
    // The values index the ops rows in shared memory, so adding an entry in the middle would shift
    // the rows after it for whatever else reads those statistics.
    kInsert,
    kRemove,
    kLookup,
    kModify,
    kExactMatch,
    kAllocLeaf,
    kInitLeaf,
    kLeafFree,
    kLeafLock,
    kGetKey,
    kGetLeafPrefix,
    kSetLeafSize,
    kGetLeafSize,
    kFirstLeaf,
    kNextLeaf,
    kLessSpecific,
    kInitOp,
    kReInit,
    kCleanup,
};

// Gtrie id -> protocol of the timing statistics.
constexpr uint8_t kIdProtocol[FIB_GTRIE_IDS] = {0, 1, 2, 1, 1, 0, 1, 0, 1, 0, 1, 2, 0, 1, 2, 2};

// An id outside the table yields kNoProtocol (3), which timing_end rejects before it can index the
// three-entry g_stats.
uint32_t id_protocol(uint32_t id) { return id < FIB_GTRIE_IDS ? kIdProtocol[id] : kNoProtocol; }

// Process-local state; handles and cached pointers are set idempotently without a lock.
std::atomic<void *> g_library[FIB_GTRIE_IDS];
std::atomic<bool> g_timing_on{false};
// Null until module init finds the shared set; registration then answers EAGAIN, and the
// statistics display does nothing.
std::atomic<fib_gtrie_shared_factories_st *> g_shared{nullptr};
std::atomic<bool> g_registered[FIB_GTRIE_IDS];
std::atomic<bool> g_fib_running{false};
// Caches a pointer into each protocol's shared memory. gtrie_window_closed must clear it when that
// memory goes away, or timing would go on writing to the old address.
std::atomic<fib_gtrie_timing_stats_st *> g_stats[3];

const char *const kInvalidProtocol =
    "proto >= FIB_PROTOCOL_MIN && proto < FIB_PROTOCOL_MAX && \"Invalid protocol in gtrie timing function\"";

// Being a macro gives each use its own static counter, function name and line number; a helper
// function would merge all reports into one site.
#define GTRIE_REPORT_EXPR(expr)                                                        \
    do {                                                                               \
        static uint8_t site_counter;                                                   \
        fib_assert_do(fib_path_copy, __func__, __LINE__, expr, &site_counter, 0, "%s", \
                      fib_assert_get_no_help_format_str());                            \
        fib::diag::trace_report(fib_path_copy, __LINE__, expr);                        \
    } while (0)

bool dbg_on(uint32_t t) { return debug_event_enabled(fib_dbg_get_evt(t)); }

// Gate for nearly every operation. A stored library handle is enough to pass; otherwise the entry
// must be marked valid and its library must load. A null result covers a null handle, a bad id, an
// invalid entry and a failed load. A failure is not remembered, so the next operation on that id
// tries the load again.
const fib_gtrie_factory_st *get_factory(const fib_gtrie_handle_st *h) {
    if (h == nullptr || h->gtrie_id >= FIB_GTRIE_IDS) {
        return nullptr;
    }
    const uint32_t i = h->gtrie_id;
    fib_gtrie_factory_st *f = &fib_gtrie_factory_st_array[i];
    // The acquire pairs with the release store after the load, so a thread that sees the handle
    // also sees the effects of loading the library.
    if (g_library[i].load(std::memory_order_acquire) != nullptr) {
        return f;
    }
    if (f->valid == 0) {
        return nullptr;
    }
    if (dbg_on(kDltLib)) {
        fib_dbgout_wrapper(kDltLib, id_protocol(i), nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           "[LIB-GTRIE]: Gtrie DLL load for %s/%s, gtrie-id:%ld", f->library_name,
                           f->component_name, static_cast<long>(i));
    }
    if (fib::db::pd_update_monitor_on()) {
        fib_dbgout_pd_update_wrapper(id_protocol(i), nullptr, nullptr, 0,
                                     "[LIB-GTRIE]: Gtrie DLL load for %s/%s, gtrie-id:%ld", f->library_name,
                                     f->component_name, static_cast<long>(i));
    }
    fib_ringlog_wrapper(nullptr, kTpLoad, FIB_PROTOCOL_COMMON, f->library_name, f->component_name,
                        uint64_t{i});
    // Cleared so that a value left by an earlier call is not reported as the cause of this load's
    // failure.
    errno = 0;
    void *lib = _dlopen(f->library_name, 0);
    if (lib != nullptr) {
        g_library[i].store(lib, std::memory_order_release);
        return f;
    }
    // Judged by the loader's answer: a failed load is a failure even when errno says 0.
    const int e = errno;
    // Uses the copy in e, since the logging calls may change errno before the ring log entry is
    // written.
    fib_err_dbg(FIB_DLT_ERRORS, id_protocol(i), nullptr, nullptr, 0, static_cast<zerkno>(e), fib_path_copy,
                __LINE__, "[LIB-GTRIE]: Gtrie DLL load failed for %s/%s. Error = %s", f->library_name,
                f->component_name, std::strerror(e));
    fib_ringlog_wrapper(nullptr, kTpLoadFailed, FIB_PROTOCOL_COMMON, f->library_name, f->component_name,
                        uint64_t{i}, static_cast<uint64_t>(e));
    return nullptr;
}

// Needs both the process flag, which is set in fib_mgr alone, and the timing debug event. The
// cheap atomic is tested first, so other processes skip the event lookup.
bool timing_active() { return g_timing_on.load(std::memory_order_relaxed) && dbg_on(kDltTiming); }

fib_gtrie_timing_stats_st *stats_of(uint32_t proto) {
    // proto must be below 3, which timing_end ensures. A null trie_timing is cached as null, which
    // reads as "not cached", so the root is looked up again on the next call.
    if (fib_gtrie_timing_stats_st *s = g_stats[proto].load(std::memory_order_acquire)) {
        return s;
    }
    zerkno err = 0;
    auto *root = static_cast<fib_shm_proto_root_st *>(fib_shm_get_protocol_data(proto, &err));
    if (root == nullptr) {
        GTRIE_REPORT_EXPR("FALSE");
        return nullptr;
    }
    auto *s = static_cast<fib_gtrie_timing_stats_st *>(root->trie_timing);
    g_stats[proto].store(s, std::memory_order_release);
    return s;
}

uint64_t timing_start(uint32_t id) {
    if (!timing_active()) {
        return 0;
    }
    if (id >= FIB_GTRIE_IDS) {
        GTRIE_REPORT_EXPR(kInvalidProtocol);
        return 0;
    }
    return fts_get_stamp_fast();
}

// Adds one call to the protocol's totals and to the row for op. A nonzero result counts as a
// failure, and all other calls as successes.
void timing_end(uint32_t id, uint32_t op, uint64_t start, zerkno result) {
    if (!timing_active()) {
        return;
    }
    const uint32_t proto = id_protocol(id);
    if (proto >= kNoProtocol) {
        GTRIE_REPORT_EXPR(kInvalidProtocol);
        return;
    }
    const uint64_t now = fts_get_stamp_fast();
    uint64_t duration = 0;
    bool zero_run = false;
    // If the clock reads lower than at the start, the subtraction would wrap to an enormous
    // duration. The call is then counted with duration 0, but not in zero_count, which is kept for
    // stamps that were truly equal.
    if (now < start) {
        GTRIE_REPORT_EXPR("FALSE");
    } else {
        duration = now - start;
        zero_run = duration == 0;
    }
    fib_gtrie_timing_stats_st *s = stats_of(proto);
    if (s == nullptr) {
        return;
    }
    s->total += duration;
    fib_gtrie_timing_row_st &row = s->ops[op];
    row.count += 1;
    row.total += duration;
    row.zero_count += zero_run ? 1 : 0;
    // A strict comparison, so the timestamp belongs to the first call that reached the maximum,
    // and later ties do not move it.
    if (duration > row.max) {
        row.max = duration;
        row.max_epoch_ts = fib_get_epoch_ts();
    }
    (result != 0 ? s->failures : s->successes) += 1;
}

// One timed slot call: Timed t(h); ...; t.done(op, code).
struct Timed {
    // Reads the handle, so h must not be null; the operations ensure that by resolving the factory
    // first. The id is copied, so done() books the call under the id seen at the start.
    explicit Timed(const fib_gtrie_handle_st *h) : id(h->gtrie_id), start(timing_start(h->gtrie_id)) {}
    void done(uint32_t op, zerkno code) const { timing_end(id, op, start, code); }
    uint32_t id;
    uint64_t start;
};

void set_err(zerkno *err, zerkno value) {
    if (err != nullptr) {
        *err = value;
    }
}

// The handle's root, read once per operation: readers of other threads may run while the
// manager initialises or cleans the trie up (acquire load, release store).
fib_gtrie_root_st *root_of(const fib_gtrie_handle_st *h) {
    return __atomic_load_n(&h->root, __ATOMIC_ACQUIRE);
}
void set_root(fib_gtrie_handle_st *h, fib_gtrie_root_st *root) {
    __atomic_store_n(&h->root, root, __ATOMIC_RELEASE);
}

// The leaf-returning operations that share the outcomes "no factory or root: err 2, NULL" and
// "empty slot: err 19, NULL".
template <class Slot, class... Args>
fib_gtrie_leaf_st *leaf_op(const fib_gtrie_handle_st *h, Slot fib_gtrie_factory_st::*slot, uint32_t op,
                           zerkno *err, Args... args) {
    // Resolves, checks and runs one leaf-returning slot. The slot receives the root, then args in
    // the order given, then err, so callers of this template must pass args in the slot's own
    // order.
    const fib_gtrie_factory_st *f = get_factory(h);
    fib_gtrie_root_st *root = f != nullptr ? root_of(h) : nullptr;
    if (root == nullptr) {
        set_err(err, ENOENT);
        return nullptr;
    }
    if (f->*slot == nullptr) {
        set_err(err, ENODEV);
        return nullptr;
    }
    const Timed t(h);
    fib_gtrie_leaf_st *leaf = (f->*slot)(root, args..., err);
    // The outcome is read back through err. With a null err there is no code to read, and the call
    // is booked as a success even if it returned no leaf.
    t.done(op, err != nullptr ? *err : 0);
    return leaf;
}

// The (root, leaf) -> code operations; `need_root` gives FIB_GTRIE_NO_ROOT-less ones the root check.
zerkno code_op(fib_gtrie_handle_st *h, fib_gtrie_leaf_op_fn fib_gtrie_factory_st::*slot, uint32_t op,
               fib_gtrie_leaf_st *leaf, zerkno no_root) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    fib_gtrie_root_st *root = root_of(h);
    // no_root is both the switch and the answer. Modify passes ENOENT and gets that code back when
    // the root is null; insert, remove and leaf_free pass 0, so a null root goes on to the slot,
    // which has to deal with it.
    if (no_root != 0 && root == nullptr) {
        return no_root;
    }
    if (f->*slot == nullptr) {
        return ENODEV;
    }
    const Timed t(h);
    const zerkno rc = (f->*slot)(root, leaf);
    t.done(op, rc);
    return rc;
}

// Fetches a leaf's key for the walks and admits only what a WalkKey can hold: 416 bits pass, while
// 417 would need a 53rd byte. Callers must hand the result to walk_result before returning it, as
// ~0u is a private marker and not an error code.
zerkno get_key_checked(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf, const uint8_t **key,
                       uint32_t *len) {
    zerkno rc = fib_gtrie_get_key(h, leaf, key, len);
    if (rc == 0 && *len > kWalkKeyBytes * 8) {
        rc = 0;
        *key = nullptr;
    }
    // Nulling the key above brings three cases together here: an error code, an over-long key and
    // a null key returned with code 0. All are logged; the last two become ~0u.
    if (rc != 0 || *key == nullptr) {
        fib_err_dbg(FIB_DLT_ERRORS, id_protocol(h->gtrie_id), nullptr, nullptr, 0, rc, fib_path_copy,
                    __LINE__, "FIB-GTLFWALK: Error in getting key for lf=%#lx. Zerk=%s",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(leaf)), zerk_strerror(rc));
        fib_ringlog_wrapper(nullptr, kTpKeyFailed, id_protocol(h->gtrie_id), reinterpret_cast<uint64_t>(leaf),
                            uint64_t{rc});
        return rc == 0 ? ~0u : rc;  // ~0u: an over-long key, which ends the walk with 0
    }
    return 0;
}

// A key held by value, up to 416 bits.
struct WalkKey {
    uint8_t bytes[kWalkKeyBytes] = {};
    uint32_t len = 0;
    // bits must not exceed 416, and key must not point into bytes, which is wiped first. The wipe
    // stops the tail of a longer earlier key from surviving behind a shorter one. Partial bytes
    // round up: 21 bits copy (21 + 7) / 8 = 3 bytes.
    void set(const uint8_t *key, uint32_t bits) {
        std::memset(bytes, 0, sizeof bytes);
        std::memcpy(bytes, key, (bits + 7) / 8);
        len = bits;
    }
};

zerkno walk_result(zerkno rc) { return rc == ~0u ? 0 : rc; }

}  // namespace

// Drops the cached statistics pointer, so the next timed call fetches the root again. Slots beyond
// the three protocols have nothing cached here, but the patricia code is told of the closed window
// in every case.
void fib::db::gtrie_window_closed(uint32_t slot, uint32_t window_id) {
    if (slot < std::size(g_stats)) {
        g_stats[slot].store(nullptr, std::memory_order_release);
    }
    patricia_window_closed(window_id);
}

extern "C" {

// A null root is not refused here but passed to the slot, unlike in modify.
zerkno fib_gtrie_insert(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf) {
    return code_op(h, &fib_gtrie_factory_st::insert, kInsert, leaf, 0);
}

zerkno fib_gtrie_remove(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf) {
    return code_op(h, &fib_gtrie_factory_st::remove, kRemove, leaf, 0);
}

zerkno fib_gtrie_modify(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf) {
    return code_op(h, &fib_gtrie_factory_st::modify, kModify, leaf, ENOENT);
}

zerkno fib_gtrie_leaf_free(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf) {
    return code_op(h, &fib_gtrie_factory_st::leaf_free, kLeafFree, leaf, 0);
}

fib_gtrie_leaf_st *fib_gtrie_lookup(const fib_gtrie_handle_st *h, const uint8_t *key, zerkno *err) {
    // The packet path: a trie of the loaded built-in factory goes straight to its search while
    // timing is off (then nothing would be recorded anyway). Anything else takes the slot.
    if (h != nullptr && h->gtrie_id < FIB_GTRIE_IDS) {
        const uint32_t i = h->gtrie_id;
        // All three conditions matter. The slot comparison proves that the direct call reaches the
        // same function, and the library check leaves the first use to leaf_op, which does the
        // loading. A null root also falls through, so that leaf_op sets ENOENT. In fib_mgr the
        // timing flag is on, so lookups there go through leaf_op even while the debug event is
        // off.
        if (fib_gtrie_factory_st_array[i].lookup == fib::db::patricia_lookup &&
            !g_timing_on.load(std::memory_order_relaxed) &&
            g_library[i].load(std::memory_order_acquire) != nullptr) {
            if (fib_gtrie_root_st *root = root_of(h); root != nullptr) {
                return fib::db::patricia_lookup(root, key, err);
            }
        }
    }
    return leaf_op(h, &fib_gtrie_factory_st::lookup, kLookup, err, key);
}

fib_gtrie_leaf_st *fib_gtrie_exact_match(const fib_gtrie_handle_st *h, const uint8_t *key, uint32_t len,
                                         zerkno *err) {
    return leaf_op(h, &fib_gtrie_factory_st::exact_match, kExactMatch, err, key, len);
}

// The starting point of both walks, which pass a null state and find their place again by key. A
// length of 0 over zero bytes asks for the start of the trie.
fib_gtrie_leaf_st *fib_gtrie_first_leaf(const fib_gtrie_handle_st *h, const uint8_t *key, uint32_t len,
                                        void *state, zerkno *err) {
    return leaf_op(h, &fib_gtrie_factory_st::first_leaf, kFirstLeaf, err, key, len, state);
}

fib_gtrie_leaf_st *fib_gtrie_next_leaf(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf, void *state,
                                       zerkno *err) {
    return leaf_op(h, &fib_gtrie_factory_st::next_leaf, kNextLeaf, err, leaf, state);
}

fib_gtrie_leaf_st *fib_gtrie_alloc_leaf(fib_gtrie_handle_st *h, uint32_t size, zerkno *err) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        set_err(err, ENOENT);
        return nullptr;
    }
    if (f->alloc_leaf == nullptr) {
        set_err(err, ENODEV);
        return nullptr;
    }
    const Timed t(h);
    // Unlike the leaf-returning template, this passes the root on even when it is null, so the
    // slot decides whether it can allocate without one.
    fib_gtrie_leaf_st *leaf = f->alloc_leaf(root_of(h), size, err);
    t.done(kAllocLeaf, err != nullptr ? *err : 0);
    return leaf;
}

zerkno fib_gtrie_init_leaf(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf, const uint8_t *key,
                           uint32_t len) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    if (f->init_leaf == nullptr) {
        return ENODEV;
    }
    const Timed t(h);
    const zerkno rc = f->init_leaf(root_of(h), leaf, key, len);
    t.done(kInitLeaf, rc);
    return rc;
}

// The slot takes the leaf alone; the handle serves to find the factory and the statistics row, and
// its root is not examined.
zerkno fib_gtrie_leaf_lock(fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    if (f->leaf_lock == nullptr) {
        return ENODEV;
    }
    const Timed t(h);
    const zerkno rc = f->leaf_lock(leaf);
    t.done(kLeafLock, rc);
    return rc;
}

// Hands out the implementation's own key pointer with a length in bits; nothing is copied here.
// The walks copy the bytes before running a callback, since the callback may remove the leaf. On
// the early error returns *key and *len stay as the caller set them.
zerkno fib_gtrie_get_key(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf, const uint8_t **key,
                         uint32_t *len) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    fib_gtrie_root_st *root = root_of(h);
    if (root == nullptr) {
        return FIB_GTRIE_NO_ROOT;
    }
    if (f->get_key == nullptr) {
        return ENODEV;
    }
    const Timed t(h);
    const zerkno rc = f->get_key(root, leaf, key, len);
    t.done(kGetKey, rc);
    return rc;
}

zerkno fib_gtrie_get_leaf_prefix(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf,
                                 fib_gtrie_leaf_key_st *rec) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    fib_gtrie_root_st *root = root_of(h);
    if (root == nullptr) {
        return FIB_GTRIE_NO_ROOT;
    }
    if (f->get_leaf_prefix == nullptr) {
        return ENODEV;
    }
    return f->get_leaf_prefix(root, leaf, rec);
}

// Fills rec from the leaf and, on success, makes pfx a view of it. pfx->addr points at rec->key,
// so rec must outlive pfx. When the call fails, pfx is left untouched.
zerkno fib_gtrie_get_prefix(const fib_gtrie_handle_st *h, const fib_leaf_st *leaf, fib_gtrie_leaf_key_st *rec,
                            fib_prefix_st *pfx) {
    if (rec == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    std::memset(rec, 0, sizeof *rec);
    uint32_t proto = 0;
    // The protocol comes from the leaf's owning table, not from the handle. A null leaf or a leaf
    // without a table leaves it at 0.
    if (leaf != nullptr) {
        const void *table = nullptr;
        std::memcpy(&table, reinterpret_cast<const uint8_t *>(leaf) + kLeafTableOffset, sizeof table);
        if (table != nullptr) {
            std::memcpy(&proto, static_cast<const uint8_t *>(table) + kTableProtocolOffset, sizeof proto);
        }
    }
    // Set before the slot is called, so the implementation receives a cleared record that already
    // names the protocol.
    rec->protocol = proto;
    const zerkno rc = fib_gtrie_get_leaf_prefix(
        h, reinterpret_cast<fib_gtrie_leaf_st *>(const_cast<fib_leaf_st *>(leaf)), rec);
    if (rc == 0 && pfx != nullptr) {
        pfx->protocol = static_cast<uint16_t>(proto);
        pfx->length = static_cast<uint16_t>(rec->key_len);
        pfx->addr = rec->key;
        // A trie key holds the bytes of its length (a link-local key of 160 bits holds 20).
        pfx->reserved = proto == FIB_PROTOCOL_IPV6 ? static_cast<uint32_t>((rec->key_len + 7) / 8) : 0;
    }
    return rc;
}

fib_gtrie_leaf_st *fib_gtrie_less_specific(const fib_gtrie_handle_st *h, fib_gtrie_leaf_st *leaf) {
    const fib_gtrie_factory_st *f = get_factory(h);
    fib_gtrie_root_st *root = f != nullptr ? root_of(h) : nullptr;
    // Null means either that there is no less specific leaf or that the question could not be
    // asked; no error code tells them apart.
    if (root == nullptr || f->less_specific == nullptr) {
        return nullptr;
    }
    const Timed t(h);
    fib_gtrie_leaf_st *less = f->less_specific(root, leaf);
    t.done(kLessSpecific, 0);
    return less;
}

uint32_t fib_gtrie_get_leaf_size(const fib_gtrie_handle_st *h) {
    const fib_gtrie_factory_st *f = get_factory(h);
    // 0 stands for "not known", so a caller must not take it as a usable leaf size.
    if (f == nullptr || f->get_leaf_size == nullptr) {
        return 0;
    }
    const Timed t(h);
    const uint32_t size = f->get_leaf_size(root_of(h));
    t.done(kGetLeafSize, 0);
    return size;
}

void fib_gtrie_set_leaf_size(fib_gtrie_handle_st *h) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr || f->set_leaf_size == nullptr) {
        return;
    }
    const Timed t(h);
    f->set_leaf_size(root_of(h));
    t.done(kSetLeafSize, 0);
}

zerkno fib_gtrie_init(const fib_gtrie_init_params_st *params, fib_gtrie_handle_st *h) {
    if (h == nullptr || params == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    const Timed t(h);
    // The init slot is called directly: no library load, no valid check.
    const fib_gtrie_init_fn init =
        params->gtrie_id < FIB_GTRIE_IDS ? fib_gtrie_factory_st_array[params->gtrie_id].init : nullptr;
    if (init == nullptr) {
        t.done(kOpInit, FIB_GTRIE_NO_ROOT);
        return FIB_GTRIE_NO_ROOT;
    }
    zerkno err = 0;
    fib_gtrie_root_st *root = init(params, &err);
    // Stored on failure too, so a failed init leaves the handle with a null root. The id is set
    // only on success, and the library is loaded later, by the first operation that goes through
    // get_factory.
    set_root(h, root);
    if (root != nullptr) {
        h->gtrie_id = params->gtrie_id;
        return 0;
    }
    if (err == 0) {
        err = FIB_GTRIE_NO_ROOT;  // a null root is never a success
    }
    t.done(kOpInit, err);
    return err;
}

zerkno fib_gtrie_re_init(const fib_gtrie_init_params_st *params, fib_gtrie_handle_st *h) {
    // The factory follows the id already in the handle, not params->gtrie_id, so a re-init cannot
    // move a handle to another implementation.
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    if (f->re_init == nullptr) {
        return ENODEV;
    }
    const Timed t(h);
    const zerkno rc = f->re_init(params, root_of(h));
    t.done(kReInit, rc);
    return rc;
}

void fib_gtrie_cleanup(fib_gtrie_handle_st *h) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr || f->cleanup == nullptr) {
        return;
    }
    const Timed t(h);
    f->cleanup(root_of(h));
    // With the root cleared, leaf lookups on this handle answer ENOENT and fib_gtrie_get_key
    // answers FIB_GTRIE_NO_ROOT until another init.
    set_root(h, nullptr);
    t.done(kCleanup, 0);
}

zerkno fib_gtrie_get_stats(const fib_gtrie_handle_st *h, void *arg) {
    const fib_gtrie_factory_st *f = get_factory(h);
    if (f == nullptr) {
        return FIB_GTRIE_NO_FACTORY;
    }
    if (f->get_stats == nullptr) {
        return ENODEV;
    }
    return f->get_stats(root_of(h), arg);
}

// Calls cb on the leaves in trie order. With leaves A, B and C, it copies B's key, runs cb on A,
// then finds B again by that key, so freeing A does not matter. A null handle yields no first leaf
// and returns 0.
zerkno fib_gtrie_walk_leaves_safe(const fib_gtrie_handle_st *h, fib_gtrie_walk_cb cb, void *ctx) {
    WalkKey key;
    zerkno err = 0;
    fib_gtrie_leaf_st *leaf = fib_gtrie_first_leaf(h, key.bytes, 0, nullptr, &err);
    // Each round re-finds the successor by its key, so the callback may remove the leaf it has.
    while (leaf != nullptr) {
        // Checked before each leaf, so clearing the flag stops a long walk at the next leaf, and a
        // walk started while it is clear calls nothing. The result is 0 in that case as well, so 0
        // does not prove that every leaf was visited.
        if (!g_fib_running.load(std::memory_order_relaxed)) {
            if (dbg_on(kDltEvents)) {
                fib_dbgout_wrapper(kDltEvents, id_protocol(h->gtrie_id), nullptr, nullptr, 0, fib_path_copy,
                                   __LINE__, "FIB-EXIT: gtrie-lf-wlkr-exit");
            }
            if (fib::db::pd_update_monitor_on()) {
                fib_dbgout_pd_update_wrapper(id_protocol(h->gtrie_id), nullptr, nullptr, 0,
                                             "FIB-EXIT: gtrie-lf-wlkr-exit");
            }
            fib_ringlog_wrapper(nullptr, kTpWalkExit, id_protocol(h->gtrie_id),
                                uint64_t{id_protocol(h->gtrie_id)});
            return 0;
        }
        fib_gtrie_leaf_st *next = fib_gtrie_next_leaf(h, leaf, nullptr, &err);
        // The last leaf has no successor key to save, so it is handled here and the walk ends.
        if (next == nullptr) {
            cb(leaf, ctx);
            return 0;
        }
        const uint8_t *k = nullptr;
        uint32_t len = 0;
        // On a key failure the walk ends before cb has seen the current leaf, because the place to
        // continue from would be lost.
        if (const zerkno rc = get_key_checked(h, next, &k, &len); rc != 0) {
            return walk_result(rc);
        }
        key.set(k, len);
        cb(leaf, ctx);
        leaf = fib_gtrie_first_leaf(h, key.bytes, key.len, nullptr, &err);
    }
    return 0;
}

zerkno fib_gtrie_walk_subtrie(const fib_gtrie_handle_st *h, const fib_prefix_st *pfx, fib_gtrie_walk_cb cb,
                              void *ctx) {
    if (h == nullptr || pfx == nullptr || cb == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const uint32_t width = pfx->protocol == FIB_PROTOCOL_IPV6 ? 16 : 4;
    // Cuts the length to the address width: an IPv6 prefix of 160 bits is walked as 128. This also
    // keeps the copy into the 52-byte key in bounds.
    const uint32_t plen = pfx->length > width * 8 ? width * 8 : pfx->length;
    // A null address is fine for length 0, which selects the whole trie and copies no bytes.
    if (pfx->addr == nullptr && plen != 0) {
        return FIB_ZERK_BAD_ARG;
    }
    zerkno err = 0;
    WalkKey pkey;
    if (plen != 0) {
        pkey.set(pfx->addr, plen);
    }
    fib_gtrie_leaf_st *first = fib_gtrie_first_leaf(h, pkey.bytes, plen, nullptr, &err);

    // The last address of the prefix; the walk ends at the leaf after it.
    WalkKey end_key = pkey;
    end_key.len = width * 8;
    const uint32_t full = plen / 8;
    if (plen % 8 != 0) {
        end_key.bytes[full] |= static_cast<uint8_t>(0xFFu >> (plen % 8));
    }
    // Starts after the partial byte if there is one, at 3 for a /17, and at the first host byte
    // otherwise, at 2 for a /16.
    for (uint32_t i = full + (plen % 8 != 0 ? 1 : 0); i < width; ++i) {
        end_key.bytes[i] = 0xFF;
    }
    fib_gtrie_leaf_st *end = fib_gtrie_first_leaf(h, end_key.bytes, end_key.len, nullptr, &err);
    if (end != nullptr) {
        const uint8_t *k = nullptr;
        uint32_t len = 0;
        // Without a readable key the end marker is given up; the prefix test inside the loop still
        // stops the walk.
        if (get_key_checked(h, end, &k, &len) != 0) {
            end = nullptr;
        } else if (len == end_key.len && std::memcmp(k, end_key.bytes, width) == 0) {
            end = fib_gtrie_next_leaf(h, end, nullptr, &err);
        }
    }
    // Equal pointers mean that the first leaf found already lies past the prefix, so there is
    // nothing to visit.
    if (first == nullptr || first == end) {
        return 0;
    }
    for (fib_gtrie_leaf_st *cur = first;;) {
        fib_gtrie_leaf_st *next = fib_gtrie_next_leaf(h, cur, nullptr, &err);
        WalkKey saved;
        if (next != nullptr) {
            const uint8_t *k = nullptr;
            uint32_t len = 0;
            // The successor's key is copied before cb runs, for the same reason as in the full
            // walk. This walk does not look at the running flag.
            if (const zerkno rc = get_key_checked(h, next, &k, &len); rc != 0) {
                return walk_result(rc);
            }
            saved.set(k, len);
        }
        const uint8_t *k = nullptr;
        uint32_t len = 0;
        if (const zerkno rc = get_key_checked(h, cur, &k, &len); rc != 0) {
            return walk_result(rc);
        }
        // Tested on every leaf before cb sees it. A leaf shorter than the prefix, say a /16 in a
        // walk of a /17, ends the walk, as does one that differs in the first plen bits.
        if (len < plen || rn_key_cmp(k, pkey.bytes, plen) == 0) {  // nonzero: the first plen bits agree
            return 0;
        }
        cb(cur, ctx);
        if (next == nullptr) {
            return 0;
        }
        // Finds the successor again by key, since cb may have changed the trie. Reaching the end
        // marker stops the walk without reading another key.
        cur = fib_gtrie_first_leaf(h, saved.bytes, saved.len, nullptr, &err);
        if (cur == nullptr || cur == end) {
            return 0;
        }
    }
}

uint64_t fib_gtrie_get_total_gtrie_time(void) {
    uint64_t total = 0;
    for (uint32_t proto = 0; proto < 3; ++proto) {
        zerkno err = 0;
        auto *root = static_cast<fib_shm_proto_root_st *>(fib_shm_get_protocol_data(proto, &err));
        if (root == nullptr) {
            fib_err_dbg(FIB_DLT_ERRORS, proto, nullptr, nullptr, 0, err, fib_path_copy, __LINE__,
                        "Proto shared mem open failed");
            if (fib::db::pd_update_monitor_on()) {
                fib_dbgout_pd_update_wrapper(proto, nullptr, nullptr, 0, "Proto shared mem open failed");
            }
            // A protocol whose memory cannot be opened is logged and left out, so the sum may
            // cover fewer than three protocols. A root without statistics adds nothing.
            continue;
        }
        if (const auto *s = static_cast<const fib_gtrie_timing_stats_st *>(root->trie_timing)) {
            total += s->total;
        }
    }
    return total;
}

void fib_gtrie_display_stats(uint32_t id, void *a, uint32_t b) {
    // Uses the shared copy, so an implementation has to be registered before its statistics can be
    // shown.
    fib_gtrie_shared_factories_st *shared = g_shared.load(std::memory_order_acquire);
    if (shared == nullptr || id >= FIB_GTRIE_IDS || shared->factories[id].display_stats == nullptr) {
        return;
    }
    shared->factories[id].display_stats(a, b);
}

int fib_gtrie_background_free(uint32_t proto, void *ptr) {
    (void)proto;
    if (fib_bg_free == nullptr) {
        FIB_FATAL("fib_bg_free");
    }
    fib_bg_free(ptr);
    return 0;
}

zerkno fib_gtrie_module_init(fib_bg_free_fn bg_free) {
    char name[257] = "";
    // The buffer has 257 zeroed bytes but is announced as 256, which keeps its last byte as a
    // terminator for strcmp.
    size_t size = 256;
    if (const zerkno err = sysmgr_get_procname(name, &size); err != 0) {
        g_timing_on.store(false);
        return err;
    }
    const bool manager = std::strcmp(name, "fib_mgr") == 0;
    g_timing_on.store(manager);
    if (!manager) {
        // Other processes stop here with timing off and FIB_ZERK_ABSENT; their fib_bg_free and
        // g_shared stay as they were.
        return FIB_ZERK_ABSENT;
    }
    if (bg_free != nullptr) {
        fib_bg_free = bg_free;
    }
    zerkno err = 0;
    auto *root = static_cast<fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    auto *shared =
        root != nullptr ? static_cast<fib_gtrie_shared_factories_st *>(root->trie_factories) : nullptr;
    // Stored even when the set is not ready yet, so registration can succeed later without a
    // second init once ready becomes nonzero. If the root or the set was missing, null is stored
    // and init has to be called again.
    g_shared.store(shared, std::memory_order_release);
    return shared != nullptr && shared->ready != 0 ? 0 : FIB_ZERK_NOT_READY;
}

zerkno fib_gtrie_platform_init_done(void) { return 0; }

void fib_gtrie_set_fib_running(void) { g_fib_running.store(true); }

void fib_gtrie_reset_fib_running(void) { g_fib_running.store(false); }

zerkno fib_gtrie_reg_impl_internal(const fib_gtrie_factory_st *f) {
    if (f == nullptr || f->gtrie_id >= FIB_GTRIE_IDS) {
        return FIB_GTRIE_NO_FACTORY;
    }
    fib_gtrie_shared_factories_st *shared = g_shared.load(std::memory_order_acquire);
    // EAGAIN marks a temporary state: the caller may try again once the shared set exists and is
    // ready.
    if (shared == nullptr || shared->ready == 0) {
        return EAGAIN;
    }
    // A repeated registration of an id succeeds without copying, so a different factory passed the
    // second time is ignored. The flag is local to the process, so a restarted one copies its
    // factory again.
    if (g_registered[f->gtrie_id].load()) {
        return 0;
    }
    fib_shm_ctx_st *ctx = nullptr;
    fib_shm_get_ctx(FIB_SHM_COMMON, &ctx);
    // The context is not used further; a null one shows that the common shared memory is not
    // attached, which must be known before locking.
    if (ctx == nullptr) {
        fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, FIB_ZERK_SHM_DETACHED,
                    fib_path_copy, __LINE__, "could not get global sh mem ctx");
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_COMMON, nullptr, nullptr, 0,
                                         "could not get global sh mem ctx");
        }
        return FIB_ZERK_SHM_DETACHED;
    }
    // Lock order is the pak client mutex first, then the shared-memory lock, with release in
    // reverse. If the second lock fails, the first must be released before returning, or later
    // callers would block on it.
    if (const int r = pak_client_mutex_lock(); r != 0) {
        return static_cast<zerkno>(r);
    }
    if (const zerkno rc = fib_shm_lock_internal(); rc != 0) {
        pak_client_mutex_unlock();
        return rc;
    }
    std::memcpy(&shared->factories[f->gtrie_id], f, sizeof *f);
    // Set after the copy and still under both locks, so the early return above cannot report
    // success for an entry that has not been written.
    g_registered[f->gtrie_id].store(true);
    fib_shm_unlock_internal();
    pak_client_mutex_unlock();
    return 0;
}

}  // extern "C"
