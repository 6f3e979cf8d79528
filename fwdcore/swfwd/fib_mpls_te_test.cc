// TE head end over the fixture's database: the tunnel's label info (end-of-stack companion for
// IPv4 after implicit null, by platform stage count), the old-style next hop and label through
// FRR protection, SR-TE refusal and the interfaces that have no TE head end.
#include <gtest/gtest.h>

#include <functional>

#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_objects.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"

namespace {

using fib::testing::FibDb;

constexpr uint32_t kTun = 0x700, kAssoc = 0x7777;

struct Te {
    FibDb &db;
    fib_mpls_li_te_st *li = nullptr;
    fib_idb_st *idb = nullptr;

    explicit Te(FibDb &d) : db(d) {
        li = view(fib::testing::label_info(db, FIB_MPLS_LI_TYPE_TE_HEAD));
        li->out_label = 16001;
        li->local_label = 24001;
        li->frr_backup_out_label = 17001;
        idb = fib::testing::te_interface(db, kTun, reinterpret_cast<fib_mpls_li_st *>(li));
        idb->if_type = FIB_IF_TYPE_TUNNEL_TE;
        auto *ext = reinterpret_cast<uint8_t *>(idb->ext[0]);
        const uint32_t assoc = kAssoc;
        std::memcpy(ext + FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET, &assoc, 4);
    }
    static fib_mpls_li_te_st *view(fib_mpls_li_st *li) { return reinterpret_cast<fib_mpls_li_te_st *>(li); }
    fib_nh_base_st *nh() {
        auto *n = db.alloc<fib_nh_base_st>(FIB_PROTOCOL_MPLS);
        n->base.fb_type = FIB_DATA_TYPE_NHINFO;
        return n;
    }
    fib_frr_nhinfo_st *frr(fib_base_st *first, fib_base_st *second) {
        auto *f = db.alloc<fib_frr_nhinfo_st>(FIB_PROTOCOL_MPLS);
        f->base.fb_type = FIB_DATA_TYPE_FRR_NHINFO;
        f->backup_child = first;
        f->child = second;
        return f;
    }
};

class MplsTe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    void run(uint8_t stages, const std::function<void(Te &)> &scenario) {
        fib::testing::in_child([&] {
            db_.forwarding_stages(stages);
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            Te te(db_);
            scenario(te);
        });
    }
    FibDb db_;
};

TEST_F(MplsTe, OldStyleNextHopAndLabel) {
    run(2, [](Te &te) {
        fib_nh_base_st *nh = te.nh();
        te.li->nh = &nh->base;
        fib_lookup_param_st param = {};
        uint32_t label = 0;
        fib_mpls_li_st *li = nullptr;
        EXPECT_EQ(fib_mpls_te_find_nh(kTun, 13, &label, 0, &li, &param), nh);
        EXPECT_EQ(label, 16001u);
        EXPECT_EQ(li, reinterpret_cast<fib_mpls_li_st *>(te.li));
        EXPECT_EQ(param.flp_te_ifh, kAssoc);
        EXPECT_EQ(fib_mpls_te_find_nh(kTun, 13, nullptr, 0, nullptr, nullptr), nh);

        te.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;  // the old style has no SR-TE
        EXPECT_EQ(fib_mpls_te_find_nh(kTun, 13, &label, 0, &li, nullptr), nullptr);
    });
}

TEST_F(MplsTe, FrrProtection) {
    run(2, [](Te &te) {
        fib_nh_base_st *primary = te.nh(), *backup = te.nh(), *first = te.nh();
        fib_frr_nhinfo_st *obj = te.frr(&first->base, &primary->base);
        fib_frr_nhinfo_st *frr = te.frr(nullptr, &backup->base);
        frr->backup_obj = &obj->base;
        te.li->nh = &frr->base;
        uint32_t label = 0, active = 9;

        // Not active: the FRR object's second slot, else its first.
        EXPECT_EQ(fib_mpls_te_find_nh(kTun, 13, &label, 0, nullptr, nullptr), primary);
        EXPECT_EQ(label, 16001u);
        obj->child = nullptr;
        EXPECT_EQ(fib_find_nh_from_lsp_parent(&frr->base, &active), first);
        EXPECT_EQ(active, 0u);

        // Active: the FRR next hop's own slot, and the backup label.
        obj->base.flags |= FIB_FRR_NH_FLAG_ACTIVE;
        EXPECT_EQ(fib_mpls_te_find_nh(kTun, 13, &label, 0, nullptr, nullptr), backup);
        EXPECT_EQ(label, 17001u);
        EXPECT_EQ(fib_find_nh_from_lsp_parent(&frr->base, &active), backup);
        EXPECT_EQ(active, 1u);

        // A plain next hop passes through; no FRR object or no next hop gives NULL.
        EXPECT_EQ(fib_find_nh_from_lsp_parent(&primary->base, &active), primary);
        EXPECT_EQ(active, 0u);
        frr->backup_obj = nullptr;
        EXPECT_EQ(fib_find_nh_from_lsp_parent(&frr->base, &active), nullptr);
        EXPECT_EQ(fib_find_nh_from_lsp_parent(nullptr, nullptr), nullptr);
    });
}

// An IPv4 payload behind implicit null takes the end-of-stack label info; without one only a
// single-stage platform goes on with the label info itself.
class MplsTeStages : public MplsTe, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(MplsTeStages, Ipv4AfterImplicitNull) {
    const uint8_t stages = GetParam();
    run(stages, [stages](Te &te) {
        te.li->out_label = FIB_MPLS_LABEL_IMPLICIT_NULL;
        fib_mpls_li_st *self = reinterpret_cast<fib_mpls_li_st *>(te.li);
        fib_idb_st *idb = nullptr;
        EXPECT_EQ(fib_mpls_te_find_lsp(kTun, 12, nullptr, &idb), stages == 1 ? self : nullptr);
        EXPECT_EQ(idb, stages == 1 ? te.idb : nullptr);
        EXPECT_EQ(fib_mpls_te_find_lsp(kTun, 13, nullptr, nullptr), self);  // MPLS payloads keep it

        fib_mpls_li_st *eos = fib::testing::label_info(te.db, FIB_MPLS_LI_TYPE_TE_HEAD);
        te.li->eos_li = eos;
        fib_lookup_param_st param = {};
        EXPECT_EQ(fib_mpls_te_find_lsp(kTun, 12, &param, nullptr), eos);
        EXPECT_EQ(param.flp_te_ifh, kAssoc);
    });
}
INSTANTIATE_TEST_SUITE_P(SingleAndTwoStage, MplsTeStages, ::testing::Values(1, 2));

TEST_F(MplsTe, NoTeHeadEnd) {
    run(1, [](Te &te) {
        fib_lookup_param_st param = {};
        EXPECT_EQ(fib_mpls_te_find_lsp(0x701, 13, &param, nullptr), nullptr);  // no interface
        EXPECT_EQ(param.flp_te_ifh, 0u);
        te.idb->if_type = 37;  // a GRE tunnel
        EXPECT_EQ(fib_mpls_te_find_lsp(kTun, 13, nullptr, nullptr), nullptr);
        for (const uint32_t type : {FIB_IF_TYPE_TUNNEL_GTE, FIB_IF_TYPE_TUNNEL_TP}) {
            te.idb->if_type = type;
            EXPECT_NE(fib_mpls_te_find_lsp(kTun, 13, nullptr, nullptr), nullptr);
        }
        // No label info: NULL, but the associated handle is still handed over.
        std::memset(reinterpret_cast<uint8_t *>(te.idb->ext[0]) + FIB_IDB_EXT_MPLS_TE_LI_OFFSET, 0, 8);
        EXPECT_EQ(fib_mpls_te_find_lsp(kTun, 13, &param, nullptr), nullptr);
        EXPECT_EQ(param.flp_te_ifh, kAssoc);
        EXPECT_EQ(fib_mpls_te_find_nh(kTun, 13, nullptr, 0, nullptr, nullptr), nullptr);
        te.idb->ext[0] = nullptr;
        EXPECT_EQ(fib_mpls_te_find_lsp(kTun, 13, nullptr, nullptr), nullptr);
    });
}

}  // namespace
