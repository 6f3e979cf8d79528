// The update path: every changed FIB object goes to the platform plug-in's update slot through
// fib_platform_update_wrapper_internal, which stamps the object's age, gives it its object id,
// calls the slot, and counts the outcome in the protocol's statistics record in shared memory.
//
// Statistics: one record per protocol slot (IPv4, IPv6, MPLS in their protocol roots, common
// in the global root), found on first use and cached. Totals of successful, failed and retried
// updates are always counted; per object type and action, counts and times only while timing
// (debug type 6) is on. Several threads and processes may count into one record (the common
// record takes every update whose context names no protocol), so every addition is a relaxed
// atomic add: no count is lost, the layout is the plain one the FIB manager reads.
//
// Codes the system tolerates (top three bits 100, 11, 0x4ff40600, the retry code) are not
// logged as a platform failure and count as a success of the action, yet the update itself is
// still counted as failed and printed: the platform did not take it.
#include <atomic>
#include <cinttypes>

#include "db/db_common.h"
#include "db/fib_plat_wrappers_internal.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_assert.h"
#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_db_cl.h"
#include "fib_debug.h"
#include "fib_evtmon.h"
#include "fib_fmt_obj_flags.h"
#include "fib_fmt_values.h"
#include "fib_format.h"
#include "fib_object_ida.h"
#include "fib_objects.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/fts.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

uint64_t fib_reset_ms_ts;

namespace {

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kDltTiming = 6;
constexpr uint32_t kLevel2 = 2;
constexpr uint32_t kTypeTable = 2, kTypeLeaf = 5, kTypeLdi = 6, kTypeLwLdi = 18, kTypeAll = 23;
constexpr uint32_t kActionEnableDebug = 17, kActionDisableDebug = 18, kActionRetryStart = 21,
                   kActionRetryEnd = 22;
constexpr uint32_t kNsPerMs = 1000000;
constexpr uint32_t kTolerated11 = 11;
constexpr int kSeverityPlatfUpdFail = 3, kSeverityNoMoreObjectId = 4;

constexpr ringlog_tp_t kTpUpdate = FIB_RINGLOG_TP(0x150, kDltEvents, 5, 0);
constexpr ringlog_tp_t kTpUpdateObj = FIB_RINGLOG_TP(0x151, kDltEvents, 7, 0);
constexpr ringlog_tp_t kTpFailed = FIB_RINGLOG_TP(0x152, FIB_DLT_ERRORS, 3, 0);
constexpr ringlog_tp_t kTpStatsRoot = FIB_RINGLOG_TP(0x153, FIB_DLT_ERRORS, 2, 0);

const char *const kProtocolNames[] = {"ipv4", "ipv6", "mpls", "common"};

// Names of the platform update actions that the library itself sends; the others are the FIB
// manager's and print as unknown values.
const char *action_name(uint32_t action) {
    switch (action) {
        case 0:
            return "CREATE";
        case 2:
            return "DELETE";
        case kActionEnableDebug:
            return "ENABLE_DEBUG";
        case kActionDisableDebug:
            return "DISABLE_DEBUG";
        case kActionRetryStart:
            return "RETRY_START";
        case kActionRetryEnd:
            return "RETRY_END";
        case FIB_PLAT_ACTION_COUNT - 1:
            return "FIB_LAST";
        default:
            return action < FIB_PLAT_ACTION_COUNT ? fib_fmt_unknown_value(static_cast<int>(action), "action")
                                                  : "ERROR-OUTOFBOUND";
    }
}

bool tolerated(zerkno rc) {
    return (rc >> 29) == 0x4u || rc == kTolerated11 || rc == FIB_ZERK_ABSENT || rc == FIB_ZERK_RETRY;
}

// ---- Shared counters: relaxed atomic adds on the plain words of the record ----

void add(uint64_t &word, uint64_t n) {
    std::atomic_ref<uint64_t>(word).fetch_add(n, std::memory_order_relaxed);
}

uint64_t load(uint64_t &word) { return std::atomic_ref<uint64_t>(word).load(std::memory_order_relaxed); }

// Raises the longest time to `t`; true when `t` is the new longest.
bool raise_longest(uint64_t &word, uint64_t t) {
    std::atomic_ref<uint64_t> longest(word);
    uint64_t seen = longest.load(std::memory_order_relaxed);
    while (t > seen) {
        if (longest.compare_exchange_weak(seen, t, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

// ---- Statistics roots ----

std::atomic<fib_platf_upd_stats_st *> g_stats[FIB_SHM_SLOTS];

void root_missing(uint32_t protocol, bool global) {
    const char *text = global ? "Global shared mem open failed" : "Proto shared mem open failed";
    fib_err_dbg(FIB_DLT_ERRORS, protocol < FIB_SHM_SLOTS ? protocol : FIB_PROTOCOL_COMMON, nullptr, nullptr,
                0, FIB_ZERK_WINDOW_OPEN, fib_path_copy, __LINE__, "%s", text);
    fib_ringlog_wrapper(nullptr, kTpStatsRoot, FIB_PROTOCOL_COMMON, uint64_t{protocol}, uint64_t{global});
}

// The statistics record of `protocol` (3 and above: common), or null without its root.
fib_platf_upd_stats_st *stats_record(uint32_t protocol) {
    zerkno err = 0;
    if (protocol >= FIB_PROTOCOL_COMMON) {
        auto *root = static_cast<fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
        if (root == nullptr) {
            root_missing(protocol, true);
            return nullptr;
        }
        return reinterpret_cast<fib_platf_upd_stats_st *>(root->platf_upd_stats);
    }
    auto *root = static_cast<fib_shm_proto_root_st *>(fib_shm_get_protocol_data(protocol, &err));
    if (root == nullptr) {
        root_missing(protocol, false);
        return nullptr;
    }
    return reinterpret_cast<fib_platf_upd_stats_st *>(root->platf_upd_stats);
}

fib_platf_upd_stats_st *cached_stats(uint32_t protocol) {
    fib_platf_upd_stats_st *s = g_stats[protocol].load(std::memory_order_relaxed);
    if (s == nullptr) {
        fib_platf_upd_stats_st *array[FIB_SHM_SLOTS] = {};
        if (fib_platform_update_wrapper_get_stats_root(array, FIB_SHM_SLOTS, protocol) == 0) {
            s = array[protocol];
            g_stats[protocol].store(s, std::memory_order_relaxed);  // every thread finds the same
        }
    }
    return s;
}

static_assert(sizeof(fib_platf_upd_stats_st) <= FIB_PLATF_UPD_STATS_SIZE);
static_assert(offsetof(fib_platf_upd_stats_st, total_time) == FIB_PLATF_UPD_STATS_TOTAL_TIME);

// ---- Steps of an update ----

// fib_reset_ms_ts, taken from the common window on first use. Threads may race to set it;
// they all write the same value.
uint64_t reset_ms() {
    std::atomic_ref<uint64_t> ms(fib_reset_ms_ts);
    uint64_t v = ms.load(std::memory_order_relaxed);
    if (v == 0) {
        v = fib_shm_get_reset_ts() / kNsPerMs;
        ms.store(v, std::memory_order_relaxed);
    }
    return v;
}

// The age stamp: ms since the FIB reset; a clock behind the reset time gives 0.
void stamp_age(fib_base_st *obj) {
    const uint64_t reset = reset_ms();
    const uint64_t now_ms = fts_get_stamp_fast() / kNsPerMs;
    const uint64_t age = now_ms > reset ? now_ms - reset : 0;
    obj->age_lo = static_cast<uint32_t>(age);
    obj->age_hi = static_cast<uint8_t>(age >> 32);
}

// The trace record of the update. The object types whose record carries further fields of
// the object are only read when the context holds the object.
void trace_update(uint32_t protocol, uint32_t type, const fib_base_st *obj, uint32_t flags, uint32_t action) {
    const auto obj_word = reinterpret_cast<uint64_t>(obj);
    uint64_t extra[2] = {};
    bool with_fields = false;
    if (obj != nullptr) {
        switch (type) {
            case kTypeLeaf:
                if (obj->fb_type != kTypeLeaf) {
                    fib::db::report_unexpected_type(obj->fb_type);
                    break;
                }
                extra[0] = reinterpret_cast<uint64_t>(reinterpret_cast<const fib_leaf_st *>(obj)->table);
                extra[1] = reinterpret_cast<uint64_t>(reinterpret_cast<const fib_leaf_st *>(obj)->pl);
                with_fields = true;
                break;
            case kTypeLwLdi:
                if (obj->fb_type != kTypeLwLdi) {
                    fib::db::report_unexpected_type(obj->fb_type);
                    break;
                }
                extra[0] = fib::db::word_at<uint64_t>(obj, 32);  // its leaf
                with_fields = true;
                break;
            case kTypeLdi:
                if (obj->fb_type != kTypeLdi) {
                    fib::db::abort_unexpected_type(obj->fb_type);
                }
                [[fallthrough]];
            case 3:
            case 4:
            case 8:
            case 10:
            case 53:
                extra[0] = fib::db::word_at<uint64_t>(obj, 24);  // its owner: table, interface or leaf
                with_fields = true;
                break;
            default:
                break;
        }
    }
    if (with_fields) {
        fib_ringlog_wrapper(nullptr, kTpUpdateObj, protocol, uint64_t{protocol}, uint64_t{type}, obj_word,
                            uint64_t{flags}, uint64_t{action}, extra[0], extra[1]);
    } else {
        fib_ringlog_wrapper(nullptr, kTpUpdate, protocol, uint64_t{protocol}, uint64_t{type}, obj_word,
                            uint64_t{flags}, uint64_t{action});
    }
}

void print_update(uint32_t protocol, const fib_table_st *table, const fib_prefix_st *pfx, uint32_t type,
                  const fib_base_st *obj, uint32_t flags, uint32_t action) {
    const bool debug = fib_debug_enabled(kDltEvents);
    const bool monitor = fib::db::pd_update_monitor_on();
    if (!debug && !monitor) {
        return;
    }
    const char *format = "Platform update: protocol=%s, Obj[%s]=%#lx, flags=%#x[%s], action_type=%u[%s]";
    const char *flag_names = fib_dbg_fmt_obj_flags(0, type, flags);
    const auto obj_word = reinterpret_cast<unsigned long>(obj);
    if (debug) {
        fib_dbgout_wrapper(kDltEvents, protocol, table, pfx, 0, fib_path_copy, __LINE__, format,
                           kProtocolNames[protocol], fib_dbg_fmt_data_type(type), obj_word, flags, flag_names,
                           action, action_name(action));
    }
    if (monitor) {
        fib_dbgout_pd_update_wrapper(protocol, table, pfx, 0, format, kProtocolNames[protocol],
                                     fib_dbg_fmt_data_type(type), obj_word, flags, flag_names, action,
                                     action_name(action));
    }
}

// Times the slot's call and counts it per type and action (timing on only).
zerkno timed_call(fib_plat_update_fn slot, fib_platf_upd_stats_st *stats, uint32_t type, uint32_t action,
                  fib_plat_api_ctx_st *ctx) {
    const uint64_t before = fts_get_stamp_fast();
    const zerkno rc = slot != nullptr ? slot(type, action, ctx) : FIB_ZERK_UNSUPPORTED;
    const uint64_t after = fts_get_stamp_fast();
    uint64_t elapsed = 0;
    const bool no_time = after == before;
    if (after > before) {
        elapsed = after - before;
    } else if (after < before) {
        fib_assert_compat(fib_path_copy, __func__, __LINE__, "FALSE",
                          "clock went back: %" PRIu64 " < %" PRIu64, after, before);
    }
    if (stats == nullptr) {
        return rc;
    }
    add(stats->total_time, elapsed);
    fib_platf_upd_type_stats_st &t = stats->types[type];
    add(t.updates, 1);
    add(t.time, elapsed);
    if (action >= FIB_PLATF_UPD_ACTIONS) {
        return rc;  // no entry for the last action
    }
    fib_platf_upd_action_stats_st &a = t.actions[action];
    add(a.count, 1);
    add(a.time, elapsed);
    if (no_time) {
        add(a.no_time, 1);
    }
    if (raise_longest(a.longest, elapsed)) {
        std::atomic_ref<uint64_t>(a.longest_wall_ns).store(fib_get_epoch_ts(), std::memory_order_relaxed);
    }
    if (rc == FIB_ZERK_RETRY) {
        add(a.retries, 1);
    } else if (rc != 0 && !tolerated(rc)) {
        add(a.failures, 1);
    } else {
        add(a.successes, 1);
    }
    return rc;
}

void log_platf_upd_fail(uint32_t protocol, uint32_t type, const fib_base_st *obj, uint32_t action,
                        zerkno rc) {
    kex_errmsg(kex_msg_rec_fib_platf_upd_fail_getfn(), kSeverityPlatfUpdFail, fib_dbg_fmt_data_type(type),
               static_cast<const void *>(obj), obj != nullptr ? obj->refcount : 0u,
               obj != nullptr ? obj->flags : 0u, action_name(action), kProtocolNames[protocol],
               zerk_strerror(rc));
}

// Step 10: every failure is printed, traced and counted.
zerkno failed(uint32_t protocol, const fib_table_st *table, const fib_prefix_st *pfx,
              fib_platf_upd_stats_st *stats, uint32_t type, const fib_base_st *obj, zerkno rc) {
    fib_err_dbg(FIB_DLT_ERRORS, protocol, table, pfx, 0, rc, fib_path_copy, __LINE__,
                "Platform update FAILED. Obj=%s(%#lx), Zerk=%s", fib_dbg_fmt_object_type(type),
                reinterpret_cast<unsigned long>(obj), zerk_strerror(rc));
    fib_ringlog_wrapper(nullptr, kTpFailed, protocol, uint64_t{type}, reinterpret_cast<uint64_t>(obj),
                        uint64_t{rc});
    if (stats != nullptr) {
        add(rc == FIB_ZERK_RETRY ? stats->retries : stats->failures, 1);
    }
    return rc;
}

zerkno direct_update(uint32_t protocol, uint32_t action, FILE *evtmon_file) {
    if (protocol > FIB_PROTOCOL_COMMON) {
        FIB_FATAL("_proto <= FIB_PROTOCOL_MAX");
    }
    const auto slot = fib_plat_funcs.fpf_upd_funcp;
    if (slot == nullptr) {
        return FIB_ZERK_UNSUPPORTED;
    }
    fib_plat_api_ctx_st ctx{};
    ctx.pkt_proto_id = fib::db::pkt_proto_id_of(protocol);
    ctx.evtmon_file = evtmon_file;
    return slot(kTypeAll, action, &ctx);
}

}  // namespace

extern "C" {

zerkno fib_platform_update_wrapper_internal(fib_plat_api_ctx_st *ctx, uint32_t type, uint32_t action) {
    const uint32_t protocol =
        ctx != nullptr ? fib::db::protocol_of_pkt_proto(ctx->pkt_proto_id) : FIB_PROTOCOL_COMMON;
    if (ctx == nullptr || type >= FIB_PLAT_API_CTX_OBJ_COUNT) {
        fib_err_dbg(FIB_DLT_ERRORS, protocol, nullptr, nullptr, kLevel2, FIB_ZERK_BAD_ARG, fib_path_copy,
                    __LINE__, "Invalid objtype=%d", static_cast<int>(type));
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(protocol, nullptr, nullptr, kLevel2, "Invalid objtype=%d",
                                         static_cast<int>(type));
        }
        return FIB_ZERK_BAD_ARG;
    }
    auto *obj = static_cast<fib_base_st *>(ctx->objs[type]);
    const fib_table_st *table = ctx->table;
    if (table != nullptr && table->base.fb_type != kTypeTable) {
        fib::db::report_unexpected_type(table->base.fb_type);
        table = nullptr;
    }
    const auto *pfx = static_cast<const fib_prefix_st *>(ctx->pfx_ctx);
    const uint32_t flags = obj != nullptr ? obj->flags : 0;

    print_update(protocol, table, pfx, type, obj, flags, action);
    trace_update(protocol, type, obj, flags, action);
    fib_platf_upd_stats_st *stats = cached_stats(protocol);

    if (obj != nullptr) {
        if (type != kTypeLeaf) {
            stamp_age(obj);
        }
        if (const zerkno rc = fib_object_ida_update(obj, action); rc != 0) {
            if (rc == FIB_ZERK_NOT_READY) {
                kex_errmsg(kex_msg_rec_fib_no_more_object_id_getfn(), kSeverityNoMoreObjectId);
            } else if (!tolerated(rc)) {
                log_platf_upd_fail(protocol, type, obj, action, rc);
            }
            return failed(protocol, table, pfx, stats, type, obj, rc);
        }
    } else {
        reset_ms();
    }

    const auto slot = fib_plat_funcs.fpf_upd_funcp;
    zerkno rc;
    if (fib_debug_enabled(kDltTiming)) {
        rc = timed_call(slot, stats, type, action, ctx);
    } else {
        rc = slot != nullptr ? slot(type, action, ctx) : FIB_ZERK_UNSUPPORTED;  // never call an empty slot
    }
    if (rc == 0) {
        if (stats != nullptr) {
            add(stats->successes, 1);
        }
        return 0;
    }
    if (!tolerated(rc)) {
        log_platf_upd_fail(protocol, type, obj, action, rc);
    }
    return failed(protocol, table, pfx, stats, type, obj, rc);
}

zerkno fib_platform_update_eod(uint32_t action) {
    fib_plat_api_ctx_st ctx{};
    return fib_platform_update_wrapper_internal(&ctx, kTypeAll, action);
}

zerkno fib_platform_update_debug(uint32_t protocol, int enable) {
    // The event-monitor capture file goes to the plug-in with a debug enable.
    FILE *file = enable != 0 ? fib_dbg_evtmon_get_file_ptr() : nullptr;
    return direct_update(protocol, enable != 0 ? kActionEnableDebug : kActionDisableDebug, file);
}

zerkno fib_platform_update_retry(uint32_t protocol, int start) {
    return direct_update(protocol, start != 0 ? kActionRetryStart : kActionRetryEnd, nullptr);
}

zerkno fib_platform_update_wrapper_get_stats_root(fib_platf_upd_stats_st **array, uint32_t size,
                                                  uint32_t protocol) {
    if (array == nullptr || protocol >= size) {
        return FIB_ZERK_BAD_ARG;
    }
    fib_platf_upd_stats_st *s = stats_record(protocol);
    if (s == nullptr) {
        return FIB_ZERK_WINDOW_OPEN;
    }
    array[protocol] = s;
    return 0;
}

uint64_t get_fib_total_plat_upd_time(void) {
    uint64_t total = 0;
    for (uint32_t p = 0; p < FIB_SHM_SLOTS; ++p) {
        if (fib_platf_upd_stats_st *s = stats_record(p); s != nullptr) {
            total += load(s->total_time);
        }
    }
    return total;
}

void init_fib_total_plat_upd_time(void) {
    for (uint32_t p = 0; p < FIB_SHM_SLOTS; ++p) {
        if (fib_platf_upd_stats_st *s = stats_record(p); s != nullptr) {
            std::atomic_ref<uint64_t>(s->total_time).store(0, std::memory_order_relaxed);
        }
    }
}

}  // extern "C"
