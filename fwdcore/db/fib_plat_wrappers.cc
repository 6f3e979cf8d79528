// The wrappers of the platform plug-in's slots (all but the update path): plain and direct
// wrappers from one table each, and those with behaviour of their own. An empty slot is never
// called: a wrapper answering a code answers 0x4ff40400, one answering a value answers 0.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "db/db_common.h"
#include "db/fib_plat_internal.h"
#include "db/fib_plat_wrappers_internal.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_objects.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fib_ringlog.h"
#include "fib_thread.h"
#include "fib_vocab.h"
#include "format/data_type_names.h"
#include "plat/platform.h"
#include "plat/zerk.h"

// Stands between the FIB library and the plug-in: each wrapper loads a slot pointer from
// fib_plat_funcs or fib_test_platform_funcs, tests it, calls through it and hands the answer back.
// Failures mostly run through plat_pvt_err, which prints them and adds a ring-log record; some
// wrappers print their own text or stay silent. The slot tables are read without a lock, so the
// binding has to be finished before other threads come here. Initialisation also checks the
// capability record and caches the router type, the one piece of state kept here. Several wrappers
// treat an empty slot as nothing to do and answer success, so the empty-slot answer has to be
// looked up per wrapper.
FIB_DEFINE_PATH_COPY();

namespace fib::db {
// Written and meant to be read with relaxed ordering: a reader that sees a non-zero value learns
// the router type, but may not conclude that other data set up during initialisation is visible to
// it yet.
std::atomic<uint32_t> plat_router_type{0};
}

namespace {

constexpr uint32_t kDltEvents = 0;
// These numbers serve both as the obj_type a caller passes and as the index into the context's
// objs array, so the two uses have to stay in step.
constexpr uint32_t kTypeLeaf = 5, kTypeLdi = 6, kTypeLwLdi = 18;

// Trace-point names (fib_plat_api_pvt_err_trace_id_t).
enum TraceId : uint32_t {
    // The value is turned into text by fib_plat_api_pvt_err_trace_id_t_get_string and is stored as
    // a number in the ring log. Renumbering an entry on this side alone would make its failures
    // appear under another wrapper's name.
    kTrInit = 2,
    kTrTerm = 3,
    kTrBulkNotif = 4,
    kTrSdGet = 5,
    kTrSdFree = 6,
    kTrSdPrint = 7,
    kTrLba = 8,
    kTrPdInfo = 9,
    kTrLdiFillBuckets = 10,
    kTrPlSharing = 11,
    kTrChkIncompNh = 12,
    kTrLookupV6Comp = 13,
    kTrLookupV6Uncomp = 14,
    kTrVtnTblIdEncode = 15,
    kTrSliceQuery = 16,
    kTrNonPreferredLdi = 17,
    kTrDlbCheck = 18,
};

// In each of these trace points the third argument equals the number of 64-bit words that the
// matching fib_ringlog_wrapper call passes after the protocol, for example 2 here for the trace id
// and the code. Change both together when a record gains or loses a field.
constexpr ringlog_tp_t kTpPvtErr = FIB_RINGLOG_TP(0x140, FIB_DLT_ERRORS, 2, 0);
constexpr ringlog_tp_t kTpCapab = FIB_RINGLOG_TP(0x141, kDltEvents, 6, 0);
constexpr ringlog_tp_t kTpCapabInval = FIB_RINGLOG_TP(0x142, FIB_DLT_ERRORS, 6, 0);
constexpr ringlog_tp_t kTpTerm = FIB_RINGLOG_TP(0x143, kDltEvents, 3, 0);
constexpr ringlog_tp_t kTpFastFlow = FIB_RINGLOG_TP(0x144, kDltEvents, 1, 0);
constexpr ringlog_tp_t kTpRpMgmt = FIB_RINGLOG_TP(0x145, kDltEvents, 2, 0);
constexpr ringlog_tp_t kTpFeature = FIB_RINGLOG_TP(0x146, FIB_DLT_ERRORS, 3, 0);

// The line number is a parameter because __LINE__ written in this body would give the same line
// for every caller. Arguments are evaluated before the debug test, so a caller with a costly
// argument has to test fib_debug_enabled itself, as the bulk notification wrapper does.
template <class... Args>
void events_print(uint32_t protocol, unsigned line, const char *format, Args... args) {
    if (fib_debug_enabled(kDltEvents)) {
        fib_dbgout_wrapper(kDltEvents, protocol, nullptr, nullptr, 0, fib_path_copy, line, format, args...);
    }
}

// Unlike events_print this has no debug test of its own; the message is handed to fib_err_dbg each
// time. The code goes along separately from the text, so a format may leave it out.
template <class... Args>
void error_print(uint32_t protocol, zerkno rc, unsigned line, const char *format, Args... args) {
    fib_err_dbg(FIB_DLT_ERRORS, protocol, nullptr, nullptr, 0, rc, fib_path_copy, line, format, args...);
}


// ---- Capabilities ----

bool capabilities_valid(const fib_platform_capabilities_st *c) {
    // Accepted ranges: 1 to 16 label levels, 1 to 256 label paths, 0 to 256 UCMP paths, 1 or 2
    // forwarding stages, label split 0 to 4, and a bucket table that is present. The null test has
    // to come first, since the other terms read through the pointer. A record with 0 UCMP paths
    // passes, while one with 0 label paths is refused.
    return c != nullptr && c->label_levels >= 1 && c->label_levels <= 16 && c->label_paths >= 1 &&
           c->label_paths <= 256 && c->ucmp_paths <= 256 && (c->fwd_stages == 1 || c->fwd_stages == 2) &&
           c->label_split < 5 && c->ldi_num_buckets != nullptr;
}

// Reads the record without a null test, so it may be called only with one that exists; the init
// wrapper does so only after the slot answered 0.
void capabilities_print(const fib_platform_capabilities_st *c) {
    events_print(FIB_PROTOCOL_COMMON, __LINE__,
                 "Plat Capab: l3lbllvls=%u l3lblpaths=%u l3ucmppaths=%u Fwdstgs=%u LableSplit=%u "
                 "LdiNumBkts_p=%p StatsSupp=%u PlatRdyWt=%u UpdDisable(v4/v6)=%u/%u PbtsDefSupp=%u "
                 "MRAPS=%uLISP Decap=%u/%u/%u UCMP=%u/%u NHID=%u MPLSv6NH=%u DLB=%u PfxFilter=%u "
                 "PlatNsrRdy=%u",
                 unsigned{c->label_levels}, unsigned{c->label_paths}, unsigned{c->ucmp_paths},
                 unsigned{c->fwd_stages}, c->label_split, static_cast<const void *>(c->ldi_num_buckets),
                 c->stats_support, c->plat_ready_wait, c->upd_disable_v4, c->upd_disable_v6, c->pbts_default,
                 c->mraps, c->lisp_decap[0], c->lisp_decap[1], c->lisp_decap3, c->ucmp[0], c->ucmp[1],
                 c->nhid, c->mpls_v6_nh, c->dlb, unsigned{c->pfx_filter}, c->plat_nsr_ready);
    // This stands outside the debug test in events_print, so the trace is written even when
    // nothing is printed. It carries just the six values that capabilities_valid looks at.
    fib_ringlog_wrapper(nullptr, kTpCapab, FIB_PROTOCOL_COMMON, uint64_t{c->label_levels},
                        uint64_t{c->label_paths}, uint64_t{c->ucmp_paths}, uint64_t{c->fwd_stages},
                        uint64_t{c->label_split}, reinterpret_cast<uint64_t>(c->ldi_num_buckets));
}

// Prints the fields that capabilities_valid judges, so that the one out of range can be found in
// the message. It must also cope with a null record, which is one of the ways to fail that check.
void capabilities_print_invalid(const fib_platform_capabilities_st *c) {
    const fib_platform_capabilities_st none{};
    if (c == nullptr) {
        c = &none;
    }
    const auto buckets = reinterpret_cast<unsigned long>(c->ldi_num_buckets);
    error_print(FIB_PROTOCOL_COMMON, FIB_ZERK_BAD_ARG, __LINE__,
                "INVAL Plat Capab: l3lbllvls=%lu l3lblpaths=%lu l3ucmppaths=%lu Fwdstgs=%lu LableSplit=%lu "
                "LdiNumBkts_p=%#lx",
                static_cast<unsigned long>(c->label_levels), static_cast<unsigned long>(c->label_paths),
                static_cast<unsigned long>(c->ucmp_paths), static_cast<unsigned long>(c->fwd_stages),
                static_cast<unsigned long>(c->label_split), buckets);
    fib_ringlog_wrapper(nullptr, kTpCapabInval, FIB_PROTOCOL_COMMON, uint64_t{c->label_levels},
                        uint64_t{c->label_paths}, uint64_t{c->ucmp_paths}, uint64_t{c->fwd_stages},
                        uint64_t{c->label_split}, uint64_t{buckets});
}

// Asks the platform afresh on every initialisation and overwrites the earlier value.
void cache_router_type() {
    fib::db::plat_router_type.store(platform_get_router_type(), std::memory_order_relaxed);
}

// ---- The BGP support summary ----

void bgp_summary_build(const void *path, fib_plat_bgp_summary_st *out) {
    using fib::db::word_at;
    // Clears the whole summary first, padding included, so that a field not set below reaches the
    // slot as 0 rather than as stack contents.
    std::memset(out, 0, sizeof *out);
    out->path_word12 = word_at<uint32_t>(path, 12);
    // The path may have no object at offset 24; obj_word36 then keeps the 0 from the clearing,
    // which the slot can't tell from a stored 0.
    if (const void *obj = word_at<const void *>(path, 24); obj != nullptr) {
        out->obj_word36 = word_at<uint32_t>(obj, 36);
    }
    // The mask drops the top bit of the byte, so 0x85 is passed on as 0x05.
    out->path_byte35 = word_at<uint8_t>(path, 35) & 0x7fu;
    out->path_half32 = word_at<uint16_t>(path, 32);
    // One 32-bit load covers bytes 39 to 42, and the next four lines cut it up; shifts bind
    // tighter than the mask. For 0xAB123456 they give 5 for bits 4 to 6, 6 for bits 0 to 2, 0x1234
    // for bits 8 to 23 and 0xAB for the top byte. Bits 3 and 7 are not passed on.
    const auto flags = word_at<uint32_t>(path, 39);
    out->flags39_bits4_6 = flags >> 4 & 0x7u;
    out->flags39_bits0_2 = flags & 0x7u;
    out->flags39_bits8_23 = flags >> 8 & 0xffffu;
    out->flags39_bits24_31 = flags >> 24;
    // Byte 43 lies just behind the 32-bit word loaded above and needs a load of its own.
    out->byte43_bits0_2 = word_at<uint8_t>(path, 43) & 0x7u;
}

// Shared by the two BGP questions, which differ only in the slot. Without a slot or without a path
// the answer is 0, so a caller sees "not supported" in both cases.
template <class Fn>
uint32_t bgp_support(Fn slot, const void *path) {
    if (slot == nullptr || path == nullptr) {
        return 0;
    }
    // The summary lives on this stack frame, so the pointer given to the slot is valid only during
    // the call.
    fib_plat_bgp_summary_st summary;
    bgp_summary_build(path, &summary);
    return slot(&summary);
}

}  // namespace

namespace fib::db {

// Common end of most failing wrappers. It reports and returns nothing; the caller still has to
// return the code. Since __LINE__ is taken here, the printed line is the same for every wrapper
// and the trace name is what tells them apart.
void plat_pvt_err(uint32_t trace_id, zerkno rc, uint32_t protocol) {
    error_print(protocol, rc, __LINE__, "FIB-PLAT-API-PVT-ERR: %s : Zerk=%s",
                fib_plat_api_pvt_err_trace_id_t_get_string(trace_id), zerk_strerror(rc));
    fib_ringlog_wrapper(nullptr, kTpPvtErr, protocol, uint64_t{trace_id}, uint64_t{rc});
}

}  // namespace fib::db

// ---- The wrappers that only call their slot, from one table ----
// (kind, name, slot table, slot field, result type, trace-point name, parameters, arguments)
// PLAIN: a failure is printed with the trace-point name and returned; an empty slot 0x4ff40400.
// DIRECT: the slot's answer, nothing printed; an empty slot 0.
// TEST: a test hook's answer; an empty slot 0x4ff40400.
#define FIB_PLAT_SIMPLE_WRAPPERS(X)                                                                          \
    X(PLAIN, fib_platform_lba_wrapper, fib_plat_funcs, fpf_lba_funcp, zerkno, kTrLba,                        \
      (uint32_t pkt_proto_id, fib_lb_tuple_st * tuple, uint32_t lbl_type, uint32_t lbl_lvl,                  \
       uint32_t max_idx, uint32_t * hash),                                                                   \
      (pkt_proto_id, tuple, lbl_type, lbl_lvl, max_idx, hash))                                               \
    X(PLAIN, fib_platform_nh_get_pdinfo_wrapper, fib_plat_funcs, get_nh_pdinfo_funcp, zerkno, kTrPdInfo,     \
      (void *nh, void *pdinfo), (nh, pdinfo))                                                                \
    X(PLAIN, fib_platform_ldi_fill_buckets_wrapper, fib_plat_funcs, ldi_fill_buckets_funcp, zerkno,          \
      kTrLdiFillBuckets,                                                                                     \
      (void **nhs, uint32_t nh_count, const uint8_t *weights, void **buckets, uint32_t bucket_count),        \
      (nhs, nh_count, weights, buckets, bucket_count))                                                       \
    X(PLAIN, fib_platform_check_incomp_nh_wrapper, fib_plat_funcs, check_incomp_nh_funcp, zerkno,            \
      kTrChkIncompNh, (fib_plat_api_ctx_st * ctx, void *nh, uint32_t flags, uint32_t *incomp),               \
      (ctx, nh, flags, incomp))                                                                              \
    X(PLAIN, fib_platform_lookup_v6_compressed_nh_wrapper, fib_plat_funcs, lookup_v6_compressed_nh_funcp,    \
      zerkno, kTrLookupV6Comp, (void *arg0, void *arg1), (arg0, arg1, nullptr))                              \
    X(PLAIN, fib_platform_lookup_v6_uncompressed_nh_wrapper, fib_plat_funcs,                                 \
      lookup_v6_uncompressed_nh_funcp, zerkno, kTrLookupV6Uncomp, (void *arg0, void *arg1, void *arg2),      \
      (arg0, arg1, arg2))                                                                                    \
    X(PLAIN, fib_platform_slice_query_wrapper, fib_plat_funcs, slice_query_funcp, zerkno, kTrSliceQuery,     \
      (uint32_t obj_type, uint32_t node_id, fib_plat_api_ctx_st * ctx, uint32_t * answer),                   \
      (obj_type, node_id, ctx, answer))                                                                      \
    X(PLAIN, fib_platform_non_preferred_loadinfo_choice_wrapper, fib_plat_funcs,                             \
      filter_loadinfo_choice_funcp, zerkno, kTrNonPreferredLdi, (uint32_t ifh, uint32_t * non_preferred),    \
      (ifh, non_preferred))                                                                                  \
    X(PLAIN, fib_platform_showdata_free_wrapper, fib_plat_funcs, fpf_showdata_free_funcp, zerkno, kTrSdFree, \
      (char *text), (text))                                                                                  \
    X(DIRECT, fib_platform_version_check_wrapper, fib_plat_funcs, version_check_funcp, uint32_t, 0, (void),  \
      ())                                                                                                    \
    X(DIRECT, fib_platform_data_query_size_wrapper, fib_plat_funcs, fpf_datsz_query_funcp, uint32_t, 0,      \
      (uint32_t data_type, uint32_t sub_type), (data_type, sub_type))                                        \
    X(DIRECT, fib_platform_label_info_require_encap_id_wrapper, fib_plat_funcs,                              \
      label_info_require_encap_id_funcp, uint32_t, 0, (void), ())                                            \
    X(DIRECT, fib_platform_require_encap_id_wrapper, fib_plat_funcs, require_encap_id_funcp, uint32_t, 0,    \
      (void), ())                                                                                            \
    X(DIRECT, fib_platform_pl_sharing_rt_check_wrapper, fib_plat_funcs, pl_sharing_rt_check_funcp, uint32_t, \
      0, (void *arg), (arg))                                                                                 \
    X(TEST, fib_test_pd_fib_leaf_forwarding_wrapper, fib_test_platform_funcs, leaf_forwarding_funcp, zerkno, \
      0, (void *leaf, void *out), (leaf, out))                                                               \
    X(TEST, fib_test_platform_nhinfo_get_nhid_wrapper, fib_test_platform_funcs, nhinfo_get_nhid_funcp,       \
      zerkno, 0, (void *nh, void *nhid), (nh, nhid))                                                         \
    X(TEST, fib_test_pd_fib_global_config_wrapper, fib_test_platform_funcs, global_config_funcp, zerkno, 0,  \
      (void *arg, void *out), (arg, out))                                                                    \
    X(TEST, fib_test_pd_fib_ltep_wrapper, fib_test_platform_funcs, ltep_funcp, zerkno, 0,                    \
      (void *ltep, void *out), (ltep, out))

// The slot is copied into fn once, so the test and the call use the same pointer. args keeps its
// parentheses from the table, which makes "fn args" a complete call. An empty slot returns before
// plat_pvt_err and leaves no message; only a non-zero answer from the plug-in is reported.
#define FIB_PLAT_DEFINE_PLAIN(name, table, slot, result, trace, params, args) \
    result name params {                                                      \
        const auto fn = table.slot;                                           \
        if (fn == nullptr) {                                                  \
            return FIB_ZERK_UNSUPPORTED; /* never call an empty slot */       \
        }                                                                     \
        const result rc = fn args;                                            \
        if (rc != 0) {                                                        \
            fib::db::plat_pvt_err(trace, rc);                                 \
        }                                                                     \
        return rc;                                                            \
    }

// result{0} gives the fallback the row's own result type. A caller can't tell an empty slot from a
// plug-in that answered 0. The trace column is not used for this kind, hence the 0 in those rows.
#define FIB_PLAT_DEFINE_DIRECT(name, table, slot, result, trace, params, args) \
    result name params {                                                       \
        const auto fn = table.slot;                                            \
        return fn != nullptr ? fn args : result{0};                            \
    }

// Differs from the direct kind in the fallback: a code is expected here, and 0 would read as
// success. A failing hook is returned without a message.
#define FIB_PLAT_DEFINE_TEST(name, table, slot, result, trace, params, args) \
    result name params {                                                     \
        const auto fn = table.slot;                                          \
        return fn != nullptr ? fn args : FIB_ZERK_UNSUPPORTED;               \
    }

// The kind is pasted onto the macro name, so a PLAIN row expands through FIB_PLAT_DEFINE_PLAIN. A
// new kind in the table needs a macro of that name with the same parameters.
#define FIB_PLAT_DEFINE(kind, name, table, slot, result, trace, params, args) \
    FIB_PLAT_DEFINE_##kind(name, table, slot, result, trace, params, args)

extern "C" {

// Generates one function per table row, with C linkage from the surrounding block. The row of the
// compressed IPv6 lookup passes a null third argument that its own callers don't see; the
// uncompressed one lets them supply it.
FIB_PLAT_SIMPLE_WRAPPERS(FIB_PLAT_DEFINE)

zerkno fib_test_platform_hw_snapshot_wrapper(void *arg) {
    // Answers 0 whether the hook is empty, succeeds or fails, so the result tells a test nothing
    // about whether a snapshot was taken.
    if (const auto fn = fib_test_platform_funcs.hw_snapshot_funcp; fn != nullptr) {
        (void)fn(arg);  // a snapshot is best effort
    }
    return 0;
}

// Hands out the raw slot pointer, null when the slot is empty. Whoever calls through it bypasses
// the wrapper's null test and has to make its own; the next two functions follow the same rule.
void *fib_test_get_pd_fib_leaf_forwarding_func(void) {
    return reinterpret_cast<void *>(fib_test_platform_funcs.leaf_forwarding_funcp);
}
void *fib_test_get_pd_fib_global_config_func(void) {
    return reinterpret_cast<void *>(fib_test_platform_funcs.global_config_funcp);
}
void *fib_test_get_pd_fib_ltep_func(void) {
    return reinterpret_cast<void *>(fib_test_platform_funcs.ltep_funcp);
}

// ---- Wrappers with their own behaviour ----

zerkno fib_platform_init_wrapper(void *arg0, fib_platform_capabilities_st *caps, void *arg2, void *arg3,
                                 void *arg4, void *arg5) {
    // The starting code covers the remaining case: a record was given but the slot is empty. The
    // outcome is then reported like a failure of the plug-in, unlike the plain wrappers.
    const auto fn = fib_plat_funcs.fpf_init_funcp;
    zerkno rc = FIB_ZERK_UNSUPPORTED;
    if (caps == nullptr) {
        rc = FIB_ZERK_BAD_ARG;  // no record to fill: refused before the plug-in writes through it
    } else if (fn != nullptr) {
        rc = fn(arg0, caps, arg2, arg3, arg4, arg5);
    }
    if (rc != 0) {
        fib::db::plat_pvt_err(kTrInit, rc);
    } else {
        // A zero code can only come from the slot, and the slot is called only with a record, so
        // caps is not null here.
        capabilities_print(caps);
    }
    // Done before the record is judged, so the router type is cached even when initialisation
    // fails or its capabilities are refused.
    cache_router_type();
    // The record is checked even after a failed call, and a bad one takes precedence: if the slot
    // fails with some code and leaves label_levels at 0, the caller gets FIB_ZERK_BAD_ARG and not
    // the slot's code. With valid contents the slot's own code is returned below. A null record
    // ends here too.
    if (!capabilities_valid(caps)) {
        capabilities_print_invalid(caps);
        return FIB_ZERK_BAD_ARG;
    }
    return rc;
}

zerkno fib_platform_terminate_wrapper(uint64_t *evm_handles) {
    // The array is read as three handles in the order main, IPv4, IPv6, so a non-null pointer must
    // lead to at least three entries. A null pointer is logged as three zeros and still passed on
    // to the slot.
    const uint64_t main_evm = evm_handles != nullptr ? evm_handles[0] : 0;
    const uint64_t v4_evm = evm_handles != nullptr ? evm_handles[1] : 0;
    const uint64_t v6_evm = evm_handles != nullptr ? evm_handles[2] : 0;
    events_print(FIB_PROTOCOL_COMMON, __LINE__, "Platform terminate: MainEvm=%#lx Ipv4Evm=%#lx Ipv6Evm=%#lx",
                 static_cast<unsigned long>(main_evm), static_cast<unsigned long>(v4_evm),
                 static_cast<unsigned long>(v6_evm));
    // Traced before the slot is called, so the record exists even if the plug-in does not come
    // back from its termination.
    fib_ringlog_wrapper(nullptr, kTpTerm, FIB_PROTOCOL_COMMON, main_evm, v4_evm, v6_evm);
    const auto fn = fib_plat_funcs.fpf_term_funcp;
    const zerkno rc = fn != nullptr ? fn(evm_handles) : FIB_ZERK_UNSUPPORTED;
    if (rc != 0) {
        fib::db::plat_pvt_err(kTrTerm, rc);
    }
    return rc;
}

// Must be called with the id that fib_mgr_get_thread_id reports at that moment. If that gives 2
// and tid is 3, the mismatch is reported and the plug-in is not told about the thread.
zerkno fib_platform_thread_init_wrapper(uint8_t tid) {
    uint8_t ctid = 0;
    if (const zerkno rc = fib_mgr_get_thread_id(&ctid); rc != 0) {
        return rc;
    }
    if (ctid != tid) {
        FIB_REPORT("invalid tid=%d, ctid=%d", int{ctid}, int{tid});
        return FIB_ZERK_BAD_ARG;
    }
    const auto fn = fib_plat_funcs.thread_init_funcp;
    // A plug-in without per-thread set-up is normal, so an empty slot is success. The id was
    // checked before this, so a wrong tid is refused on such platforms as well.
    if (fn == nullptr) {
        return 0;
    }
    events_print(FIB_PROTOCOL_MPLS, __LINE__, "FRR-PD-THREAD-INIT");
    return fn(tid);
}

// The ring log stores unsigned words, so a negative answer of -1 shows there as all ones while the
// printed line shows -1. The caller gets the signed value, unchecked.
int64_t fib_platform_get_fast_flow_ctx_size_wrapper(void) {
    const auto fn = fib_plat_funcs.get_fast_flow_ctx_size_funcp;
    const int64_t size = fn != nullptr ? fn() : 0;
    events_print(FIB_PROTOCOL_COMMON, __LINE__, "PD returned fast_flow_ctx_size: %ld",
                 static_cast<long>(size));
    fib_ringlog_wrapper(nullptr, kTpFastFlow, FIB_PROTOCOL_COMMON, static_cast<uint64_t>(size));
    return size;
}

// A type that fib_mpls_li_type_is_valid rejects is answered with 0 and does not reach the plug-in,
// which may therefore count on a valid one.
uint32_t fib_platform_get_li_prog_type_wrapper(uint32_t li_type) {
    const auto fn = fib_plat_funcs.get_li_prog_type_funcp;
    if (fn == nullptr || !fib_mpls_li_type_is_valid(li_type)) {
        return 0;
    }
    return fn(li_type);
}

// The interface handle, the first word of if_info, is read just for the messages. A null if_info
// gives handle 0 there and is passed to the slot as null. The first message is issued before the
// slot test, so it also appears on platforms without this slot.
uint32_t fib_platform_is_intf_rp_mgmt(void *if_info) {
    const uint32_t ifh = if_info != nullptr ? fib::db::word_at<uint32_t>(if_info, 0) : 0;
    events_print(FIB_PROTOCOL_COMMON, __LINE__, "FIB-PLAT: IsIntfMgmt: if_info=%p, ifh = %#x ", if_info, ifh);
    const auto fn = fib_plat_funcs.is_intf_rp_mgmt_funcp;
    if (fn == nullptr) {
        return 0;
    }
    const uint32_t value = fn(if_info);
    events_print(FIB_PROTOCOL_COMMON, __LINE__, "FIB-RP-MGMT: platform returned value %u for interface %#lx",
                 value, static_cast<unsigned long>(ifh));
    fib_ringlog_wrapper(nullptr, kTpRpMgmt, FIB_PROTOCOL_COMMON, uint64_t{value}, uint64_t{ifh});
    return value;
}

zerkno fib_platform_get_pl_sharing_wrapper(fib_table_st *table, fib_pd_pl_sharing_capab_st *answer) {
    if (table == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    // The protocol is taken from the table itself, not from the caller. Values 0 to 3 are
    // accepted; a 4 is treated as a corrupt table and is fatal, before the number is converted for
    // the context.
    const auto protocol = fib::db::word_at<uint32_t>(table, 24);
    if (protocol > FIB_PROTOCOL_COMMON) {
        FIB_FATAL("_proto <= FIB_PROTOCOL_MAX");
    }
    const auto fn = fib_plat_funcs.get_pl_sharing_funcp;
    if (fn == nullptr) {
        return FIB_ZERK_UNSUPPORTED;
    }
    // Value-initialised, so everything not set below is null or 0 for the plug-in. The table is
    // entered twice, as the context's table and as the object of type table.
    fib_plat_api_ctx_st ctx{};
    ctx.pkt_proto_id = fib::db::pkt_proto_id_of(protocol);
    ctx.table = table;
    ctx.objs[FIB_DATA_TYPE_TABLE] = table;
    const zerkno rc = fn(&ctx, answer);
    if (rc != 0) {
        // Passes the table's protocol, so the failure is filed under it.
        fib::db::plat_pvt_err(kTrPlSharing, rc, protocol);
    }
    return rc;
}

zerkno fib_platform_showdata_get_wrapper(uint32_t obj_type, fib_plat_api_ctx_st *ctx, uint32_t pkt_proto_id,
                                         uint32_t egress, uint32_t flags, char **text, uint32_t *size) {
    using fib::db::word_at;
    // A table already set by the caller is kept. The lookup writes into the caller's context, and
    // the value remains there after the call, even when the slot turns out to be empty. A second
    // call with the same context therefore reuses the first table.
    if (ctx != nullptr && ctx->plat_table == nullptr) {
        // The table of the object's leaf: an LDI's word 3 leads to it, a light-weight LDI's word
        // at 32 likewise; a leaf knows its own.
        const void *owner = nullptr;
        // Two steps lead from an LDI to its table: the pointer at offset 24 gives the owner, and
        // the pointer at offset 24 of the owner gives the table. The light-weight LDI differs only
        // in the first step, with offset 32. Both object pointers are tested, as the context may
        // name a type without holding the object.
        if (obj_type == kTypeLdi && ctx->objs[kTypeLdi] != nullptr) {
            owner = word_at<const void *>(ctx->objs[kTypeLdi], 24);
        } else if (obj_type == kTypeLwLdi && ctx->objs[kTypeLwLdi] != nullptr) {
            owner = word_at<const void *>(ctx->objs[kTypeLwLdi], 32);
        } else if (obj_type == kTypeLeaf && ctx->objs[kTypeLeaf] != nullptr) {
            fib_leaf_plat_ctx_set_tablep(static_cast<const fib_leaf_st *>(ctx->objs[kTypeLeaf]), ctx);
        }
        // Without an owner plat_table stays null and the slot is called all the same.
        if (owner != nullptr) {
            ctx->plat_table = word_at<fib_table_st *>(owner, 24);
        }
    }
    const auto fn = fib_plat_funcs.fpf_showdata_get_funcp;
    if (fn == nullptr) {
        return FIB_ZERK_UNSUPPORTED;
    }
    const zerkno rc = fn(obj_type, ctx, pkt_proto_id, egress, flags, text, size);
    if (rc != 0) {
        fib::db::plat_pvt_err(kTrSdGet, rc);
    }
    return rc;
}

// An empty slot is success here, unlike in the get wrapper: having nothing to print is no error.
zerkno fib_platform_showdata_print_wrapper(uint32_t obj_type, fib_plat_api_ctx_st *ctx, uint32_t pkt_proto_id,
                                           uint32_t egress, uint32_t flags, const char *text,
                                           uint32_t print) {
    const auto fn = fib_plat_funcs.fpf_showdata_print_funcp;
    if (fn == nullptr) {
        return 0;
    }
    const zerkno rc = fn(obj_type, ctx, pkt_proto_id, egress, flags, text, print);
    if (rc != 0) {
        fib::db::plat_pvt_err(kTrSdPrint, rc);
    }
    return rc;
}

zerkno fib_platform_dlb_check_wrapper(void *arg, uint32_t *dlb) {
    // Refused and reported before the slot is looked at, so a missing result pointer shows up on
    // every platform. With an empty slot the call fails too, but silently and with *dlb unchanged.
    if (dlb == nullptr) {
        fib::db::plat_pvt_err(kTrDlbCheck, FIB_ZERK_BAD_ARG);
        return FIB_ZERK_BAD_ARG;
    }
    const auto fn = fib_plat_funcs.dlb_check_funcp;
    if (fn == nullptr) {
        return FIB_ZERK_UNSUPPORTED;
    }
    const zerkno rc = fn(arg, dlb);
    if (rc != 0) {
        fib::db::plat_pvt_err(kTrDlbCheck, rc);
    }
    return rc;
}

uint32_t fib_platform_vtn_tbl_id_encode_wrapper(uint32_t table_id) {
    const auto fn = fib_plat_funcs.vtn_tbl_id_encode_funcp;
    // An empty slot gives 0 as well and is therefore reported, which most other wrappers don't do.
    // The code passed on is 0, so the trace name is the useful part of that message.
    const uint32_t encoded = fn != nullptr ? fn(table_id) : 0;
    if (encoded == 0) {
        fib::db::plat_pvt_err(kTrVtnTblIdEncode, 0);  // the slot answers the id; 0 is its failure
    }
    return encoded;
}

// The answer is the slot's own number, passed through without narrowing it to 0 or 1.
uint32_t fib_platform_bgp_collapse_support_wrapper(const void *path) {
    return bgp_support(fib_plat_funcs.bgp_collapse_support_funcp, path);
}

uint32_t fib_platform_bgp_frr_support_wrapper(const void *path) {
    return bgp_support(fib_plat_funcs.bgp_frr_support_funcp, path);
}

zerkno fib_platform_encap_id_check_wrapper(void *arg0, void *arg1) {
    // Outside single-stage forwarding the check does not apply: the answer is success without a
    // look at the slot, even if the slot is empty.
    if (!fib::db::single_stage()) {
        return 0;
    }
    const auto fn = fib_plat_funcs.encap_id_check_funcp;
    return fn != nullptr ? fn(arg0, arg1) : FIB_ZERK_UNSUPPORTED;
}

zerkno fib_platform_consistency_check_wrapper(void *arg0, void *arg1, uint32_t *flag, void *arg3, void *arg4,
                                              void *arg5) {
    const auto fn = fib_plat_funcs.consistency_check_funcp;
    // Without a checker the caller gets success and, if it supplied a flag, the value 1 in it.
    // With a checker the flag is left to the plug-in, so nothing is preset before the call.
    if (fn == nullptr) {
        if (flag != nullptr) {
            *flag = 1;
        }
        return 0;
    }
    return fn(arg0, arg1, flag, arg3, arg4, arg5);
}

zerkno fib_platform_get_bm_wrapper(void *entry, uint32_t pkt_proto_id, void *hash_input, void *member) {
    const auto fn = fib_plat_funcs.get_bm_funcp;
    // A failure is returned without a message or trace; reporting it is up to the caller.
    return fn != nullptr ? fn(entry, pkt_proto_id, hash_input, member) : FIB_ZERK_UNSUPPORTED;
}

uint32_t fib_platform_are_loadinfos_non_preferred(void) {
    const auto fn = fib_plat_funcs.filter_loadinfo_choice_funcp;
    // Answers 1 only when the plug-in put a function of its own into the slot. The default is a
    // weak symbol, so its address is null while no definition is linked; testing fn for null first
    // keeps an empty slot from counting, and a filled one then compares as different.
    return fn != nullptr && fn != &fib::db::plat_filter_loadinfo_choice_default ? 1 : 0;
}

zerkno fib_platform_feature_update_wrapper(uint32_t feature_type, uint32_t action, void *data) {
    const auto fn = fib_plat_funcs.feature_update_funcp;
    // An empty slot takes the same path as a plug-in failure and is printed and traced.
    const zerkno rc = fn != nullptr ? fn(feature_type, action, data) : FIB_ZERK_UNSUPPORTED;
    if (rc != 0) {
        error_print(FIB_PROTOCOL_COMMON, rc, __LINE__,
                    "FIB-PLAT-API-PVT-ERR: non object platform update for feature %s, action %s, Zerk=%s",
                    fib_dbg_fmt_feature_type(feature_type), fib_dbg_fmt_feature_action_type(action),
                    zerk_strerror(rc));
        // Feature updates have their own trace point because the record needs feature, action and
        // code, one word more than plat_pvt_err stores.
        fib_ringlog_wrapper(nullptr, kTpFeature, FIB_PROTOCOL_COMMON, uint64_t{feature_type},
                            uint64_t{action}, uint64_t{rc});
    }
    return rc;
}

zerkno fib_platform_process_ecd_notification_wrapper(uint64_t ecd, uint32_t loadinfo, void *arg) {
    const auto fn = fib_plat_funcs.process_ecd_notification_funcp;
    // The notification is optional for a platform: an empty slot is success. A failure is printed
    // under IPv6 whatever the arguments, and no ring-log record is added here.
    if (fn == nullptr) {
        return 0;
    }
    const zerkno rc = fn(ecd, loadinfo, arg);
    if (rc != 0) {
        error_print(FIB_PROTOCOL_IPV6, rc, __LINE__,
                    "FIB-6VPE: Platform notif copy over ECD 0x%lx to loadinfo %x fail(%d, %s)",
                    static_cast<unsigned long>(ecd), loadinfo, static_cast<int>(rc), zerk_strerror(rc));
    }
    return rc;
}

zerkno fib_platform_notify_aib_conn_wrapper(uint32_t pkt_proto_id, void *arg1, void *arg2) {
    const auto fn = fib_plat_funcs.notify_aib_conn_funcp;
    // As with the ECD notification, no slot means success. Here the protocol of the message is
    // derived from pkt_proto_id.
    if (fn == nullptr) {
        return 0;
    }
    const zerkno rc = fn(pkt_proto_id, arg1, arg2);
    if (rc != 0) {
        error_print(fib::db::protocol_of_pkt_proto(pkt_proto_id), rc, __LINE__,
                    "FIB-6VPE: Platform notif for aib conn for proto %x(%d, %s)", pkt_proto_id,
                    static_cast<int>(rc), zerk_strerror(rc));
    }
    return rc;
}

}  // extern "C"

namespace {

// Common body of the three ASN wrappers. The format is passed in and must take an int, an int and
// a string in that order, as the arguments are fixed below.
template <class Fn>
zerkno asn_call(Fn fn, const char *format, uint32_t pkt_proto_id, uint32_t num_id, void *arg) {
    if (fn == nullptr) {
        return FIB_ZERK_UNSUPPORTED;
    }
    const zerkno rc = fn(pkt_proto_id, num_id, arg);
    if (rc != 0) {
        // Only the low byte of num_id is printed, though the slot received the whole value: 0x1203
        // appears as 3 in the message.
        error_print(fib::db::protocol_of_pkt_proto(pkt_proto_id), rc, __LINE__, format,
                    static_cast<int>(num_id & 0xffu), static_cast<int>(rc), zerk_strerror(rc));
    }
    return rc;
}

}  // namespace

extern "C" {

// This and the two map wrappers differ only in slot and message text, so a change to their error
// handling belongs in asn_call.
zerkno fib_platform_uncompress_asn_wrapper(uint32_t pkt_proto_id, uint32_t num_id, void *arg) {
    return asn_call(fib_plat_funcs.uncompress_asn_funcp,
                    "FIB-ATTRIBUTE: UnCompress-Wrapper: Failed: num_id:%d (%d, %s)", pkt_proto_id, num_id,
                    arg);
}

zerkno fib_platform_create_asn_map_wrapper(uint32_t pkt_proto_id, uint32_t num_id, void *arg) {
    return asn_call(fib_plat_funcs.create_asn_map_funcp,
                    "FIB-ATTRIBUTE: MAP-Wrapper: Failed: num_id:%d (%d, %s)", pkt_proto_id, num_id, arg);
}

zerkno fib_platform_delete_asn_map_wrapper(uint32_t pkt_proto_id, uint32_t num_id, void *arg) {
    return asn_call(fib_plat_funcs.delete_asn_map_funcp,
                    "FIB-ATTRIBUTE: UNMAP-Wrapper: Failed: num_id:%d (%d, %s)", pkt_proto_id, num_id, arg);
}

zerkno fib_platform_bulk_evt_notif_wrapper_v2(uint32_t obj_type, uint32_t evt, uint32_t count, void *ctx) {
    // Starts as success, so an empty slot is reported to the caller as a delivered notification.
    zerkno rc = 0;
    if (const auto fn = fib_plat_funcs.bulk_evt_notif_funcp; fn != nullptr) {
        rc = fn(obj_type, evt, count, ctx);
        if (rc != 0) {
            fib::db::plat_pvt_err(kTrBulkNotif, rc);
        }
    }
    // events_print repeats this test, but the outer one saves the type-name lookup when debugging
    // is off. The message also appears with an empty slot, then with Rc 0x00000000, so it does not
    // prove that the plug-in was called.
    if (fib_debug_enabled(kDltEvents)) {
        events_print(FIB_PROTOCOL_COMMON, __LINE__,
                     "FIB-PLAT-NOTIF: ObjectType: %s, Evt: %u, Num: %u, Ctx: %p, Rc: 0x%08X",
                     fib::fmt::data_type_enum_name_or_error(obj_type), evt, count, ctx, rc);
    }
    return rc;
}

}  // extern "C"
