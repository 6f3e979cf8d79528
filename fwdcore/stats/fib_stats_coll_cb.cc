// The collector's callback half: per-type collects and releases, the label clear, the two
// conversions between the per-label and the extended record, and the flattening of an
// extended record into a sorted element list.
//
// What the host fills (counts in particular) is outside input: every count is clamped to its
// array before it bounds a loop, and the pointers a release frees are the ones this code set.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "diag/report.h"
#include "fib_stats_label.h"
#include "plat/alloc.h"
#include "plat/zerk.h"
#include "stats/fib_stats_coll_internal.h"

// Turns counters read through host callbacks into the count, format and data of a request entry,
// and later takes that memory back. A collect checks and empties the entry, calls the host, then
// attaches either one block of plain counters or a list of keyed elements. The MPLS label collects
// can work from either host record, using the two conversions to reach the one they need, and the
// extended collects end in stats_type_from_ext, which builds the list. What was attached must go
// back through the release for its shape: free_block for a block, ext_list_free or mcast_free for
// a list. A failed collect returns a nonzero code and attaches nothing new.
FIB_DEFINE_PATH_COPY();

using fib::stats::kDltErrors;
using fib::stats::kDltEvents;

#define SAY(proto, ...) STATS_SAY(kDltEvents, proto, __VA_ARGS__)
#define ERR(proto, ...) STATS_SAY(kDltErrors, proto, __VA_ARGS__)
// Only logs; the caller still has to return its own code after it.
#define COND_FAILED(proto, cond) ERR(proto, "Condition failed: %s", cond)

namespace fib::scol {

namespace {

constexpr uint32_t kProtoMpls = FIB_PROTOCOL_MPLS;
constexpr uint32_t kInProts = FIB_STATS_BAG_INPROTS;
// Fills the key field that does not apply: an output-protocol element has it as feature, a feature
// element has it as output protocol, and a summary has it in both. It must stay outside the index
// ranges of both arrays.
constexpr uint8_t kNone = 0xFF;
// The path key of a summary element. Being the largest 64-bit value, it sorts a protocol's summary
// behind paths with smaller keys.
constexpr uint64_t kSummaryKey = ~uint64_t{0};
// The bytes one flattened element takes across the three arrays of the shared block. The
// descriptor and the counter record make 64 and the key 11, so 3 elements need 225 bytes and their
// keys start at offset 192.
constexpr uint32_t kEltBytes =
    sizeof(scol_element_st) + sizeof(fib_scol_counter_rec_st) + FIB_SCOL_EXT_KEY_LEN;
static_assert(kEltBytes == 75);

uint32_t clamp(uint32_t n, uint32_t max) { return n < max ? n : max; }

// Leaves format as it was, so format has a meaning only after a collect has set it. Null data lets
// free_block and mcast_free run harmlessly on an entry that got no answer.
void clear_entry(scol_req_entry_st *e) {
    e->count = 0;
    e->data = nullptr;
}

// A zeroed heap record for a host request (the extended one is 67 KB).
template <typename T>
std::unique_ptr<T> new_request() {
    // The nothrow form gives null when memory runs out, so each caller must test the result before
    // using it. The unique_ptr then frees the record on every return path.
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

// Header and counters share one allocation, with data pointing just past the header, so a single
// free releases both. A type out of range or without a name is fatal; running out of memory gives
// null, which the caller must handle.
scol_block_st *alloc_stats_block(uint32_t type, uint32_t counters) {
    if (type >= FIB_SCOL_STATS_MAX || kTypes[type].name == nullptr) {
        FIB_FATAL("(type < FIB_SCOL_STATS_MAX) && (s_fib_scol_stats_desc[type].fscol_type_name != NULL)");
    }
    auto *b = static_cast<scol_block_st *>(
        calloc_named(1, sizeof(scol_block_st) + size_t{counters} * sizeof(uint64_t), kTypes[type].name));
    if (b != nullptr) {
        b->kind = 2;
        b->count = counters;
        b->data = b + 1;
    }
    return b;
}

// Hands the block over to the entry, which owns it until free_block. The entry's count is the
// number of blocks, here 1; the number of counters is in the block itself.
void hang_block(scol_req_entry_st *e, scol_block_st *b) {
    e->count = 1;
    e->format = SCOL_FORMAT_BLOCK;
    e->data = b;
}

// Clears labels first, then exceptions and drops. Without the label callback nothing is cleared,
// and exceptions and drops are cleared only when both of their callbacks exist. Nothing is
// reported to the caller: missing callbacks are logged and the callbacks' own results are dropped.
void label_clear(uint32_t selector) {
    fib_statistics_dll_cb_fn clear_labels = host(FIB_STATS_CB_CLEAR_LABELS);
    if (clear_labels == nullptr) {
        ERR(kProtoMpls, "no clear-cnt api");
        return;
    }
    (void)clear_labels(&selector);
    fib_statistics_dll_cb_fn clear_exc = host(FIB_STATS_CB_CLEAR_EXCEPTIONS);
    fib_statistics_dll_cb_fn clear_drops = host(FIB_STATS_CB_CLEAR_DROPS);
    if (clear_exc == nullptr) {
        ERR(kProtoMpls, "no clear-exceptions api");
    } else if (clear_drops == nullptr) {
        ERR(kProtoMpls, "no clear-drops api");
    } else {
        fib_statistics_clear_global_req_st req{13, selector, FIB_STATISTICS_CLEAR_EXCEPTIONS};
        (void)clear_exc(&req);
        // The same request serves both calls, so the kind has to be switched between them.
        req.clear_kind = FIB_STATISTICS_CLEAR_DROPS;
        (void)clear_drops(&req);
    }
}

// mpls_glb for one node: three counters of the global block.
zerkno global_collect(scol_req_entry_st *e) {
    fib_statistics_dll_cb_fn get_drops = host(FIB_STATS_CB_GET_DROPS);
    fib_statistics_dll_cb_fn get_exc = host(FIB_STATS_CB_GET_EXCEPTIONS);
    // Both callbacks are needed, since the answer mixes fields from both reads. If one is missing,
    // the collect returns 0 and the entry stays empty, as mpls_cb cleared it beforehand.
    if (get_drops == nullptr || get_exc == nullptr) {
        ERR(kProtoMpls, "no-glb-cnt-api: drops=%p, exc=%p", reinterpret_cast<void *>(get_drops),
            reinterpret_cast<void *>(get_exc));
        return 0;
    }
    fib_statistics_global_bag_req_st drops{};
    drops.protocol = 13;
    drops.node_id = e->id;
    fib_statistics_global_bag_req_st exc = drops;
    // A failed read would answer zeros as if they were counts: its code is returned instead.
    if (const zerkno rc = get_drops(&drops); rc != 0) {
        return rc;
    }
    if (const zerkno rc = get_exc(&exc); rc != 0) {
        return rc;
    }
    // Allocated only after both reads succeeded, so the error returns above have nothing to free.
    // The block spans the whole global index range, because the three counters are stored at their
    // own indexes and the rest stay zero.
    scol_block_st *b = alloc_stats_block(FIB_SCOL_MPLS_GLB, FIB_IP_GLBL_STATS_COUNT);
    if (b == nullptr) {
        ERR(kProtoMpls, "no memory");
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    auto *c = static_cast<uint64_t *>(b->data);
    c[FIB_GS_no_route] = drops.bag.drops.PuntUnreachablePackets;
    c[FIB_GS_mpls_drop] = drops.bag.drops.TotalNumberOfDropPackets;
    c[FIB_GS_fragmented] = exc.bag.exceptions.fsbe_fragmented;
    SAY(kProtoMpls, "drops=%llu, fail_look=%llu, fragm=%llu", static_cast<unsigned long long>(c[17]),
        static_cast<unsigned long long>(c[1]), static_cast<unsigned long long>(c[35]));
    hang_block(e, b);
    return 0;
}

// Differs from global_collect in that a missing callback is an error code here, not an empty
// success.
zerkno label_agg_collect(scol_req_entry_st *e) {
    fib_statistics_dll_cb_fn get_agg = host(FIB_STATS_CB_GET_LABEL_AGG);
    if (get_agg == nullptr) {
        ERR(kProtoMpls, "no-label-cnt-api");
        return FIB_SCOL_ZERK_NO_AGG_API;
    }
    fib_statistics_label_agg_req_st req{1, e->id, 0, 0};
    if (const zerkno rc = get_agg(&req); rc != 0) {
        ERR(kProtoMpls, "HW mpls_label_agg failed");
        return rc;
    }
    // Four counters are allocated but just the first two are set; the other two go out as zero.
    scol_block_st *b = alloc_stats_block(FIB_SCOL_MPLS_LABEL_AGG, 4);
    if (b == nullptr) {
        ERR(kProtoMpls, "no memory");
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    auto *c = static_cast<uint64_t *>(b->data);
    c[0] = req.packets;
    c[1] = req.bytes;
    SAY(kProtoMpls, "label=%u, pkts=%lu, bytes=%lu", e->id, static_cast<unsigned long>(req.packets),
        static_cast<unsigned long>(req.bytes));
    hang_block(e, b);
    return 0;
}

// The 4n + 4 block of a per-label record: per path packets, bytes, TM packets, TM bytes; then
// the two sums and two zeros.
zerkno label_answer(uint32_t type, scol_req_entry_st *e, const fib_statistics_bag_mpls_lsp &lsp) {
    // With n = 2 the block has 12 counters: path 0 in 0 to 3, path 1 in 4 to 7, the sums in 8 and
    // 9, zeros in 10 and 11. With no path it shrinks to the sums and zeros, four counters in all.
    const uint32_t n = clamp(lsp.fsm_path_cnt, FIB_STATS_BAG_MPLS_PATHS);
    scol_block_st *b = alloc_stats_block(type, 4 * n + 4);
    if (b == nullptr) {
        ERR(kProtoMpls, "no memory");
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    auto *c = static_cast<uint64_t *>(b->data);
    for (uint32_t i = 0; i < n; ++i) {
        c[4 * i] = lsp.fsm_stats_pkts[i];
        c[4 * i + 1] = lsp.fsm_stats_bytes[i];
        c[4 * i + 2] = lsp.fsm_stats_tm_pkts[i];
        c[4 * i + 3] = lsp.fsm_stats_tm_bytes[i];
        SAY(kProtoMpls, "label=%d, pkts=%llu, bytes=%llu tm_pkts=%lu tm_bytes=%lu", static_cast<int>(e->id),
            static_cast<unsigned long long>(c[4 * i]), static_cast<unsigned long long>(c[4 * i + 1]),
            static_cast<unsigned long>(c[4 * i + 2]), static_cast<unsigned long>(c[4 * i + 3]));
    }
    c[4 * n] = lsp.fsm_stats_pkts_sum;
    c[4 * n + 1] = lsp.fsm_stats_bytes_sum;
    SAY(kProtoMpls, "per label stats label=%u, path_cnt=%u, pkts=%lu bytes=%lu", e->id, n,
        static_cast<unsigned long>(c[4 * n]), static_cast<unsigned long>(c[4 * n + 1]));
    hang_block(e, b);
    return 0;
}

// Gets one label's counters from whichever host callback exists, trying the per-label one first
// and the extended one second, and answers in the same block layout for both. With neither, it
// returns 0 and leaves the entry empty.
zerkno label_collect(uint32_t type, scol_req_entry_st *e) {
    const State &st = state();
    uint32_t node = 0;
    // A local id of 0 counts as unset; without that test a type_id of 0 would match it and pick
    // the local node. An id that matches neither the local one nor a known node leaves node at 0.
    if (st.local_ids[type] != 0 && st.local_ids[type] == e->type_id) {
        node = st.local_node;
    } else if (fib_cpuless_node_st *n = node_of_type_id(type, e->type_id); n != nullptr) {
        node = n->nodeid;
    }
    // FIB_SCOL_MPLS_LABEL covers all nodes while the other type is limited to the node found
    // above. The selector steers the clear and the extended read; the per-label request carries
    // node itself.
    const uint32_t selector = type == FIB_SCOL_MPLS_LABEL ? FIB_SCOL_SELECTOR_ALL : node;
    auto req = new_request<fib_statistics_mpls_req_st>();
    if (!req) {
        ERR(kProtoMpls, "no memory");
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    req->label = e->id;
    req->node_id = node;
    // This id is a command, not a label. The request's bag is still all zeros here, so the caller
    // gets a block of four zero counters, whereas mpls_ext_cb leaves the entry empty after a
    // clear.
    if (e->id == FIB_SCOL_LABEL_CLEAR) {
        label_clear(selector);
        return label_answer(type, e, req->bag);
    }
    if (fib_statistics_dll_cb_fn get_label = host(FIB_STATS_CB_GET_MPLS_LABEL); get_label != nullptr) {
        if (const zerkno rc = get_label(req.get()); rc != 0) {
            return rc;
        }
        // The host may change the label in the request, so the entry takes over whatever stands
        // there after the call. The extended branch leaves the entry's id alone.
        e->id = req->label;
    } else if (fib_statistics_dll_cb_fn get_ext = host(FIB_STATS_CB_GET_EXT); get_ext != nullptr) {
        auto ext = new_request<fib_statistics_ext_req_st>();
        if (!ext) {
            ERR(kProtoMpls, "no memory");
            return FIB_SCOL_ZERK_NO_MEMORY;
        }
        ext->id = e->id;
        ext->kind = FIB_STATS_EXT_REQ_LABEL;
        ext->node_selector = selector;
        if (const zerkno rc = get_ext(ext.get()); rc != 0) {
            ERR(kProtoMpls, "failed fsdcfp_label_ext: %d", static_cast<int>(rc));
            return rc;
        }
        // label_answer reads only the per-label record, so the extended one is folded into it
        // first.
        if (const zerkno rc = fib_stats_bag_ext_to_bag_mpls_lsp(&req->bag, &ext->ext); rc != 0) {
            ERR(kProtoMpls, "failed fib_stats_bag_ext_to_bag_mpls_lsp: %d", static_cast<int>(rc));
            return rc;
        }
    } else {
        ERR(kProtoMpls, "no-label-cnt-api");
        return 0;
    }
    return label_answer(type, e, req->bag);
}

// Shared by the label-ext and tunnel-endpoint collects: the entry checks.
zerkno check_ext_entry(const scol_req_entry_st *e, uint32_t proto) {
    if (e == nullptr) {
        COND_FAILED(proto, "data");
        return 22;
    }
    if (e->id_kind != SCOL_ID_KIND_OTHER) {
        COND_FAILED(proto, "STATS_ID_TYPE_OTHER == data->id_type");
        return 95;
    }
    return 0;
}

// Does the work for ltep_cb and rtep_cb, which differ only in the request kind they pass. It reads
// through the extended callback alone, with no fallback to the per-label one.
zerkno ext_common_cb(uint32_t type, scol_req_entry_st *e, uint32_t kind) {
    constexpr uint32_t proto = FIB_PROTOCOL_COMMON;
    if (const zerkno rc = check_ext_entry(e, proto); rc != 0) {
        return rc;
    }
    SAY(proto, "tep_cb: fib_stats_type=%d, st_typw=%d, id_type=%d, id=%d", static_cast<int>(type),
        static_cast<int>(e->type_id), static_cast<int>(e->id_kind), static_cast<int>(e->id));
    clear_entry(e);
    auto req = new_request<fib_statistics_ext_req_st>();
    if (!req) {
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    req->id = e->id;
    req->kind = kind;
    req->node_selector = FIB_SCOL_SELECTOR_ALL;
    // The all-selector value as an id asks for a clear instead of a read. The entry stays empty,
    // and a missing clear callback is logged but still returns 0.
    if (e->id == FIB_SCOL_SELECTOR_ALL) {
        if (fib_statistics_dll_cb_fn clear = host(FIB_STATS_CB_CLEAR_EXT); clear != nullptr) {
            if (const zerkno rc = clear(req.get()); rc != 0) {
                ERR(proto, "failed fsdcfp_tep_clear_ext: %d", static_cast<int>(rc));
                return rc;
            }
        } else {
            ERR(proto, "no clear-ext api");
        }
        return 0;
    }
    fib_statistics_dll_cb_fn get_ext = host(FIB_STATS_CB_GET_EXT);
    if (get_ext == nullptr) {
        ERR(proto, "no stats callbacks specified");
        return 2;
    }
    SAY(proto, "tep ext callback");
    if (const zerkno rc = get_ext(req.get()); rc != 0) {
        ERR(proto, "failed fsdcfp_tep_ext: %d", static_cast<int>(rc));
        return rc;
    }
    if (const zerkno rc = stats_type_from_ext(e, &req->ext); rc != 0) {
        ERR(proto, "failed fib_scol_stats_type_from_label_ext: %d", static_cast<int>(rc));
        return rc;
    }
    return 0;
}

// Releases an element list made by the flattening: one block, descriptors first.
zerkno ext_list_free(scol_req_entry_st *e) {
    if (e == nullptr) {
        COND_FAILED(kProtoMpls, "data");
        return 22;
    }
    if (e->format != SCOL_FORMAT_ELEMENTS) {
        ERR(kProtoMpls, "contents=%u", e->format);
        return 95;
    }
    auto *elts = static_cast<scol_element_st *>(e->data);
    if (elts == nullptr) {
        ERR(kProtoMpls, "null element_array");
        return 95;
    }
    // Checks the whole list before changing any of it, so a list that is refused stays intact and
    // attached to the entry.
    for (uint32_t i = 0; i < e->count; ++i) {
        if (elts[i].key_len != FIB_SCOL_EXT_KEY_LEN) {
            ERR(kProtoMpls, "key_length=%u", elts[i].key_len);
            return 14;
        }
        if (elts[i].block_count != 1) {
            ERR(kProtoMpls, "block_count=%u", elts[i].block_count);
            return 14;
        }
    }
    for (uint32_t i = 0; i < e->count; ++i) {
        elts[i].key = nullptr;
    }
    std::free(elts);
    e->data = nullptr;
    return 0;
}

// Either half is enough: 0 packets with 64 bytes still counts as non-zero. Both passes of the
// flattening use this one test, which keeps their element counts equal.
bool pair_nonzero(const fib_statistics_bag_counter &c) { return c.fsc_packets != 0 || c.fsc_bytes != 0; }

}  // namespace

// ---- Collects ----

zerkno mpls_cb(uint32_t type, scol_req_entry_st *e) {
    if (e == nullptr) {
        return 22;
    }
    SAY(kProtoMpls, "fib_stats_type=%d, st_typw=%d, id_type=%d, id=%d", static_cast<int>(type),
        static_cast<int>(e->type_id), static_cast<int>(e->id_kind), static_cast<int>(e->id));
    // Must come before any dispatch: the early returns below rely on the entry already being
    // empty.
    clear_entry(e);
    if (e->id_kind == SCOL_ID_KIND_NODE) {
        if (type == FIB_SCOL_MPLS_MC_GLB) {
            ERR(kProtoMpls, "invalid stats type=%d", static_cast<int>(type));
            return 0;
        }
        return type == FIB_SCOL_MPLS_GLB ? global_collect(e) : 0;
    }
    if (e->id_kind != SCOL_ID_KIND_OTHER) {
        return 0;
    }
    // Label and LN share one collect, which tells them apart by type when it sets the node
    // selector.
    switch (type) {
        case FIB_SCOL_MPLS_LABEL_AGG:
            return label_agg_collect(e);
        case FIB_SCOL_MPLS_LABEL:
        case FIB_SCOL_MPLS_LN:
            return label_collect(type, e);
        case FIB_SCOL_MPLS_MC_LABEL:
        case FIB_SCOL_MPLS_MCLN:
            ERR(kProtoMpls, "invalid stats type=%d", static_cast<int>(type));
            return 0;
        default:
            return 0;
    }
}

// Collects one label as a sorted element list. The order of preference is the reverse of
// label_collect: the extended callback first, then the per-label one with its record converted, so
// both ways end in the same flattening.
zerkno mpls_ext_cb(uint32_t type, scol_req_entry_st *e) {
    if (type != FIB_SCOL_MPLS_EXT) {
        COND_FAILED(kProtoMpls, "FIB_SCOL_MPLS_EXT == fib_stats_type");
        return 95;
    }
    if (const zerkno rc = check_ext_entry(e, kProtoMpls); rc != 0) {
        return rc;
    }
    SAY(kProtoMpls, "mpls_ext_cb: fib_stats_type=%d, st_typw=%d, id_type=%d, id=%d", static_cast<int>(type),
        static_cast<int>(e->type_id), static_cast<int>(e->id_kind), static_cast<int>(e->id));
    clear_entry(e);
    // A clear covers all nodes and leaves the entry empty.
    if (e->id == FIB_SCOL_LABEL_CLEAR) {
        label_clear(FIB_SCOL_SELECTOR_ALL);
        return 0;
    }
    auto ext = new_request<fib_statistics_ext_req_st>();
    if (!ext) {
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    if (fib_statistics_dll_cb_fn get_ext = host(FIB_STATS_CB_GET_EXT); get_ext != nullptr) {
        SAY(kProtoMpls, "ext callback");
        ext->id = e->id;
        ext->kind = FIB_STATS_EXT_REQ_LABEL;
        ext->node_selector = FIB_SCOL_SELECTOR_ALL;
        if (const zerkno rc = get_ext(ext.get()); rc != 0) {
            ERR(kProtoMpls, "failed fsdcfp_label_ext: %d", static_cast<int>(rc));
            return rc;
        }
    } else if (fib_statistics_dll_cb_fn get_label = host(FIB_STATS_CB_GET_MPLS_LABEL); get_label != nullptr) {
        SAY(kProtoMpls, "legacy callback");
        auto req = new_request<fib_statistics_mpls_req_st>();
        if (!req) {
            return FIB_SCOL_ZERK_NO_MEMORY;
        }
        req->label = e->id;
        req->node_id = FIB_SCOL_SELECTOR_ALL;
        if (const zerkno rc = get_label(req.get()); rc != 0) {
            ERR(kProtoMpls, "failed fsdcfp_mpls_label: %d", static_cast<int>(rc));
            return rc;
        }
        // Writes into the same extended record the other branch fills, so the flattening below
        // need not know which callback answered.
        if (const zerkno rc = fib_stats_bag_mpls_lsp_to_bag_ext(&ext->ext, &req->bag); rc != 0) {
            ERR(kProtoMpls, "failed fib_stats_bag_mpls_lsp_to_bag_ext: %d", static_cast<int>(rc));
            return rc;
        }
    } else {
        ERR(kProtoMpls, "no stats callbacks specified");
        return 2;
    }
    if (const zerkno rc = stats_type_from_ext(e, &ext->ext); rc != 0) {
        ERR(kProtoMpls, "failed fib_scol_stats_type_from_label_ext: %d", static_cast<int>(rc));
        return rc;
    }
    return 0;
}

zerkno ltep_cb(uint32_t type, scol_req_entry_st *e) {
    if (type != FIB_SCOL_LTEP_EXT) {
        COND_FAILED(FIB_PROTOCOL_COMMON, "FIB_SCOL_LTEP_EXT == fib_stats_type");
        return 95;
    }
    return ext_common_cb(type, e, FIB_STATS_EXT_REQ_LTEP);
}

zerkno rtep_cb(uint32_t type, scol_req_entry_st *e) {
    if (type != FIB_SCOL_RTEP_EXT) {
        COND_FAILED(FIB_PROTOCOL_COMMON, "FIB_SCOL_RTEP_EXT == fib_stats_type");
        return 95;
    }
    return ext_common_cb(type, e, FIB_STATS_EXT_REQ_RTEP);
}

// Collects the paths of a multicast label into three parallel arrays: descriptors, keys and
// counter records. Only the two multicast label types with the OTHER id kind reach the host; the
// rest return 0 with an empty entry.
zerkno mpls_mcast_cb(uint32_t type, scol_req_entry_st *e) {
    if (e == nullptr) {
        return 22;
    }
    SAY(kProtoMpls, "fib_stats_type=%d, st_typw=%d, id_type=%d, id=%d", static_cast<int>(type),
        static_cast<int>(e->type_id), static_cast<int>(e->id_kind), static_cast<int>(e->id));
    clear_entry(e);
    // This filter only decides which refusals are logged. Types that do not fit the id kind leave
    // silently here, while known but unsupported ones go on to the error line below.
    if (e->id_kind == SCOL_ID_KIND_NODE) {
        if (type != FIB_SCOL_MPLS_GLB && type != FIB_SCOL_MPLS_MC_GLB) {
            return 0;
        }
    } else if (e->id_kind == SCOL_ID_KIND_OTHER) {
        if (type != FIB_SCOL_MPLS_LABEL && type != FIB_SCOL_MPLS_LN && type != FIB_SCOL_MPLS_LABEL_AGG &&
            type != FIB_SCOL_MPLS_MC_LABEL && type != FIB_SCOL_MPLS_MCLN) {
            return 0;
        }
    } else {
        return 0;
    }
    if (type != FIB_SCOL_MPLS_MC_LABEL && type != FIB_SCOL_MPLS_MCLN) {
        ERR(kProtoMpls, "invalid stats type=%d", static_cast<int>(type));
        return 0;
    }
    // Slot 12 is stored as a plain callback and called with the label first.
    auto get_mcast = reinterpret_cast<fib_statistics_mcast_cb_fn>(
        reinterpret_cast<void *>(host(FIB_STATS_CB_GET_MCAST_LABEL)));
    if (get_mcast == nullptr) {
        ERR(kProtoMpls, "no-label-cnt-api");
        return 0;
    }
    // The arrays are sized for the maximum up front, because the path count is known only after
    // the host has filled them.
    constexpr uint32_t kMax = FIB_SCOL_MCAST_MAX_PATHS;
    auto *descs = static_cast<fib_scol_mcast_desc_st *>(
        calloc_named(kMax, sizeof(fib_scol_mcast_desc_st), "mpls_mc_label"));
    auto *counters = static_cast<fib_scol_counter_rec_st *>(
        calloc_named(kMax, sizeof(fib_scol_counter_rec_st), "mpls_mc_label"));
    auto *keys = static_cast<uint8_t(*)[8]>(calloc_named(kMax, FIB_SCOL_MCAST_KEY_LEN, "mpls_mc_label"));
    // All three are tested together; free accepts null, so whichever succeeded are released
    // without separate cases.
    if (descs == nullptr || counters == nullptr || keys == nullptr) {
        std::free(descs);
        std::free(counters);
        std::free(keys);
        return FIB_SCOL_ZERK_NO_MEMORY;
    }
    for (uint32_t i = 0; i < kMax; ++i) {
        // Each record describes itself as a block of two counters, packets then bytes, with data
        // pointing into the record.
        counters[i].hdr = scol_block_st{2, 2, &counters[i].packets};
    }
    // Descriptor 0 always leads to the key and counter arrays, also when no path is found.
    descs[0] = fib_scol_mcast_desc_st{FIB_SCOL_MCAST_KEY_LEN, 0, keys[0], 1, 0, &counters[0]};
    // Scratch space for the host call. These two arrays, like block and req, end with this
    // function and are not part of the answer.
    auto pd = std::make_unique<void *[]>(kMax);
    auto li_types = std::make_unique<uint32_t[]>(kMax);
    fib_scol_mcast_block_st block{};
    block.descs = descs;
    block.keys = keys;
    block.counters = reinterpret_cast<fib_scol_mcast_counters_st *>(counters);
    block.pd = pd.get();
    block.li_types = li_types.get();
    fib_statistics_mcast_req_st req{};
    req.label = e->id;
    req.coll_req = e;
    req.block = &block;
    const zerkno rc = get_mcast(e->id, &req);
    if (rc != 0) {
        // Frees through the local pointers and not through descs[0], whose contents the host could
        // have changed.
        std::free(descs);
        std::free(counters);
        std::free(keys);
        return rc;
    }
    // The descriptors point into this call's arrays, whatever the host left in them.
    const uint32_t n = clamp(block.path_count, kMax);
    // The i == 0 term makes the loop run once even when n is 0. mcast_free finds the key and
    // counter arrays through descriptor 0, so that slot must hold their start addresses even for
    // an empty list.
    for (uint32_t i = 0; i < n || i == 0; ++i) {
        descs[i] = fib_scol_mcast_desc_st{FIB_SCOL_MCAST_KEY_LEN, 0, keys[i], 1, 0, &counters[i]};
    }
    // With no path found, count is 0 but data is still set, so whether to release must be decided
    // by data and not by count.
    e->count = n;
    e->format = SCOL_FORMAT_ELEMENTS;
    e->data = descs;
    return 0;
}

// ---- Releases ----

void free_stats_block(scol_block_st *block) { std::free(block); }

// Releases what hang_block attached. Nulling data makes a second call harmless, since free ignores
// null; count and format keep their old values.
zerkno free_block(uint32_t, scol_req_entry_st *e) {
    if (e == nullptr) {
        COND_FAILED(kProtoMpls, "data");
        return 22;
    }
    free_stats_block(static_cast<scol_block_st *>(e->data));
    e->data = nullptr;
    return 0;
}

// Takes back the three allocations of mpls_mcast_cb. An entry with null data or another id kind
// returns 0 and nothing is freed.
zerkno mcast_free(uint32_t type, scol_req_entry_st *e) {
    if (e == nullptr) {
        COND_FAILED(kProtoMpls, "data");
        return 22;
    }
    if (type != FIB_SCOL_MPLS_MC_LABEL && type != FIB_SCOL_MPLS_MCLN) {
        return 22;
    }
    if (e->id_kind == SCOL_ID_KIND_OTHER && e->data != nullptr) {
        auto *descs = static_cast<fib_scol_mcast_desc_st *>(e->data);
        // Descriptor 0 points to the start of both arrays, which makes its pointers the ones to
        // free. They are read out of descs, so descs itself has to go last.
        std::free(descs[0].key);
        std::free(descs[0].counters);
        std::free(descs);
        e->data = nullptr;
    }
    return 0;
}

// Unlike mcast_free, it does not skip an entry with null data; ext_list_free decides what is
// accepted.
zerkno mpls_ext_free(uint32_t type, scol_req_entry_st *e) {
    if (type != FIB_SCOL_MPLS_EXT) {
        COND_FAILED(kProtoMpls, "FIB_SCOL_MPLS_EXT == fib_stats_type");
        return 22;
    }
    return ext_list_free(e);
}

// Ignores the type and relies on the format, key length and block count checks in ext_list_free.
zerkno ext_common_free(uint32_t, scol_req_entry_st *e) { return ext_list_free(e); }

// ---- Flattening ----

int ext_key_compare(const void *a, const void *b) {
    fib_scol_ext_key_st ka;
    fib_scol_ext_key_st kb;
    // Keys sit 11 bytes apart, so most are misaligned for the 64-bit path key; copying them out
    // avoids reading through a misaligned pointer.
    std::memcpy(&ka, static_cast<const scol_element_st *>(a)->key, sizeof ka);
    std::memcpy(&kb, static_cast<const scol_element_st *>(b)->key, sizeof kb);
    const uint64_t pa = ka.path_key;
    const uint64_t pb = kb.path_key;
    if (ka.in_proto != kb.in_proto) {
        return ka.in_proto < kb.in_proto ? -1 : 1;
    }
    if (pa != pb) {
        return pa < pb ? -1 : 1;
    }
    if (ka.out_proto != kb.out_proto) {
        return ka.out_proto < kb.out_proto ? -1 : 1;
    }
    if (ka.feature != kb.feature) {
        return ka.feature < kb.feature ? -1 : 1;
    }
    return 0;
}

// Flattens in two passes: the first counts the elements to size one block, the second fills it by
// the same rules. A change to what yields an element must be made in both passes. The entry is
// written only on success, so after an error it stays as the caller left it.
zerkno stats_type_from_ext(scol_req_entry_st *e, const fib_statistics_bag_ext *fse) {
    if (fse == nullptr) {
        COND_FAILED(kProtoMpls, "fse");
        return 22;
    }
    // Count first: one element per non-zero pair of a path, or one for a path with none.
    uint32_t n = 0;
    for (uint32_t p = 0; p < kInProts; ++p) {
        const fib_statistics_bag_ext_inprot &ip = fse->fse_inprot[p];
        if (ip.fsei_has_per_path != 0) {
            for (uint32_t i = 0; i < clamp(ip.fsei_path_cnt, FIB_STATS_BAG_EXT_PATHS); ++i) {
                uint32_t c = 0;
                for (const auto &pair : ip.fsei_path[i].fsep_outprot) {
                    c += pair_nonzero(pair) ? 1 : 0;
                }
                for (const auto &pair : ip.fsei_path[i].fsep_feature) {
                    c += pair_nonzero(pair) ? 1 : 0;
                }
                n += c != 0 ? c : 1;
            }
        }
        n += ip.fsei_has_summary != 0 ? 1 : 0;
    }
    if (n == 0) {
        e->count = 0;
        e->format = SCOL_FORMAT_ELEMENTS;
        e->data = nullptr;
        return 0;
    }
    // One block "fsge array": descriptors, then the counter records (8-byte aligned), then the
    // 11-byte keys.
    auto *mem = static_cast<uint8_t *>(calloc_named(n, kEltBytes, "fsge array"));
    if (mem == nullptr) {
        ERR(kProtoMpls, "oom");
        return 14;
    }
    auto *elts = reinterpret_cast<scol_element_st *>(mem);
    auto *recs = reinterpret_cast<fib_scol_counter_rec_st *>(mem + size_t{n} * sizeof(scol_element_st));
    uint8_t *keys = mem + size_t{n} * (sizeof(scol_element_st) + sizeof(fib_scol_counter_rec_st));
    uint32_t b = 0;
    auto add = [&](uint8_t in, uint64_t path_key, uint8_t out, uint8_t feature, uint64_t pkts,
                   uint64_t bytes) {
        // Past the end it only counts and writes nothing. That keeps the block from being overrun
        // while b still shows how many elements the second pass wanted, for the comparison after
        // the loops.
        if (b >= n) {
            ++b;
            return;
        }
        const fib_scol_ext_key_st key{in, path_key, out, feature};
        uint8_t *k = keys + size_t{b} * FIB_SCOL_EXT_KEY_LEN;
        std::memcpy(k, &key, sizeof key);
        // The record's header points at its own packets field, with bytes right behind it as the
        // second counter. The descriptor then leads to this header.
        recs[b].hdr = scol_block_st{2, 2, &recs[b].packets};
        recs[b].packets = pkts;
        recs[b].bytes = bytes;
        elts[b] = scol_element_st{FIB_SCOL_EXT_KEY_LEN, 0, k, 1, 0, &recs[b].hdr};
        SAY(kProtoMpls, "k=(%u, %lu, %u, %u) pkts=%lu, bytes=%lu", in, static_cast<unsigned long>(path_key),
            out, feature, static_cast<unsigned long>(pkts), static_cast<unsigned long>(bytes));
        ++b;
    };
    for (uint32_t p = 0; p < kInProts; ++p) {
        const fib_statistics_bag_ext_inprot &ip = fse->fse_inprot[p];
        const auto in = static_cast<uint8_t>(p);
        if (ip.fsei_has_per_path != 0) {
            for (uint32_t i = 0; i < clamp(ip.fsei_path_cnt, FIB_STATS_BAG_EXT_PATHS); ++i) {
                const fib_statistics_bag_ext_path &path = ip.fsei_path[i];
                bool any = false;
                for (uint32_t o = 0; o < FIB_STATS_BAG_OUTPROTS; ++o) {
                    if (pair_nonzero(path.fsep_outprot[o])) {
                        add(in, path.fsep_key, static_cast<uint8_t>(o), kNone,
                            path.fsep_outprot[o].fsc_packets, path.fsep_outprot[o].fsc_bytes);
                        any = true;
                    }
                }
                for (uint32_t f = 0; f < FIB_STATS_BAG_FEATURES; ++f) {
                    if (pair_nonzero(path.fsep_feature[f])) {
                        add(in, path.fsep_key, kNone, static_cast<uint8_t>(f),
                            path.fsep_feature[f].fsc_packets, path.fsep_feature[f].fsc_bytes);
                        any = true;
                    }
                }
                if (!any) {
                    // A path without traffic still appears, with zero counters and its input
                    // protocol repeated as output protocol, so its key is not lost from the list.
                    add(in, path.fsep_key, in, kNone, 0, 0);
                }
            }
        }
        if (ip.fsei_has_summary != 0) {
            // Depends on the flag alone, so a summary of zero packets and zero bytes is listed
            // too.
            add(in, kSummaryKey, kNone, kNone, ip.fsei_summary.fsc_packets, ip.fsei_summary.fsc_bytes);
        }
    }
    if (b != n) {
        ERR(kProtoMpls, "array index error: b=%u, n=%u", b, n);
        std::free(mem);
        return 14;
    }
    // Only descriptors move; each carries its pointers along, while keys and records stay in fill
    // order. After this, elts[0].key need not be the first key in memory, but elts is still the
    // start of the allocation, which is what the release frees.
    std::qsort(elts, n, sizeof(scol_element_st), ext_key_compare);
    e->count = n;
    e->format = SCOL_FORMAT_ELEMENTS;
    e->data = elts;
    return 0;
}

}  // namespace fib::scol

using namespace fib::scol;

extern "C" {

// Puts everything under the MPLS input protocol: plain counters become the MPLS output pair and TM
// counters become feature 0. A path with 10 plain and 4 TM packets therefore flattens into two
// elements with the same path key.
zerkno fib_stats_bag_mpls_lsp_to_bag_ext(fib_statistics_bag_ext *fse,
                                         const fib_statistics_bag_mpls_lsp *lsp) {
    if (fse == nullptr) {
        COND_FAILED(kProtoMpls, "fse");
        return 22;
    }
    if (lsp == nullptr) {
        COND_FAILED(kProtoMpls, "lsp_cnt");
        return 22;
    }
    std::memset(fse, 0, sizeof *fse);
    fib_statistics_bag_ext_inprot &ip = fse->fse_inprot[FIB_PROTOCOL_MPLS];
    const uint32_t n = clamp(lsp->fsm_path_cnt, FIB_STATS_BAG_MPLS_PATHS);
    ip.fsei_path_cnt = n;
    for (uint32_t p = 0; p < n; ++p) {
        fib_statistics_bag_ext_path &path = ip.fsei_path[p];
        // Set inside the loop, so a record with no path keeps the flag at 0.
        ip.fsei_has_per_path = 1;
        path.fsep_key = lsp->fsm_stats_path_key[p];
        path.fsep_outprot[FIB_PROTOCOL_MPLS] = {lsp->fsm_stats_pkts[p], lsp->fsm_stats_bytes[p]};
        path.fsep_feature[0] = {lsp->fsm_stats_tm_pkts[p], lsp->fsm_stats_tm_bytes[p]};
        SAY(kProtoMpls, "mpls_lsp p=%u pkts=%lu, bytes=%lu", p,
            static_cast<unsigned long>(lsp->fsm_stats_pkts[p]),
            static_cast<unsigned long>(lsp->fsm_stats_bytes[p]));
        SAY(kProtoMpls, "mpls_lsp TM p=%u pkts=%lu, bytes=%lu", p,
            static_cast<unsigned long>(lsp->fsm_stats_tm_pkts[p]),
            static_cast<unsigned long>(lsp->fsm_stats_tm_bytes[p]));
    }
    ip.fsei_summary = {lsp->fsm_stats_pkts_sum, lsp->fsm_stats_bytes_sum};
    SAY(kProtoMpls, "mpls_lsp total sum pkts=%lu, bytes=%lu",
        static_cast<unsigned long>(lsp->fsm_stats_pkts_sum),
        static_cast<unsigned long>(lsp->fsm_stats_bytes_sum));
    const bool zero_sums = lsp->fsm_stats_pkts_sum == 0 && lsp->fsm_stats_bytes_sum == 0;
    // Zero sums are left out only when there are paths to show. With n = 0 and zero sums the flag
    // is 1, so flattening still yields one element; with n = 2 and zero sums it is 0, and just the
    // paths are listed.
    ip.fsei_has_summary = zero_sums && n != 0 ? 0 : 1;
    return 0;
}

// Folds all input protocols into one per-label record, adding up every output protocol of a path.
// Of the features only number 0 is carried over, as the TM counters. The sums come from the
// summaries alone, so without a summary they stay zero even if paths have traffic.
zerkno fib_stats_bag_ext_to_bag_mpls_lsp(fib_statistics_bag_mpls_lsp *lsp,
                                         const fib_statistics_bag_ext *fse) {
    if (lsp == nullptr) {
        COND_FAILED(kProtoMpls, "lsp_cnt");
        return 22;
    }
    if (fse == nullptr) {
        COND_FAILED(kProtoMpls, "fse");
        return 22;
    }
    // The counters below are built with +=, so they must start at zero.
    std::memset(lsp, 0, sizeof *lsp);
    for (const fib_statistics_bag_ext_inprot &ip : fse->fse_inprot) {
        if (ip.fsei_has_per_path != 0) {
            for (uint32_t i = 0; i < clamp(ip.fsei_path_cnt, FIB_STATS_BAG_EXT_PATHS); ++i) {
                const fib_statistics_bag_ext_path &path = ip.fsei_path[i];
                // The low 16 bits of the key choose the slot, not the position in the list. Key
                // 0x30002 goes to slot 2 and raises the path count to 3; slots 0 and 1 stay zero
                // unless other paths fill them.
                const auto index = static_cast<uint32_t>(path.fsep_key & 0xFFFF);
                if (index >= FIB_STATS_BAG_MPLS_PATHS) {
                    ERR(kProtoMpls, "path_index too large %u", index);
                    // Skips just this path; the protocol's other paths and its summary still
                    // count, so the sums may include traffic that no slot shows.
                    continue;
                }
                if (lsp->fsm_path_cnt < index + 1) {
                    lsp->fsm_path_cnt = index + 1;
                }
                // Paths that share a slot, such as the same index under two input protocols, add
                // their counters together, while the key kept is that of the last one.
                lsp->fsm_stats_path_key[index] = path.fsep_key;
                for (const fib_statistics_bag_counter &o : path.fsep_outprot) {
                    lsp->fsm_stats_pkts[index] += o.fsc_packets;
                    lsp->fsm_stats_bytes[index] += o.fsc_bytes;
                }
                lsp->fsm_stats_tm_pkts[index] += path.fsep_feature[0].fsc_packets;
                lsp->fsm_stats_tm_bytes[index] += path.fsep_feature[0].fsc_bytes;
            }
        }
        if (ip.fsei_has_summary != 0) {
            lsp->fsm_stats_pkts_sum += ip.fsei_summary.fsc_packets;
            lsp->fsm_stats_bytes_sum += ip.fsei_summary.fsc_bytes;
        }
    }
    return 0;
}

}  // extern "C"
