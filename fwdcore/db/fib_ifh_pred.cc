// Interface-handle predicates: physical, node, local, non-preferred for load info.
//
// On a centralized platform the interface manager answers; the process binds to it once, on
// the first call that needs it, under a process-local mutex (the bound flag is tested before
// the mutex and again under it, so racing first callers bind once). Elsewhere the platform's
// handle calls answer.
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_ifh.h"
#include "fib_plat_wrappers.h"
#include "fib_ringlog.h"
#include "plat/imc.h"
#include "plat/platform.h"
#include "plat/zerk.h"
#include "plat/zu_thread.h"

// Answers four questions about an interface handle: is it physical, which node holds it, does this
// node serve it, and is it non-preferred for load info. The first three branch on
// platform_is_centralized(); the centralized branches that query the interface manager go through
// g_imc, so they call bind_for first. The local check builds on the other two: physical, then
// node, then a comparison of node ids, and a failed step ends the chain. Failed steps leave a
// debug line and a trace record under a step name, while the caller gets an error code or a plain
// false.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kDltEvents = 0;
constexpr uint32_t kPhysicalBit = 1u << 24;
constexpr ringlog_tp_t kTpBindFailed = FIB_RINGLOG_TP(0, FIB_DLT_ERRORS, 2, 0x2);
constexpr ringlog_tp_t kTpCallFailed = FIB_RINGLOG_TP(0xf0, FIB_DLT_ERRORS, 3, 0x2);
constexpr ringlog_tp_t kTpNonPreferred = FIB_RINGLOG_TP(0x6a, kDltEvents, 2, 0);
// Pins the encoded trace points, so a change to the macro or its arguments stops the build instead
// of silently changing the recorded ids.
static_assert(kTpBindFailed == 0x20204000000ull);
static_assert(kTpCallFailed == 0x203040000f0ull);
static_assert(kTpNonPreferred == 0x20000006aull);

// Error-checking type: a thread that already holds it gets EBUSY from the trylock and then EDEADLK
// from the lock, which is returned as the bind's error instead of hanging.
pthread_mutex_t g_bind_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
std::atomic<bool> g_bound{false};
imc_handle_t g_imc = 0;  // written once under the mutex before g_bound is published

// Binds to the interface manager unless bound: 0 or the bind's error.
zerkno ifh_util_init() {
    // Pairs with the release store below: a thread that sees true also sees g_imc, which is why
    // the predicates read g_imc without the mutex.
    if (g_bound.load(std::memory_order_acquire)) {
        return 0;
    }
    // Tried without waiting first, so that only a thread that really has to wait is marked as
    // blocked.
    int rc = pthread_mutex_trylock(&g_bind_mutex);
    if (rc == EBUSY) {
        ptd_set_mutex_block(&g_bind_mutex, "fib_ifh_util_init", __LINE__);
        rc = pthread_mutex_lock(&g_bind_mutex);
        ptd_unset_mutex_block();
    }
    if (rc != 0) {
        return static_cast<zerkno>(rc);
    }
    zerkno err = 0;
    // Relaxed is enough because the mutex gives the ordering. A thread that waited here finds the
    // flag set and returns 0 without a second bind.
    if (!g_bound.load(std::memory_order_relaxed)) {
        imc_handle_t handle = 0;
        err = imc_db_bind(IMC_DB_BIND_REQUEST, &handle, sizeof handle);
        // A failure leaves g_bound false, so the next call tries the bind again.
        if (err != 0) {
            fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, err, fib_path_copy,
                        __LINE__, "Generic string arg error trace. '%s' failed. Zerk=%s", "IMCDbBind",
                        zerk_strerror(err));
            fib_ringlog_wrapper(nullptr, kTpBindFailed, FIB_PROTOCOL_COMMON, uint64_t{err}, "IMCDbBind");
        } else {
            g_imc = handle;
            g_bound.store(true, std::memory_order_release);
        }
    }
    pthread_mutex_unlock(&g_bind_mutex);
    return err;
}

// Binds for a centralized-platform predicate; a failure is reported with the predicate's
// declaration text. 0 or the bind's error.
zerkno bind_for(const char *declaration, unsigned line) {
    const zerkno err = ifh_util_init();
    // Tested again because another thread may have bound since this one failed; then nothing is
    // reported, but this caller still gets its own error.
    if (err != 0 && !g_bound.load(std::memory_order_acquire)) {
        fib_assert_compat(fib_path_copy, declaration, line, "fib_ifh_util_inited",
                          fib_assert_get_no_help_format_str());
    }
    return err;
}

// Takes the caller's line, so the debug output points at the step that failed and not at this
// helper.
void call_failed(const char *what, uint32_t ifh, zerkno err, unsigned line) {
    fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, err, fib_path_copy, line,
                "%s failed for ifh=%#x. Zerk=%s", what, ifh, zerk_strerror(err));
    fib_ringlog_wrapper(nullptr, kTpCallFailed, FIB_PROTOCOL_COMMON, uint64_t{err}, what, uint64_t{ifh});
}

void set_err(zerkno *err, zerkno value) {
    if (err != nullptr) {
        *err = value;
    }
}

}  // namespace

extern "C" {

// Looks at the handle's own bit 24 and needs no binding: 0x1000010 has it, 0x50 does not.
bool fib_if_handle_centralised_is_physical(uint32_t ifh) {
    return platform_is_centralized() && (ifh & kPhysicalBit) != 0;
}

bool fib_ifhandle_is_physical(uint32_t ifh, zerkno *err) {
    set_err(err, 0);
    if (!platform_is_centralized()) {
        return !platform_ifhandle_is_virtual(ifh);
    }
    // A caller must be able to tell "not physical" from "cannot tell".
    if (const zerkno rc = bind_for(__PRETTY_FUNCTION__, __LINE__); rc != 0) {
        set_err(err, rc);
        return false;
    }
    uint32_t flags = 0;
    zerkno result = 0;
    // One handle is asked about. The call can fail as a whole (rc) or for this handle alone
    // (result), and either counts as a failure.
    zerkno rc = imc_interface_get_flags(g_imc, 1, &ifh, &flags, &result);
    if (rc == 0) {
        rc = result;
    }
    if (rc != 0) {
        call_failed("IMCFlgsGet", ifh, rc, __LINE__);
        // The manager's own code goes only to the logs; the caller sees FIB_ZERK_ABSENT. A bind
        // error, by contrast, is passed on unchanged.
        set_err(err, FIB_ZERK_ABSENT);
        return false;
    }
    return (flags & kPhysicalBit) != 0;
}

zerkno fib_ifhandle_get_physical_nodeid(uint32_t ifh, uint32_t *nodeid) {
    if (nodeid == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    if (!platform_is_centralized()) {
        return platform_ifhandle_parse_ifhandle(ifh, nodeid);
    }
    if (const zerkno rc = bind_for(__PRETTY_FUNCTION__, __LINE__); rc != 0) {
        return rc;
    }
    zerkno err = 0;
    // The answer selects the attribute that holds the node, so the error must be checked first: a
    // failed query also returns false and would pass for a virtual interface.
    const bool physical = fib_ifhandle_is_physical(ifh, &err);
    if (err != 0) {
        call_failed("IMCGetPhyPhy", ifh, err, __LINE__);
        return err;
    }
    const uint32_t attr = physical ? IMC_ATTR_PHYSICAL_NODE : IMC_ATTR_NODE;
    if (const zerkno rc = imc_attr_query(g_imc, ifh, attr, nodeid, sizeof *nodeid); rc != 0) {
        call_failed("IMCGetLoc", ifh, rc, __LINE__);
        return FIB_ZERK_ABSENT;
    }
    return 0;
}

// `nodeid` is the node holding the interface; `ifh` serves only to label the failure messages.
bool fib_if_handle_centralised_is_local(uint32_t nodeid, uint32_t ifh) {
    if (!platform_is_centralized()) {
        return false;
    }
    if (bind_for(__PRETTY_FUNCTION__, __LINE__) != 0) {
        return false;
    }
    // The platform answers this node's id itself; the call has no failure to print.
    const uint32_t self = platform_get_my_nodeid();
    // A VM node is compared directly and its processors are not looked up.
    if (nodeid_is_nodeid_vm(nodeid)) {
        return nodeid == self;
    }
    uint32_t active = 0;
    if (const zerkno rc = nodeid_dp_processor_nodeid_for_nodeid(nodeid, &active); rc != 0) {
        call_failed("PlatGetActDpNde", ifh, rc, __LINE__);
        return false;
    }
    uint32_t standby = 0;
    if (const zerkno rc = nodeid_dp_standby_processor_nodeid_for_nodeid(nodeid, &standby); rc != 0) {
        call_failed("PlatGetSbyDpNde", ifh, rc, __LINE__);
        return false;
    }
    // Serving as standby counts too: with active 0x700 and standby 0x100, node 0x100 answers true.
    return self == active || self == standby;
}

bool fib_ifhandle_is_local(uint32_t ifh, zerkno *err) {
    set_err(err, 0);
    if (!platform_is_centralized()) {
        return platform_ifhandle_is_local(ifh);
    }
    if (const zerkno rc = bind_for(__PRETTY_FUNCTION__, __LINE__); rc != 0) {
        set_err(err, rc);
        return false;
    }
    zerkno e = 0;
    const bool physical = fib_ifhandle_is_physical(ifh, &e);
    if (e != 0) {
        call_failed("IMCGetLclPhy", ifh, e, __LINE__);
        set_err(err, e);
        return false;
    }
    // A virtual interface is not local even when its node is this one; that is an answer, so the
    // error stays 0.
    if (!physical) {
        return false;
    }
    uint32_t node = 0;
    // This repeats the physical check inside, so the flags are queried twice for one local check.
    if (const zerkno rc = fib_ifhandle_get_physical_nodeid(ifh, &node); rc != 0) {
        call_failed("GetHWNode", ifh, rc, __LINE__);
        set_err(err, rc);
        return false;
    }
    return fib_if_handle_centralised_is_local(node, ifh);
}

uint32_t fib_ifhandle_is_loadinfo_non_preferred(uint32_t ifh) {
    uint32_t value = 0;
    if (const zerkno rc = fib_platform_non_preferred_loadinfo_choice_wrapper(ifh, &value); rc != 0) {
        FIB_REPORT("non-preferred query %s rc %s(%#x)", fib_dbg_fmt_ifh_and_name(ifh), zerk_strerror(rc), rc);
        // Whatever a failed query left in `value` is dropped, so failure reads as "not
        // non-preferred".
        value = 0;
    }
    // The text lines depend on the events debug; the trace record below is written on every call.
    if (debug_event_enabled(fib_dbg_get_evt(kDltEvents))) {
        fib_dbgout_wrapper(kDltEvents, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                           "FIB-IM-NON_PREFERRED: Ifh:%#lx value:%d", static_cast<unsigned long>(ifh),
                           static_cast<int>(value));
        if (fib::db::pd_update_monitor_on()) {
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_COMMON, nullptr, nullptr, 0,
                                         "FIB-IM-NON_PREFERRED: Ifh:%#lx value:%d",
                                         static_cast<unsigned long>(ifh), static_cast<int>(value));
        }
    }
    fib_ringlog_wrapper(nullptr, kTpNonPreferred, FIB_PROTOCOL_COMMON, uint64_t{ifh}, uint64_t{value});
    return value;
}

}  // extern "C"
