// The item handlers of the statistics backend: each fills a request, calls the host's callback
// and answers the filled record encoded with its bag.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diag/report.h"
#include "fib_client.h"
#include "fib_debug.h"
#include "fib_stats_bags.h"
#include "fib_stats_module.h"
#include "fib_stats_module_internal.h"
#include "plat/bag.h"
#include "plat/hivetree.h"
#include "plat/zerk.h"

// Answers the items of the statistics backend by asking the host. A handler reads its arguments
// with defaults, looks up the host's callback, fills a request and calls it; reads then encode the
// returned record with a bag, while clears pass back a code. Gets share the buffer g_answer, so an
// answer holds until the next one is encoded; the datalist uses a buffer of its own. The two BGP
// policy accounting reads share bgp_pa_read and bgp_pa_single, and the two per-interface clears
// share per_interface_clear.
FIB_DEFINE_PATH_COPY();

using fib::stats_module::kDltErrors;
using fib::stats_module::kDltEvents;

namespace {

// Codes that a host callback or its result word may carry; map_result turns them into the
// backend's own codes.
constexpr uint32_t kHostNotFound = 2;
constexpr uint32_t kHostUnsupported = 95;
constexpr uint32_t kHostNoUrpf = 19;
constexpr uint32_t kLinkMpls = 13;
// Stands for a traffic index that was not given, and so asks for the whole record or the whole
// list.
constexpr uint32_t kAllIndexes = 0xFFFFFFFFu;
constexpr uint32_t kBgpPaIndexes = FIB_STATS_BAG_BGP_PA_INDEXES;
constexpr size_t kEntryNameSize = 64;

// The answer of a get: encoded into one buffer that the next answer reuses (the database copies
// an answer before the next query; all queries come on the host's event thread).
char *g_answer;
uint32_t g_answer_len;

// Gives dflt when the arguments are missing, the position is out of range, the absent bit is set
// or the value pointer is null. The range test comes first because it bounds both the shift and
// the array access. With absent equal to 4, argument 2 yields its default, while 0 and 1 are read
// if their pointers are set.
uint32_t arg(const bgen_args_td *args, uint32_t n, uint32_t dflt) {
    if (args == nullptr || n >= BGEN_MAX_ARGS || (args->absent & (1u << n)) != 0 ||
        args->value[n] == nullptr) {
        return dflt;
    }
    return *args->value[n];
}

// The host's callback of a slot; null when the host gave none.
fib_statistics_dll_cb_fn slot(fib_statistics_dll_cb_slot s) { return fib_statistics_dll_callbacks[s]; }

// The void pointer is cast without a check of its type, so every registration of this backend must
// pass a fib_statistics_edm_ctx_st. A null one is a fatal error, not a failed request.
const fib_statistics_edm_ctx_st *required_ctx(void *info_ctx) {
    if (info_ctx == nullptr) {
        FIB_FATAL("info_ctx != NULL");
    }
    return static_cast<const fib_statistics_edm_ctx_st *>(info_ctx);
}

// Encodes before touching info, so a failed encode leaves the reply fields as they were. The reply
// points into g_answer and not at the record, which the caller may therefore drop on return.
zerkno answer(hivetree_edm_get_info_td *info, const void *record, const bag_desc_st *desc) {
    if (const zerkno rc = bag_encode(&g_answer, &g_answer_len, record, desc); rc != 0) {
        return rc;
    }
    info->data_kind = HIVETREE_EDM_KIND_BAG;
    info->data = g_answer;
    info->data_len = g_answer_len;
    return 0;
}

// A host's per-interface result: the callback's code first, then the request's result word.
zerkno host_result(zerkno rc, uint32_t result) { return rc != 0 ? rc : result; }

// Translates 2, 95 and 19; any other code, 0 included, passes through unchanged.
zerkno map_result(zerkno code) {
    switch (code) {
        case kHostNotFound:
            return FIB_STATS_EDM_E_NOT_FOUND;
        case kHostUnsupported:
            return FIB_STATS_EDM_E_UNSUPPORTED;
        case kHostNoUrpf:
            return FIB_STATS_EDM_E_NO_URPF;
        default:
            return code;
    }
}

// The values index kText in global_get, so the order here and the order of the texts must agree.
enum class Global { drops, exceptions, traffic };

// Serves the three node-wide reads, which differ in callback slot, record and bag. The node id
// comes from the registration's context and not from the path arguments. An error from the
// callback is returned as it is, without map_result.
zerkno global_get(hivetree_edm_get_info_td *info, bgen_args_td *args, Global which) {
    const fib_statistics_edm_ctx_st *ctx = required_ctx(info->info_ctx);
    const uint32_t protocol = arg(args, 0, 0);
    static const char *const kText[] = {"Drops", "Exceptions", "IP Traffic"};
    FIB_STATS_MODULE_SAY(
        kDltEvents, protocol, "FIB-STATISTICS: Global DYX %s: request for protocol:%d nodeid:%d",
        kText[static_cast<int>(which)], static_cast<int>(protocol), static_cast<int>(ctx->node_id));
    const fib_statistics_dll_cb_slot s = which == Global::drops        ? FIB_STATS_CB_GET_DROPS
                                         : which == Global::exceptions ? FIB_STATS_CB_GET_EXCEPTIONS
                                                                       : FIB_STATS_CB_GET_TRAFFIC;
    const fib_statistics_dll_cb_fn cb = slot(s);
    if (cb == nullptr) {
        return FIB_STATS_EDM_E_UNSUPPORTED;
    }
    fib_statistics_global_bag_req_st req;
    // The host gets a fully zeroed request, so a field it does not fill is encoded as zero.
    std::memset(&req, 0, sizeof req);
    req.protocol = protocol;
    req.node_id = ctx->node_id;
    if (const zerkno rc = cb(&req); rc != 0) {
        return rc;
    }
    switch (which) {
        case Global::drops:
            return answer(info, &req.bag.drops, &fib_statistics_bag_drops_bag);
        case Global::exceptions:
            return answer(info, &req.bag.exceptions, &fib_statistics_bag_exceptions_bag);
        case Global::traffic:
            // Traffic leaves the switch to reach the final return, so the function ends in a
            // return on every path.
            break;
    }
    return answer(info, &req.bag.traffic, &fib_statistics_bag_traffic_bag);
}

// The flag picks both the callback slot and the kind written into the request, and the two must
// agree.
zerkno global_clear(hivetree_edm_set_info_td *info, bgen_args_td *args, bool drops) {
    const fib_statistics_edm_ctx_st *ctx = required_ctx(info->info_ctx);
    const uint32_t protocol = arg(args, 0, 0);
    FIB_STATS_MODULE_SAY(
        kDltEvents, protocol, "%s",
        drops ? "FIB-STATISTICS: Global Drops Clear " : "FIB-STATISTICS: Global Exceptions Clear ");
    const fib_statistics_dll_cb_fn cb =
        slot(drops ? FIB_STATS_CB_CLEAR_DROPS : FIB_STATS_CB_CLEAR_EXCEPTIONS);
    if (cb == nullptr) {
        return FIB_STATS_EDM_E_UNSUPPORTED;
    }
    fib_statistics_clear_global_req_st req{
        protocol, ctx->node_id, drops ? FIB_STATISTICS_CLEAR_DROPS : FIB_STATISTICS_CLEAR_EXCEPTIONS};
    return cb(&req);
}

// The read of one interface's BGP policy accounting (slot 6), kept for the encodes after it.
struct BgpPaRead {
    fib_statistics_bag_bgp_pa entry{};
    ifhtype ifh = 0;
    uint32_t result = 0;
    fib_statistics_bgp_pa_req_st req{};
};

// Asks the host for a single interface. The outcome can sit in the return code or in the result
// word: a return of 0 with a result of 2 becomes not found. Other codes, 95 for example, are
// passed on untranslated.
zerkno bgp_pa_read(BgpPaRead *r, uint32_t protocol, uint32_t ifh) {
    const fib_statistics_dll_cb_fn cb = slot(FIB_STATS_CB_GET_BGP_PA);
    if (cb == nullptr) {
        return FIB_STATS_EDM_E_UNSUPPORTED;
    }
    r->ifh = ifh;
    r->req.link_type = protocol;
    r->req.count = 1;
    r->req.size = FIB_STATS_BGP_PA_ENTRY_SIZE;
    r->req.data = &r->entry;
    r->req.ifhs = &r->ifh;
    r->req.results = &r->result;
    const zerkno rc = cb(&r->req);  // before the result word is read
    const zerkno code = host_result(rc, r->result);
    return code == kHostNotFound ? FIB_STATS_EDM_E_NOT_FOUND : code;
}

// A direction that is not selected keeps its zeros, so the record has the same form in each case.
fib_statistics_bag_bgp_pa_single pair_of(bool in, bool out, const fib_statistics_bag_counter &input,
                                         const fib_statistics_bag_counter &output) {
    fib_statistics_bag_bgp_pa_single s{};
    if (in) {
        s.fsbbs_input_packets = input.fsc_packets;
        s.fsbbs_input_bytes = input.fsc_bytes;
    }
    if (out) {
        s.fsbbs_output_packets = output.fsc_packets;
        s.fsbbs_output_bytes = output.fsc_bytes;
    }
    return s;
}

// The record of traffic index n; false when neither direction is configured (nothing to encode).
bool bgp_pa_single(const fib_statistics_bgp_pa_req_st &req, uint32_t n,
                   fib_statistics_bag_bgp_pa_single *out) {
    *out = {};
    // An index past the tables gives a record of zeros and not an empty reply. This test comes
    // before the configuration test, so index 64 yields zeros even on an interface with nothing
    // configured.
    if (n >= kBgpPaIndexes) {
        return true;
    }
    if (req.input_configured == 0 && req.output_configured == 0) {
        return false;
    }
    const auto *e = static_cast<const fib_statistics_bag_bgp_pa *>(req.data);
    // Copies the counters of the tables that are switched on. The destination is written last and
    // replaces the source, with no adding up: with both bits set, 10 source packets and 7
    // destination packets give 7.
    auto take = [n](const fib_statistics_bag_bgp_pa_direction &d, uint32_t tables, uint64_t *packets,
                    uint64_t *bytes) {
        if ((tables & FIB_STATS_BGP_PA_SOURCE) != 0) {
            *packets = d.fsbbd_source[n].fsc_packets;
            *bytes = d.fsbbd_source[n].fsc_bytes;
        }
        if ((tables & FIB_STATS_BGP_PA_DESTINATION) != 0) {
            *packets = d.fsbbd_destination[n].fsc_packets;
            *bytes = d.fsbbd_destination[n].fsc_bytes;
        }
    };
    // Without data from the host the zeroed record is still a valid answer.
    if (e == nullptr) {
        return true;
    }
    // Each direction has its own table bits, so input may be counted by source while output is
    // counted by destination.
    if (req.input_configured != 0) {
        take(e->fsbb_input, req.input_tables, &out->fsbbs_input_packets, &out->fsbbs_input_bytes);
    }
    if (req.output_configured != 0) {
        take(e->fsbb_output, req.output_tables, &out->fsbbs_output_packets, &out->fsbbs_output_bytes);
    }
    return true;
}

// Clears one interface's RPF or BGP policy accounting counters; rpf picks the callback slot and
// the log text. The request holds pointers to locals of this function, so they are valid during
// the call and no longer.
zerkno per_interface_clear(hivetree_edm_set_info_td *, bgen_args_td *args, bool rpf) {
    const uint32_t protocol = arg(args, 0, 0);
    ifhtype ifh = arg(args, 1, 0);
    FIB_STATS_MODULE_SAY(kDltEvents, fib_linkt2proto(protocol),
                         rpf ? "FIB-STATISTICS: RPF: clear for ifh:0x%x, if:<<CH%08x>> protocol:%d"
                             : "FIB-STATISTICS: BGP-PA: clear for ifh:0x%x, if:<<CH%08x>> protocol:%d",
                         ifh, ifh, static_cast<int>(protocol));
    const fib_statistics_dll_cb_fn cb = slot(rpf ? FIB_STATS_CB_CLEAR_RPF : FIB_STATS_CB_CLEAR_BGP_PA);
    if (cb == nullptr) {
        return FIB_STATS_EDM_E_UNSUPPORTED;
    }
    uint32_t result = 0;
    fib_statistics_clear_req_st req{protocol, 1, &ifh, &result};
    const zerkno rc = cb(&req);  // before the result word is read
    // Here the result word wins over the return code, the reverse of host_result. A result of 19
    // with a return of 0 becomes FIB_STATS_EDM_E_NO_URPF; a result of 0 with a return of 95
    // becomes unsupported.
    return map_result(result != 0 ? result : rc);
}

}  // namespace

extern "C" {

zerkno fib_statistics_edm_get_drops(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    return global_get(info, args, Global::drops);
}
zerkno fib_statistics_edm_get_exceptions(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    return global_get(info, args, Global::exceptions);
}
zerkno fib_statistics_edm_get_traffic(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    return global_get(info, args, Global::traffic);
}
zerkno fib_statistics_edm_clear_drops(hivetree_edm_set_info_td *info, bgen_args_td *args) {
    return global_clear(info, args, true);
}
zerkno fib_statistics_edm_clear_exceptions(hivetree_edm_set_info_td *info, bgen_args_td *args) {
    return global_clear(info, args, false);
}

// Reads one label's counters. A missing label argument counts as label 0.
zerkno fib_statistics_edm_get_mpls_label(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    const uint32_t label = arg(args, 0, 0);
    FIB_STATS_MODULE_SAY(kDltEvents, FIB_PROTOCOL_MPLS, "FIB-STATISTICS: request for MPLS label:%d",
                         static_cast<int>(label));
    // Labels have at most 20 bits, so 1048575 is the last one that reaches the host and 1048576 is
    // answered here.
    if (label > FIB_STATS_LABEL_MAX) {
        return FIB_STATS_NO_LABEL_DATA;  // no such label: the host is not asked
    }
    const fib_statistics_dll_cb_fn cb = slot(FIB_STATS_CB_GET_MPLS_LABEL);
    if (cb == nullptr) {
        return FIB_STATS_EDM_E_UNSUPPORTED;
    }
    // calloc zeroes the request, so fields the host leaves alone are encoded as zero.
    auto *req = static_cast<fib_statistics_mpls_req_st *>(std::calloc(1, sizeof(fib_statistics_mpls_req_st)));
    if (req == nullptr) {
        return FIB_STATS_EDM_E_NO_MEMORY;
    }
    req->label = label;
    req->node_id = 0;
    zerkno rc = cb(req);
    if (rc == 0) {
        rc = answer(info, &req->bag, &fib_statistics_bag_mpls_lsp_bag);
    }
    // Freed after the encode, which reads the bag inside the request; the reply itself lives in
    // g_answer.
    std::free(req);
    return rc;
}

// Reads one interface's RPF counters. The buffer is the extended record, which contains the plain
// one as fsbl_rpf, so a single request serves both forms of the answer.
zerkno fib_statistics_edm_get_rpf(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    const uint32_t protocol = arg(args, 0, 0);
    ifhtype ifh = arg(args, 1, 0);
    // The path argument is a link type, while the debug filter works on protocols, hence the
    // conversion for the log lines.
    const uint32_t print_proto = fib_linkt2proto(protocol);
    FIB_STATS_MODULE_SAY(kDltEvents, print_proto,
                         "FIB-STATISTICS: RPF: get for ifh:0x%x, if:<<CH%08x>> protocol:%d", ifh, ifh,
                         static_cast<int>(protocol));
    const fib_statistics_dll_cb_fn cb = slot(FIB_STATS_CB_GET_RPF);
    if (cb == nullptr) {
        return FIB_STATS_EDM_E_UNSUPPORTED;
    }
    fib_statistics_bag_extended_rpf entry{};
    uint32_t result = 0;
    fib_statistics_req_st req{protocol, 1, sizeof entry, 0, &entry, &ifh, &result};
    const zerkno rc = cb(&req);  // before the result word is read
    if (const zerkno code = host_result(rc, result); code != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, print_proto,
                             "FIB-STATISTICS: RPF: get failed for ifh:0x%x, if:<<CH%08x>> protocol:%d - %s",
                             ifh, ifh, static_cast<int>(protocol), zerk_strerror(code));
        return code == kHostNoUrpf ? code : map_result(code);  // 19 is not mapped for a read
    }
    // Written after the host's call, so the record names its interface whether or not the host
    // filled the field.
    entry.fsbl_rpf.fsbr_ifh = ifh;
    // Only the MPLS link type 13 carries multi-label drops; 35 answers the plain record.
    if (protocol == kLinkMpls) {
        return answer(info, &entry, &fib_statistics_bag_extended_rpf_bag);
    }
    return answer(info, &entry.fsbl_rpf, &fib_statistics_bag_rpf_bag);
}

// The database reaches a clear through a set; the value being set is not looked at.
zerkno fib_statistics_edm_set_rpf(hivetree_edm_set_info_td *info, bgen_args_td *args) {
    return per_interface_clear(info, args, true);
}

zerkno fib_statistics_edm_set_bgp_pa(hivetree_edm_set_info_td *info, bgen_args_td *args) {
    return per_interface_clear(info, args, false);
}

// Answers the whole record when no traffic index is given, otherwise the counters of that one
// index. Both forms start from the same bgp_pa_read.
zerkno fib_statistics_edm_get_bgp_pa(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    const uint32_t protocol = arg(args, 0, 0);
    const uint32_t ifh = arg(args, 1, 0);
    const uint32_t index = arg(args, 2, kAllIndexes);
    FIB_STATS_MODULE_SAY(
        kDltEvents, fib_linkt2proto(protocol),
        "FIB-STATISTICS: BGP-PA: get for ifh:0x%x, if:<<CH%08x>> protocol:%d, traffic_index:%d", ifh, ifh,
        static_cast<int>(protocol), static_cast<int>(index));
    // The nothrow form turns a failed allocation into an error code, so no exception leaves this C
    // entry point.
    auto *r = new (std::nothrow) BgpPaRead;
    if (r == nullptr) {
        return FIB_STATS_EDM_E_NO_MEMORY;
    }
    zerkno rc = bgp_pa_read(r, protocol, ifh);
    if (rc == 0) {
        if (index == kAllIndexes) {
            // The whole record can be answered only if the request still carries a data pointer
            // after the call.
            rc = r->req.data == nullptr ? kHostNotFound
                                        : answer(info, r->req.data, &fib_statistics_bag_bgp_pa_bag);
        } else {
            fib_statistics_bag_bgp_pa_single single;
            if (bgp_pa_single(r->req, index, &single)) {
                rc = answer(info, &single, &fib_statistics_bag_bgp_pa_single_bag);
            } else {
                // rc stays 0 here: an interface with neither direction configured is a success
                // without data, unlike an index out of range, which gives zeros.
                info->data_kind = HIVETREE_EDM_KIND_BAG;  // an empty reply
                info->data = nullptr;
                info->data_len = 0;
            }
        }
    }
    delete r;
    return rc;
}

// Builds a list with one encoded record per traffic index and table, or a single record when an
// index is given. A missing protocol defaults to 3 here, while the get uses 0. The host is read
// before the list is created, so a failed read leaves no list behind.
zerkno fib_statistics_edm_interface_datalist_bgp_pa(hivetree_edm_get_info_td *info, bgen_args_td *args) {
    const uint32_t protocol = arg(args, 0, 3);
    const uint32_t ifh = arg(args, 1, 0);
    const uint32_t index = arg(args, 2, kAllIndexes);
    FIB_STATS_MODULE_SAY(kDltEvents, fib_linkt2proto(protocol),
                         "FIB-STATISTICS: BGP-PA: datalist for ifh:0x%x, if:<<CH%08x>> protocol:%d", ifh, ifh,
                         static_cast<int>(protocol));
    auto *r = new (std::nothrow) BgpPaRead;
    if (r == nullptr) {
        return FIB_STATS_EDM_E_NO_MEMORY;
    }
    zerkno rc = bgp_pa_read(r, protocol, ifh);
    if (rc != 0) {
        delete r;
        return rc;
    }
    hivetree_datalist_t *list = nullptr;
    if (rc = hivetree_edm_datalist_create(&list); rc != 0) {
        FIB_STATS_MODULE_SAY(kDltErrors, fib_linkt2proto(protocol),
                             "FIB-STATISTICS: Fail: datalist_create for ifh:0x%x, if:<<CH%08x>>, (%d, %s)",
                             ifh, ifh, static_cast<int>(rc), zerk_strerror(rc));
        delete r;
        return rc;
    }
    // Attached before it is filled, so after a failure part way info still holds the records added
    // so far, and rc tells the caller that the list is incomplete.
    info->datalist = list;
    const fib_statistics_bgp_pa_req_st &req = r->req;
    const auto *e = static_cast<const fib_statistics_bag_bgp_pa *>(req.data);
    // One buffer is reused for each record and freed at the end, so an entry of the list must not
    // depend on it after hivetree_edm_datalist_add returns.
    char *buf = nullptr;
    uint32_t len = 0;
    // Adds the record of entry n; false (with rc set) at the first failure.
    auto add = [&](uint32_t n, const fib_statistics_bag_bgp_pa_single &single) {
        if (rc = bag_encode(&buf, &len, &single, &fib_statistics_bag_bgp_pa_single_bag); rc != 0) {
            FIB_STATS_MODULE_SAY(
                kDltErrors, fib_linkt2proto(protocol),
                "FIB-STATISTICS: Fail: bag encode for ifh:0x%x, if:<<CH%08x>>, bgp-pa index:%d, (%d, %s)",
                ifh, ifh, static_cast<int>(n), static_cast<int>(rc), zerk_strerror(rc));
            return false;
        }
        char name[kEntryNameSize];
        // All three numbers are in hex: protocol 3, interface 0x1a0 and entry 70 give
        // bgp-pa/3,1a0,46. Three 32-bit values need at most 33 characters, well within the 64 of
        // name.
        std::snprintf(name, sizeof name, "bgp-pa/%x,%x,%x", protocol, ifh, n);
        rc = hivetree_edm_datalist_add(list, name, HIVETREE_EDM_KIND_BAG, 0, buf, len);
        return rc == 0;
    };
    if (index != kAllIndexes) {
        fib_statistics_bag_bgp_pa_single single;
        // With neither direction configured nothing is added, and the reply is an empty list with
        // rc 0.
        if (bgp_pa_single(req, index, &single)) {
            add(index, single);
        }
    } else if ((req.input_configured != 0 || req.output_configured != 0) && e != nullptr) {
        // 0..63 the destination tables, 64..127 the source tables, by traffic index.
        for (uint32_t n = 0; n < 2 * kBgpPaIndexes; ++n) {
            // For n = 70 this selects the source tables and i = 6; for n = 6 it selects the
            // destination tables and the same i.
            const bool source = n >= kBgpPaIndexes;
            const uint32_t i = n % kBgpPaIndexes;
            const uint32_t bit = source ? FIB_STATS_BGP_PA_SOURCE : FIB_STATS_BGP_PA_DESTINATION;
            const fib_statistics_bag_counter &in =
                source ? e->fsbb_input.fsbbd_source[i] : e->fsbb_input.fsbbd_destination[i];
            const fib_statistics_bag_counter &out =
                source ? e->fsbb_output.fsbbd_source[i] : e->fsbb_output.fsbbd_destination[i];
            // A table that is switched off still gets its entry, filled with zeros, so a full run
            // adds two entries per index. The first failure ends the loop, and its code stays in
            // rc.
            if (!add(n, pair_of((req.input_tables & bit) != 0, (req.output_tables & bit) != 0, in, out))) {
                break;
            }
        }
    }
    // buf is still null when no record was encoded, which free accepts.
    std::free(buf);
    // Deleted last, because e and req refer to memory inside r.
    delete r;
    return rc;
}

}  // extern "C"
