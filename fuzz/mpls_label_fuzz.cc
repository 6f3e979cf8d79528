// Arbitrary packet bytes, head room, MPLS per-packet area words and feature data (any length,
// or none) through the label-stack operations: nothing read outside the packet's storage or
// past 23 entries, counts at most 23, and a stored stack reads back as the labels up to the
// first marker. The same packet then goes through the label processing of a label route built on
// the heap (label infos of any kind, flags, stack counts and labels from the input; the TE-LL
// count scans the packet's own label stack) into a label array of exactly the size passed, and
// through the label-stack writer (any count, template and room in front of the network start).
// Input: head room byte, 28 bytes of area words 4-10, feature-data length byte (above 64: none)
// and its bytes, 92 bytes of a label array to store, 32 parameter bytes, then the packet bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fib_mpls_fwd.h"
#include "fib_mpls_proc.h"
#include "plat/pak.h"
#include "plat/testing_pak.h"

namespace {

constexpr uint32_t kMax = FIB_MPLS_LABEL_STACK_MAX;

struct Input {
    const uint8_t *p;
    size_t left;
    // Up to `n` bytes; zeros past the end.
    void take(void *out, size_t n) {
        const size_t k = n < left ? n : left;
        std::memset(out, 0, n);
        std::memcpy(out, p, k);
        p += k;
        left -= k;
    }
};

void check_read(pak_wirepath_type *pak) {
    // Exactly 23 entries on the heap, so a write past them is caught.
    auto labels = std::make_unique<uint32_t[]>(kMax);
    uint32_t count = 0;
    if (fib_mpls_pak_get_label_stack(pak, labels.get(), &count) == 0) {
        if (count > kMax) {
            __builtin_trap();
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (labels[i] > FIB_MPLS_LABEL_MARKER_MIN) {
                __builtin_trap();
            }
        }
    }
}

// One label route on the heap: a leaf whose path list names a table, `levels` LSPAs of one label
// info each, and the next hop the walk chose.
struct Route {
    fib_table_st table{};
    fib_path_list_st pl{};
    fib_leaf_st leaf{};
    fib_idb_st idb{};
    fib_nh_base_st nh{};
    fib_ldi_walk_results_st walk{};
    fib_lbl_ext_st lspa[4]{};
    fib_mpls_li_st *refs[4]{};
    std::unique_ptr<uint8_t[]> li_mem[4];
    fib_mpls_li_stack_ent_st entries[kMax]{};
};

constexpr size_t kLiBytes = FIB_MPLS_LI_SIZE_TE + 64;

void check_processing(pak_wirepath_type *pak, const uint8_t *prm, const uint32_t *words) {
    Route r;
    r.table.base.fb_type = FIB_DATA_TYPE_TABLE;
    r.table.protocol = prm[0] % 4;
    fib_table_st *t = &r.table;
    std::memcpy(reinterpret_cast<uint8_t *>(&r.pl) + 24, &t, sizeof t);
    r.pl.base.fb_type = FIB_DATA_TYPE_PATH_LIST;
    r.pl.base.flags = prm[1] & 1u ? FIB_PL_FLAG_HAS_PROTECTED : 0u;
    r.leaf.base.fb_type = FIB_DATA_TYPE_LEAF;
    r.leaf.pl = &r.pl;
    r.nh.base.fb_type = FIB_DATA_TYPE_NHINFO;
    r.nh.idb = &r.idb;
    r.nh.type_word = uint32_t{prm[2]} << 7;
    for (uint32_t i = 0; i < kMax; ++i) {
        r.entries[i].label = words[i % 7] ^ i;
    }
    const uint32_t levels = prm[3] % 5;
    for (uint32_t i = 0; i < levels; ++i) {
        r.li_mem[i] = std::make_unique<uint8_t[]>(kLiBytes);
        std::memset(r.li_mem[i].get(), 0, kLiBytes);
        auto *li = reinterpret_cast<fib_mpls_li_proc_st *>(r.li_mem[i].get());
        const uint8_t *b = prm + 4 + 5 * i;
        li->base.fb_type = FIB_DATA_TYPE_LABEL_INFO;
        li->type_bits = static_cast<uint16_t>((b[0] % 19) << 1);
        li->base.flags = uint32_t{b[1]} << 20 | (b[1] & 3u) << 5;
        li->ext_flags = (b[2] & 1u ? FIB_MPLS_LI_EXTN_ENTROPY_CAPABLE : 0u) |
                        (b[2] & 2u ? FIB_MPLS_LI_EXTN_PKT_RECYCLE : 0u);
        li->out_label = words[i] >> (b[2] >> 4);
        li->local_label = words[(i + 3) % 7] >> (b[3] >> 4);
        const uint32_t kind = b[0] % 19;
        if (kind == FIB_MPLS_LI_TYPE_STACK) {
            li->u.stack.count = b[4];  // may exceed the entries: refused before any read
            li->u.stack.entries = r.entries;
            li->u.stack.ifh = b[3];
        } else if (kind == FIB_MPLS_LI_TYPE_TE_LL) {
            li->u.te.te_ll_ifh = 0x700u + b[4];
        } else {
            li->u.small.word = words[(i + 5) % 7];
        }
        // No database here: the recycle lookup of the label table is left out.
        li->ext_flags &= ~FIB_MPLS_LI_EXTN_PKT_RECYCLE;
        r.refs[i] = b[3] % 7 == 0 ? nullptr : reinterpret_cast<fib_mpls_li_st *>(li);
        r.lspa[i].base.fb_type = FIB_DATA_TYPE_LSPA;
        r.lspa[i].count = 1;
        r.lspa[i].entry_data = reinterpret_cast<uint8_t *>(&r.refs[i]);
        r.walk.ext[i] = &r.lspa[i].base;
        r.walk.path_index[i] = b[1] & 0x80u ? 1 : 0;  // 1: at the LSPA's count
    }
    r.walk.levels = levels;
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_pak = prm[24] & 1u ? pak : nullptr;
    param.flp_lb_args.info.entropy_label = words[6];
    param.flp_lb_args.info.labels[1] = prm[24] & 2u ? FIB_MPLS_LABEL_ELI : FIB_MPLS_LABEL_STACK_NONE;
    param.flp_nhid_flag = prm[24] & 4u;
    pak->input_ifh = prm[25];
    const uint32_t label_bytes = prm[26] % 100;
    const uint32_t max = label_bytes / 4;
    // Exactly the entries passed, on the heap.
    auto labels = std::make_unique<uint32_t[]>(max > 0 ? max : 1);
    const fib_protocol_type proto = static_cast<fib_protocol_type>(prm[27] % 3);
    const uint32_t key = fib_mpls_label_key(words[0], prm[27] & 0x10u);
    fib_switch_result_type result = FIB_SWITCH_FORWARD;
    fib_nh_base_st *out = fib_mpls_fill_client_data(&r.leaf, proto, &key, prm[27] >> 7, &r.nh.base, &r.walk,
                                                    &param, label_bytes, labels.get(), &result);
    if (out != nullptr && (out != &r.nh || result != FIB_SWITCH_FORWARD)) {
        __builtin_trap();
    }
    if (out == nullptr && result == FIB_SWITCH_FORWARD) {
        __builtin_trap();
    }
}

// The label-stack writer: entries at the new network start, end of stack on entry 0 only.
void check_writer(pak_wirepath_type *pak, const uint8_t *prm, const uint32_t *words) {
    const uint32_t count = prm[28] % 26;
    fib_mpls_label_hdr_tmpl tmpl{};
    tmpl.tos = prm[29];
    tmpl.ttl = prm[30];
    tmpl.eos = prm[31] & 1u;
    auto labels = std::make_unique<uint32_t[]>(count > 0 ? count : 1);
    for (uint32_t i = 0; i < count; ++i) {
        // Half the inputs keep to 20 bits, so the writing itself is fuzzed as much as the refusal.
        labels[i] = (prm[31] & 2u) != 0 ? (words[i % 7] + i) & FIB_MPLS_LABEL_MAX : words[i % 7] + i;
    }
    bool wide = false;  // a value that does not fit a label entry: the whole stack is refused
    for (uint32_t i = 0; i < count; ++i) {
        wide = wide || labels[i] > FIB_MPLS_LABEL_MAX;
    }
    const uint32_t before = static_cast<uint32_t>(pak->length - (pak->network_start - pak->data_start));
    const std::vector<uint8_t> bytes_before = plat::testing::pak_bytes(pak);
    pak_wirepath_type *out = fib_mpls_add_label_stack(pak, labels.get(), count, &tmpl);
    if (count == 0 && out != pak) {
        __builtin_trap();
    }
    if (count > kMax && out != nullptr) {
        __builtin_trap();
    }
    if (count > 0 && wide && (out != nullptr || plat::testing::pak_bytes(pak) != bytes_before)) {
        __builtin_trap();
    }
    if (out != nullptr && count > 0) {
        const std::vector<uint8_t> got = plat::testing::pak_bytes(out, true);
        if (got.size() != before + 4 * count) {
            __builtin_trap();
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *e = got.data() + 4 * (count - 1 - i);
            const uint32_t w = uint32_t{e[0]} << 24 | uint32_t{e[1]} << 16 | uint32_t{e[2]} << 8 | e[3];
            if (w >> 12 != labels[i] ||
                ((w >> 8) & 1u) != (i == 0 ? (prm[31] & 1u) : 0u)) {
                __builtin_trap();
            }
        }
    }
    if (out != nullptr && out != pak) {
        pak_wirepath_return_buffer(out);  // the caller's packet went back to the pool
    } else {
        pak_wirepath_return_buffer(pak);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    uint8_t headroom = 0;
    in.take(&headroom, 1);
    uint32_t words[7];
    in.take(words, sizeof words);
    uint8_t fsv_len = 0;
    in.take(&fsv_len, 1);
    uint8_t fsv[64];
    in.take(fsv, fsv_len <= 64 ? fsv_len : 0);
    auto to_store = std::make_unique<uint32_t[]>(kMax);
    in.take(to_store.get(), kMax * sizeof(uint32_t));
    uint8_t prm[32];
    in.take(prm, sizeof prm);
    const std::vector<uint8_t> bytes(in.p, in.p + in.left);

    pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13, headroom);
    if (pak == nullptr) {
        return 0;
    }
    void *area = nullptr;
    if (pak_wirepath_hssd_get_ptr(pak, *get_mpls_hssd_id(), &area) == 0 && area != nullptr) {
        std::memcpy(static_cast<uint32_t *>(area) + FIB_MPLS_PAK_AREA_FIRST_WORD, words, sizeof words);
    }
    if (fsv_len <= 64) {
        (void)pak_wirepath_fsv_set_data(pak, *get_mpls_fsv_id(), fsv, fsv_len);
    }
    check_read(pak);

    // Store the input's array; it reads back up to the first marker above 0x100000.
    uint32_t n = 0;
    if (fib_mpls_pak_set_label_stack(pak, to_store.get(), kMax, &n) == 0) {
        uint32_t expect = 0;
        while (expect < n && to_store[expect] <= FIB_MPLS_LABEL_MARKER_MIN) {
            ++expect;
        }
        auto back = std::make_unique<uint32_t[]>(kMax);
        uint32_t count = 0;
        if (n > kMax || fib_mpls_pak_get_label_stack(pak, back.get(), &count) != 0 || count != expect ||
            std::memcmp(back.get(), to_store.get(), count * sizeof(uint32_t)) != 0) {
            __builtin_trap();
        }
    }
    auto init = std::make_unique<uint32_t[]>(kMax);
    if (fib_mpls_pak_init_label_stack(pak, init.get(), kMax) == 0) {
        check_read(pak);
    }
    pak_wirepath_return_buffer(pak);

    // A second packet whose network start lies anywhere in its bytes.
    const uint32_t net = bytes.empty() ? 0 : prm[27] % (bytes.size() + 1);
    pak = plat::testing::pak_create(bytes, 13, headroom, net);
    if (pak == nullptr) {
        return 0;
    }
    check_processing(pak, prm, words);
    check_writer(pak, prm, words);  // hands the packet back
    return 0;
}
