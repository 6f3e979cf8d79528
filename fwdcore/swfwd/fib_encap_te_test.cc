// TE head next-hop selection: argument checks and error codes of both entries, RSVP-TE through
// the head-end lookup (protocol ids mapped), SR-TE through the label table (binding label, hash
// inputs, tunnel count, a resolution that leaves no next hop) and through the full MPLS lookup
// of the binding label (end-of-stack bit by payload, the key flag restored).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "fib_fmt_obj.h"
#include "fibdb/fibdb_nh.h"
#include "fibdb/fibdb_te.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"

namespace {

using fib::testing::LdiDb;
using fib::testing::TeNet;
using fib::testing::TeTest;

constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kTun = 0x700, kOut = 0x100;
constexpr uint32_t kBinding = 30001;
constexpr zerkno kBadArgs = 0x4ff40200, kIncomplete = 0x4ff43400, kNoTeHead = 0x4ff43a00;

class EncapTe : public TeTest {};

// The MPLS default table with leaves for the binding label, each naming `elem` through an LDI.
fib_leaf_st *binding_leaf(TeNet &net, LdiDb &ldb, bool eos, fib_base_st *elem, uint32_t label = kBinding) {
    fib_table_st *table = fib_cl_default_table_get(FIB_PROTOCOL_MPLS);
    if (table == nullptr) {
        table = net.db.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
    }
    const uint32_t key = fib_mpls_label_key(label, eos ? 1 : 0);  // a wider label: its low 20 bits
    fib_leaf_st *leaf = net.db.route(table, reinterpret_cast<const uint8_t *>(&key), 21);
    if (leaf != nullptr) {
        leaf->ldi = ldb.ldi({elem});
    }
    return leaf;
}

TEST_F(EncapTe, ArgumentsAndErrorCodes) {
    run(1, 0, [](TeNet &net) {
        fib_nh_base_st *out = net.nh(kOut, 0, 0xAD1);
        TeNet::Tunnel t = net.tunnel(kTun, 16001, 24001, &out->base);
        fib_lookup_param_st param = {};
        uint32_t l[3] = {};
        zerkno err = 0;

        // Set-up: parameters required, an array of two entries at least (none is fine).
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, nullptr, l, sizeof l, &err), nullptr);
        EXPECT_EQ(err, kBadArgs);
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, l, 4, &err), nullptr);
        EXPECT_EQ(err, kBadArgs);
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, nullptr, 0, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);  // past the set-up; the head-end lookup wants an array
        // Worker: an interface and a protocol it knows.
        EXPECT_EQ(fib_encap_nh_te_prot(nullptr, 13, &param, l, sizeof l, &err), nullptr);
        EXPECT_EQ(err, kBadArgs);
        for (const uint32_t id : {3u, 36u, 40u}) {
            err = 0;
            EXPECT_EQ(fib_encap_nh_te_prot(t.idb, id, &param, l, sizeof l, &err), nullptr) << id;
            EXPECT_EQ(err, kBadArgs) << id;
        }
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 35, &param, l, sizeof l, &err), out);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(l[0], 16001u);

        // The tunnel's label info: a te-head label info it must be.
        auto *ext = reinterpret_cast<fib_idb_ext_mpls_st *>(t.idb->ext[0]);
        const uint64_t te_li = ext->mpls_word;
        ext->mpls_word = reinterpret_cast<uint64_t>(fib::testing::label_info(net.db, FIB_MPLS_LI_TYPE_TE_LL));
        err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, l, sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
        ext->mpls_word = reinterpret_cast<uint64_t>(out);  // not a label info at all
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, l, sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
        ext->mpls_word = te_li;
        t.idb->ext[0] = nullptr;
        err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, l, sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
        t.idb->ext[0] = &ext->cmn.base;

        // The head-end lookup without a next hop.
        t.li->nh = nullptr;
        err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, l, sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
    });
}

// RSVP-TE: the payload protocol reaches the head-end lookup as its packet protocol id. An IPv4
// payload after implicit null takes the end-of-stack label info, an MPLS payload does not.
TEST_F(EncapTe, RsvpTeProtocolIds) {
    run(1, 0, [](TeNet &net) {
        fib_nh_base_st *out = net.nh(kOut, 0, 0xAD1), *eos_out = net.nh(0x101, 0, 0xAD2);
        TeNet::Tunnel t = net.tunnel(kTun, FIB_MPLS_LABEL_IMPLICIT_NULL, 24001, &out->base);
        auto *eos =
            reinterpret_cast<fib_mpls_li_te_st *>(fib::testing::label_info(net.db, FIB_MPLS_LI_TYPE_TE_HEAD));
        eos->out_label = 16100;
        eos->nh = &eos_out->base;
        t.li->eos_li = reinterpret_cast<fib_mpls_li_st *>(eos);
        struct Case {
            uint32_t id;
            fib_nh_base_st *nh;
            uint32_t label;
        };
        const Case cases[] = {{12, eos_out, 16100}, {30, eos_out, 16100}, {13, out, kNone}, {19, out, kNone}};
        for (const Case &c : cases) {
            fib_lookup_param_st param = {};
            std::array<uint32_t, 3> l = {};
            zerkno err = 1;
            EXPECT_EQ(fib_encap_nh_te_prot(t.idb, c.id, &param, l.data(), sizeof l, &err), c.nh) << c.id;
            EXPECT_EQ(err, 0u);
            EXPECT_EQ(l[0], c.label) << c.id;
        }
    });
}

// By next hop: its link type is the protocol; an incomplete next hop is an output drop on the
// tunnel before anything else is looked at.
TEST_F(EncapTe, ByNextHop) {
    run(1, 0, [](TeNet &net) {
        wirepath_idb_st *wp = plat::testing::wirepath_idb_define(kTun, "tunnel-te1", {13});
        fib_nh_base_st *out = net.nh(kOut, 0, 0xAD1);
        TeNet::Tunnel t = net.tunnel(kTun, 16001, 24001, &out->base);
        fib_nh_base_st *on_tunnel = net.nh_on(t.idb);
        fib_lookup_param_st param = {};
        std::array<uint32_t, 4> l = {};
        zerkno err = 1;
        EXPECT_EQ(fib_encap_nh_te(on_tunnel, &param, l.data(), sizeof l, &err), out);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(l[0], 16001u);

        on_tunnel->type_word = (on_tunnel->type_word & ~(7u << 7)) | 3u << 7;  // link 3: no protocol
        EXPECT_EQ(fib_encap_nh_te(on_tunnel, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kBadArgs);
        EXPECT_EQ(fib_encap_nh_te(nullptr, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kBadArgs);

        pak_wirepath_type *pak = pkt::Builder().ipv4().udp().payload(8).pak();
        param.flp_pak = pak;
        t.idb->ext[0] = nullptr;  // never consulted
        on_tunnel->base.flags |= 0x40;
        EXPECT_EQ(fib_encap_nh_te(on_tunnel, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kIncomplete);
        EXPECT_EQ(wp->out_drops, 1u);
        param.flp_pak = nullptr;  // no packet, no drop counted
        EXPECT_EQ(fib_encap_nh_te(on_tunnel, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kIncomplete);
        EXPECT_EQ(wp->out_drops, 1u);
        pak_wirepath_return_buffer(pak);
    });
}

// SR-TE on a two-stage ingress: the binding label ends the stack, the label table's leaf gives
// the next hop, the packet is counted on the tunnel; an MPLS payload hashes as SR-TE.
TEST_F(EncapTe, SrTeLabelTable) {
    run(2, 0, [](TeNet &net) {
        LdiDb ldb(net.db, FIB_PROTOCOL_MPLS);
        ASSERT_EQ(net.db.enable_tries(), 0u);
        wirepath_idb_st *wp = plat::testing::wirepath_idb_define(kTun, "tunnel-te1", {12, 13});
        fib_nh_base_st *out = net.nh(kOut, 0, 0xAD1);
        TeNet::Tunnel t = net.tunnel(kTun, 16001, kBinding, nullptr);
        t.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;
        std::array<uint32_t, 3> l = {0, 0, 0xBB};
        fib_lookup_param_st param = {};
        zerkno err = 0;

        // No label table, then no leaf for the label.
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
        EXPECT_EQ(l[0], kBinding);
        EXPECT_EQ(l[1], kNone);
        EXPECT_EQ(l[2], 0xBBu);
        ASSERT_NE(net.db.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true), nullptr);
        err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);

        ASSERT_NE(binding_leaf(net, ldb, false, &out->base), nullptr);
        pak_wirepath_type *pak = pkt::Builder().ipv4().udp().payload(8).pak();
        const uint32_t net_len = pak->length - static_cast<uint32_t>(pak->network_start - pak->data_start);
        param.flp_pak = pak;
        param.flp_labels_imposed = 1;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err), out);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(param.flp_lb_args.info.pak, pak);
        EXPECT_EQ(param.flp_lb_args.info.label_stack_set, 1u);  // made ready
        EXPECT_EQ(wp->node_counters[wp->node_index[12]].bytes, net_len + 4);

        // An MPLS payload hashes over an argument block of its payload's addresses; the tunnel
        // counts it as MPLS.
        const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 1}, dst[16] = {0x20, 0x01, 0x0d, 0xb8, 2};
        param.flp_src = src;
        param.flp_dst = dst;
        param.flp_nh_proto = 19;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 13, &param, nullptr, 0, &err), out);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(wp->node_counters[wp->node_index[13]].packets, 1u);

        // A binding label wider than 20 bits has no leaf, though its low 20 bits name one.
        for (const uint32_t label : {0xfffffu, 0x100000u, 0x100064u, 0x80000064u, 0xffffffffu}) {
            SCOPED_TRACE(::testing::Message() << std::hex << label);
            if (label <= 0x100064) {  // the wider ones below reuse these leaves (100, 0xfffff)
                ASSERT_NE(binding_leaf(net, ldb, false, &out->base, label), nullptr);
            }
            t.li->local_label = label;
            l = {0xa5a5a5a5, 0xa5a5a5a5, 0xa5a5a5a5};
            err = 0xa5a5a5a5;
            EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err),
                      label == 0xfffff ? out : nullptr);
            EXPECT_EQ(err, label == 0xfffff ? 0u : kNoTeHead);
            EXPECT_EQ(l[0], label);
        }
        pak_wirepath_return_buffer(pak);
    });
}

// The element behind the binding label leaves no next hop: an error, never NULL with 0.
TEST_F(EncapTe, SrTeElementWithoutNextHop) {
    run(2, 0, [](TeNet &net) {
        LdiDb ldb(net.db, FIB_PROTOCOL_MPLS);
        ASSERT_EQ(net.db.enable_tries(), 0u);
        TeNet::Tunnel t = net.tunnel(kTun, 16001, kBinding, nullptr);
        t.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;
        // A replica that tracks nothing, and one that tracks an object that is not a next hop.
        auto *empty =
            reinterpret_cast<fib_nh_repl_st *>(ldb.object(FIB_DATA_TYPE_NH_REPL, sizeof(fib_nh_repl_st)));
        fib_leaf_st *leaf = binding_leaf(net, ldb, false, &empty->trkr.ext.base);
        ASSERT_NE(leaf, nullptr);
        fib_lookup_param_st param = {};
        std::array<uint32_t, 3> l = {};
        zerkno err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);

        empty->trkr.ext.back_obj = ldb.object(FIB_DATA_TYPE_LABEL_INFO, 208);
        const size_t reports = plat::testing::catalogue_messages().size();
        err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
        EXPECT_EQ(plat::testing::catalogue_messages().size(), reports + 1);  // "Unexpected type"

        // An FRR parent without a usable slot.
        auto *frr = reinterpret_cast<fib_frr_nhinfo_st *>(ldb.object(FIB_DATA_TYPE_FRR_NHINFO, 256));
        leaf->ldi = ldb.ldi({&frr->base});
        err = 0;
        EXPECT_EQ(fib_encap_nh_te_prot(t.idb, 12, &param, l.data(), sizeof l, &err), nullptr);
        EXPECT_EQ(err, kNoTeHead);
    });
}

// SR-TE on the egress stage (or a single-stage platform with a packet): a full MPLS lookup of
// the binding label, end-of-stack for an IP payload; its next hop comes back as the packet's
// cookie, which is cleared first, and the caller's key flag is restored. The egress stage
// forwards on a local next hop and drops a remote one as a looping packet.
TEST_F(EncapTe, SrTeFullLookup) {
    struct Case {
        const char *name;
        uint8_t stages;
        uint32_t dir, proto;
        bool eos;
        uint32_t kind;  // of the binding label's next hops
    };
    const Case cases[] = {
        {"egress, local next hop, IPv4 payload", 2, 1, 12, true, FIB_NH_TYPE_LOCAL},
        {"egress, local next hop, IPv6 payload", 2, 1, 32, true, FIB_NH_TYPE_LOCAL},
        {"egress, local next hop, MPLS payload", 2, 1, 13, false, FIB_NH_TYPE_LOCAL},
        {"egress, remote next hop, IPv4 payload", 2, 1, 12, true, FIB_NH_TYPE_REMOTE},
        {"egress, remote next hop, MPLS payload", 2, 1, 13, false, FIB_NH_TYPE_REMOTE},
        {"single stage with a packet, IPv6 payload", 1, 0, 19, true, FIB_NH_TYPE_REMOTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.stages, 0, [&c](TeNet &net) {
            LdiDb ldb(net.db, FIB_PROTOCOL_MPLS);
            ASSERT_EQ(net.db.enable_tries(), 0u);
            fib_nh_base_st *with_eos = net.nh(kOut, 0, 0xAD1, c.kind),
                           *without = net.nh(0x101, 0, 0xAD2, c.kind);
            fib_nh_base_st *stale = net.nh(0x102, 0, 0xAD3, c.kind);
            ASSERT_NE(binding_leaf(net, ldb, true, &with_eos->base), nullptr);
            ASSERT_NE(binding_leaf(net, ldb, false, &without->base), nullptr);
            TeNet::Tunnel t = net.tunnel(kTun, 16001, kBinding, nullptr);
            t.li->base.flags |= FIB_MPLS_LI_FLAG_SRTE;

            fib_lookup_param_st param = {};
            fib_lookup_param_init(&param);
            param.flp_dir = c.dir;
            param.flp_key_set = 7;
            std::array<uint32_t, 3> l = {};
            zerkno err = 1;
            // No packet: refused on the egress stage; a single-stage platform takes the label table.
            EXPECT_EQ(fib_encap_nh_te_prot(t.idb, c.proto, &param, l.data(), sizeof l, &err),
                      c.dir == 1 ? nullptr : without);
            EXPECT_EQ(err, c.dir == 1 ? kBadArgs : 0u);

            pak_wirepath_type *pak = pkt::Builder().ipv4().udp().payload(8).pak();
            ASSERT_EQ(fib_set_nh_cookie_in_pak(pak, stale), 0u);
            param.flp_pak = pak;
            const uint8_t src[16] = {10, 0, 0, 1};  // the flow's source, as the packet path passes it
            param.flp_src = src;
            err = 1;
            fib_nh_base_st *got = fib_encap_nh_te_prot(t.idb, c.proto, &param, l.data(), sizeof l, &err);
            EXPECT_NE(got, stale);  // a cookie from before the lookup is never taken
            if (c.dir == 0 || c.kind == FIB_NH_TYPE_LOCAL) {
                // The lookup resolves the binding label to its next hop and leaves it as the cookie.
                EXPECT_EQ(got, c.eos ? with_eos : without);
                EXPECT_EQ(err, 0u);
            } else {
                // The egress direction drops a remote next hop as a looping packet: the lookup
                // leaves no next hop.
                EXPECT_EQ(got, nullptr);
                EXPECT_EQ(err, kNoTeHead);
            }
            fib_nh_base_st *cookie = stale;
            EXPECT_EQ(fib_get_nh_cookie_from_pak(pak, &cookie), 0u);
            EXPECT_EQ(cookie, got);
            EXPECT_EQ(param.flp_key_set, 7u);
            EXPECT_EQ(param.flp_dir, c.dir);
            pak_wirepath_return_buffer(pak);
            if (c.kind != FIB_NH_TYPE_LOCAL || c.proto != 12) {
                return;
            }
            // A binding label wider than 20 bits has no leaf, though its low 20 bits name one.
            for (const uint32_t label : {0xfffffu, 0x100000u, 0x100064u, 0x80000064u, 0xffffffffu}) {
                SCOPED_TRACE(::testing::Message() << std::hex << label);
                if (label <= 0x100064) {  // the wider ones below reuse these leaves (100, 0xfffff)
                    ASSERT_NE(binding_leaf(net, ldb, true, &with_eos->base, label), nullptr);
                }
                t.li->local_label = label;
                pak = pkt::Builder().ipv4().udp().payload(8).pak();
                param.flp_pak = pak;
                err = 0xa5a5a5a5;
                EXPECT_EQ(fib_encap_nh_te_prot(t.idb, c.proto, &param, l.data(), sizeof l, &err),
                          label == 0xfffff ? with_eos : nullptr);
                EXPECT_EQ(err, label == 0xfffff ? 0u : kNoTeHead);
                pak_wirepath_return_buffer(pak);
            }
        });
    }
}

// The whole road: an IPv4 route whose next hop is on a TE tunnel is sent with the adjacency of
// the tunnel's LSP next hop and the tunnel's label; an incomplete next hop on the tunnel drops.
TEST_F(EncapTe, LookupThroughATunnel) {
    run(1, 0, [](TeNet &net) {
        LdiDb ldb(net.db, FIB_PROTOCOL_IPV4);
        ASSERT_EQ(net.db.enable_tries(), 0u);
        fib_table_st *v4 = net.db.table(FIB_PROTOCOL_IPV4, vtn_c_tbl_id_ipv4_ucast_dflt(), 0, 32, true);
        fib_nh_base_st *out = net.nh(kOut, 0, 0xAD1);
        TeNet::Tunnel t = net.tunnel(kTun, 16001, 24001, &out->base);
        fib_nh_base_st *on_tunnel = net.nh_on(t.idb);
        const std::vector<uint8_t> pfx = fib::testing::addr_bytes("10.7.0.0");
        fib_leaf_st *leaf = net.db.route(v4, pfx.data(), 16);
        ASSERT_NE(leaf, nullptr);
        leaf->ldi = ldb.ldi({&on_tunnel->base});

        const std::vector<uint8_t> src = fib::testing::addr_bytes("10.9.9.9"),
                                   dst = fib::testing::addr_bytes("10.7.0.1");
        std::array<uint32_t, 23> l;
        l.fill(kNone);
        fib_lookup_param_st param;
        fib_lookup_param_init(&param);
        fib_switch_result_type r = FIB_SWITCH_NO_PATH;
        EXPECT_EQ(fib_lookup(FIB_PROTOCOL_IPV4, src.data(), dst.data(), 0, &r, sizeof l, l.data(), &param),
                  reinterpret_cast<void *>(0xAD1));
        EXPECT_EQ(r, FIB_SWITCH_FORWARD);
        EXPECT_EQ(l[0], 16001u);
        EXPECT_EQ(l[1], kNone);

        on_tunnel->base.flags |= 0x40;
        fib_lookup_param_init(&param);
        EXPECT_EQ(fib_lookup(FIB_PROTOCOL_IPV4, src.data(), dst.data(), 0, &r, sizeof l, l.data(), &param),
                  nullptr);
        EXPECT_EQ(r, FIB_SWITCH_DROP);
    });
}

}  // namespace
