// The client of the FIB windows: attach and close, the process tables, the global window lock,
// header fields, reset stamps, pool sizing and the per-thread data of FIB manager threads.
#include "fib_shm.h"

#include <pthread.h>

#include <cstring>
#include <ctime>
#include <iterator>

#include "db/fib_gtrie_internal.h"
#include "db/fib_shm_span.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_ringlog.h"
#include "fib_vocab.h"
#include "plat/fts.h"
#include "plat/kex_errmsg.h"
#include "plat/pagebay.h"
#include "plat/strsafe.h"
#include "plat/sysmgr.h"
#include "plat/zerk.h"

// Keeps, for each slot, where this process has a shared-memory window attached: the header
// pointer, the window service's id and the address span that window_holds checks pointers against.
// fib_shm_open fills all three and fib_shm_close empties them; most other calls look a slot up
// there and then read or write header fields. The global lock, the router id, the reset stamps and
// the pool sizes go through the common window, so it has to be open first. A detached slot gives
// an error code, a null or a zero, except in the ready setters and the router_id and lba_cfg
// getters, which end the process.
FIB_DEFINE_PATH_COPY();


namespace {

constexpr uint32_t kNoId = 0xffffffffu;
constexpr uint64_t kOpenWord2048 = 2048;
constexpr uint32_t kOpenWord528 = 528;
constexpr uint32_t kDltExtClient = 7;
constexpr uint32_t kDltEvents = 0;

// Trace points of this module (debug type ext-client, or errors for failures).
constexpr ringlog_tp_t kTpOpenStart = FIB_RINGLOG_TP(0x100, kDltExtClient, 2, 0x1);
constexpr ringlog_tp_t kTpOpenEnd = FIB_RINGLOG_TP(0x101, kDltExtClient, 2, 0x1);
constexpr ringlog_tp_t kTpOpenFailed = FIB_RINGLOG_TP(0x102, FIB_DLT_ERRORS, 2, 0);
constexpr ringlog_tp_t kTpLockFailed = FIB_RINGLOG_TP(0x103, FIB_DLT_ERRORS, 2, 0);
constexpr ringlog_tp_t kTpReady = FIB_RINGLOG_TP(0x104, kDltEvents, 2, 0);
constexpr ringlog_tp_t kTpPoolFailed = FIB_RINGLOG_TP(0x105, FIB_DLT_ERRORS, 2, 0x1);

fib_shm_ctx_st *g_windows[FIB_SHM_SLOTS];
// 0 before the first open and after a close; lock_call and fib_shm_get_pagebay_id take it as
// detached.
uint32_t g_window_ids[FIB_SHM_SLOTS];

bool g_thread_key_set = false;

struct PoolRow {
    uint64_t below;
    uint32_t block_bytes;
};
// Rows ascend by `below` and the first row above the pool's memory wins, so their order matters.
// 16000000 itself is not below the first limit and takes the second row, 8000 bytes.
constexpr PoolRow kPoolBlocks[] = {
    {16000000, 4000},   {32000000, 8000},    {64000000, 16000},    {100000000, 32000},
    {150000000, 48000}, {300000000, 100000}, {4000000000, 200000},
};

// Values from FIB_SHM_COMMON up share the common name. set_ready passes a protocol read from the
// window's header, so the clamp keeps that value within the known names.
const char *window_name(uint32_t slot) {
    return fib_shm_name_t_get_string_short(slot < FIB_SHM_COMMON ? slot : FIB_SHM_COMMON);
}

fib_shm_ctx_st *window(uint32_t slot) { return slot < FIB_SHM_SLOTS ? g_windows[slot] : nullptr; }
fib_shm_ctx_st *common() { return g_windows[FIB_SHM_COMMON]; }

// The format must take a string and then a %ld, in that order; the slot is cast to long to match.
// The debug output and the update monitor are switched separately, so one call may print to both,
// one or neither.
void print_ext_client(const char *format, const char *process, uint32_t slot) {
    if (debug_event_enabled(fib_dbg_get_evt(kDltExtClient))) {
        fib_dbgout_wrapper(kDltExtClient, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           format, process, static_cast<long>(slot));
    }
    if (fib::db::pd_update_monitor_on()) {
        fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, format, process,
                                     static_cast<long>(slot));
    }
}

void raise_shm(const char *what, zerkno err) {
    const kex_msg_rec_st *rec = kex_msg_rec_fib_shm_getfn();
    kex_errmsg(rec, rec->severity, what, zerk_strerror(err));
}

// The common window's id as the last open gave it: a close and reopen is followed, never a
// stale id kept.
zerkno lock_call(bool lock) {
    const uint32_t id = g_window_ids[FIB_SHM_COMMON];
    if (id == 0) {
        return FIB_ZERK_SHM_DETACHED;
    }
    const uint32_t r = lock ? pagebay_lock(id) : pagebay_unlock(id);
    if (r == 0) {
        return 0;
    }
    // The window service returns its error negated in 32 bits; subtracting from 0 restores the
    // code, so 0xfffffffe becomes 2.
    const zerkno code = 0u - r;
    raise_shm(lock ? "lock" : "unlock", code);
    fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, code, fib_path_copy, __LINE__,
                "fib_shm_%slock failed. Zerk = %s", lock ? "" : "un", zerk_strerror(code));
    fib_ringlog_wrapper(nullptr, kTpLockFailed, FIB_PROTOCOL_COMMON, uint64_t{lock}, uint64_t{code});
    return code;
}

// A null header ends the process, so callers must have the window attached. The flag is written
// last, after the debug output and the ring log entry that announce it.
void set_ready(fib_shm_ctx_st *ctx, int value) {
    if (ctx == nullptr) {
        FIB_FATAL("shm_ctx != NULL");
    }
    if (debug_event_enabled(fib_dbg_get_evt(kDltEvents))) {
        fib_dbgout_wrapper(kDltEvents, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           "Shared memory 'ready' flag being set to %s (%s)",
                           fib_shm_bool_t_get_string_short(static_cast<uint32_t>(value)),
                           window_name(ctx->protocol));
    }
    if (fib::db::pd_update_monitor_on()) {
        fib_dbgout_pd_update_wrapper(
            FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, "Shared memory 'ready' flag being set to %s (%s)",
            fib_shm_bool_t_get_string_short(static_cast<uint32_t>(value)), window_name(ctx->protocol));
    }
    fib_ringlog_wrapper(nullptr, kTpReady, FIB_PROTOCOL_COMMON, static_cast<uint64_t>(value),
                        uint64_t{ctx->protocol});
    ctx->ready = static_cast<uint32_t>(value);
}

// For header fields whose getters have no way to report an error: a detached common window ends
// the process rather than passing off a 0 as a configured value.
fib_shm_ctx_st *attached_common_or_abort() {
    if (common() == nullptr) {
        FIB_FATAL("shm_ctx != NULL");
    }
    return common();
}

// Reports one failure to the system log, the debug errors and the ring log, then hands the code
// back so that a caller can return it in the same statement. `message` is the system log text,
// `label` names the failed step in the other two.
zerkno pool_failure(const char *message, const char *label, zerkno err) {
    const kex_msg_rec_st *rec = kex_msg_rec_fib_shm_getfn();
    kex_errmsg(rec, rec->severity, message, zerk_strerror(err));
    fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, err, fib_path_copy, __LINE__,
                "Generic string arg error trace. '%s' failed. Zerk=%s", label, zerk_strerror(err));
    fib_ringlog_wrapper(nullptr, kTpPoolFailed, FIB_PROTOCOL_COMMON, label, uint64_t{err});
    return err;
}

}  // namespace

// Both ends start at 0, so window_holds refuses every pointer for a slot until fib_shm_open has
// recorded its span.
fib::db::WindowSpan fib::db::g_window_span[FIB_SHM_SLOTS];

extern "C" {

uint32_t fib_thread_key = 0;

// Finds the window's place by name, attaches it and records the result in the process tables. The
// tables and both outputs are written on failure too, with a null header; `window_id` may be null,
// `ctx` may not.
zerkno fib_shm_open(uint32_t slot, fib_shm_ctx_st **ctx, uint32_t *window_id) {
    if (slot >= FIB_SHM_SLOTS || ctx == nullptr) {
        return FIB_ZERK_BAD_ARG;  // the process tables have four slots
    }
    uint32_t id = kNoId;
    *ctx = nullptr;
    // Starts as an empty string because the result of the name call is not checked and the traces
    // print the buffer either way.
    char process[256] = "";
    size_t size = sizeof process;
    sysmgr_get_procname(process, &size);

    pagebay_open_rec rec{};
    strcpy_s(rec.name, sizeof rec.name, window_name(slot));
    rec.word_2048 = kOpenWord2048;
    rec.word_528 = kOpenWord528;
    zerkno err = 0;
    // Fills in base and size, which the open and the span calculation below both need. On failure
    // the open is not tried, so neither the start nor the end trace appears.
    if (pagebay_platform_info(&rec, &rec.base, &rec.size) != 0) {
        err = FIB_ZERK_WINDOW_PLATINFO;
    } else {
        print_ext_client("FIB SHM OPEN START: Process=%s, Proto=%ld", process, slot);
        fib_ringlog_wrapper(nullptr, kTpOpenStart, FIB_PROTOCOL_COMMON, process, uint64_t{slot});
        void *start = nullptr;
        const uint32_t r = pagebay_open_win(&rec, &start, &id);
        print_ext_client("FIB SHM OPEN END: Process=%s, Proto=%ld", process, slot);
        fib_ringlog_wrapper(nullptr, kTpOpenEnd, FIB_PROTOCOL_COMMON, process, uint64_t{slot});
        if (r != 0) {
            // A refusal keeps a code of its own; the other open failures share one.
            err = r == PAGEBAY_E_REFUSED ? FIB_ZERK_WINDOW_REFUSED : FIB_ZERK_WINDOW_OPEN;
        } else {
            *ctx = static_cast<fib_shm_ctx_st *>(start);
        }
    }
    // The window runs from its first byte to the end the window service gave for it.
    const auto first = reinterpret_cast<std::uintptr_t>(*ctx);
    // The header may start some way into the region. With base 0x1000, size 0x1000 and a start of
    // 0x1100 the end is 0x2000, not 0x2100. A start outside the region counts the size from the
    // start itself.
    const std::uintptr_t end = first >= rec.base && first - rec.base < rec.size ? rec.base + rec.size
                                                                                 : first + rec.size;
    // After a failed open `first` is 0 while `end` can still be nonzero, so the upper end is
    // forced to 0 to leave an empty span.
    fib::db::g_window_span[slot].hi.store(*ctx != nullptr ? end : 0, std::memory_order_relaxed);
    fib::db::g_window_span[slot].lo.store(first, std::memory_order_relaxed);
    g_windows[slot] = *ctx;
    g_window_ids[slot] = id;
    if (window_id != nullptr) {
        *window_id = id;
    }
    if (err != 0) {
        fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, err, fib_path_copy, __LINE__,
                    "%s failed. Error = %s", "fib_shm_open", zerk_strerror(err));
        fib_ringlog_wrapper(nullptr, kTpOpenFailed, FIB_PROTOCOL_COMMON, uint64_t{slot}, uint64_t{err});
    }
    return err;
}

// Folds every failure of fib_shm_open into one code and leaves *ctx untouched then. `ctx` may be
// null when the caller only wants the slot attached; the header is still reachable through
// fib_shm_get_ctx.
zerkno fib_shm_client_open(uint32_t slot, fib_shm_ctx_st **ctx) {
    fib_shm_ctx_st *opened = nullptr;
    uint32_t id = 0;
    if (fib_shm_open(slot, &opened, &id) != 0) {
        return FIB_ZERK_WINDOW_OPEN;
    }
    if (ctx != nullptr) {
        *ctx = opened;
    }
    return 0;
}

// Takes the header and id into locals and clears the tables first, so lookups already answer
// detached while the window goes away. A second close of the same slot finds a null header and
// does nothing more.
void fib_shm_close(uint32_t slot) {
    if (slot >= FIB_SHM_SLOTS) {
        return;
    }
    fib_shm_ctx_st *ctx = g_windows[slot];
    const uint32_t id = g_window_ids[slot];
    g_windows[slot] = nullptr;
    g_window_ids[slot] = 0;
    fib::db::g_window_span[slot].lo.store(0, std::memory_order_relaxed);
    fib::db::g_window_span[slot].hi.store(0, std::memory_order_relaxed);
    if (ctx != nullptr) {
        // Must come before pagebay_close: the gtrie code is told while the window is still
        // attached, and needs the id that the table no longer holds.
        fib::db::gtrie_window_closed(slot, id);
        pagebay_close(id, 0);
    }
}

void fib_shm_get_ctx(uint32_t slot, fib_shm_ctx_st **ctx) {
    if (ctx != nullptr) {
        *ctx = window(slot);
    }
}

uint32_t fib_shm_is_open(const fib_shm_ctx_st *ctx) { return ctx != nullptr ? ctx->open : 0; }

// A null result has two meanings, told apart by *err: detached gives FIB_ZERK_SHM_DETACHED, while
// 0 means the window is attached but its root is not set. Without an `err` nothing is looked up.
void *fib_shm_get_protocol_data(uint32_t slot, zerkno *err) {
    if (err == nullptr) {
        return nullptr;
    }
    const fib_shm_ctx_st *ctx = window(slot);
    if (ctx == nullptr) {
        *err = FIB_ZERK_SHM_DETACHED;
        return nullptr;
    }
    *err = 0;
    return ctx->root;
}

zerkno fib_shm_set_protocol_data(uint32_t slot, void *root) {
    fib_shm_ctx_st *ctx = window(slot);
    if (ctx == nullptr) {
        return FIB_ZERK_SHM_DETACHED;
    }
    ctx->root = root;
    return 0;
}

// The slot is the protocol number in the calling thread's data, so this works only on threads that
// have set that data. window() checks the range, so an unknown protocol ends up as detached.
void *fib_shm_get_protocol_data_for_running_thread(void) {
    const fib_per_thread_data_st *thread = fib_get_per_thread_data();
    if (thread == nullptr) {
        FIB_REPORT("Failed to get thread context");
        return nullptr;
    }
    const fib_shm_ctx_st *ctx = window(thread->protocol);
    void *root = ctx != nullptr ? ctx->root : nullptr;
    if (root == nullptr) {
        // An attached window with a null root is reported as well, with code 0, which separates it
        // from a detached one.
        const zerkno code = ctx == nullptr ? FIB_ZERK_SHM_DETACHED : 0;
        FIB_REPORT("errno %s(%#x) root %p", zerk_strerror(code), code, root);
    }
    return root;
}

uint32_t fib_shm_get_pagebay_id(uint32_t slot, zerkno *err) {
    if (slot >= FIB_SHM_SLOTS || err == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const uint32_t id = g_window_ids[slot];
    *err = id != 0 ? 0 : FIB_ZERK_SHM_DETACHED;
    return id;
}

uint64_t fib_shm_get_platform_info_int(uint32_t slot) {
    const fib_shm_ctx_st *ctx = window(slot);
    return ctx != nullptr ? ctx->platform_info : 0;
}

zerkno fib_shm_set_platform_info_int(uint32_t slot, uint64_t info) {
    fib_shm_ctx_st *ctx = window(slot);
    if (ctx == nullptr) {
        return FIB_ZERK_SHM_DETACHED;
    }
    ctx->platform_info = info;
    return 0;
}

// The window is checked before the argument, so a null `version` on a detached window yields the
// detached code.
zerkno fib_shm_get_platform_version_info_int(uint32_t *version) {
    if (common() == nullptr) {
        return FIB_ZERK_SHM_DETACHED;
    }
    if (version == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    *version = common()->platform_version;
    return 0;
}

zerkno fib_shm_set_platform_version_info_int(uint32_t version) {
    if (common() == nullptr) {
        return FIB_ZERK_SHM_DETACHED;
    }
    common()->platform_version = version;
    return 0;
}

void fib_shm_set_ready(int value) { set_ready(common(), value); }

// A slot out of range also becomes a null header here and ends the process, just like a detached
// one.
void fib_shm_proto_set_ready(uint32_t slot, int value) { set_ready(window(slot), value); }

uint32_t fib_get_router_id(void) { return attached_common_or_abort()->router_id; }

uint32_t fib_get_lba_cfg(void) { return attached_common_or_abort()->lba_cfg; }

zerkno fib_shm_lock_internal(void) { return lock_call(true); }

zerkno fib_shm_unlock_internal(void) { return lock_call(false); }

uint64_t fib_shm_get_reset_ts(void) { return common() != nullptr ? common()->reset_ts : 0; }

uint64_t fib_shm_get_reset_epoch_ts(void) { return common() != nullptr ? common()->reset_epoch_ts : 0; }

// Turns a stamp counted in milliseconds since the reset into wall-clock milliseconds. A stamp of 0
// stands for no event and stays 0; a failing clock also gives 0.
uint64_t fib_shm_get_abs_ts_since_reset(uint64_t stamp_ms) {
    if (stamp_ms == 0) {
        return 0;
    }
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        FIB_REPORT("%s: fail to get the clock", __func__);
        return 0;
    }
    // Wall time now minus the event's age. With the wall clock at 1000000 ms, the fast stamp at
    // 500000 ms, the reset at 200000 ms and a stamp of 100000 ms, the event is 200000 ms old and
    // the result is 800000. The fast stamp and the reset stamp are in nanoseconds, hence the
    // divisions.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000 +
           stamp_ms - fts_get_stamp_fast() / 1000000 + fib_shm_get_reset_ts() / 1000000;
}

// Picks a block size from the memory figure of the pool and divides it by the padded entry size.
// With 50000000 for the memory and 20-byte entries, the block is 16000 bytes, each entry takes (20
// + 15) & ~3 = 32, and *entries becomes 500. An entry wider than the block gives 0 entries and
// still returns 0.
zerkno fib_shm_get_pool_entries_per_block(uint32_t pool, uint64_t entry_size, uint32_t *entries) {
    // The entry size is rounded in 32 bits; a size that would wrap there is as bad as 0.
    if (pool >= FIB_SHM_SLOTS || entry_size == 0 || entry_size > UINT32_MAX - 15 || entries == nullptr) {
        return pool_failure("Invalid parameters passed to fib_shm_get_pool_num_blocks.",
                            "fib_shm_external_pool_init(BadParams)", FIB_ZERK_BAD_ARG);
    }
    const auto *root =
        common() != nullptr ? static_cast<const fib_shm_global_root_st *>(common()->root) : nullptr;
    if (root == nullptr) {
        return pool_failure("FIB shared memory pool failed to get root data.",
                            "fib_shm_external_pool_init(RootDataNull)", FIB_ZERK_SHM_DETACHED);
    }
    const auto *rsrc_mon = static_cast<const uint8_t *>(root->rsrc_mon);
    if (rsrc_mon == nullptr) {
        return pool_failure("FIB shared memory pool failed to get resource monitor data.",
                            "fib_shm_external_pool_init(RsrcMonDataNull)", FIB_ZERK_SHM_DETACHED);
    }
    uint64_t memory = 0;
    // Each pool has a 32-byte record after the first 32 bytes, so pool 2 is read at byte 96. The
    // copy avoids a typed read through a byte pointer.
    std::memcpy(&memory, rsrc_mon + 32 + 32 * pool, sizeof memory);
    // Memory of 4000000000 or more matches no row and keeps the last block size.
    uint32_t block = kPoolBlocks[std::size(kPoolBlocks) - 1].block_bytes;
    for (const PoolRow &row : kPoolBlocks) {
        if (memory < row.below) {
            block = row.block_bytes;
            break;
        }
    }
    *entries = block / (static_cast<uint32_t>(entry_size + 15) & ~3u);
    return 0;
}

uint32_t fib_get_thread_key(void) { return fib_thread_key; }

// The key must already have been created with pthread_key_create; this only records it. The flag
// is needed because 0 is a valid key and so cannot mean "not set".
void fib_set_thread_key(uint32_t key) {
    fib_thread_key = key;
    g_thread_key_set = true;
}

fib_per_thread_data_st *fib_get_per_thread_data(void) {
    // Key 0 may belong to another component: nothing is read before the key is given.
    return g_thread_key_set ? static_cast<fib_per_thread_data_st *>(pthread_getspecific(fib_thread_key))
                            : nullptr;
}

// A thread without data reads as protocol 0, so callers that must tell the two apart should use
// fib_get_per_thread_data.
uint32_t fib_get_per_thread_protocol(void) {
    const fib_per_thread_data_st *thread = fib_get_per_thread_data();
    return thread != nullptr ? thread->protocol : 0;
}

}  // extern "C"
