// Load-info graphs from fuzz bytes through flow resolution, both walks and the pseudowire
// reading of a leaf's LSPA. The bytes choose the objects' types, flags, counts, kinds and
// indexes, and which graph object each pointer field names (or none); every pointer names an
// object of the graph or memory of its own object, and every count matches the array behind
// it, as the FIB manager guarantees. What may be anything: types, flags, depths, class
// tables, bucket choices, cycles.
// Resolution must end (its level bound), the walks too (their recursion bound; callbacks stop
// a walk after a fixed number of calls), and nothing may crash or read outside the graph.
//
// Graphs that would end the process by design are not built: path lists never carry
// `has protected paths` (the remapped index of a protected path is an asserted precondition),
// results are not asked for when a graph holds two tunnel endpoints (a second endpoint in one
// walk is an asserted precondition too), and a TEP's parent is a path list or a recursive next
// hop, whose path list is a path list (the TEP accessors assert the parent's type).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fib_ldi.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "fib_tep.h"

namespace {

constexpr size_t kSlot = 512;  // bytes of every object; covers the largest record read
constexpr size_t kMaxObjects = 24;
constexpr uint32_t kMaxCallbacks = 500;

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

const uint8_t kTypes[] = {
    FIB_DATA_TYPE_LEAF,
    FIB_DATA_TYPE_LOADINFO,
    FIB_DATA_TYPE_LOADINFO,
    FIB_DATA_TYPE_NHINFO,
    FIB_DATA_TYPE_NHINFO,
    FIB_DATA_TYPE_PATH_LIST,
    FIB_DATA_TYPE_TUNNEL_ENDPOINT,
    FIB_DATA_TYPE_IPENCAP,
    FIB_DATA_TYPE_TEP,
    FIB_DATA_TYPE_ENCAP,
    FIB_DATA_TYPE_FRR_NHINFO,
    FIB_DATA_TYPE_LSPA,
    FIB_DATA_TYPE_SR6A,
    FIB_DATA_TYPE_RECURSIVE_NH,
    FIB_DATA_TYPE_SUBS_INFO,
    FIB_DATA_TYPE_LEAF_NH_EXT,
    FIB_DATA_TYPE_INTF_LIST,
    FIB_DATA_TYPE_LABEL_INFO,
    200,
};

struct Graph {
    std::vector<std::vector<uint64_t>> mem;  // each object and side array, 8-aligned
    std::vector<uint8_t *> objs;
    uint32_t tunnel_endpoints = 0;

    uint8_t *block(size_t bytes) {
        mem.emplace_back((bytes + 7) / 8, 0);
        return reinterpret_cast<uint8_t *>(mem.back().data());
    }
    // An object of the graph named by a byte, or none.
    void *ref(Input &in) {
        const uint8_t b = in.byte();
        return (b & 0x80) != 0 || objs.empty() ? nullptr : objs[b % objs.size()];
    }
    // A graph object of one of two types, or none: for the links whose type the FIB manager
    // guarantees and whose readers assert it.
    void *ref_of(Input &in, uint8_t type1, uint8_t type2) {
        void *obj = ref(in);
        const uint8_t type = obj != nullptr ? static_cast<fib_base_st *>(obj)->fb_type : 0;
        return type == type1 || type == type2 ? obj : nullptr;
    }
    template <class T>
    void put(uint8_t *obj, size_t offset, T value) {
        std::memcpy(obj + offset, &value, sizeof value);
    }
};

void fill(Graph &g, Input &in, uint8_t *obj) {
    auto *base = reinterpret_cast<fib_base_st *>(obj);
    switch (base->fb_type) {
        case FIB_DATA_TYPE_LEAF: {
            auto *leaf = reinterpret_cast<fib_leaf_st *>(obj);
            leaf->ldi = g.ref(in);
            leaf->ext = g.ref(in);
            leaf->pl = static_cast<fib_path_list_st *>(g.ref(in));
            leaf->lbl_ext = g.ref(in);
            break;
        }
        case FIB_DATA_TYPE_LOADINFO: {
            auto *ldi = reinterpret_cast<fib_loadinfo_st *>(obj);
            ldi->pl = static_cast<fib_path_list_st *>(g.ref(in));
            ldi->kind = in.byte();
            ldi->depth = in.byte() % 20;
            ldi->next = static_cast<fib_loadinfo_st *>(g.ref(in));
            if ((in.byte() & 3) != 0) {
                const uint32_t n = in.byte() % 5;
                const uint32_t nb = in.byte() % 9;
                auto *arr = reinterpret_cast<fib_ldi_nh_array_st *>(
                    g.block(sizeof(fib_ldi_nh_array_st) + sizeof(fib_ldi_nh_entry_st) * n));
                arr->nh_count = static_cast<uint16_t>(n);
                arr->bucket_count = static_cast<uint8_t>(nb);
                arr->ext = static_cast<fib_base_st *>(g.ref(in));
                fib_ldi_nh_entry_st *entries = fib_ldi_nh_entries(arr);
                for (uint32_t i = 0; i < n; ++i) {
                    entries[i].child = static_cast<fib_base_st *>(g.ref(in));
                    entries[i].path_index = in.byte();
                    entries[i].ext_index = in.byte();
                }
                arr->buckets = reinterpret_cast<fib_ldi_nh_entry_st **>(g.block(sizeof(void *) * (nb + 1)));
                for (uint32_t b = 0; b < nb; ++b) {
                    const uint8_t pick = in.byte();
                    arr->buckets[b] = n == 0 || (pick & 0x80) != 0 ? nullptr : entries + pick % n;
                }
                ldi->nh_array = arr;
            }
            if ((in.byte() & 1) != 0) {
                auto *tbl = reinterpret_cast<fib_pbts_class_tbl_st *>(g.block(sizeof(fib_pbts_class_tbl_st)));
                auto *bytes = reinterpret_cast<uint8_t *>(tbl);
                for (size_t i = 0; i < sizeof *tbl; ++i) {
                    bytes[i] = in.byte();
                }
                ldi->pbts = tbl;
            }
            break;
        }
        case FIB_DATA_TYPE_NHINFO: {
            auto *nh = reinterpret_cast<fib_nh_base_st *>(obj);
            nh->type_word = in.u32();
            nh->adj = in.byte();
            nh->ifh = in.u32();
            break;
        }
        case FIB_DATA_TYPE_PATH_LIST: {
            auto *pl = reinterpret_cast<fib_path_list_st *>(obj);
            pl->base.flags &= ~FIB_PL_FLAG_HAS_PROTECTED;
            const uint32_t n = in.byte() % 3;
            pl->fpl_count = static_cast<uint16_t>(n);
            pl->fpl_pbts_class = in.byte();
            pl->fpl_per_path_size = sizeof(fib_path_base_st);
            pl->fpl_paths = g.block(sizeof(fib_path_base_st) * (n + 1));
            auto *entries = reinterpret_cast<fib_pl_entry_st *>(g.block(sizeof(fib_pl_entry_st) * (n + 1)));
            for (uint32_t i = 0; i < n; ++i) {
                auto *path = reinterpret_cast<fib_path_base_st *>(pl->fpl_paths) + i;
                path->ifh = in.byte();
                path->fpb_type = in.byte();
                path->remapped_index = in.byte();
                path->fpb_pl = pl;
                entries[i].flags = in.byte();
                entries[i].obj = static_cast<fib_base_st *>(g.ref(in));
            }
            pl->fpl_objs = entries;
            pl->fpl_ext = g.ref(in);
            break;
        }
        case FIB_DATA_TYPE_TUNNEL_ENDPOINT: {
            auto *te = reinterpret_cast<fib_tunnel_endpoint_st *>(obj);
            ++g.tunnel_endpoints;
            te->rnh = static_cast<fib_rnh_st *>(g.ref(in));
            te->src_obj = static_cast<const uint8_t *>(g.ref(in));
            const uint32_t n = in.byte() % 4;
            te->encap_count = n;
            te->encap_entries = n != 0 ? g.block(FIB_TUNNEL_ENDPOINT_ENCAP_ENTRY_SIZE * n) : nullptr;
            break;
        }
        case FIB_DATA_TYPE_IPENCAP: {
            auto *r = reinterpret_cast<fib_lisp_rloc_st *>(obj);
            r->rnh = static_cast<fib_rnh_st *>(g.ref(in));
            r->addr_proto = in.byte() % 4;
            r->src_addr = (in.byte() & 1) != 0 ? obj + 256 : nullptr;
            r->dst.protocol = r->addr_proto;
            r->dst.addr = (in.byte() & 1) != 0 ? obj + 300 : nullptr;
            if ((in.byte() & 1) != 0) {
                static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
                std::memcpy(obj + 300, kMapped, sizeof kMapped);
            }
            r->encap_data = g.ref(in);
            r->terminal = static_cast<fib_base_st *>(g.ref(in));
            break;
        }
        case FIB_DATA_TYPE_TEP: {
            auto *tep = reinterpret_cast<fib_tep_st *>(obj);
            tep->type_kind = in.byte();
            tep->encap_type = in.byte() % 13;
            tep->ext.back_obj = static_cast<fib_base_st *>(g.ref(in));
            tep->parent =
                static_cast<fib_base_st *>(g.ref_of(in, FIB_DATA_TYPE_PATH_LIST, FIB_DATA_TYPE_RECURSIVE_NH));
            break;
        }
        case FIB_DATA_TYPE_ENCAP: {
            auto *enc = reinterpret_cast<fib_encap_st *>(obj);
            enc->target = static_cast<fib_base_st *>(g.ref(in));
            enc->tep = static_cast<fib_base_st *>(g.ref(in));
            break;
        }
        case FIB_DATA_TYPE_FRR_NHINFO:
            g.put(obj, 104, g.ref(in));
            g.put(obj, 136, g.ref(in));
            g.put(obj, 200, g.ref(in));
            break;
        case FIB_DATA_TYPE_LSPA:
        case FIB_DATA_TYPE_SR6A: {
            // The entry array, in the object's own memory: each entry names a graph object or none.
            auto *ext = reinterpret_cast<fib_lbl_ext_st *>(obj);
            ext->count = in.byte() % 8;
            ext->entry_data = obj + 128;
            for (uint32_t i = 0; i < ext->count; ++i) {
                g.put(ext->entry_data, i * sizeof(void *), g.ref(in));
            }
            break;
        }
        case FIB_DATA_TYPE_RECURSIVE_NH: {
            auto *rnh = reinterpret_cast<fib_rnh_st *>(obj);
            rnh->pfx.protocol = in.byte() % 4;
            rnh->pfx.addr = obj + 256;
            rnh->pl = static_cast<fib_path_list_st *>(
                g.ref_of(in, FIB_DATA_TYPE_PATH_LIST, FIB_DATA_TYPE_PATH_LIST));
            break;
        }
        case FIB_DATA_TYPE_SUBS_INFO:
            reinterpret_cast<fib_subs_info_st *>(obj)->nh = static_cast<fib_nh_base_st *>(g.ref(in));
            break;
        case FIB_DATA_TYPE_LEAF_NH_EXT:
            reinterpret_cast<fib_leaf_nh_ext_st *>(obj)->tx_nh = static_cast<fib_nh_base_st *>(g.ref(in));
            break;
        default:
            break;
    }
}

// The platform hash: answers from the input, sometimes past the bucket count.
thread_local Input *t_hash_input;
zerkno fuzz_lba(uint32_t, fib_lb_tuple_st *, uint32_t, uint32_t, uint32_t max_idx, uint32_t *hash) {
    const uint8_t b = t_hash_input->byte();
    if (b == 0xff) {
        return 0x4ff40200;
    }
    *hash = (b & 0x80) != 0 || max_idx == 0 ? b : b % max_idx;
    return 0;
}

uint32_t g_calls;
zerkno ldi_cb(fib_protocol_type, void *, fib_loadinfo_st *, fib_base_st *, uint16_t, uint8_t, uint32_t *stop,
              void *) {
    if (++g_calls >= kMaxCallbacks) {
        *stop = 1;
    }
    return g_calls % 7 == 0 ? 5u : 0u;
}
zerkno pl_cb(fib_protocol_type, uint64_t, fib_path_base_st *, fib_nh_base_st *, void *, uint32_t *stop) {
    if (++g_calls >= kMaxCallbacks) {
        *stop = 1;
    }
    return 0;
}
zerkno obj_cb(fib_protocol_type, fib_base_st *, void *, void *, fib_pl_walk_cb_t, void *) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    Graph g;
    const size_t count = 1 + in.byte() % kMaxObjects;
    for (size_t i = 0; i < count; ++i) {
        uint8_t *obj = g.block(kSlot);
        auto *base = reinterpret_cast<fib_base_st *>(obj);
        base->fb_type = kTypes[in.byte() % sizeof kTypes];
        base->flags = in.u32();
        g.objs.push_back(obj);
    }
    for (uint8_t *obj : g.objs) {
        fill(g, in, obj);
    }
    Input hash_input = in;
    t_hash_input = &hash_input;
    fib_plat_funcs.fpf_lba_funcp = fuzz_lba;

    for (uint8_t *obj : g.objs) {
        auto *base = reinterpret_cast<fib_base_st *>(obj);
        if (base->fb_type == FIB_DATA_TYPE_LEAF) {
            fib_lb_arg_st arg;
            fib_lb_arg_init(&arg);
            arg.info.hash_mode[0] = hash_input.byte() & 1;
            const uint8_t dst[4] = {10, 0, 0, 1};
            fib_ldi_walk_results_st res{};
            uint8_t paths[FIB_LDI_MAX_DEPTH + 1];
            uint8_t buckets[FIB_LDI_MAX_DEPTH + 1];
            res.level_path_index = paths;
            res.level_bucket_index = buckets;
            fib_ldi_walk_info_st info{0, 1};
            zerkno err = 0;
            const bool with_res = g.tunnel_endpoints < 2;
            fib_ldi_cl_lookup_fwd_elem(FIB_PROTOCOL_MPLS, reinterpret_cast<fib_leaf_st *>(obj), &arg, dst, 0,
                                       &arg.info, hash_input.byte() % 10, &info, with_res ? &res : nullptr,
                                       &err);
            (void)fib_ldi_is_pwhe_imposition(reinterpret_cast<fib_leaf_st *>(obj));
            const auto *lpl = reinterpret_cast<fib_leaf_st *>(obj)->pl;
            if (lpl != nullptr && lpl->base.fb_type == FIB_DATA_TYPE_PATH_LIST) {
                (void)fib_pl_get_intf(obj);
            }
        }
        if (base->fb_type == FIB_DATA_TYPE_LOADINFO) {
            zerkno err = 0;
            for (bool post : {false, true}) {
                g_calls = 0;
                fib_ldi_walk(FIB_PROTOCOL_MPLS, nullptr, reinterpret_cast<fib_loadinfo_st *>(obj), post, post,
                             0, &err, ldi_cb, nullptr);
            }
        }
        if (base->fb_type == FIB_DATA_TYPE_PATH_LIST) {
            zerkno err = 0;
            g_calls = 0;
            auto *pl = reinterpret_cast<fib_path_list_st *>(obj);
            fib_pathlist_walk_nhinfo(FIB_PROTOCOL_MPLS, nullptr, pl, pl_cb, obj_cb, nullptr, &err, false);
            fib_nh_base_st *nh = nullptr;
            (void)fib_pathlist_cl_has_glean_path(pl, &nh);
        }
    }
    fib_plat_funcs.fpf_lba_funcp = nullptr;
    return 0;
}
