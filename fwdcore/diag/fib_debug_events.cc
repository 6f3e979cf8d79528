// The debug event records, one per debug and trace type, chained in index order.
#include <cstddef>

#include "diag/evtmon_internal.h"
#include "fib_debug.h"

namespace {

// clang-format off
constexpr const char *kEventNames[FIB_DLT_COUNT] = {
    "events", "errors", "table", "packet", "drops", "lib", "timing", "extclient", "api-events",
    "prefix-ringlogs", "sixvpe", "recursive-nexthop", "saslib", "api-errors", "adj-prefix", "fast",
    "kalp", "frr", "p2mp", "svd", "lisp", "test", "assert", "priority", "package", "nhid",
    "trace-table-convergence", "pathlist-comparision", "local-label-conflicts", "tm-ext-intf",
    "event-monitor", "extended-cntr", "rare", "oc-aft", "dbg-mem", "initial-retry", "repeated-retry",
    "new-fast", "medium", "slow", "error",
};
// clang-format on

constexpr uint32_t kEventKind = 2;
constexpr uint32_t kEventValueSize = 8;

constexpr debug_event_st make_event(std::size_t i) {
    debug_event_st e{};
    e.next = i + 1 < FIB_DLT_COUNT ? &fib_dbg_evts_array[i + 1] : nullptr;
    e.index = static_cast<uint32_t>(i);
    e.name = kEventNames[i];
    e.kind = kEventKind;
    e.value_size = kEventValueSize;
    return e;
}

// Answered for a type out of range: never enabled, so nothing prints.
debug_event_st g_disabled_event{};

}  // namespace

extern "C" {

// clang-format off
fib_dbg_evt_st fib_dbg_evts_array[FIB_DLT_COUNT] = {
#define FIB_EVT(i) make_event(i)
    FIB_EVT(0),  FIB_EVT(1),  FIB_EVT(2),  FIB_EVT(3),  FIB_EVT(4),  FIB_EVT(5),  FIB_EVT(6),
    FIB_EVT(7),  FIB_EVT(8),  FIB_EVT(9),  FIB_EVT(10), FIB_EVT(11), FIB_EVT(12), FIB_EVT(13),
    FIB_EVT(14), FIB_EVT(15), FIB_EVT(16), FIB_EVT(17), FIB_EVT(18), FIB_EVT(19), FIB_EVT(20),
    FIB_EVT(21), FIB_EVT(22), FIB_EVT(23), FIB_EVT(24), FIB_EVT(25), FIB_EVT(26), FIB_EVT(27),
    FIB_EVT(28), FIB_EVT(29), FIB_EVT(30), FIB_EVT(31), FIB_EVT(32), FIB_EVT(33), FIB_EVT(34),
    FIB_EVT(35), FIB_EVT(36), FIB_EVT(37), FIB_EVT(38), FIB_EVT(39), FIB_EVT(40),
#undef FIB_EVT
};
// clang-format on

fib_dbg_evt_st *fib_dbg_evts_array_getfn(void) { return fib_dbg_evts_array; }

fib_dbg_evt_st *fib_dbg_get_evt(uint32_t t) {
    if (t >= FIB_DLT_COUNT) {
        return &g_disabled_event;
    }
    // While the event monitor captures for the calling thread, prints of every type go through
    // the monitor's own record.
    if (debug_event_enabled(&fib_dbg_evts_array[FIB_DLT_EVENT_MONITOR]) &&
        fib::diag::evtmon_captures_this_thread()) {
        return &fib_dbg_evts_array[FIB_DLT_EVENT_MONITOR];
    }
    return &fib_dbg_evts_array[t];
}

bool fib_debug_enabled(uint32_t t) { return t < FIB_DLT_COUNT && debug_event_enabled(&fib_dbg_evts_array[t]); }

bool fib_rcc_debug_enabled(void) { return fib_debug_enabled(FIB_DLT_TEST); }

}  // extern "C"
