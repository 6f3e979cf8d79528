// TE tunnels as the FIB manager builds them, for the TE head-end tests: a tunnel interface of type
// Tunnel-TE whose MPLS-over-IPv4 extension names its te-head label info, the next hops its LSP
// leaves by (each on an interface of its own), and the platform's stage count and label split
// mode. Scenarios run in a child process: the stage count and split mode are cached per process.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_nh.h"
#include "fib_objects.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"

namespace fib::testing {

struct TeNet {
    FibDb &db;

    explicit TeNet(FibDb &d) : db(d) {}

    struct Tunnel {
        fib_mpls_li_te_st *li;
        fib_idb_st *idb;
    };
    // A TE tunnel `ifh` (type `if_type`) with its te-head label info leaving by `nh`; the FRR
    // labels are the out and local label + 1000.
    Tunnel tunnel(uint32_t ifh, uint32_t out_label, uint32_t local_label, fib_base_st *nh,
                  uint32_t if_type = FIB_IF_TYPE_TUNNEL_TE) {
        auto *li = reinterpret_cast<fib_mpls_li_te_st *>(label_info(db, FIB_MPLS_LI_TYPE_TE_HEAD));
        li->out_label = out_label;
        li->local_label = local_label;
        li->frr_backup_out_label = out_label + 1000;
        li->frr_local_label = local_label + 1000;
        li->tunnel_ifh = ifh;
        li->nh = nh;
        fib_idb_st *idb = te_interface(db, ifh, reinterpret_cast<fib_mpls_li_st *>(li));
        idb->if_type = if_type;
        return {li, idb};
    }

    // A next hop (MPLS link) of kind `kind` (remote unless told otherwise) on interface `ifh` of
    // type `if_type`, with adjacency `adj`. The egress stage forwards only on local next hops.
    fib_nh_base_st *nh(uint32_t ifh, uint32_t if_type = 0, uint64_t adj = 0,
                       uint32_t kind = FIB_NH_TYPE_REMOTE) {
        return nh_on(db.interface(ifh, if_type), adj, kind);
    }
    // A next hop (MPLS link) on an existing interface.
    fib_nh_base_st *nh_on(fib_idb_st *idb, uint64_t adj = 0, uint32_t kind = FIB_NH_TYPE_REMOTE) {
        auto *n = db.alloc<fib_nh_base_st>(FIB_PROTOCOL_MPLS);
        n->base.fb_type = FIB_DATA_TYPE_NHINFO;
        n->idb = idb;
        n->ifh = idb->fi_if_handle;
        n->adj = adj;
        n->type_word = kind << 3 | uint32_t{FIB_PROTOCOL_MPLS} << 7;
        return n;
    }
    // An FRR next hop with its own slot `own` and an FRR object whose slot is `primary`.
    fib_frr_nhinfo_st *frr(fib_base_st *primary, fib_base_st *own, bool active) {
        auto *obj = db.alloc<fib_frr_nhinfo_st>(FIB_PROTOCOL_MPLS);
        obj->base.fb_type = FIB_DATA_TYPE_FRR_NHINFO;
        obj->child = primary;
        obj->base.flags = active ? FIB_FRR_NH_FLAG_ACTIVE : 0;
        auto *f = db.alloc<fib_frr_nhinfo_st>(FIB_PROTOCOL_MPLS);
        f->base.fb_type = FIB_DATA_TYPE_FRR_NHINFO;
        f->child = own;
        f->backup_obj = &obj->base;
        return f;
    }
    // Stage count and label split mode of the capability record.
    void platform(uint8_t stages, uint32_t split) {
        db.forwarding_stages(stages);
        static_cast<fib_platform_capabilities_st *>(db.global_root()->capabilities)->label_split = split;
    }
};

class TeTest : public ::testing::Test {
protected:
    // Runs `scenario` on a database of its own, in a child attached as a forwarding client, on a
    // platform of `stages` stages and label split mode `split`.
    static void run(uint8_t stages, uint32_t split, const std::function<void(TeNet &)> &scenario) {
        FibDb db;
        ASSERT_EQ(db.status(), 0u);
        in_child([&] {
            TeNet net(db);
            net.platform(stages, split);
            ASSERT_TRUE(attach_forwarding_client(db));
            scenario(net);
        });
    }
};

}  // namespace fib::testing
