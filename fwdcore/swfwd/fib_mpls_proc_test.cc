// MPLS label processing over the fixture's database: the label array a route's label infos give
// on two-stage ingress and on egress (entropy, PHP, unlabeled, pseudowire and stack kinds), the
// decisions that end the switching (RPF drops with their counters, punt, deaggregation,
// disposition), the argument checks, and the TE next hop's labels by label split mode.
// Scenarios run in a child: the platform's stage count is cached per process.
#include "fib_mpls_proc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fib_objects.h"
#include "fib_swfwd.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_mpls.h"
#include "fibdb/fibdb_stats.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/fibdb_te.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

using fib::testing::FibDb;

// Marks a free entry of a label array. stack() stops at the first one, and the entropy push treats
// it as no label to push.
constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kOutIfh = 0x300, kInIfh = 0x400;
// The two ids differ from each other and from those of the IPv4 table in
// EgressToIpNextHopTakesItsInterfaceTable, so a swapped id or an id taken from the wrong table
// shows up.
constexpr uint32_t kRouteTableId = 0xe0000010u, kRouteVrfId = 0x60000010u;

// A label route as the FIB manager leaves it: a leaf whose path list names the label table, its
// label infos collected by the walk (one LSPA per level), the next hop the walk chose.
struct LabelNet {
    FibDb &db;
    fib_leaf_st *leaf = nullptr;
    fib_path_list_st *pl = nullptr;
    fib_table_st *table = nullptr;
    fib_nh_base_st *nh = nullptr;
    // The fast-reroute cases set this to an FRR object that leads to nh, and still expect nh as
    // the returned next hop.
    fib_base_st *input = nullptr;  // the element the walk returned; nh when not set
    // ext and path_index run in parallel and levels counts both. Value initialisation gives zero
    // levels, so a scenario that calls no level() hands in an empty walk.
    fib_ldi_walk_results_st walk{};
    fib_lookup_param_st param{};
    // The constructor fills the whole array with none. run() may offer just the first few entries
    // to the processing, and stack() then still finds an end behind them.
    uint32_t labels[FIB_MPLS_LABEL_STACK_MAX];
    // Starts as forward, so the cases that expect another result prove that the processing wrote
    // it.
    fib_switch_result_type result = FIB_SWITCH_FORWARD;

    explicit LabelNet(FibDb &d) : db(d) {
        table = db.alloc<fib_table_st>(FIB_PROTOCOL_MPLS);
        table->base.fb_type = FIB_DATA_TYPE_TABLE;
        table->protocol = FIB_PROTOCOL_MPLS;
        table->table_id = kRouteTableId;
        table->vrf_id = kRouteVrfId;
        pl = db.alloc<fib_path_list_st>(FIB_PROTOCOL_MPLS);
        pl->base.fb_type = FIB_DATA_TYPE_PATH_LIST;
        fib_table_st *t = table;
        // Stores the table's address, not the table, as raw bytes at offset 24 of the path list.
        // This is how the processing gets from the leaf to the ids that the cases later find in
        // afi_tbl_id and afi_vrf_id. The offset must follow the layout of fib_path_list_st.
        std::memcpy(reinterpret_cast<uint8_t *>(pl) + 24, &t, sizeof t);
        leaf = db.alloc<fib_leaf_st>(FIB_PROTOCOL_MPLS);
        leaf->base.fb_type = FIB_DATA_TYPE_LEAF;
        leaf->pl = pl;
        nh = db.alloc<fib_nh_base_st>(FIB_PROTOCOL_MPLS);
        nh->base.fb_type = FIB_DATA_TYPE_NHINFO;
        nh->idb = db.interface(kOutIfh);
        nh->ifh = kOutIfh;
        // The protocol sits in the type word from bit 7 up. The IPv4 next hop scenario rebuilds
        // the word in the same way with another protocol, so the two places have to change
        // together.
        nh->type_word = 1u << 3 | uint32_t{FIB_PROTOCOL_MPLS} << 7;
        fib_lookup_param_init(&param);
        // With none here no entropy pair is pushed, even for an entropy-capable label info. A case
        // that wants the pair sets a label of its own after this.
        param.flp_lb_args.info.entropy_label = kNone;
        for (uint32_t &l : labels) {
            l = kNone;
        }
    }

    // Builds one label info of the given kind, with 0 as the plain one. The out label is what
    // egress processing pushes. The local label matters on two-stage ingress, where that of the
    // last level is used. The flags are assigned, not ORed, so they replace whatever the
    // allocation left there.
    fib_mpls_li_proc_st *li(uint32_t kind, uint32_t out, uint32_t local = kNone, uint32_t flags = 0) {
        auto *l = reinterpret_cast<fib_mpls_li_proc_st *>(fib::testing::label_info(db, kind));
        l->out_label = out;
        l->local_label = local;
        l->base.flags = flags;
        return l;
    }
    // Builds a stack label info with the entries stored in the order given. The processing emits
    // them last to first and then the out label: entries {10, 11, 12} with out label 100 come out
    // as 12, 11, 10, 100.
    fib_mpls_li_proc_st *stack_li(uint32_t out, std::vector<uint32_t> entries, uint32_t local = kNone) {
        fib_mpls_li_proc_st *l = li(FIB_MPLS_LI_TYPE_STACK, out, local);
        // One spare entry keeps the allocation size above zero when the list is empty. The count
        // set below leaves the spare out.
        auto *e = static_cast<fib_mpls_li_stack_ent_st *>(
            db.alloc(FIB_PROTOCOL_MPLS, sizeof(fib_mpls_li_stack_ent_st) * (entries.size() + 1)));
        for (size_t i = 0; i < entries.size(); ++i) {
            e[i].label = entries[i];
        }
        l->u.stack.count = static_cast<uint32_t>(entries.size());
        l->u.stack.entries = e;
        return l;
    }
    // An LSPA holding `lis` as the walk's next level, chosen at `index`.
    fib_lbl_ext_st *level(std::vector<fib_mpls_li_proc_st *> lis, uint8_t index = 0) {
        auto *lspa = db.alloc<fib_lbl_ext_st>(FIB_PROTOCOL_MPLS);
        lspa->base.fb_type = FIB_DATA_TYPE_LSPA;
        // Null elements count too, so a level can hold a chosen index that is in range but has no
        // label info. An index equal to this count is out of range, and the processing refuses it.
        lspa->count = static_cast<uint16_t>(lis.size());
        auto **arr = static_cast<fib_mpls_li_proc_st **>(
            db.alloc(FIB_PROTOCOL_MPLS, sizeof(void *) * (lis.size() + 1)));
        for (size_t i = 0; i < lis.size(); ++i) {
            arr[i] = lis[i];
        }
        // entry_data is typed as bytes but holds an array of label info pointers, hence the cast.
        // The array needs the same lifetime as the LSPA, so it also comes from the database.
        lspa->entry_data = reinterpret_cast<uint8_t *>(arr);
        // Nothing here checks for room in the walk. The scenarios add sixteen levels at most, and
        // the one that needs seventeen raises the count by hand.
        walk.ext[walk.levels] = &lspa->base;
        walk.path_index[walk.levels] = index;
        ++walk.levels;
        return lspa;
    }
    // Runs the whole processing once over what the scenario built. The array size is given in
    // bytes, not labels: the default of 32 offers eight entries. The outcome is spread over the
    // returned next hop, result, labels and param.
    fib_nh_base_st *run(fib_protocol_type proto, uint32_t label, bool eos, uint32_t dir,
                        uint32_t bytes = 4 * 8) {
        const uint32_t key = fib_mpls_label_key(label, eos ? 1 : 0);
        key_ = key;
        // An IP lookup has no label key and passes null. The key is kept in a member so that the
        // pointer handed over stays valid after this call returns.
        return fib_mpls_fill_client_data(leaf, proto, proto == FIB_PROTOCOL_MPLS ? &key_ : nullptr, dir,
                                         input != nullptr ? input : &nh->base, &walk, &param, bytes, labels,
                                         &result);
    }
    // The labels up to the first none.
    std::vector<uint32_t> stack() const {
        std::vector<uint32_t> out;
        // If no entry is none, the whole array is returned, so a result longer than expected fails
        // the comparison instead of being cut short.
        for (uint32_t l : labels) {
            if (l == kNone) {
                break;
            }
            out.push_back(l);
        }
        return out;
    }
    // Must run before anything in the process reads the stage count, since the first value read is
    // kept. That is why the fixture calls it right after building the net and before it attaches
    // the client.
    void platform(uint8_t stages, uint32_t split) {
        db.forwarding_stages(stages);
        static_cast<fib_platform_capabilities_st *>(db.global_root()->capabilities)->label_split = split;
    }

private:
    uint32_t key_ = 0;
};

class MplsProc : public ::testing::Test {
protected:
    // `scenario` on a database of its own, in a child attached as a forwarding client on a
    // platform of `stages` stages and label split mode `split`.
    static void run(uint8_t stages, uint32_t split, const std::function<void(LabelNet &)> &scenario) {
        FibDb db;
        ASSERT_EQ(db.status(), 0u);
        // Each call gets a fresh child, so cases of one table can use different stage counts
        // without seeing a value cached by an earlier case.
        fib::testing::in_child([&] {
            LabelNet net(db);
            net.platform(stages, split);
            // A failed assertion leaves just this lambda, so the scenario is skipped when the
            // client could not attach.
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db));
            scenario(net);
        });
    }
};

// The label array of each shape of route, with the flags the processing leaves in the lookup
// parameters.
TEST_F(MplsProc, LabelArrayTable) {
    using V = std::vector<uint32_t>;
    // A case expects at most one of these. The checks compare all three parameter fields each
    // time, so kNoFlag also proves that none of them was set by accident.
    enum Flag { kNoFlag, kPhp, kVc, kMsPw };
    struct Case {
        const char *name;
        uint8_t stages;
        // 0 is ingress and 1 is egress. The direction does not settle the processing alone: on a
        // platform with one stage, direction 0 also goes through egress processing.
        uint32_t dir;
        std::function<void(LabelNet &)> build;
        // In array order, innermost label first, which is the reverse of the order on the wire.
        V want;
        Flag flag;
    };
    const uint32_t E = FIB_MPLS_LI_EXTN_ENTROPY_CAPABLE;
    const std::vector<Case> cases = {
        {"two-stage ingress: out label of the first, local label of the last", 2, 0,
         [](LabelNet &n) {
             // The labels 900 and 101 are there to be left out. Two-stage ingress takes the out
             // label 100 from the first level and the local label 200 from the last, so either of
             // the others in the result means the wrong field or level was read.
             n.level({n.li(0, 100, 900)});
             n.level({n.li(0, 101, 200)});
         },
         V{100, 200}, kNoFlag},
        {"two-stage ingress: implicit null local label empties the array", 2, 0,
         [](LabelNet &n) {
             n.level({n.li(0, 100)});
             // Label 3 is implicit null. It does not merely add nothing: the result is empty
             // although the first level has an out label of 100.
             n.level({n.li(0, 101, 3)});
         },
         V{}, kNoFlag},
        {"two-stage ingress: pwhe-imp flow label pushes its out label twice", 2, 0,
         [](LabelNet &n) {
             // The flow label flag causes the second copy: 300 is pushed twice, then the last
             // level's local label 200 follows as the outermost.
             n.level({n.li(FIB_MPLS_LI_TYPE_PWHE_IMP, 300, kNone, FIB_MPLS_LI_FLAG_PW_FLOW_LABEL)});
             n.level({n.li(0, 101, 200)});
         },
         V{300, 300, 200}, kNoFlag},
        {"two-stage ingress: stack entries last to first, then its out label", 2, 0,
         [](LabelNet &n) {
             // The three entries and the out label 100 come from the first level, the 200 from the
             // last level's local label. The 101 must not appear.
             n.level({n.stack_li(100, {10, 11, 12})});
             n.level({n.li(0, 101, 200)});
         },
         V{12, 11, 10, 100, 200}, kNoFlag},
        {"two-stage ingress: rLFA pq label after its out label", 2, 0,
         [](LabelNet &n) {
             fib_mpls_li_proc_st *pq = n.li(FIB_MPLS_LI_TYPE_PQ, 100, kNone, FIB_MPLS_LI_FLAG_RLFA_BACKUP);
             // For this kind the generic word of the label info carries the pq label. It lands
             // outside the out label: 100, then 555, then the last level's 200.
             pq->u.small.word = 555;
             n.level({pq});
             n.level({n.li(0, 101, 200)});
         },
         V{100, 555, 200}, kNoFlag},
        {"egress: labels innermost first", 2, 1,
         [](LabelNet &n) {
             // On egress each level gives its out label, and the level added first ends up
             // innermost, at index 0.
             n.level({n.li(0, 100)});
             n.level({n.li(0, 101)});
         },
         V{100, 101}, kNoFlag},
        {"egress: stack entries, then its out label", 1, 0,
         [](LabelNet &n) {
             n.level({n.stack_li(100, {10, 11})});
         },
         V{11, 10, 100}, kNoFlag},
        {"egress: a first label info that pops is PHP", 2, 1,
         [](LabelNet &n) { n.level({n.li(0, FIB_MPLS_LABEL_POP)}); }, V{}, kPhp},
        {"egress: unlabeled leaves no counted label", 2, 1,
         [](LabelNet &n) {
             // The 100 of the unlabeled level is not counted, so the 101 of the next level takes
             // index 0 instead of index 1.
             n.level({n.li(0, 100, kNone, FIB_MPLS_LI_FLAG_UNLABELED)});
             n.level({n.li(0, 101)});
         },
         V{101}, kNoFlag},
        {"egress: vc without MS-PW pops to the VC label", 2, 1,
         [](LabelNet &n) { n.level({n.li(FIB_MPLS_LI_TYPE_VC, 100)}); }, V{}, kVc},
        {"egress: vc with MS-PW keeps its out label", 2, 1,
         [](LabelNet &n) { n.level({n.li(FIB_MPLS_LI_TYPE_VC, 100, kNone, FIB_MPLS_LI_FLAG_MS_PW)}); },
         V{100}, kMsPw},
        {"egress: entropy label and indicator below an entropy-capable out label", 2, 1,
         [E](LabelNet &n) {
             fib_mpls_li_proc_st *l = n.li(0, 100);
             l->ext_flags = E;
             n.level({l});
             // Gives 4242, 7, 100 in the array. Read from the outermost label, the packet carries
             // 100, then the entropy label indicator 7, then the entropy label 4242, which is the
             // order RFC 6790 asks for.
             n.param.flp_lb_args.info.entropy_label = 4242;
         },
         V{4242, 7, 100}, kNoFlag},
        {"egress: no entropy label when the incoming stack holds the indicator", 2, 1,
         [E](LabelNet &n) {
             fib_mpls_li_proc_st *l = n.li(0, 100);
             l->ext_flags = E;
             n.level({l});
             n.param.flp_lb_args.info.entropy_label = 4242;
             // Places an ordinary label ahead of the indicator, so the case holds only if the
             // search through the incoming labels goes on past an entry that does not match. A
             // packet that already carries an entropy label must not get a second one.
             n.param.flp_lb_args.info.labels[1] = 5000;
             n.param.flp_lb_args.info.labels[2] = FIB_MPLS_LABEL_ELI;
         },
         V{100}, kNoFlag},
        {"egress: an entropy-capable label below 16 gets no entropy label", 2, 1,
         [E](LabelNet &n) {
             // 15 is the last of the reserved labels 0 to 15, so this is the edge of the rule. The
             // other conditions for an entropy pair are all met here.
             fib_mpls_li_proc_st *l = n.li(0, 15);
             l->ext_flags = E;
             n.level({l});
             n.param.flp_lb_args.info.entropy_label = 4242;
         },
         V{15}, kNoFlag},
        {"egress: an entropy-capable stack gets no entropy pair", 2, 1,
         [E](LabelNet &n) {
             // Same flag and entropy label as in the case that does push the pair. The stack kind
             // alone makes the difference, and the result is just 10, 100.
             fib_mpls_li_proc_st *l = n.stack_li(100, {10});
             l->ext_flags = E;
             n.level({l});
             n.param.flp_lb_args.info.entropy_label = 4242;
         },
         V{10, 100}, kNoFlag},
        {"egress: a protected label info takes its FRR backup label while FRR is active", 2, 1,
         [](LabelNet &n) {
             fib_mpls_li_proc_st *l = n.li(FIB_MPLS_LI_TYPE_TE_HEAD, 100, kNone, FIB_MPLS_LI_FLAG_PROTECTED);
             // This label takes the place of the out label: the result is 1777 alone, not 100 and
             // 1777.
             l->u.te.frr_backup_out_label = 1777;
             n.level({l});
             // The walk's element is an active FRR object in front of nh, which run() hands in
             // instead of nh. The TeNet is a temporary, so the object it returns has to live in
             // the database to be usable afterwards.
             n.input = &fib::testing::TeNet(n.db).frr(nullptr, &n.nh->base, true)->base;
         },
         V{1777}, kNoFlag},
        {"egress: no FRR backup label when the path list has protected paths", 2, 1,
         [](LabelNet &n) {
             fib_mpls_li_proc_st *l = n.li(FIB_MPLS_LI_TYPE_TE_HEAD, 100, kNone, FIB_MPLS_LI_FLAG_PROTECTED);
             l->u.te.frr_backup_out_label = 1777;
             n.level({l});
             n.input = &fib::testing::TeNet(n.db).frr(nullptr, &n.nh->base, true)->base;
             // The single difference from the case before. With this path list flag the active FRR
             // no longer changes the label, and 100 stays.
             n.pl->base.flags |= FIB_PL_FLAG_HAS_PROTECTED;
         },
         V{100}, kNoFlag},
        {"no label info at the chosen index is skipped", 2, 1,
         [](LabelNet &n) {
             // Index 1 is within the count of 2 but holds null. The level is passed over without
             // falling back to the 100 at index 0, and the next level still gives its 101.
             n.level({n.li(0, 100), nullptr}, 1);
             n.level({n.li(0, 101)});
         },
         V{101}, kNoFlag},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.stages, 0, [&](LabelNet &n) {
            c.build(n);
            // Even the cases that end with no labels return the next hop and forward. Label 16 is
            // the first one outside the reserved range, so the incoming label itself triggers no
            // special handling.
            EXPECT_EQ(n.run(FIB_PROTOCOL_MPLS, 16, true, c.dir), n.nh);
            EXPECT_EQ(n.result, FIB_SWITCH_FORWARD);
            EXPECT_EQ(n.stack(), c.want);
            EXPECT_EQ(n.param.is_php, c.flag == kPhp ? 1u : 0u);
            EXPECT_EQ(n.param.flp_vc_label_flag, c.flag == kVc ? 1u : 0u);
            EXPECT_EQ(n.param.flp_ms_pw, c.flag == kMsPw ? 1u : 0u);
            // The ids come from the route's own table here, as the next hop is an MPLS one. For an
            // IPv4 next hop on egress they come from its interface instead.
            EXPECT_EQ(n.param.afi_tbl_id, kRouteTableId);
            EXPECT_EQ(n.param.afi_vrf_id, kRouteVrfId);
            EXPECT_EQ(n.param.flp_afi_proto, FIB_PKT_PROTO_MPLS);
        });
    }
}

// The chosen label info counts the packet (the label bytes it carries on an IP lookup);
// a route that ends in implicit null on two-stage ingress counts nothing.
TEST_F(MplsProc, LabelInfoCounters) {
    const std::vector<uint8_t> bytes(60, 0x45);
    run(2, 0, [&](LabelNet &n) {
        fib_mpls_li_proc_st *first = n.li(0, 100);
        n.level({first});
        n.level({n.li(0, 101, 200)});
        pak_wirepath_type *pak = plat::testing::pak_create(bytes, 12);
        n.param.flp_pak = pak;
        ASSERT_EQ(n.run(FIB_PROTOCOL_IPV4, 0, true, 0), n.nh);
        EXPECT_EQ(first->packets, 1u);
        // The packet's 60 bytes plus 4, the size of one label entry. An MPLS lookup adds nothing:
        // the concurrent test counts its 40-byte packets as 40.
        EXPECT_EQ(first->bytes, 64u);
        pak_wirepath_return_buffer(pak);
    });
    run(2, 0, [&](LabelNet &n) {
        fib_mpls_li_proc_st *first = n.li(0, 100);
        n.level({first});
        // The local label 3 makes the array come out empty. The packet is still forwarded, but the
        // first label info, which counted in the scenario above, must stay at zero.
        n.level({n.li(0, 101, 3)});
        pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13);
        n.param.flp_pak = pak;
        ASSERT_EQ(n.run(FIB_PROTOCOL_MPLS, 16, true, 0), n.nh);
        EXPECT_EQ(first->packets, 0u);
        pak_wirepath_return_buffer(pak);
    });
}

// Decisions that do not forward, and the checks of the arguments and of what the walk hands in.
TEST_F(MplsProc, ResultsAndRefusals) {
    // Each case runs on the egress stage of a two-stage platform. The size of the label array is
    // part of the case because its limit is checked in bytes: 95 is accepted and 96 is refused. An
    // empty check means the next hop and the result say it all.
    struct Case {
        const char *name;
        fib_protocol_type proto;
        std::function<void(LabelNet &)> build;
        uint32_t label_bytes;
        bool returns_nh;
        fib_switch_result_type result;
        std::function<void(LabelNet &)> check;
    };
    const std::vector<Case> cases = {
        {"no extensions: the next hop goes on unlabelled", FIB_PROTOCOL_MPLS, [](LabelNet &) {}, 32, true,
         FIB_SWITCH_FORWARD, nullptr},
        {"96-byte label array refused", FIB_PROTOCOL_MPLS, [](LabelNet &n) { n.level({n.li(0, 100)}); }, 96,
         false, FIB_SWITCH_DROP, nullptr},
        {"95-byte label array accepted", FIB_PROTOCOL_MPLS, [](LabelNet &n) { n.level({n.li(0, 100)}); }, 95,
         true, FIB_SWITCH_FORWARD, nullptr},
        {"seventeen extensions refused", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) {
             for (int i = 0; i < 16; ++i) {
                 n.level({n.li(0, 100)});
             }
             // Sixteen real levels are in place and just the count is raised, so the refusal must
             // come from the count before a seventeenth level is read.
             n.walk.levels = 17;
         },
         32, false, FIB_SWITCH_DROP, nullptr},
        {"sixteen extensions accepted", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) {
             for (int i = 0; i < 16; ++i) {
                 // The 64 bytes offered hold exactly sixteen labels. The array is filled to its
                 // last entry, with no none left inside it, and this is still accepted.
                 n.level({n.li(0, 100 + i)});
             }
         },
         64, true, FIB_SWITCH_FORWARD, [](LabelNet &n) { EXPECT_EQ(n.stack().size(), 16u); }},
        {"index equal to the LSPA's count ends the decision", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) { n.level({n.li(0, 100)}, 1); }, 32, false, FIB_SWITCH_DROP, nullptr},
        {"an extension that is no LSPA ends the decision", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) {
             n.level({n.li(0, 100)});
             // A table object has another type tag than an LSPA. The processing must look at the
             // tag before it reads a count and an entry array that a table does not have.
             n.walk.ext[0] = &n.table->base;
         },
         32, false, FIB_SWITCH_DROP, nullptr},
        {"a full array drops", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) {
             // 16 bytes hold four labels. The stack's entries 4, 3, 2, 1 fill them and the out
             // label 100 would be the fifth, so the packet is dropped instead of leaving with a
             // shortened stack.
             n.level({n.stack_li(100, {1, 2, 3, 4})});
         },
         16, false, FIB_SWITCH_DROP, nullptr},
        {"punt on a label lookup: receive", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) { n.level({n.li(FIB_MPLS_LI_TYPE_PUNT, 100)}); }, 32, false, FIB_SWITCH_RECEIVE,
         nullptr},
        {"punt on an IP lookup: the next hop", FIB_PROTOCOL_IPV4,
         [](LabelNet &n) { n.level({n.li(FIB_MPLS_LI_TYPE_PUNT, 100)}); }, 32, true, FIB_SWITCH_FORWARD,
         nullptr},
        {"deaggregation of a label: the payload's table", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) { n.level({n.li(FIB_MPLS_LI_TYPE_DEAGG, 100)}); }, 32, false, FIB_SWITCH_DEAGG,
         [](LabelNet &n) {
             // The caller continues the lookup in this table, so no next hop is returned. It is
             // the table that the path list names.
             EXPECT_EQ(n.param.flp_table, n.table);
             EXPECT_EQ(n.param.afi_tbl_id, kRouteTableId);
         }},
        {"deaggregation on an IP lookup: the next hop", FIB_PROTOCOL_IPV4,
         [](LabelNet &n) { n.level({n.li(FIB_MPLS_LI_TYPE_DEAGG, 100)}); }, 32, true, FIB_SWITCH_FORWARD,
         nullptr},
        {"pseudowire-headend disposition", FIB_PROTOCOL_MPLS,
         [](LabelNet &n) {
             fib_mpls_li_proc_st *d =
                 n.li(FIB_MPLS_LI_TYPE_PWHE_DISP, 100, kNone, FIB_MPLS_LI_FLAG_PW_FLOW_LABEL);
             // The word becomes the packet's input interface, as the check of flp_input_ifh shows,
             // and the pwhe value is copied to flp_pwhe.
             d->u.small.word = 0x9090;
             d->u.small.ctrl = 1;
             d->u.small.pwhe = 7;
             n.level({d});
         },
         32, false, FIB_SWITCH_PWHE_DISPOSITION,
         [](LabelNet &n) {
             EXPECT_EQ(n.param.flp_input_ifh, 0x9090u);
             // 0x09 is bits 0 and 3. The mask requires both to be set and lets other flags be.
             EXPECT_EQ(n.param.flp_flags & 0x09u, 0x09u);
             EXPECT_EQ(n.param.flp_pwhe, 7u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 0, [&](LabelNet &n) {
            c.build(n);
            fib_nh_base_st *got = n.run(c.proto, 16, true, 1, c.label_bytes);
            EXPECT_EQ(got, c.returns_nh ? n.nh : nullptr);
            EXPECT_EQ(n.result, c.result);
            // An empty std::function must not be called, as that would throw.
            if (c.check) {
                c.check(n);
            }
        });
    }
}

// MPLS RPF: which inputs are checked, which drop, and where each drop is counted.
TEST_F(MplsProc, RpfTable) {
    // The conditions build on each other: counters matters only with ext, and listed only with
    // list. An interface without the extension or its counters is not checked at all, while a
    // checked one without an RPF list drops.
    struct Case {
        const char *name;
        bool ext, counters, list, listed, multi_flag, eos;
        fib_switch_result_type result;
        uint64_t drops, multi_drops;
    };
    const Case cases[] = {
        {"no MPLS extension: not checked", false, false, false, false, false, true, FIB_SWITCH_FORWARD, 0, 0},
        {"extension without counters: not checked", true, false, false, false, false, true,
         FIB_SWITCH_FORWARD, 0, 0},
        {"no RPF list: drop", true, true, false, false, false, true, FIB_SWITCH_MPLS_RPF_DROP, 1, 0},
        {"interface not listed: drop", true, true, true, false, false, true, FIB_SWITCH_MPLS_RPF_DROP, 1, 0},
        {"interface listed: pass", true, true, true, true, false, true, FIB_SWITCH_FORWARD, 0, 0},
        {"multi-label stack refused below the top", true, true, true, true, true, false,
         FIB_SWITCH_MPLS_RPF_DROP, 0, 1},
        {"multi-label refusal accepts the bottom label", true, true, true, true, true, true,
         FIB_SWITCH_FORWARD, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 0, [&](LabelNet &n) {
            fib::testing::StatsDb sdb(n.db);
            fib_mpls_root_st *root = sdb.mpls_root();
            fib_idb_st *in = n.db.interface(kInIfh);
            // Allocated in each case, even when it is not linked to the extension, so that the
            // checks at the end can read it and find zero.
            auto *counters = n.db.alloc<fib_mpls_rpf_counters_st>(FIB_SHM_COMMON);
            if (c.ext) {
                auto *ext = n.db.alloc<fib_idb_ext_mpls_st>(FIB_SHM_COMMON);
                ext->cmn.base.base.fb_type = FIB_DATA_TYPE_IDB_EXT;
                ext->cmn.base.base.flags = c.multi_flag ? FIB_IDB_EXT_MPLS_DROP_MULTI_LABEL : 0;
                ext->rpf_counters = c.counters ? counters : nullptr;
                // The processing finds the MPLS extension in slot 0 of the interface. In any other
                // slot the drop cases would pass unchecked.
                in->ext[0] = &ext->cmn.base;
            }
            if (c.list) {
                auto *rpf = n.db.alloc<fib_mpls_label_rpf_st>(FIB_PROTOCOL_MPLS);
                // 16 bytes are room for four handles. Three are used and counted.
                auto *ifhs = static_cast<uint32_t *>(n.db.alloc(FIB_PROTOCOL_MPLS, 16));
                ifhs[0] = 0x100;
                // The interface sits in the middle of the list, so neither end alone decides. The
                // value for the unlisted case is just one above it, and the list stays in
                // ascending order either way: 0x100, 0x400 or 0x401, 0x500.
                ifhs[1] = c.listed ? kInIfh : 0x401;
                ifhs[2] = 0x500;
                rpf->base.fb_type = FIB_DATA_TYPE_LABEL_RPF;
                rpf->count = 3;
                rpf->ifhs = ifhs;
                // Copies the pointer to the list, not the list, into the leaf. A leaf left without
                // it is what the case with no RPF list tests.
                std::memcpy(reinterpret_cast<uint8_t *>(n.leaf) + FIB_LEAF_LABEL_RPF_OFFSET, &rpf,
                            sizeof rpf);
            }
            n.level({n.li(0, 100)});
            const std::vector<uint8_t> bytes(40, 0);
            pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13);
            n.param.flp_pak = pak;
            // The check is asked for by the caller through this parameter. Without it the lookup
            // is counted and forwarded whatever the RPF list says, as the first call in the
            // concurrent test shows.
            n.param.flp_check = 1;
            n.param.flp_lb_args.info.ingress_ifh = kInIfh;
            fib_nh_base_st *got = n.run(FIB_PROTOCOL_MPLS, 16, c.eos, 1);
            EXPECT_EQ(got, c.result == FIB_SWITCH_FORWARD ? n.nh : nullptr);
            EXPECT_EQ(n.result, c.result);
            EXPECT_EQ(counters->drops, c.drops);
            EXPECT_EQ(counters->multi_label_drops, c.multi_drops);
            // Each drop is counted twice, on the input interface and on the MPLS root. The two
            // reasons have separate counters, so a multi-label drop must leave the plain ones at
            // zero.
            EXPECT_EQ(root->rpf_drops, c.drops);
            EXPECT_EQ(root->rpf_multi_label_drops, c.multi_drops);
            pak_wirepath_return_buffer(pak);
        });
    }
}

// An MPLS egress lookup ending on an IPv4 next hop takes the payload table from the next hop's
// interface.
TEST_F(MplsProc, EgressToIpNextHopTakesItsInterfaceTable) {
    run(2, 0, [](LabelNet &n) {
        auto *v4tbl = n.db.alloc<fib_table_st>(FIB_PROTOCOL_IPV4);
        v4tbl->table_id = 0xe0000077u;
        v4tbl->vrf_id = 0x60000077u;
        fib_idb_ext_base_st *ext = n.db.interface_ext(n.nh->idb, 1);
        // Offset 32 of this extension holds the pointer to the interface's table. Just the address
        // is stored, so the table must outlive the lookup.
        std::memcpy(reinterpret_cast<uint8_t *>(ext) + 32, &v4tbl, sizeof v4tbl);
        // Changes the next hop's protocol from MPLS to IPv4, which is what sends the processing to
        // the interface for its table.
        n.nh->type_word = 1u << 3 | uint32_t{FIB_PROTOCOL_IPV4} << 7;
        n.level({n.li(0, FIB_MPLS_LABEL_POP)});
        ASSERT_EQ(n.run(FIB_PROTOCOL_MPLS, 16, true, 1), n.nh);
        // The route's own table id is 0xe0000010, so this value can come only from the interface.
        EXPECT_EQ(n.param.afi_tbl_id, 0xe0000077u);
        EXPECT_EQ(n.param.afi_vrf_id, 0x60000077u);
    });
}

// A route through a TE tunnel on a two-stage ingress: label split modes 2 and 3 keep the TE
// labels behind the route's own (egress processing); the other modes hand them to the next
// stage (entry k none), and the route's labels are those of two-stage ingress.
TEST_F(MplsProc, TeTunnelLabelsBySplitMode) {
    // The same route and tunnel run under each split mode, and only the resulting labels may
    // differ. Next hop, result and the imposed flag are the same for all of them.
    struct Case {
        uint32_t split;
        std::vector<uint32_t> want;
    };
    // 200 is the route's local label, used when the TE labels are left to the next stage. 100 is
    // its out label, followed by the tunnel's 26001 as the outer label, when egress processing
    // does it all.
    const Case cases[] = {
        {0, {200}}, {1, {200}}, {4, {200}}, {2, {100, 26001}}, {3, {100, 26001}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("split mode " + std::to_string(c.split));
        run(2, c.split, [&](LabelNet &n) {
            fib::testing::TeNet te(n.db);
            fib_nh_base_st *out = te.nh(0x310, 0, 0xad1);
            fib::testing::TeNet::Tunnel t = te.tunnel(0x700, 16001, 26001, &out->base);
            // Replaces the next hop from the constructor by one on the tunnel's interface. run()
            // reads nh at the time of the call, so this has to come first.
            n.nh = te.nh_on(t.idb);
            n.level({n.li(0, 100, 200)});
            // The result is the next hop beneath the tunnel, not the tunnel's own that was handed
            // in.
            ASSERT_EQ(n.run(FIB_PROTOCOL_MPLS, 16, true, 0), out);
            EXPECT_EQ(n.result, FIB_SWITCH_FORWARD);
            EXPECT_EQ(n.stack(), c.want);
            EXPECT_EQ(n.param.flp_labels_imposed, 1u);
        });
    }
}

// A te-ll label info counts the packet on its tunnel on the egress stage, by the payload its
// own label stack says: IPv4 at the end of the stack, IPv6 behind an IPv6 explicit null, else
// MPLS; the tunnel length leaves out the labels.
TEST_F(MplsProc, TeLlCountsOnTheTunnel) {
    struct Case {
        const char *name;
        bool eos;
        // This is wire order, the opposite of the label arrays, because the words are written to
        // the packet as they stand.
        std::vector<uint32_t> stack;  // the packet's labels, outermost first
        bool bottom;                  // the last of them carries the end-of-stack bit
        uint32_t proto;
        // The label that was looked up accounts for 4 bytes. The IPv6 case leaves out 8, because
        // the explicit null behind that label is taken off as well. Further labels that make the
        // payload MPLS stay in the length.
        int64_t len_delta;  // tunnel length less the bytes from the network start
    };
    const Case cases[] = {
        {"end of stack: IPv4", true, {16}, true, FIB_PKT_PROTO_IPV4, -4},
        {"IPv6 explicit null below", false, {16, 2}, true, FIB_PKT_PROTO_IPV6, -8},
        {"more labels below", false, {16, 17, 18}, true, FIB_PKT_PROTO_MPLS, -4},
        {"no bottom of stack in the packet", false, {16, 2}, false, FIB_PKT_PROTO_MPLS, -4},
    };
    constexpr uint32_t kTunnel = 0x720;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 0, [&](LabelNet &n) {
            wirepath_idb_st *tun = plat::testing::wirepath_idb_define(kTunnel, "tt0", {12, 19, 13});
            fib_mpls_li_proc_st *ll = n.li(FIB_MPLS_LI_TYPE_TE_LL, 100);
            // Ties the label info to the tunnel interface whose counters are read below.
            ll->u.te.te_ll_ifh = kTunnel;
            n.level({ll});
            std::vector<uint8_t> bytes;
            for (size_t i = 0; i < c.stack.size(); ++i) {
                const bool bottom = i + 1 == c.stack.size() && c.bottom;
                // One label stack entry: the label in the top 20 bits, the end-of-stack bit at
                // 0x100 and a TTL of 64. Label 16 at the bottom gives 0x00010140.
                const uint32_t w = c.stack[i] << 12 | (bottom ? 0x100u : 0u) | 64u;
                // Written byte by byte with the high byte first, as on the wire, whatever the byte
                // order of the host.
                bytes.insert(bytes.end(), {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
            }
            // The payload starts with the nibble 4 in each case, also where IPv6 or MPLS is
            // expected, so the protocol must come from the labels and not from the payload.
            bytes.resize(bytes.size() + 40, 0x45);
            pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13);
            pak->input_ifh = kInIfh;
            n.param.flp_pak = pak;
            ASSERT_EQ(n.run(FIB_PROTOCOL_MPLS, 16, c.eos, 1), n.nh);
            const uint64_t len = bytes.size();
            const int8_t node = tun->node_index[c.proto];
            // A negative index means there is no counter node for this protocol. It has to be
            // ruled out before it is used as a subscript.
            ASSERT_GE(node, 0);
            EXPECT_EQ(tun->node_counters[node].packets, 1u);
            // With one label the packet has 44 bytes and 40 are counted. With the explicit null it
            // is 48 and 40, with three labels 52 and 48. The sum is done signed because the delta
            // is negative.
            EXPECT_EQ(tun->node_counters[node].bytes,
                      static_cast<uint64_t>(static_cast<int64_t>(len) + c.len_delta));
            pak_wirepath_return_buffer(pak);
        });
    }
}

// Packet threads count on the same label info and the same interface without a lock: no
// increment is lost.
TEST_F(MplsProc, CountersTakeConcurrentAdds) {
    run(2, 0, [](LabelNet &n) {
        fib::testing::StatsDb sdb(n.db);
        fib_mpls_root_st *root = sdb.mpls_root();
        fib_mpls_li_proc_st *first = n.li(0, 100);
        n.level({first});
        n.level({n.li(0, 101, 200)});
        auto *ext = n.db.alloc<fib_idb_ext_mpls_st>(FIB_SHM_COMMON);
        ext->cmn.base.base.fb_type = FIB_DATA_TYPE_IDB_EXT;
        auto *counters = n.db.alloc<fib_mpls_rpf_counters_st>(FIB_SHM_COMMON);
        // The counters make this interface subject to the RPF check. The leaf gets no RPF list, so
        // each checked packet drops.
        ext->rpf_counters = counters;
        n.db.interface(kInIfh)->ext[0] = &ext->cmn.base;
        constexpr int kThreads = 8, kRounds = 20000;
        const std::vector<uint8_t> bytes(40, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The threads share the route, the walk and the counters by reference. Packet,
            // parameters and label array belong to each thread, so the counters are what they
            // compete for.
            threads.emplace_back([&] {
                pak_wirepath_type *pak = plat::testing::pak_create(bytes, 13);
                for (int i = 0; i < kRounds; ++i) {
                    // A fresh parameter block each round, so that the RPF request of the second
                    // call does not carry over into the next round's first call.
                    fib_lookup_param_st param;
                    fib_lookup_param_init(&param);
                    param.flp_pak = pak;
                    uint32_t labels[8];
                    fib_switch_result_type result;
                    const uint32_t key = fib_mpls_label_key(16, 1);
                    // Not checked against RPF, so it goes through and counts on the first label
                    // info.
                    fib_mpls_fill_client_data(n.leaf, FIB_PROTOCOL_MPLS, &key, 0, &n.nh->base, &n.walk,
                                              &param, sizeof labels, labels, &result);
                    param.flp_check = 1;  // no RPF list: a drop counted on the interface and the root
                    param.flp_lb_args.info.ingress_ifh = kInIfh;
                    // Drops at the RPF check and must not count on the label info again, otherwise
                    // the packet total below would be twice the number of rounds.
                    fib_mpls_fill_client_data(n.leaf, FIB_PROTOCOL_MPLS, &key, 0, &n.nh->base, &n.walk,
                                              &param, sizeof labels, labels, &result);
                }
                pak_wirepath_return_buffer(pak);
            });
        }
        // The totals are complete only after all threads have ended. The joins also keep the
        // captured references valid.
        for (std::thread &t : threads) {
            t.join();
        }
        // 8 threads of 20000 rounds give 160000 packets and, at 40 bytes each, 6400000 bytes. Even
        // one lost increment breaks the equality.
        EXPECT_EQ(first->packets, uint64_t{kThreads} * kRounds);
        EXPECT_EQ(first->bytes, uint64_t{kThreads} * kRounds * 40);
        EXPECT_EQ(counters->drops, uint64_t{kThreads} * kRounds);
        // Compared as 32 bits, unlike the counters above. 160000 is far below the point where it
        // would wrap.
        EXPECT_EQ(root->rpf_drops, uint32_t{kThreads} * kRounds);
    });
}

// Deaggregation: a label lookup moves to the payload's table (an MPLS-TP route also to its
// interface); an IP lookup goes on through its next hop; the codes of what cannot.
TEST(MplsDeag, TablesNextHopsAndCodes) {
    // This function needs just the objects it is handed, so they are zeroed locals and no database
    // or child process is involved.
    fib_table_st table{};
    table.base.fb_type = FIB_DATA_TYPE_TABLE;
    table.protocol = FIB_PROTOCOL_IPV6;
    table.table_id = 0xe0800005u;
    table.vrf_id = 0x60000005u;
    fib_path_list_st pl{};
    const uint32_t tp_ifh = 0x4242;
    const uint32_t *tp = &tp_ifh;
    // The path list holds a pointer to the interface handle at offset 96, so what is copied in is
    // the address of tp_ifh. The handle is reached through it and must stay alive during the call.
    std::memcpy(reinterpret_cast<uint8_t *>(&pl) + 96, &tp, sizeof tp);
    fib_nh_base_st nh{};
    nh.base.fb_type = FIB_DATA_TYPE_NHINFO;
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_mpls_tp = 1;
    // Preset to a value that the first call must overwrite.
    fib_switch_result_type result = FIB_SWITCH_DROP;
    fib_nh_base_st *out = nullptr;

    EXPECT_EQ(fib_mpls_fill_client_data_deag(FIB_PROTOCOL_MPLS, &table.base, &out, &pl, &param, &result), 0u);
    EXPECT_EQ(result, FIB_SWITCH_DEAGG);
    EXPECT_EQ(param.flp_table, &table);
    // The payload protocol follows the table, which is IPv6, not the MPLS protocol of the lookup.
    EXPECT_EQ(param.flp_afi_proto, FIB_PKT_PROTO_IPV6);
    EXPECT_EQ(param.afi_tbl_id, 0xe0800005u);
    EXPECT_EQ(param.afi_vrf_id, 0x60000005u);
    EXPECT_EQ(param.flp_input_ifh, tp_ifh);

    // Set back so that the two failing calls can be seen to leave the result alone.
    result = FIB_SWITCH_DROP;
    EXPECT_EQ(fib_mpls_fill_client_data_deag(FIB_PROTOCOL_MPLS, nullptr, &out, &pl, &param, &result),
              0x4ff43c00u);
    EXPECT_EQ(result, FIB_SWITCH_DROP);
    // A table is a valid end for a label lookup but not for an IP lookup, which needs a next hop.
    // The code differs from the one for a missing element.
    EXPECT_EQ(fib_mpls_fill_client_data_deag(FIB_PROTOCOL_IPV4, &table.base, &out, &pl, &param, &result),
              0x4ff43600u);
    EXPECT_EQ(fib_mpls_fill_client_data_deag(FIB_PROTOCOL_IPV4, &nh.base, &out, &pl, &param, &result), 0u);
    EXPECT_EQ(result, FIB_SWITCH_FORWARD);
    EXPECT_EQ(out, &nh);
}

// A recycled stack: its out label is looked up as a local label of the default label table,
// and that route's stack replaces it; an unknown label or a route whose first label info is
// no stack ends the egress processing. An out label wider than 20 bits is no local label, even
// where its low 20 bits name a label with a route.
TEST_F(MplsProc, RecycledStack) {
    // Each case calls the egress step directly with one recycled stack. The expected labels are
    // compared only when the call succeeds, so the failing cases leave them empty.
    struct Case {
        const char *name;
        bool route;           // the local label (its low 20 bits) has a route
        bool route_is_stack;  // whose first label info is a stack
        zerkno err;
        std::vector<uint32_t> want;
        uint32_t out = 5000;
    };
    const Case cases[] = {
        {"the route's stack replaces the out label", true, true, 0, {11, 10, 21, 20, 900}},
        {"no route for the local label", false, false, 0x4ff40200u, {}},
        {"the route's label info is no stack", true, false, 0x4ff40200u, {}},
        {"the largest label", true, true, 0, {11, 10, 21, 20, 900}, 0xfffff},
        {"0x100000, label 0's key", true, true, 0x4ff40200u, {}, 0x100000},
        {"0x100064, label 100's key", true, true, 0x4ff40200u, {}, 0x100064},
        {"0x80000064, label 100's key", true, true, 0x4ff40200u, {}, 0x80000064},
        {"0xffffffff, label 0xfffff's key", true, true, 0x4ff40200u, {}, 0xffffffff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 0, [&](LabelNet &n) {
            ASSERT_EQ(n.db.enable_tries(), 0u);
            // The default label table, in which the out label is looked up. 21 is also the prefix
            // length of the route below: 20 label bits and the end-of-stack bit.
            fib_table_st *table = n.db.table(FIB_PROTOCOL_MPLS, 0, 2, 21, true);
            ASSERT_NE(table, nullptr);
            fib_mpls_li_proc_st *recycled = n.stack_li(c.out, {10, 11});
            recycled->ext_flags = FIB_MPLS_LI_EXTN_PKT_RECYCLE;
            // Filled with a value that is not none, so the processing has to end the stack itself.
            // If it did not, stack() would run on into this pattern and the comparison would fail.
            std::fill(std::begin(n.labels), std::end(n.labels), 0xa5a5a5a5u);
            if (c.route) {
                // For the wide labels this installs the route that a truncating lookup would hit.
                // 0x100064 keeps 0x64 in its low 20 bits, which is label 100, and the case still
                // expects a refusal.
                const uint32_t key = fib_mpls_label_key(c.out, 0);  // the low 20 bits
                fib_leaf_st *leaf = n.db.route(table, reinterpret_cast<const uint8_t *>(&key), 21);
                ASSERT_NE(leaf, nullptr);
                // The success cases end with 11, 10 from the recycled stack, then 21, 20, 900 from
                // this one. The recycled out label itself does not appear.
                fib_mpls_li_proc_st *own = c.route_is_stack ? n.stack_li(900, {20, 21}) : n.li(0, 900);
                auto *lspa = n.db.alloc<fib_lbl_ext_st>(FIB_PROTOCOL_MPLS);
                auto **arr =
                    static_cast<fib_mpls_li_proc_st **>(n.db.alloc(FIB_PROTOCOL_MPLS, sizeof(void *)));
                arr[0] = own;
                lspa->base.fb_type = FIB_DATA_TYPE_LSPA;
                lspa->count = 1;
                lspa->entry_data = reinterpret_cast<uint8_t *>(arr);
                // Attached to the leaf instead of the walk, which is why level() is not used: the
                // processing has to find this label info through its own lookup.
                leaf->lbl_ext = lspa;
            }
            fib_mpls_li_st *list[] = {reinterpret_cast<fib_mpls_li_st *>(recycled)};
            EXPECT_EQ(fib_mpls_fill_client_data_egress(list, 1, 0, 8, n.labels, &n.param), c.err);
            if (c.err == 0) {
                EXPECT_EQ(n.stack(), c.want);
            }
        });
    }
}

// The entropy pair needs two free entries besides the out label.
TEST(MplsEntropy, FitsOrRefuses) {
    uint32_t labels[4] = {kNone, kNone, kNone, kNone};
    uint32_t cnt = 1;
    // One entry is in use and the pair takes two more. That makes three of four and leaves the
    // last entry for the out label.
    EXPECT_EQ(fib_mpls_push_entropy_label(1, &cnt, 4, labels, 99), 0u);
    EXPECT_EQ(cnt, 3u);
    EXPECT_EQ(labels[1], 99u);
    EXPECT_EQ(labels[2], FIB_MPLS_LABEL_ELI);
    // With three entries in use the pair would need a fifth. The refusal must leave the count as
    // it was, so the caller's stack stays consistent.
    EXPECT_EQ(fib_mpls_push_entropy_label(1, &cnt, 4, labels, 99), 0x4ff40200u);
    EXPECT_EQ(cnt, 3u);
    EXPECT_EQ(fib_mpls_push_entropy_label(1, &cnt, 4, labels, kNone), 0u);  // none: nothing to push
    // A label below 16 is passed over without an error. The array is as full as in the refused
    // call, so having nothing to push wins over having no room.
    EXPECT_EQ(fib_mpls_push_entropy_label(1, &cnt, 4, labels, 3), 0u);
    EXPECT_EQ(cnt, 3u);
}

}  // namespace
