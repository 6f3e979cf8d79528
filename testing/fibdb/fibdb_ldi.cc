/*
 * Builds forwarding graphs bottom up in the window of one protocol slot: next hops go into path
 * lists or load-info objects, leaves sit on top of load-infos, and recursive next hops reach a
 * leaf through a one-entry path list. Typed builders take their header from object() and then fill
 * in fields, while arrays and tables come straight from the window allocator. Links are raw
 * pointers, so a child has to be built before its parent. The last part swaps the platform hash
 * for a scripted one, whose answers and counters are thread-local and shared by the LbaScript
 * objects of a thread, or offers a plain arithmetic one.
 */
#include "fibdb/fibdb_ldi.h"

#include <cstring>

#include "fib_objects.h"

namespace fib::testing {

namespace {

constexpr std::size_t kTunnelEndpointSize = 184;
constexpr std::size_t kLispRlocSize = 256;
constexpr std::size_t kLabelExtSize = 64;

template <class T>
T *as(fib_base_st *obj) {
    return reinterpret_cast<T *>(obj);
}

}  // namespace

// The header is written only once the allocation has succeeded; otherwise null goes back to the
// caller. A new object starts with one reference.
fib_base_st *LdiDb::object(std::uint8_t type, std::size_t size, std::uint32_t flags) {
    auto *obj = static_cast<fib_base_st *>(db_.alloc(slot_, size));
    if (obj != nullptr) {
        obj->fb_type = type;
        obj->flags = flags;
        obj->refcount = 1;
    }
    return obj;
}

std::uint8_t *LdiDb::bytes(std::initializer_list<std::uint8_t> data) {
    // One byte more than the data is requested, so an empty list still asks for a byte.
    auto *p = static_cast<std::uint8_t *>(db_.alloc(slot_, data.size() + 1));
    std::memcpy(p, data.begin(), data.size());
    return p;
}

fib_nh_base_st *LdiDb::nh(std::uint32_t ifh, std::uint32_t type_word) {
    auto *nh = as<fib_nh_base_st>(object(FIB_DATA_TYPE_NHINFO, sizeof(fib_nh_base_st)));
    nh->ifh = ifh;
    nh->type_word = type_word;
    return nh;
}

fib_nh_base_st *LdiDb::glean_nh(std::uint32_t ifh) {
    // The kind sits in bits 3 and 4 of the type word, so special (2) becomes 2 << 3 = 16. For that
    // kind the adjacency word carries the special type, here 4.
    fib_nh_base_st *g = nh(ifh, 2u << 3);
    g->adj = 4;
    return g;
}

fib_path_list_st *LdiDb::path_list(std::initializer_list<fib_base_st *> objs, std::uint32_t flags,
                                   std::initializer_list<std::uint32_t> ifhs) {
    auto *pl = as<fib_path_list_st>(object(FIB_DATA_TYPE_PATH_LIST, sizeof(fib_path_list_st), flags));
    const auto n = static_cast<std::uint32_t>(objs.size());
    pl->fpl_count = static_cast<std::uint16_t>(n);
    // The stride is published with the list because paths are laid out as IPv4 path records but
    // filled in through their base type: path i starts at fpl_paths + i *
    // sizeof(fib_ipv4_path_st).
    pl->fpl_per_path_size = sizeof(fib_ipv4_path_st);
    pl->fpl_paths = static_cast<std::uint8_t *>(db_.alloc(slot_, sizeof(fib_ipv4_path_st) * (n + 1)));
    auto *entries = static_cast<fib_pl_entry_st *>(db_.alloc(slot_, sizeof(fib_pl_entry_st) * (n + 1)));
    pl->fpl_objs = entries;
    std::uint32_t i = 0;
    for (fib_base_st *obj : objs) {
        auto *path = reinterpret_cast<fib_path_base_st *>(pl->fpl_paths + sizeof(fib_ipv4_path_st) * i);
        path->fpb_pl = pl;
        path->path_index = static_cast<std::uint16_t>(i);
        path->label = 0x100001;
        if (i < ifhs.size()) {
            path->ifh = ifhs.begin()[i];
        }
        // A null object still uses up its position. With {a, null, b} the count is 3, entries[1]
        // stays empty and b keeps index 2, so path and entry numbers remain aligned.
        if (obj != nullptr) {
            entries[i].flags = FIB_PL_ENTRY_FLAG_NH;
            entries[i].obj = obj;
        }
        ++i;
    }
    return pl;
}

// Buckets are pointers into the entry array, not copies, so several buckets can share one child.
// With children {a, b} and buckets {0, 0, 1} there are 2 entries and 3 buckets, and buckets[2]
// points at b's entry. A given bucket value must be below the number of children, since it is used
// directly as an entry index. The bucket count is stored in 8 bits, which limits it to 255.
fib_loadinfo_st *LdiDb::ldi(std::initializer_list<fib_base_st *> children, std::uint8_t depth,
                            std::uint32_t flags, std::initializer_list<std::uint8_t> buckets) {
    auto *ldi = as<fib_loadinfo_st>(object(FIB_DATA_TYPE_LOADINFO, sizeof(fib_loadinfo_st), flags));
    ldi->depth = depth;
    const auto n = static_cast<std::uint32_t>(children.size());
    const std::uint32_t nb = buckets.size() != 0 ? static_cast<std::uint32_t>(buckets.size()) : n;
    auto *arr = static_cast<fib_ldi_nh_array_st *>(
        db_.alloc(slot_, sizeof(fib_ldi_nh_array_st) + sizeof(fib_ldi_nh_entry_st) * n));
    arr->nh_count = static_cast<std::uint16_t>(n);
    arr->bucket_count = static_cast<std::uint8_t>(nb);
    arr->buckets = static_cast<fib_ldi_nh_entry_st **>(db_.alloc(slot_, sizeof(void *) * (nb + 1)));
    fib_ldi_nh_entry_st *entries = fib_ldi_nh_entries(arr);
    std::uint32_t i = 0;
    for (fib_base_st *child : children) {
        entries[i].child = child;
        entries[i].path_index = static_cast<std::uint8_t>(i);
        entries[i].ext_index = static_cast<std::uint8_t>(i);
        ++i;
    }
    for (std::uint32_t b = 0; b < nb; ++b) {
        arr->buckets[b] = entries + (buckets.size() != 0 ? buckets.begin()[b] : b);
    }
    ldi->nh_array = arr;
    return ldi;
}

// Classes are written in list order from index 0. Both the entries and the values of each one must
// fit the arrays inside the table record, because only that record is allocated.
fib_pbts_class_tbl_st *LdiDb::pbts(fib_loadinfo_st *ldi, std::initializer_list<PbtsEntry> entries) {
    auto *tbl = static_cast<fib_pbts_class_tbl_st *>(db_.alloc(slot_, sizeof(fib_pbts_class_tbl_st)));
    std::uint32_t i = 0;
    for (const PbtsEntry &e : entries) {
        fib_pbts_class_entry_st &out = tbl->entries[i++];
        out.coffset = e.coffset;
        // The match flag shares a byte with the bucket count, so the count must leave that bit
        // clear.
        out.cpaths = static_cast<std::uint8_t>(e.cpaths | (e.match ? FIB_PBTS_MATCH_LIST : 0));
        out.pexp = e.pexp;
        out.nvalues = static_cast<std::uint8_t>(e.values.size());
        std::uint32_t k = 0;
        for (std::uint8_t v : e.values) {
            out.values[k++] = v;
        }
    }
    // The table pointer and the enabling flag are set together, after the table is complete.
    ldi->pbts = tbl;
    ldi->base.flags |= FIB_LDI_FLAG_PBTS_ENABLED;
    return tbl;
}

fib_leaf_st *LdiDb::leaf(fib_loadinfo_st *ldi, std::uint32_t flags, fib_path_list_st *pl) {
    auto *leaf = as<fib_leaf_st>(object(FIB_DATA_TYPE_LEAF, sizeof(fib_leaf_st), flags));
    leaf->ldi = ldi;
    leaf->pl = pl;
    return leaf;
}

fib_lbl_ext_st *LdiDb::label_ext(std::uint8_t type, std::uint16_t count) {
    auto *ext = as<fib_lbl_ext_st>(object(type, kLabelExtSize));
    ext->count = count;
    // The entry array, every entry empty; room for at least 8 so a test may raise the count.
    const std::size_t entries = count > 8 ? count : 8;
    ext->entry_data = static_cast<std::uint8_t *>(db_.alloc(slot_, entries * sizeof(void *)));
    return ext;
}

// Needs at least one level, because the top leaf is dereferenced after the loop. With 3 levels,
// the first LDI names the bottom object with depth 0 and no recursive flag, the second names the
// first leaf with depth 1, and the third names the second leaf with depth 2; the third leaf is
// returned.
fib_leaf_st *LdiDb::recursive(std::uint32_t levels, fib_base_st *bottom, int top_depth,
                              fib_lbl_ext_st *label_ext) {
    fib_base_st *below = bottom;
    fib_leaf_st *top = nullptr;
    for (std::uint32_t l = 0; l < levels; ++l) {
        const std::uint32_t depth = l;  // LDIs under this one
        fib_loadinfo_st *x =
            ldi({below}, static_cast<std::uint8_t>(depth), l == 0 ? 0 : FIB_LDI_FLAG_RECURSIVE);
        x->nh_array->ext = label_ext != nullptr ? &label_ext->base : nullptr;
        top = leaf(x);
        below = &top->base;
    }
    auto *top_ldi = static_cast<fib_loadinfo_st *>(top->ldi);
    // Only the top LDI is overridden, so a test can give it a depth that disagrees with the real
    // chain below it.
    top_ldi->depth =
        static_cast<std::uint8_t>(top_depth < 0 ? levels - 1 : static_cast<std::uint32_t>(top_depth));
    return top;
}

fib_rnh_st *LdiDb::rnh(std::uint16_t protocol, const std::uint8_t *addr, fib_leaf_st *leaf) {
    auto *r = as<fib_rnh_st>(object(FIB_DATA_TYPE_RECURSIVE_NH, 128));
    r->pfx.protocol = protocol;
    // A full host length for the protocol. The address is kept as a pointer, so its bytes must
    // live as long as the record.
    r->pfx.length = protocol == FIB_PROTOCOL_IPV6 ? 128 : 32;
    r->pfx.addr = addr;
    if (leaf != nullptr) {
        r->pl = path_list({&leaf->base});
    }
    return r;
}

fib_tunnel_endpoint_st *LdiDb::tunnel_endpoint(fib_rnh_st *rnh, const std::uint8_t *src,
                                               std::uint32_t entries, bool resolves) {
    auto *te = as<fib_tunnel_endpoint_st>(
        object(FIB_DATA_TYPE_TUNNEL_ENDPOINT, kTunnelEndpointSize, resolves ? 3u << 3 : 0));
    te->rnh = rnh;
    if (src != nullptr) {
        auto *obj = static_cast<std::uint8_t *>(db_.alloc(slot_, 48));
        // Sixteen bytes are copied whatever the address family, so the source buffer must be that
        // long even for an IPv4 address.
        std::memcpy(obj + FIB_TUNNEL_SRC_ADDR_OFFSET, src, 16);
        te->src_obj = obj;
    }
    for (std::uint32_t w = 0; w < FIB_TUNNEL_ENDPOINT_ENCAP_WORDS; ++w) {
        // Each word gets a different value (0x1000, 0x1001 and so on), so a skipped or swapped
        // word shows up in a comparison.
        te->encap[w] = 0x1000 + w;
    }
    te->encap_count = entries;
    if (entries != 0) {
        te->encap_entries =
            static_cast<std::uint8_t *>(db_.alloc(slot_, FIB_TUNNEL_ENDPOINT_ENCAP_ENTRY_SIZE * entries));
        for (std::uint32_t i = 0; i < entries; ++i) {
            te->encap_entries[FIB_TUNNEL_ENDPOINT_ENCAP_ENTRY_SIZE * i] = static_cast<std::uint8_t>(i);
        }
    }
    return te;
}

fib_lisp_rloc_st *LdiDb::lisp_rloc(fib_rnh_st *rnh, std::uint16_t proto, const std::uint8_t *src,
                                   const std::uint8_t *dst, bool resolves) {
    auto *r = as<fib_lisp_rloc_st>(object(FIB_DATA_TYPE_IPENCAP, kLispRlocSize, resolves ? 1u << 3 : 0));
    r->rnh = rnh;
    r->addr_proto = proto;
    // Unlike the tunnel endpoint's source, both addresses are stored by pointer and not copied.
    r->src_addr = src;
    r->dst.protocol = proto;
    r->dst.length = proto == FIB_PROTOCOL_IPV6 ? 128 : 32;
    r->dst.addr = dst;
    r->encap_data = db_.alloc(slot_, 64);
    return r;
}

// ---- scripted platform hash ----

namespace {

thread_local std::vector<std::uint32_t> t_picks;
thread_local std::size_t t_next;
thread_local std::uint32_t t_calls;
thread_local std::uint32_t t_last_max;

// Past the end of the script the answer is 0 and the position does not move, so answers pushed
// later are still used. Starting from {2, 1}, three calls give 2, 1, 0; after push({3}) the next
// call gives 3. The bucket count is recorded but not applied to the answer.
zerkno scripted(std::uint32_t, fib_lb_tuple_st *, std::uint32_t, std::uint32_t, std::uint32_t max_idx,
                std::uint32_t *hash) {
    ++t_calls;
    t_last_max = max_idx;
    *hash = t_next < t_picks.size() ? t_picks[t_next++] : 0;
    return 0;
}

}  // namespace

// The current hook is saved before it is replaced. Picks and counters are reset here and the
// destructor restores only the hook, so the counters can still be read after the scope ends.
LbaScript::LbaScript(std::initializer_list<std::uint32_t> picks) : saved_(fib_plat_funcs.fpf_lba_funcp) {
    t_picks.assign(picks.begin(), picks.end());
    t_next = 0;
    t_calls = 0;
    t_last_max = 0;
    fib_plat_funcs.fpf_lba_funcp = scripted;
}

LbaScript::~LbaScript() { fib_plat_funcs.fpf_lba_funcp = saved_; }

void LbaScript::push(std::initializer_list<std::uint32_t> picks) { t_picks.insert(t_picks.end(), picks); }
std::uint32_t LbaScript::calls() { return t_calls; }
std::uint32_t LbaScript::last_max() { return t_last_max; }

zerkno lba_mix(std::uint32_t, fib_lb_tuple_st *tuple, std::uint32_t lbl_type, std::uint32_t lbl_lvl,
               std::uint32_t max_idx, std::uint32_t *hash) {
    // The shift folds high bits into the low ones that the modulo depends on. For zero addresses,
    // label type 1 and level 2, h is 0x102 = 258, the fold changes nothing, and 4 buckets give
    // index 2. A bucket count of 0 gives index 0 instead of a division by zero.
    std::uint32_t h = tuple->addr.v4.src * 0x9e3779b1u ^ tuple->addr.v4.dst * 0x85ebca6bu;
    h ^= (lbl_type << 8) ^ lbl_lvl;
    h ^= h >> 15;
    *hash = max_idx != 0 ? h % max_idx : 0;
    return 0;
}

}  // namespace fib::testing
