// Records a statistics host fills, as the FIB's collector meets them: a per-label record, an
// extended record and a multicast path count, through both conversions, the label collect's
// 4n + 4 block, the flattening (with its order checked) and every release.
//
// Input: a per-label header (label, path count, two sums), three extended headers (path count,
// flag word, summary pair), a multicast path count, then bytes spread over the per-path arrays
// of both records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fib_stats_coll.h"
#include "fib_stats_module.h"
#include "plat/testing_scol.h"

namespace {

struct Records {
    fib_statistics_bag_mpls_lsp lsp;
    fib_statistics_bag_ext ext;
    uint32_t mcast_paths;
};
Records *g;

zerkno host_label(void *req) {
    static_cast<fib_statistics_mpls_req_st *>(req)->bag = g->lsp;
    return 0;
}

zerkno host_ext(void *req) {
    static_cast<fib_statistics_ext_req_st *>(req)->ext = g->ext;
    return 0;
}

// A careless host: descriptors cleared, the path count as given.
zerkno host_mcast(uint32_t, fib_statistics_mcast_req_st *req) {
    std::memset(req->block->descs, 0xA5, 4 * sizeof(fib_scol_mcast_desc_st));
    req->block->path_count = g->mcast_paths;
    return 0;
}

struct Reader {
    const uint8_t *p;
    size_t n;
    template <typename T>
    T get() {
        T v{};
        const size_t k = n < sizeof v ? n : sizeof v;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

// Keys ascend by input protocol, path key, output protocol, feature; equal keys may repeat.
bool ordered(const uint8_t *a, const uint8_t *b) {
    fib_scol_ext_key_st x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    const uint64_t xp = x.path_key, yp = y.path_key;
    if (x.in_proto != y.in_proto) {
        return x.in_proto < y.in_proto;
    }
    if (xp != yp) {
        return xp < yp;
    }
    if (x.out_proto != y.out_proto) {
        return x.out_proto < y.out_proto;
    }
    return x.feature <= y.feature;
}

uint32_t type_id(const char *name) { return plat::testing::scol_type_id(name); }

void poll(const char *type, uint32_t id) {
    std::vector<scol_req_entry_st> entries = {{type_id(type), SCOL_ID_KIND_OTHER, id, 0, 0, 0, nullptr}};
    plat::testing::scol_poll(plat::testing::scol_features().at(0).handle, entries, [](auto &e) {
        if (e[0].format != SCOL_FORMAT_ELEMENTS || e[0].data == nullptr || e[0].count == 0) {
            return;
        }
        if (e[0].count > FIB_SCOL_MCAST_MAX_PATHS + 3 * (FIB_STATS_BAG_EXT_PATHS * 5 + 1)) {
            std::abort();
        }
        const auto *el = static_cast<const scol_element_st *>(e[0].data);
        if (el[0].key_len != FIB_SCOL_EXT_KEY_LEN) {
            return;  // a multicast list
        }
        for (uint32_t i = 0; i < e[0].count; ++i) {
            uint64_t counters[2];
            std::memcpy(counters, &reinterpret_cast<const fib_scol_counter_rec_st *>(el[i].blocks)->packets,
                        sizeof counters);
            (void)counters;
            if (i > 0 && !ordered(el[i - 1].key, el[i].key)) {
                std::abort();  // not in key order
            }
        }
    });
    if (entries[0].data != nullptr) {
        std::abort();  // the release left something behind
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        fib_statistics_dll_callbacks[FIB_STATS_CB_GET_MPLS_LABEL] = host_label;
        fib_statistics_dll_callbacks[FIB_STATS_CB_GET_EXT] = host_ext;
        fib_statistics_dll_callbacks[FIB_STATS_CB_GET_MCAST_LABEL] =
            reinterpret_cast<fib_statistics_dll_cb_fn>(reinterpret_cast<void *>(host_mcast));
        if (fib_stats_coll_init(nullptr, 0, 0) != 0) {
            std::abort();
        }
        plat::testing::scol_assign_ids(0);
        return true;
    }();
    (void)ready;

    auto rec = std::make_unique<Records>();
    g = rec.get();
    Reader in{data, size};
    g->lsp.fsm_label = in.get<uint32_t>();
    g->lsp.fsm_path_cnt = in.get<uint32_t>();
    g->lsp.fsm_stats_pkts_sum = in.get<uint64_t>();
    g->lsp.fsm_stats_bytes_sum = in.get<uint64_t>();
    for (fib_statistics_bag_ext_inprot &ip : g->ext.fse_inprot) {
        ip.fsei_path_cnt = in.get<uint32_t>();
        const auto flags = in.get<uint8_t>();
        ip.fsei_has_per_path = flags & 1;
        ip.fsei_has_summary = (flags >> 1) & 1;
        ip.fsei_summary.fsc_packets = in.get<uint64_t>();
        ip.fsei_summary.fsc_bytes = in.get<uint64_t>();
    }
    g->mcast_paths = in.get<uint32_t>();
    // The rest, alternately over the per-label arrays and the three protocols' paths.
    auto *lsp_arrays = reinterpret_cast<uint8_t *>(&g->lsp.fsm_stats_pkts);
    const size_t lsp_bytes = offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_pkts_sum) -
                             offsetof(fib_statistics_bag_mpls_lsp, fsm_stats_pkts);
    const size_t quarter = in.n / 4;
    std::memcpy(lsp_arrays, in.p, quarter < lsp_bytes ? quarter : lsp_bytes);
    for (uint32_t p = 0; p < FIB_STATS_BAG_INPROTS; ++p) {
        const uint8_t *src = in.p + quarter * (p + 1);
        const size_t k =
            quarter < sizeof g->ext.fse_inprot[p].fsei_path ? quarter : sizeof g->ext.fse_inprot[p].fsei_path;
        std::memcpy(g->ext.fse_inprot[p].fsei_path, src, k);
    }

    auto ext = std::make_unique<fib_statistics_bag_ext>();
    auto lsp = std::make_unique<fib_statistics_bag_mpls_lsp>();
    if (fib_stats_bag_mpls_lsp_to_bag_ext(ext.get(), &g->lsp) != 0 ||
        fib_stats_bag_ext_to_bag_mpls_lsp(lsp.get(), &g->ext) != 0 ||
        fib_stats_bag_ext_to_bag_mpls_lsp(lsp.get(), ext.get()) != 0) {
        std::abort();
    }
    if (lsp->fsm_path_cnt > FIB_STATS_BAG_MPLS_PATHS) {
        std::abort();
    }
    poll("mpls_label", 16);  // the 4n + 4 block from the per-label record
    poll("mpls_ext", 16);    // the flattening of the extended record
    poll("ltep_ext", 16);
    poll("mpls_mc_label", 16);
    return 0;
}
