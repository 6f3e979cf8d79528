// Out-of-resource monitor. The platform's notifications set the mode of a data type in the
// shared resource-monitor record; the overall mode is the highest of the pool and type modes,
// and each change of it is logged once and stamped.
//
// The record is shared by every process; within this process one mutex serialises the
// roll-up so that two threads never log the same change twice (across processes the last
// writer's overall mode wins). Mode words are read and written as relaxed atomics.
#include "fib_rsrc_mon.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "db/db_common.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "fib_ti_acc.h"
#include "fib_types.h"
#include "format/data_type_names.h"
#include "plat/fts.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kTypeRsrcMon = 21;  // never used
constexpr uint32_t kTypeAll = 23;      // every type at once
// Types run from 1 to 100 and index type_mode directly, so that array needs kTypeLast + 1 words;
// word 0 is not touched here.
constexpr uint32_t kTypeLast = 100;
constexpr ringlog_tp_t kTpNotif = FIB_RINGLOG_TP(70, kDltEvents, 3, 0);
constexpr ringlog_tp_t kTpError = FIB_RINGLOG_TP(71, FIB_DLT_ERRORS, 2, 0x1);
constexpr ringlog_tp_t kTpMode = FIB_RINGLOG_TP(72, kDltEvents, 3, 0x4);
constexpr const char kGeneric[] = "Generic string arg error trace. '%s' failed. Zerk=%s";

// Type modes are stored before this lock is taken. Each storing thread then runs its own roll-up,
// so the last one to hold the lock sees the stores of all threads that went before it.
std::mutex g_rollup;

// atomic_ref needs a non-const reference, hence the cast; the word is only read.
uint32_t load(const uint32_t &word) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(word)).load(std::memory_order_relaxed);
}
// Relaxed order makes the single word whole but says nothing about its neighbours: a reader that
// sees a new mode may not yet see the matching time stamps.
void store(uint32_t &word, uint32_t value) {
    std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}

const char *mode_name(uint32_t mode) {
    switch (mode) {
        case FIB_RSRC_MON_GREEN:
            return "GREEN";
        case FIB_RSRC_MON_YELLOW:
            return "YELLOW";
        case FIB_RSRC_MON_RED:
            return "RED";
        default:
            return "UNKNOWN-OOR-MODE";
    }
}


// Sends one failure to both the error trace and the ring log. It does not change the control flow,
// so each caller still has to return.
void fail(uint32_t protocol, const char *what, zerkno rc) {
    fib_err_dbg(FIB_DLT_ERRORS, protocol, nullptr, nullptr, 0, rc, fib_path_copy, __LINE__, kGeneric, what,
                zerk_strerror(rc));
    fib_ringlog_wrapper(nullptr, kTpError, protocol, what, uint64_t{rc});
}

// Dividing by 1000000 turns a nanosecond stamp into milliseconds, the unit of oor_base_ms, which
// callers subtract.
uint64_t now_ms() { return fts_get_stamp_fast() / 1000000; }

}  // namespace

extern "C" {

// Traces the notification before checking it, so a refused one still leaves its values in the ring
// log.
zerkno fib_rsrc_mon_cl_notif_hdlr(uint32_t protocol, uint32_t type, uint32_t mode) {
    if (fib_debug_enabled(kDltEvents)) {
        fib_dbgout_wrapper(kDltEvents, protocol, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           "Platform oor mode notification. Proto=%s, Objtype=%s, Mode=%s",
                           fib_dbg_fmt_protocol(protocol), fib::fmt::data_type_enum_name_or_error(type), mode_name(mode));
    }
    if (fib::db::pd_update_monitor_on()) {
        fib_dbgout_pd_update_wrapper(protocol, nullptr, nullptr, 0,
                                     "Platform oor mode notification. Proto=%s, Objtype=%s, Mode=%s",
                                     fib_dbg_fmt_protocol(protocol), fib::fmt::data_type_enum_name_or_error(type), mode_name(mode));
    }
    fib_ringlog_wrapper(nullptr, kTpNotif, protocol, uint64_t{protocol}, uint64_t{type}, uint64_t{mode});
    // Refuses 0, 101 and 21, for example, before they can index the record; 23 passes because it
    // stands for all types.
    if (type < 1 || type > kTypeLast || type == kTypeRsrcMon) {
        fail(protocol, "RsrcOORNotifHdlr", FIB_ZERK_BAD_ARG);
        return FIB_ZERK_BAD_ARG;
    }
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    if (root == nullptr) {
        // A null root with no error set must not be returned as 0, which would read as success.
        err = err != 0 ? err : FIB_ZERK_SHM_DETACHED;
        fail(protocol, "GblShmRootGet for RsrcOORNotif", err);
        return err;
    }
    auto *rec = static_cast<fib_rsrc_mon_st *>(root->rsrc_mon);
    if (rec == nullptr) {
        fail(protocol, "RsrcOORNotifRootGet", FIB_ZERK_ABSENT);
        return FIB_ZERK_ABSENT;
    }
    if (type == kTypeAll) {
        // Writes 98 words: 1 to 100 without 21 and 23. A later notification for one type then
        // overrides just that type.
        for (uint32_t t = 1; t <= kTypeLast; ++t) {
            if (t != kTypeRsrcMon && t != kTypeAll) {
                store(rec->type_mode[t], mode);
            }
        }
    } else {
        store(rec->type_mode[type], mode);
    }
    fib_rsrc_mon_cl_update_mode(rec);
    return 0;
}

zerkno fib_rsrc_mon_cl_notif_hdlr_ext(uint32_t protocol, uint32_t type, uint32_t mode) {
    const zerkno rc = fib_rsrc_mon_cl_notif_hdlr(protocol, type, mode);
    if (fib::db::single_stage()) {
        if (const fib_ti_acc_obj_api_st *acc = fib_ti_acc_obj_api_get(type);
            acc != nullptr && acc->ftoa_obj_notify_oor != nullptr) {
            // The object's own handler runs whatever rc is, and its result replaces rc.
            return acc->ftoa_obj_notify_oor(protocol, type, mode);
        }
    }
    return rc;
}

// Takes the worst mode over pools and types and acts only if it differs from the stored one.
// Taking the maximum relies on GREEN being the lowest mode value and RED lying above YELLOW.
void fib_rsrc_mon_cl_update_mode(fib_rsrc_mon_st *rec) {
    if (rec == nullptr) {
        return;
    }
    std::lock_guard lock(g_rollup);
    uint32_t max = FIB_RSRC_MON_GREEN;
    const char *source = "";
    bool by_type = false;
    for (const fib_rsrc_mon_pool_st &pool : rec->pool) {
        if (const uint32_t m = load(pool.mode); m > max) {
            max = m;
            source = "Shared Memory";
        }
    }
    for (uint32_t t = 1; t <= kTypeLast; ++t) {
        if (t == kTypeRsrcMon || t == kTypeAll) {
            continue;
        }
        // The strict comparison keeps the first source on a tie: with a pool and a type both
        // YELLOW, the message names "Shared Memory" and shm_entries is counted. If the type is
        // RED, its name and type_entries are used.
        if (const uint32_t m = load(rec->type_mode[t]); m > max) {
            max = m;
            source = fib::fmt::data_type_enum_name_or_error(t);
            by_type = true;
        }
    }
    const uint32_t previous = load(rec->mode);
    // A change of source alone, with the same overall mode, is neither logged nor counted.
    if (max == previous) {
        return;
    }
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
    // Returning before the mode is stored leaves the change pending, so the next roll-up finds it
    // again and can still log it.
    if (root == nullptr) {
        fail(FIB_PROTOCOL_COMMON, "GblShmRootGet for RsrcOORNotif", err != 0 ? err : FIB_ZERK_SHM_DETACHED);
        return;
    }
    const uint64_t base = root->oor_base_ms;
    if (max == FIB_RSRC_MON_RED || max == FIB_RSRC_MON_YELLOW) {
        const kex_msg_rec_st *msg =
            max == FIB_RSRC_MON_RED ? kex_msg_rec_fib_oor_getfn() : kex_msg_rec_fib_rsrc_low_getfn();
        kex_errmsg(msg, msg->severity, source);
        // Entry is stamped and counted only when leaving GREEN. GREEN to YELLOW to RED logs two
        // messages but counts one entry, and RED back to YELLOW logs the low-resource message
        // without a new stamp.
        if (previous == FIB_RSRC_MON_GREEN) {
            rec->entry_ms = now_ms() - base;
            ++(by_type ? rec->type_entries : rec->shm_entries);
        }
    } else if (max == FIB_RSRC_MON_GREEN) {
        const kex_msg_rec_st *msg = kex_msg_rec_fib_rsrc_ok_getfn();
        kex_errmsg(msg, msg->severity);
        if (previous != FIB_RSRC_MON_GREEN) {
            // Uses the same base as entry_ms, so the difference of the two is the length of the
            // episode in milliseconds.
            rec->exit_ms = now_ms() - base;
        }
        rec->green_mark = 1;
        rec->green_mark2 = 1;
    }
    // For a return to GREEN the source is empty, as nothing exceeded the starting value.
    fib_ringlog_wrapper(nullptr, kTpMode, FIB_PROTOCOL_COMMON, uint64_t{previous}, uint64_t{max}, source);
    // Stored last and still under the lock, so the next thread to roll up compares with this mode
    // and does not log the change again.
    store(rec->mode, max);
}

// Gives 1 under the same condition that lets the extended handler call an object's own handler.
int fib_rsrc_oor_handle_new(void) { return fib::db::single_stage() ? 1 : 0; }

}  // extern "C"
