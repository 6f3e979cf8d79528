// Label and SRv6 counters through the platform statistics plug-in, in client processes over the
// fixture's windows. The plug-in is bound once per process, so each scenario runs in a child
// that picks its plug-in variant (or none) through PLAT_PLUGIN_PATH before its first call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fib_client.h"
#include "fib_mpls_li.h"
#include "fib_objects.h"
#include "fib_shm.h"
#include "fib_stats.h"
#include "fib_stats_label.h"
#include "fibdb/client_db.h"
#include "fibdb/fibdb_mpls.h"
#include "fwdplat_stats.h"
#include "plat/dl.h"
#include "plat/testing_dl.h"

namespace {

constexpr uint64_t kUntouched = 0xeeeeeeeeeeeeeeeeull;
constexpr uint32_t kLabel = 100;
constexpr const char *kDll = "libfwdplat_stats.dll";

void use_plugin(const char *variant) {
    const std::string dir = variant != nullptr ? std::string(FWDPLAT_STATS_DIR) + "/fwdplat_stats_" + variant
                                               : std::string(FWDPLAT_STATS_DIR) + "/no_such_dir";
    setenv("PLAT_PLUGIN_PATH", dir.c_str(), 1);
}

// A control of the plug-in this process loaded (the same handle the library holds).
template <typename Fn>
Fn control(const char *name) {
    void *handle = _dlopen(kDll, 0);
    return handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

std::vector<fwdplat_stats_call_st> calls(uint32_t entry) {
    fwdplat_stats_call_st all[64];
    const size_t n = control<fwdplat_stats_calls_fn>("fwdplat_stats_calls")(all, 64);
    std::vector<fwdplat_stats_call_st> out;
    for (size_t i = 0; i < n && i < 64; ++i) {
        if (all[i].entry == entry) {
            out.push_back(all[i]);
        }
    }
    return out;
}

size_t plugin_opens() {
    size_t n = 0;
    for (const auto &c : plat::testing::dl_open_calls()) {
        n += c.name == kDll ? 1 : 0;
    }
    return n;
}

// The label's trie key, written out independently of the library.
std::array<uint8_t, 4> key_of(uint32_t label, bool eos) {
    const uint32_t v = label * 4096 + (eos ? 0x800u : 0u);
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

uint8_t *bytes(void *p) { return static_cast<uint8_t *>(p); }
fib_mpls_li_stats_st *stats(fib_mpls_li_st *li) { return reinterpret_cast<fib_mpls_li_stats_st *>(li); }

// A request whose per-path counters hold a marker, so that untouched entries show.
struct Request {
    fib_statistics_mpls_req_st req{};
    Request() {
        std::memset(&req.bag, 0xee, sizeof req.bag);
        req.label = kLabel;
    }
    const fib_statistics_bag_mpls_lsp &bag() const { return req.bag; }
};

// Per-path arrays of a multicast read, as the collector allocates them.
struct McastBlock {
    std::vector<fib_scol_mcast_desc_st> descs =
        std::vector<fib_scol_mcast_desc_st>(FIB_STATS_MCAST_MAX_PATHS);
    std::vector<uint8_t> keys = std::vector<uint8_t>(8 * FIB_STATS_MCAST_MAX_PATHS);
    std::vector<fib_scol_mcast_counters_st> counters =
        std::vector<fib_scol_mcast_counters_st>(FIB_STATS_MCAST_MAX_PATHS);
    std::vector<void *> pd = std::vector<void *>(FIB_STATS_MCAST_MAX_PATHS);
    std::vector<uint32_t> types = std::vector<uint32_t>(FIB_STATS_MCAST_MAX_PATHS);
    fib_scol_mcast_block_st block{};
    fib_statistics_mcast_req_st req{};
    McastBlock() {
        block = {descs.data(),
                 reinterpret_cast<uint8_t(*)[8]>(keys.data()),
                 counters.data(),
                 pd.data(),
                 types.data(),
                 0,
                 0};
        req.label = kLabel;
        req.block = &block;
    }
    uint64_t word(uint32_t k, uint32_t w) const {
        uint64_t v = 0;
        std::memcpy(&v, counters[k].bytes + 8 * w, sizeof v);
        return v;
    }
};

// Whether another thread can take the global window lock right now (it waits up to 200 ms).
struct LockProbe {
    std::thread taker;
    std::atomic<bool> got{false};
    bool free_now = false;
    static void hook(uint32_t entry, void *arg) {
        auto *p = static_cast<LockProbe *>(arg);
        if (entry != FWDPLAT_STATS_MCAST) {
            return;
        }
        p->taker = std::thread([p] {
            if (fib_shm_lock_internal() == 0) {
                p->got = true;
                fib_shm_unlock_internal();
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!p->got && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        p->free_now = p->got;
    }
};

class StatsLabel : public fib::testing::ClientDb {
protected:
    // The MPLS default table (made by the first scenario that asks; the windows outlive a child).
    fib_table_st *mpls_table() {
        fib_table_st *t = fib_cl_get_default_table(FIB_PROTOCOL_MPLS);
        return t != nullptr ? t : db_.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
    }

    fib_leaf_st *label_leaf(fib_table_st *t, uint32_t label, bool eos) {
        const auto key = key_of(label, eos);
        return db_.route(t, key.data(), 21);
    }

    // A label-switched path array of `count` positions on `leaf`: its entry array, in the window.
    fib_mpls_li_st **lspa(fib_leaf_st *leaf, uint32_t count) {
        auto *ext = static_cast<fib_lbl_ext_st *>(db_.alloc(FIB_PROTOCOL_MPLS, sizeof(fib_lbl_ext_st)));
        auto *entries = static_cast<fib_mpls_li_st **>(db_.alloc(FIB_PROTOCOL_MPLS, 8 * count));
        ext->base.fb_type = 17;
        ext->count = static_cast<uint16_t>(count);
        ext->entry_data = reinterpret_cast<uint8_t *>(entries);
        leaf->lbl_ext = ext;
        return entries;
    }

    fib_mpls_li_st *li(uint32_t kind, uint64_t pkts, uint64_t byts, uint64_t tm_pkts, uint64_t tm_bytes,
                       bool tm_valid, uint64_t key) {
        fib_mpls_li_st *l = fib::testing::label_info(db_, kind);
        fib_mpls_li_stats_st *s = stats(l);
        s->packets = pkts;
        s->bytes = byts;
        s->tm_packets = tm_pkts;
        s->tm_bytes = tm_bytes;
        s->stats_flags = tm_valid ? FIB_MPLS_LI_STATS_TM_VALID : 0;
        s->path_key = key;
        return l;
    }

    void missing_entries(const char *variant);
    void lock_during_read(uint32_t flag);

    // An output list on a leaf of `label` with `paths` multicast paths and `moi` output
    // interfaces counted; path k has next hop 10.0.0.k, discriminator 0x1000 + k and, unless
    // k is 1, a label info of kind 8; path 2 carries the no-platform-data flag.
    fib_mpls_mol_st *mol_leaf(fib_table_st *t, uint32_t label, bool eos, uint32_t paths, uint32_t moi) {
        fib_leaf_st *leaf = label_leaf(t, label, eos);
        fib_mpls_mol_st *m = fib::testing::mol(db_);
        leaf->pl = reinterpret_cast<fib_path_list_st *>(m);
        auto *ms = reinterpret_cast<fib_mpls_mol_stats_st *>(m);
        ms->moi_count = static_cast<uint16_t>(moi);
        ms->proto_source = FIB_PROTOCOL_MPLS;
        for (uint32_t k = 0; k < paths; ++k) {
            auto *p = reinterpret_cast<fib_mcast_path_stats_st *>(fib::testing::mpi(db_, m, k, 0));
            auto *nh = static_cast<fib_nh_base_st *>(db_.alloc(FIB_PROTOCOL_MPLS, sizeof(fib_nh_base_st)));
            const uint8_t addr[4] = {10, 0, 0, static_cast<uint8_t>(k)};
            std::memcpy(nh->nh_addr, addr, 4);
            p->nh = nh;
            p->discriminator = 0x1000 + k;
            if (k != 1) {
                p->li = fib::testing::label_info(db_, FIB_MPLS_LI_TYPE_MTE_HEAD);
            }
            if (k == 2) {
                p->base.flags |= FIB_MPI_FLAG_NO_PD;
            }
        }
        return m;
    }
};

// A read sums each label info with its backup chain, keeps the TM counters of a path whose
// flag says they are invalid and every counter of an empty position, and hands the plug-in
// the platform areas chosen by each label info's own kind: first the primaries, then, since a
// backup exists, the backups with the primaries' types.
TEST_F(StatsLabel, LocalLabelSumsChainsAndHandsAreasToPlugin) {
    run([&] {
        use_plugin("full");
        fib_table_st *t = mpls_table();
        ASSERT_NE(t, nullptr);
        fib_leaf_st *leaf = label_leaf(t, kLabel, true);
        fib_mpls_li_st **pos = lspa(leaf, 3);
        fib_mpls_li_st *a = li(FIB_MPLS_LI_TYPE_TE_HEAD, 10, 1000, 3, 300, true, 0xa1);
        fib_mpls_li_st *b = li(FIB_MPLS_LI_TYPE_VC, 5, 500, 2, 200, false, 0xb1);
        fib_mpls_li_st *b2 = li(0, 1, 100, 1, 100, false, 0);
        fib_mpls_li_st *c = li(FIB_MPLS_LI_TYPE_STACK, 7, 700, 9, 900, false, 0xc1);
        stats(a)->backup = b;
        stats(b)->backup = b2;
        pos[0] = a;
        pos[2] = c;

        Request r;
        int ctx = 0;
        ASSERT_EQ(fib_statistics_get_mpls(&r.req, &ctx), 0u);
        const auto &bag = r.bag();
        EXPECT_EQ(bag.fsm_label, kLabel);
        EXPECT_EQ(bag.fsm_path_cnt, 3u);
        EXPECT_EQ(bag.fsm_stats_pkts[0], 16u);
        EXPECT_EQ(bag.fsm_stats_bytes[0], 1600u);
        EXPECT_EQ(bag.fsm_stats_tm_pkts[0], 6u);
        EXPECT_EQ(bag.fsm_stats_tm_bytes[0], 600u);
        EXPECT_EQ(bag.fsm_stats_path_key[0], 0xa1u);
        EXPECT_EQ(bag.fsm_stats_pkts[1], kUntouched);
        EXPECT_EQ(bag.fsm_stats_path_key[1], kUntouched);
        EXPECT_EQ(bag.fsm_stats_pkts[2], 7u);
        EXPECT_EQ(bag.fsm_stats_tm_pkts[2], kUntouched);
        EXPECT_EQ(bag.fsm_stats_tm_bytes[2], kUntouched);
        EXPECT_EQ(bag.fsm_stats_pkts[3], kUntouched);

        const auto li_calls = calls(FWDPLAT_STATS_LI);
        ASSERT_EQ(li_calls.size(), 2u);
        EXPECT_EQ(li_calls[0].ctx, &ctx);
        EXPECT_EQ(li_calls[0].count, 3u);
        EXPECT_EQ(li_calls[0].areas[0], bytes(a) + FIB_MPLS_LI_SIZE_TE);
        EXPECT_EQ(li_calls[0].areas[1], nullptr);
        EXPECT_EQ(li_calls[0].areas[2], bytes(c) + FIB_MPLS_LI_SIZE_STACK);
        EXPECT_EQ(li_calls[0].types[0], FIB_MPLS_LI_TYPE_TE_HEAD);
        EXPECT_EQ(li_calls[0].types[1], 0u);
        EXPECT_EQ(li_calls[0].types[2], FIB_MPLS_LI_TYPE_STACK);
        EXPECT_EQ(li_calls[1].areas[0], bytes(b) + FIB_MPLS_LI_SIZE_VC);  // by the backup's own kind
        EXPECT_EQ(li_calls[1].areas[2], nullptr);
        EXPECT_EQ(li_calls[1].types[0], FIB_MPLS_LI_TYPE_TE_HEAD);
        EXPECT_TRUE(calls(FWDPLAT_STATS_LABEL).empty());

        // A plug-in failure is returned, the backup call skipped and the record's count left.
        control<fwdplat_stats_reset_fn>("fwdplat_stats_reset")();
        control<fwdplat_stats_set_rc_fn>("fwdplat_stats_set_rc")(FWDPLAT_STATS_LI, 0x1234);
        Request failed;
        EXPECT_EQ(fib_statistics_get_mpls(&failed.req, &ctx), 0x1234u);
        EXPECT_EQ(calls(FWDPLAT_STATS_LI).size(), 1u);
        EXPECT_EQ(failed.bag().fsm_path_cnt, 0xeeeeeeeeu);
        // Without a platform context the plug-in is not asked.
        control<fwdplat_stats_reset_fn>("fwdplat_stats_reset")();
        Request no_ctx;
        EXPECT_EQ(fib_statistics_get_mpls(&no_ctx.req, nullptr), 0u);
        EXPECT_EQ(no_ctx.bag().fsm_stats_pkts[0], 16u);
        EXPECT_TRUE(calls(FWDPLAT_STATS_LI).empty());
    });
}

// A platform with per-label statistics is asked once for the leaf's platform area; its answer
// is ignored and the label-info entry is never called.
TEST_F(StatsLabel, PerLabelPlatformGetsTheLeafArea) {
    run([&] {
        use_plugin("full");
        db_.forwarding_stages(2);
        fib_cl_get_platform_capabilities()->stats_support = 1;
        fib_table_st *t = mpls_table();
        fib_leaf_st *leaf = label_leaf(t, kLabel, true);
        lspa(leaf, 1)[0] = li(0, 4, 40, 0, 0, false, 1);
        int ctx = 0;
        control<fwdplat_stats_set_rc_fn>("fwdplat_stats_set_rc")(FWDPLAT_STATS_LABEL, 0x99);
        Request r;
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, &ctx), 0u);
        EXPECT_EQ(r.bag().fsm_stats_pkts[0], 4u);
        const auto label_calls = calls(FWDPLAT_STATS_LABEL);
        ASSERT_EQ(label_calls.size(), 1u);
        EXPECT_EQ(label_calls[0].area, bytes(leaf) + FIB_LEAF_PD_OFFSET);
        EXPECT_TRUE(calls(FWDPLAT_STATS_LI).empty());
    });
}

// What a read answers when there is nothing to read; the record stays untouched. A label
// without a label-switched path array answers "no data" (2) and one whose array is larger than
// the record's 256 paths a bad argument, rather than a success with nothing filled.
TEST_F(StatsLabel, LocalLabelRefusals) {
    run([&] {
        use_plugin(nullptr);
        Request r;
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), FIB_STATS_ZERK_NO_MPLS_TABLE);
        fib_table_st *t = mpls_table();
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), FIB_STATS_NO_LABEL_DATA);  // no leaf
        label_leaf(t, kLabel, false);  // only without end-of-stack: not the local label
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), FIB_STATS_NO_LABEL_DATA);
        fib_leaf_st *leaf = label_leaf(t, kLabel, true);
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), FIB_STATS_NO_LABEL_DATA);  // no array
        fib_mpls_li_st **pos = lspa(leaf, 257);
        for (uint32_t i = 0; i < 257; ++i) {
            pos[i] = li(0, 1, 1, 0, 0, false, i);
        }
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), FIB_STATS_ZERK_BAD_ARG);
        EXPECT_EQ(r.bag().fsm_path_cnt, 0xeeeeeeeeu);
        EXPECT_EQ(r.bag().fsm_stats_pkts[0], kUntouched);
        // 256 is the last count read.
        static_cast<fib_lbl_ext_st *>(leaf->lbl_ext)->count = 256;
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), 0u);
        EXPECT_EQ(r.bag().fsm_path_cnt, 256u);
        EXPECT_EQ(r.bag().fsm_stats_path_key[255], 255u);
        // A window that is not ready closes the gate.
        db_.ready(FIB_PROTOCOL_IPV4, false);
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, nullptr), FIB_STATS_ZERK_NOT_READY);
    });
}

// Without the plug-in every read returns what shared memory holds, with success, and the SRv6
// pair answers 0; with a plug-in lacking entry points, each missing one counts as success.
void StatsLabel::missing_entries(const char *variant) {
    run([&] {
        use_plugin(variant);
        fib_table_st *t = mpls_table();
        fib_leaf_st *leaf = label_leaf(t, kLabel, true);
        lspa(leaf, 1)[0] = li(0, 4, 40, 0, 0, false, 1);
        mol_leaf(t, kLabel + 1, false, 3, 3);
        int ctx = 0;
        Request r;
        EXPECT_EQ(fib_statistics_get_mpls(&r.req, &ctx), 0u);
        EXPECT_EQ(r.bag().fsm_stats_pkts[0], 4u);
        McastBlock m;
        m.req.label = kLabel + 1;
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, &ctx), 0u);
        EXPECT_EQ(m.block.path_count, 3u);
        EXPECT_EQ(fib_statistics_clear_srv6_stats(), 0u);
        if (variant == nullptr) {
            EXPECT_EQ(fib_statistics_get_srv6_stats(leaf, &ctx), 0u);
            EXPECT_EQ(plugin_opens(), 3u);  // main and the two multicast binders, once each
        } else {
            control<fwdplat_stats_set_rc_fn>("fwdplat_stats_set_rc")(FWDPLAT_STATS_SRV6, 0x55);
            EXPECT_EQ(fib_statistics_get_srv6_stats(leaf, &ctx), 0x55u);
            const auto srv6 = calls(FWDPLAT_STATS_SRV6);
            ASSERT_EQ(srv6.size(), 1u);
            EXPECT_EQ(srv6[0].area, bytes(leaf) + FIB_LEAF_PD_OFFSET);
        }
    });
}

TEST_F(StatsLabel, WithoutPluginReadsSharedMemory) { missing_entries(nullptr); }
TEST_F(StatsLabel, MissingEntryPointsCountAsSuccess) { missing_entries("partial"); }

// The multicast read: a label found only with the end-of-stack bit is read like one found at
// once; keys, descriptors, platform data and types per path; the plug-in fills the counters.
TEST_F(StatsLabel, MulticastLabelFillsTheBlock) {
    run([&] {
        use_plugin("full");
        fib_table_st *t = mpls_table();
        mol_leaf(t, kLabel, true, 3, 3);
        int ctx = 0;
        McastBlock m;
        ASSERT_EQ(fib_statistics_get_mpls_mcast(&m.req, &ctx), 0u);
        ASSERT_EQ(m.block.path_count, 3u);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint8_t key[8] = {10, 0, 0, uint8_t(k), 0, 0, 0x10, uint8_t(k)};
            EXPECT_EQ(std::memcmp(m.block.keys[k], key, 8), 0) << k;
            EXPECT_EQ(m.descs[k].key_len, 8u);
            EXPECT_EQ(m.descs[k].key, m.block.keys[k]);
            EXPECT_EQ(m.descs[k].blocks, 1u);
            EXPECT_EQ(m.descs[k].counters, &m.counters[k]);
            EXPECT_EQ(m.word(k, 0), k + 1);
            EXPECT_EQ(m.word(k, 1), 100u * (k + 1));
        }
        EXPECT_NE(m.pd[0], nullptr);
        EXPECT_EQ(m.types[0], FIB_MPLS_LI_TYPE_MTE_HEAD);
        EXPECT_EQ(m.pd[1], nullptr);  // no label info
        EXPECT_EQ(m.types[1], 0u);
        EXPECT_EQ(m.pd[2], nullptr);  // flagged
        EXPECT_EQ(m.types[2], 0u);
        ASSERT_EQ(calls(FWDPLAT_STATS_PREPARE).size(), 1u);
        const auto read = calls(FWDPLAT_STATS_MCAST);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].pd_null, 0);
        EXPECT_EQ(read[0].areas[0], m.pd[0]);
        EXPECT_EQ(read[0].count, 3u);

        // A prepare failure is returned and the read is not asked.
        control<fwdplat_stats_reset_fn>("fwdplat_stats_reset")();
        control<fwdplat_stats_set_rc_fn>("fwdplat_stats_set_rc")(FWDPLAT_STATS_PREPARE, 0x4321);
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, &ctx), 0x4321u);
        EXPECT_TRUE(calls(FWDPLAT_STATS_MCAST).empty());
    });
}

// The walk stops at 1024 paths, so an output list of 1025 (or any list whose walk disagrees
// with its count) answers 0x8ff40c00 without writing past the caller's arrays; a leaf without
// an output list answers "no data".
TEST_F(StatsLabel, MulticastPathCountMismatches) {
    run([&] {
        use_plugin(nullptr);
        fib_table_st *t = mpls_table();
        mol_leaf(t, kLabel, false, 1025, 1025);
        mol_leaf(t, kLabel + 1, false, 3, 2);
        label_leaf(t, kLabel + 2, false);
        McastBlock m;
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, nullptr), FIB_STATS_ZERK_NOT_READY);
        m.req.label = kLabel + 1;
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, nullptr), FIB_STATS_ZERK_NOT_READY);
        m.req.label = kLabel + 2;
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, nullptr), FIB_STATS_NO_LABEL_DATA);
        m.req.label = kLabel + 3;
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, nullptr), FIB_STATS_NO_LABEL_DATA);
    });
}

// A label is 20 bits: a wider one has no trie key (label << 12 would drop its high bits onto
// another label's) and every label read answers "no data" for it, leaving the caller's record
// as handed in. Labels 0, 100 and 0xFFFFF, which the wide ones alias, hold counters and an
// output list each.
TEST_F(StatsLabel, LabelsWiderThanTwentyBitsAreRefused) {
    run([&] {
        use_plugin(nullptr);
        fib_table_st *t = mpls_table();
        for (const uint32_t label : {0u, kLabel, 0xFFFFFu}) {
            lspa(label_leaf(t, label, true), 1)[0] = li(0, label + 1, 10, 0, 0, false, 0xa1);
            mol_leaf(t, label, false, 2, 2);
        }
        struct Row {
            uint32_t label;
            zerkno want;
        } const rows[] = {
            {0, 0},
            {kLabel, 0},
            {0xFFFFF, 0},
            {0x100000, FIB_STATS_NO_LABEL_DATA},    // label 0's key
            {0x100064, FIB_STATS_NO_LABEL_DATA},    // label 100's
            {0x80000064, FIB_STATS_NO_LABEL_DATA},  // label 100's
            {0xFFFFFFFF, FIB_STATS_NO_LABEL_DATA},  // label 0xFFFFF's
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(::testing::Message() << std::hex << r.label);
            fib_statistics_mpls_req_st req;
            std::memset(&req, 0xa5, sizeof req);
            req.label = r.label;
            fib_statistics_mpls_req_st pattern = req;
            ASSERT_EQ(fib_statistics_get_mpls(&req, nullptr), r.want);
            if (r.want == 0) {
                EXPECT_EQ(req.bag.fsm_label, r.label);
                EXPECT_EQ(req.bag.fsm_path_cnt, 1u);
                EXPECT_EQ(req.bag.fsm_stats_pkts[0], r.label + 1);
            } else {
                EXPECT_EQ(std::memcmp(&req, &pattern, sizeof req), 0);
            }

            McastBlock m;
            m.req.label = r.label;
            std::memset(m.keys.data(), 0xa5, m.keys.size());
            std::memset(m.types.data(), 0xa5, m.types.size() * sizeof(uint32_t));
            m.block.path_count = 0xa5a5a5a5;
            ASSERT_EQ(fib_statistics_get_mpls_mcast(&m.req, nullptr), r.want);
            if (r.want == 0) {
                EXPECT_EQ(m.block.path_count, 2u);
            } else {
                EXPECT_EQ(m.block.path_count, 0xa5a5a5a5u);
                EXPECT_EQ(m.keys[0], 0xa5);
                EXPECT_EQ(m.types[0], 0xa5a5a5a5u);
            }
        }
    });
}

// When the prepare entry says so, the lock is given up before the plug-in's read, which then
// gets no platform-data pointers; otherwise the read runs under the lock.
void StatsLabel::lock_during_read(uint32_t flag) {
    run([&] {
        use_plugin("full");
        mol_leaf(mpls_table(), kLabel, false, 3, 3);
        McastBlock m;
        int ctx = 0;
        LockProbe probe;
        control<fwdplat_stats_set_unlock_fn>("fwdplat_stats_set_unlock")(flag);
        control<fwdplat_stats_set_hook_fn>("fwdplat_stats_set_hook")(&LockProbe::hook, &probe);
        EXPECT_EQ(fib_statistics_get_mpls_mcast(&m.req, &ctx), 0u);
        if (probe.taker.joinable()) {
            probe.taker.join();
        }
        EXPECT_EQ(probe.free_now, flag != 0);
        const auto read = calls(FWDPLAT_STATS_MCAST);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].pd_null, flag != 0 ? 1 : 0);
    });
}

TEST_F(StatsLabel, PrepareFlagReleasesTheLockEarly) { lock_during_read(1); }
TEST_F(StatsLabel, ReadRunsUnderTheLockByDefault) { lock_during_read(0); }

// Racing first calls bind each of the three binders once: every caller sees the bound entry
// points (the scripted answers), and the plug-in is opened once per binder.
TEST_F(StatsLabel, RacingFirstCallsBindOnce) {
    run([&] {
        use_plugin("full");
        mol_leaf(mpls_table(), kLabel, false, 2, 2);
        // Scripted through the test's own handle before the first call.
        control<fwdplat_stats_set_rc_fn>("fwdplat_stats_set_rc")(FWDPLAT_STATS_CLEAR, 0x77);
        control<fwdplat_stats_set_rc_fn>("fwdplat_stats_set_rc")(FWDPLAT_STATS_MCAST, 0x66);
        const size_t before = plugin_opens();
        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                int ctx = 0;
                McastBlock m;
                const uint32_t rc = i % 2 == 0 ? fib_statistics_clear_srv6_stats()
                                               : fib_statistics_get_mpls_mcast(&m.req, &ctx);
                wrong += rc == (i % 2 == 0 ? 0x77u : 0x66u) ? 0 : 1;
            });
        }
        for (auto &th : threads) {
            th.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(plugin_opens() - before, 3u);  // one per binder
    });
}

}  // namespace
