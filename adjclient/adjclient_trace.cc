// The process's trace buffers: opened once, then written by every trace point of the library.
#include <cerrno>
#include <mutex>

#include "aib_adj.h"
#include "aib_internal.h"
#include "plat/adjclient_ringlog.h"
#include "plat/sysmgr.h"

namespace {

// Publishes two process-wide trace buffers through atomic pointers and writes records of three
// words into them. adjclient_ringlog_init opens the slow buffer and then the fast one under a
// mutex, and a non-null fast pointer is what marks the work as done. trace takes no lock: it loads
// the pointer of the chosen buffer and drops the record while that is still null.
std::atomic<ringlog_st *> g_slow{nullptr};  // aib_clt_slow_ringlog
std::atomic<ringlog_st *> g_fast{nullptr};  // aib_clt_fast_ringlog
std::mutex g_open_mu;

constexpr unsigned kTraceArgs = 3;

}  // namespace

namespace aib {

void trace(Tp point, std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, bool slow) {
    ringlog_st *buffer = (slow ? g_slow : g_fast).load(std::memory_order_acquire);
    if (buffer == nullptr) {
        return;
    }
    const ringlog_tp_t tp = static_cast<std::uint64_t>(point) | std::uint64_t{kTraceArgs}
                                                                    << RINGLOG_TP_ARGS_SHIFT;
    _ringstr(buffer, tp, w0, w1, w2, 0, 0, 0, 0);
}

}  // namespace aib

extern "C" zerkno adjclient_ringlog_init(void) {
    if (g_fast.load(std::memory_order_acquire) != nullptr) {
        return 0;
    }
    std::lock_guard lock(g_open_mu);
    if (g_fast.load(std::memory_order_relaxed) != nullptr) {
        return 0;
    }
    size_t size = sizeof adjclient_proc_name;
    const zerkno rc = sysmgr_get_procname(adjclient_proc_name, &size);
    // A name cut to the 31 characters that fit is still the name to use.
    if (rc != 0 && rc != ERANGE) {
        AIB_DBG(AIB_DBG_ERRORS, "unable to get proc name");
        return 22;
    }
    // A failed slow open is not reported: slow records are dropped and the fast buffer is opened
    // all the same. If the fast open then fails, a later call comes through here again, and this
    // test keeps an open slow buffer from being opened twice.
    if (g_slow.load(std::memory_order_relaxed) == nullptr) {
        ringlog_st *slow = nullptr;
        if (adjclient_slow_ringlog_init(adjclient_proc_name, &slow) == 0 && slow != nullptr) {
            g_slow.store(slow, std::memory_order_release);
            aib::trace_slow(aib::Tp::kRinglogSlowOpen);
        }
    }
    ringlog_st *fast = nullptr;
    const zerkno frc = adjclient_fast_ringlog_init(adjclient_proc_name, &fast);
    if (frc != 0) {
        return frc;
    }
    g_fast.store(fast, std::memory_order_release);
    aib::trace(aib::Tp::kRinglogFastOpen);
    return 0;
}
