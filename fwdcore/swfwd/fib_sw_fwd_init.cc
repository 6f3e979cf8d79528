// Forwarding start-up of a process and the per-packet area `fib_hssd` (next-hop cookie and
// tunnel encapsulation string). The area ids are written once by the first start-up, before
// packets flow; the accessors only read them and touch the packet's own area.
#include <cstdio>
#include <cstring>

#include "diag/report.h"
#include "fib_catalogue.h"
#include "fib_client.h"
#include "fib_ringlog.h"
#include "fib_shm.h"
#include "plat/kex_errmsg.h"
#include "plat/pak.h"
#include "plat/sysmgr.h"
#include "plat/zerk.h"
#include "swfwd/fib_swfwd_internal.h"
#include "swfwd/fib_swfwd_features.h"

// Debug output names the start-up's source file.
static char fib_path_copy[] = "fwdcore/swfwd/fib_sw_fwd.cc";

// Both ids hold the unset marker until a registration supplies a real one. The accessors below
// compare fib_hssd_id with that marker and refuse the packet, so no lookup is made with an id that
// was never assigned.
uint32_t fib_hssd_id = FIB_SWFWD_AREA_UNSET;
uint32_t fib_pkt_fsv_id = FIB_SWFWD_AREA_UNSET;

namespace {

using namespace fib::swfwd;

constexpr ringlog_tp_t kTpAnnounce = FIB_RINGLOG_TP(0x190, kDltLib, 1, 0x1);
constexpr ringlog_tp_t kTpProgress = FIB_RINGLOG_TP(0x191, kDltLib, 2, 0x1);
constexpr ringlog_tp_t kTpFailed = FIB_RINGLOG_TP(0x192, FIB_DLT_ERRORS, 2, 0x1);
constexpr ringlog_tp_t kTpWirepathDone = FIB_RINGLOG_TP(0x193, kDltLib, 1, 0);

// Start-up opens the windows in this order and close_windows walks the same list, so a slot added
// here is both opened and closed. fib_fwding_disabled names its slots itself and does not follow
// this list.
constexpr uint32_t kSlots[] = {FIB_PROTOCOL_IPV4, FIB_PROTOCOL_IPV6, FIB_PROTOCOL_MPLS, FIB_PROTOCOL_COMMON};

// The step number shows how far a start-up got. With all four windows still closed, a good run
// logs 1, then 2 and 3 four times, then 4, 5 and 6. A 2 with no 3 after it means that slot's
// window failed to open. Steps 7 and 8 bracket each close.
void progress(const char *proc, uint32_t step) {
    SWFWD_SAY_MON(kDltLib, FIB_PROTOCOL_COMMON, "fib_fwding_init: proc=%s at %u", proc, step);
    fib_ringlog_wrapper(nullptr, kTpProgress, FIB_PROTOCOL_COMMON, proc, uint64_t{step});
}

void trace_failure(const char *what, zerkno err) {
    fib_ringlog_wrapper(nullptr, kTpFailed, FIB_PROTOCOL_COMMON, what, uint64_t{err});
}

// Closes every open FIB window (also those an earlier start-up opened).
void close_windows(const char *proc) {
    for (uint32_t slot : kSlots) {
        fib_shm_ctx_st *ctx = nullptr;
        fib_shm_get_ctx(slot, &ctx);
        if (ctx != nullptr) {
            progress(proc, 7);
            fib_shm_close(slot);
            progress(proc, 8);
        }
    }
}

// A slot with no open window counts as not ready. The relaxed load reads the word whole but puts
// no order on other memory accesses.
bool window_ready(uint32_t slot) {
    fib_shm_ctx_st *ctx = nullptr;
    fib_shm_get_ctx(slot, &ctx);
    // The FIB manager flips the word while packets flow.
    return ctx != nullptr && __atomic_load_n(&ctx->ready, __ATOMIC_RELAXED) != 0;
}

// Turns a negative int status into a positive code. For -22 the cast gives 4294967274, and 0 minus
// that wraps to 22. Working in unsigned keeps the most negative int from overflowing.
zerkno negated(int status) { return 0u - static_cast<uint32_t>(status); }

// The packet's fib_hssd area, or the code that says why there is none.
zerkno hssd_of(void *pak, fib_hssd_st **area) {
    void *ptr = nullptr;
    if (const int rc = pak_wirepath_hssd_get_ptr(static_cast<pak_wirepath_type *>(pak), fib_hssd_id, &ptr);
        rc != 0) {
        return negated(rc);
    }
    // A lookup can succeed and still yield no pointer, which gets its own code. On either failure
    // *area is left unwritten, so callers must test the result first.
    if (ptr == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    *area = static_cast<fib_hssd_st *>(ptr);
    return 0;
}

}  // namespace

extern "C" {

zerkno fib_fwding_init(void *event_manager, fib_protocol_type protocol) {
    char proc[256] = "";
    size_t size = sizeof proc;
    if (sysmgr_get_procname(proc, &size) != 0) {
        proc[0] = '\0';  // only printed
    }
    // This has to come first because the later steps log to the ring. A failure here is returned
    // without a trace entry for the same reason.
    if (const zerkno err = fib_dbg_ringlog_init(event_manager); err != 0) {
        return err;
    }
    static const char kAnnounce[] = "FIB fwding being initialized";
    SWFWD_SAY_MON(kDltLib, FIB_PROTOCOL_COMMON, "[LIBFIB-WIREPATH]: %s", kAnnounce);
    fib_ringlog_wrapper(nullptr, kTpAnnounce, FIB_PROTOCOL_COMMON, kAnnounce);

    if (const zerkno err = fib_db_cl_init(event_manager); err != 0) {
        trace_failure("fwd-init:fib-cl-db-init", err);
        return err;
    }
    progress(proc, 1);

    zerkno err = 0;
    for (uint32_t slot : kSlots) {
        progress(proc, 2);
        fib_shm_ctx_st *ctx = nullptr;
        fib_shm_get_ctx(slot, &ctx);
        // A window that is already open is kept, so a repeated start-up opens only the missing
        // ones.
        if (ctx == nullptr) {
            err = fib_shm_client_open(slot, &ctx);
            if (err != 0) {
                trace_failure("fwd-init:proto-shm-open", err);
                close_windows(proc);
                return err;
            }
        }
        progress(proc, 3);
    }
    (void)fib_client_gtrie_module_init();
    progress(proc, 4);

    // Both registrations run on every start-up: the packet library answers a repeated name with
    // the id it gave the first time.
    if (const int rc = pak_wirepath_hssd_register("fib_hssd", &fib_hssd_id, sizeof(fib_hssd_st)); rc != 0) {
        // Windows are open by now, so both registration failures close them before returning,
        // unlike the two early returns above.
        err = negated(rc);
        trace_failure("fwd-init:hssd-reg", err);
        close_windows(proc);
        return err;
    }
    if (const zerkno rc = fib_pkt_register_fsv(); rc != 0) {
        err = negated(static_cast<int>(rc));
        trace_failure("fwd-init:fsv-reg", err);
        close_windows(proc);
        return err;
    }
    progress(proc, 5);
    // Only an MPLS start-up takes this extra step. Its result is dropped, so step 6 and a return
    // of 0 follow even if it fails.
    if (protocol == FIB_PROTOCOL_MPLS) {
        (void)fib_mpls_fwding_init(event_manager);
    }
    progress(proc, 6);
    return 0;
}

zerkno fib_fwding_wirepath_init(void *event_manager, fib_protocol_type protocol) {
    // Each failing branch sets both texts: reason goes to the system error message, trace_text to
    // the debug output and the ring log.
    const char *reason = nullptr;
    const char *trace_text = nullptr;
    zerkno err = fib_fwding_init(event_manager, protocol);
    if (err != 0) {
        reason = "fib-fwd-wirepath-init:fwding init failed";
        trace_text = "fib-fwd-wirepath-init:fwding init";
    } else {
        static constexpr uint32_t kPktProto[] = {FIB_PKT_PROTO_IPV4, FIB_PKT_PROTO_IPV6, FIB_PKT_PROTO_MPLS};
        // The protocol value is the table index, so the IPv4, IPv6 and MPLS enumerators must stay
        // 0, 1 and 2. A value above MPLS skips the table and passes 0.
        const uint32_t id = protocol <= FIB_PROTOCOL_MPLS ? kPktProto[protocol] : 0;
        err = fib_li_wirepath_init(event_manager, id);
        if (err != 0) {
            reason = "fwd-init:li-dll init failed";
            trace_text = "fwd-init:li-dll init";
        }
    }
    if (err == 0) {
        SWFWD_SAY_MON(kDltLib, FIB_PROTOCOL_COMMON, "fib_fwding_wirepath_init: %ld", 2L);
        fib_ringlog_wrapper(nullptr, kTpWirepathDone, FIB_PROTOCOL_COMMON, uint64_t{2});
        return 0;
    }
    SWFWD_SAY(kDltErrors, FIB_PROTOCOL_COMMON, "%s: %s", trace_text, zerk_strerror(err));
    trace_failure(trace_text, err);
    const kex_msg_rec_st *rec = kex_msg_rec_fib_init_getfn();
    kex_errmsg(rec, rec->severity, reason, zerk_strerror(err));
    // Needed when the fib_li_wirepath_init step fails, since fib_fwding_init has then succeeded
    // and left its windows open. After a failure that already closed them, the loop finds nothing
    // to do.
    close_windows("");
    return err;
}

void fib_fwding_term(void) { fib_dbg_ringlog_term(); }

// The sense is inverted: 0 means forwarding is usable. The common, IPv4 and IPv6 windows must all
// be ready; MPLS is not consulted.
int fib_fwding_disabled(void) {
    return window_ready(FIB_PROTOCOL_COMMON) && window_ready(FIB_PROTOCOL_IPV4) &&
                   window_ready(FIB_PROTOCOL_IPV6)
               ? 0
               : 1;
}

// Readiness is tested before the arguments, so a null packet reports the disabled code while
// forwarding is down. The pointer itself is stored and no reference is taken here, so the next hop
// must outlive the cookie.
zerkno fib_set_nh_cookie_in_pak(void *pak, fib_nh_base_st *nh) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    if (pak == nullptr || !is_type(nh, FIB_DATA_TYPE_NHINFO) || fib_hssd_id == FIB_SWFWD_AREA_UNSET) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_hssd_st *area = nullptr;
    if (const zerkno err = hssd_of(pak, &area); err != 0) {
        return err;
    }
    area->nh_cookie = nh;
    return 0;
}

// *nh is written only on success, and success can still deliver null, as after a reset.
zerkno fib_get_nh_cookie_from_pak(void *pak, fib_nh_base_st **nh) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    if (pak == nullptr || nh == nullptr || fib_hssd_id == FIB_SWFWD_AREA_UNSET) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_hssd_st *area = nullptr;
    if (const zerkno err = hssd_of(pak, &area); err != 0) {
        return err;
    }
    *nh = area->nh_cookie;
    return 0;
}

// Unlike set and get, this skips the readiness test, so a cookie can be cleared while forwarding
// is disabled.
zerkno fib_reset_nh_cookie_in_pak(void *pak) {
    if (pak == nullptr || fib_hssd_id == FIB_SWFWD_AREA_UNSET) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_hssd_st *area = nullptr;
    if (const zerkno err = hssd_of(pak, &area); err != 0) {
        return err;
    }
    area->nh_cookie = nullptr;
    return 0;
}

zerkno fib_nh_cookie_is_incomplete(const fib_nh_base_st *nh) {
    if (fib_fwding_disabled() != 0) {
        return FIB_SWFWD_ZERK_DISABLED;
    }
    // The type test runs first, so the flags are read only from a next-hop info object. Flags of
    // 0x41 give 1 and 0x3f gives 0; another type also gives 0. Here 1 is an answer, not an error.
    return is_type(nh, FIB_DATA_TYPE_NHINFO) && (nh->base.flags & 0x40u) != 0 ? 1 : 0;
}

// Only the pointer is kept, so the string must stay valid while the packet carries it. Null is
// accepted and clears the field, which the reset below relies on.
zerkno fib_set_tunnel_encstr_in_pak(void *pak, const void *encstr) {
    if (pak == nullptr || fib_hssd_id == FIB_SWFWD_AREA_UNSET) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_hssd_st *area = nullptr;
    if (const zerkno err = hssd_of(pak, &area); err != 0) {
        return err;
    }
    area->tunnel_encstr = encstr;
    return 0;
}

zerkno fib_reset_tunnel_encstr_in_pak(void *pak) { return fib_set_tunnel_encstr_in_pak(pak, nullptr); }

zerkno fib_get_tunnel_encstr_from_pak(void *pak, const void **encstr) {
    // A null result pointer is refused before the packet is touched. A cleared string comes back
    // as null with a return of 0.
    if (encstr == nullptr || pak == nullptr || fib_hssd_id == FIB_SWFWD_AREA_UNSET) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    fib_hssd_st *area = nullptr;
    if (const zerkno err = hssd_of(pak, &area); err != 0) {
        return err;
    }
    *encstr = area->tunnel_encstr;
    return 0;
}

}  // extern "C"
