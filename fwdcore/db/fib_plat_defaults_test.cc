// The library's own answers for the platform slots. A test program loads the library with no
// plug-in on its path, so the slot table holds these defaults; the exported ones are also
// called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fib_db_cl.h"
#include "fib_objects.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "fib_proto_ops.h"
#include "plat/testing.h"
#include "plat/testing_fault.h"
#include "plat/testing_imc.h"
#include "plat/testing_nodeinfo.h"
#include "plat/testing_platform.h"

namespace {

// Runs the defaults mostly through the fib_plat_funcs table, as library code would, and calls the
// hash and the slice query directly. The tests change shared test state such as the router type,
// armed faults, the centralized setting and interface attributes, so the fixture resets it on both
// sides of each test. Output variables start from odd values such as 99, 7 or 0xee bytes, which
// lets a check tell an output that was written from one that was left alone.
class PlatDefaults : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
    void TearDown() override { plat::testing::reset(); }
};

// ---- load balancing ----

// Expected values come from an independent implementation of the lookup3 final mix.
TEST_F(PlatDefaults, LbaHashesIpv4WithTheFinalMixAndKeepsTheLow20BitsAsEntropyLabel) {
    fib_lb_tuple_st t{};
    t.addr.v4.src = 0x0a000001;
    t.addr.v4.dst = 0x0a000002;
    t.flt_router_id = 0x01020304;  // mix -> 0xb4e88d8d
    t.el_generate = 1;
    uint32_t index = 99;
    // Both IPv4 ids must give the same result for the same tuple.
    for (uint32_t proto : {12u, 30u}) {
        EXPECT_EQ(fib_platform_lba_def_func(proto, &t, 0, 0, 16, &index), 0u);
        // With 16 buckets the index is the last hex digit of the mix, d.
        EXPECT_EQ(index, 13u);
        EXPECT_EQ(t.generated_el, 0x88d8du);
    }
    // A count that is not a power of two brings the upper bits of the hash into play: 0xb4e88d8d %
    // 7 is 5.
    EXPECT_EQ(fib_platform_lba_def_func(12, &t, 0, 0, 7, &index), 0u);
    EXPECT_EQ(index, 5u);
    // With generation off the field must not be written, so the 0 set here has to survive the
    // call.
    t.el_generate = 0;
    t.generated_el = 0;
    EXPECT_EQ(fib_platform_lba_def_func(12, &t, 0, 0, 16, &index), 0u);
    EXPECT_EQ(t.generated_el, 0u);
}

// The three labels lead to three different indexes, so the index alone shows which label was
// hashed.
TEST_F(PlatDefaults, LbaPicksTheMplsLabelEntropyFirstThenVcThenBottom) {
    // Mixes with router id 7 and 8 buckets: label 77 -> 4, 500 -> 7, 16 -> 5.
    const struct {
        uint32_t el_enabled, entropy, vc, bottom, index;
    } cases[] = {
        {1, 77, 500, 16, 4},  // entropy label even with a VC label set
        {0, 77, 500, 16, 7},  // VC label when nonzero
        {0, 77, 0, 16, 5},    // else the bottom label
    };
    // Each case runs under both MPLS ids with a fresh tuple, so no label carries over from the
    // case before.
    for (const auto &c : cases) {
        fib_lb_tuple_st t{};
        t.el_enabled = c.el_enabled;
        t.entropy_label = c.entropy;
        t.flpt_vc_label = c.vc;
        t.addr.flm_label = c.bottom;
        t.flt_router_id = 7;
        uint32_t index = 99;
        for (uint32_t proto : {13u, 35u}) {
            EXPECT_EQ(fib_platform_lba_def_func(proto, &t, 0, 0, 8, &index), 0u);
            EXPECT_EQ(index, c.index) << c.vc << "/" << c.el_enabled;
        }
    }
}

TEST_F(PlatDefaults, LbaFoldsIpv6AddressesIntoTheRouterIdAndUsesItsLow16Bits) {
    fib_lb_tuple_st t{};
    // The addresses differ in their last byte only. The equal bytes cancel, 1 ^ 2 leaves 3, and
    // 0x45 ^ 3 turns the router id's low byte into 0x46.
    const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t dst[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    std::memcpy(t.addr.v6.src, src, 16);
    std::memcpy(t.addr.v6.dst, dst, 16);
    t.flt_router_id = 0x00012345;  // folded: 0x12346; low 16 bits 0x2346 = 9030
    t.el_generate = 1;
    uint32_t index = 0;
    for (uint32_t proto : {19u, 32u}) {
        EXPECT_EQ(fib_platform_lba_def_func(proto, &t, 0, 0, 11, &index), 0u);
        EXPECT_EQ(index, 10u);  // 9030 % 11; the whole hash would give 8
        // The label keeps the bit above the low 16, which the index ignores.
        EXPECT_EQ(t.generated_el, 0x12346u);
    }
}

TEST_F(PlatDefaults, LbaRejectsOtherProtocolsAndAnsweres22WithoutBuckets) {
    fib_lb_tuple_st t{};
    t.flt_router_id = 5;
    uint32_t index = 99;
    // Covers gaps between the served ids (14, 31), the first id past the highest one (36) and the
    // largest 32-bit value.
    for (uint32_t proto : {0u, 14u, 31u, 36u, 44u, 0xffffffffu}) {
        EXPECT_EQ(fib_platform_lba_def_func(proto, &t, 0, 0, 8, &index), 0x4ff40200u) << proto;
        // A refused protocol leaves the index alone, whereas zero buckets set it to 0 in the loop
        // below.
        EXPECT_EQ(index, 99u);
    }
    for (uint32_t proto : {12u, 19u, 13u}) {
        // Set again for each protocol, because the previous call has already written 0.
        index = 99;
        EXPECT_EQ(fib_platform_lba_def_func(proto, &t, 0, 0, 0, &index), 22u) << proto;
        EXPECT_EQ(index, 0u);
    }
    // Loaded without libfwdplat_funcs, the slot holds this default.
    EXPECT_EQ(fib_plat_funcs.fpf_lba_funcp, &fib_platform_lba_def_func);
}

// ---- bucket fill ----

TEST_F(PlatDefaults, BucketFillRepeatsEachNextHopByItsWeight) {
    // Only the addresses of these variables matter; they serve as distinguishable next hops.
    int a = 0, b = 0, c = 0;
    void *nhs[] = {&a, &b, &c};
    // In the second case A has weight 0 and B weight 2: one A, two Bs, another A, and the last run
    // of B is cut to one, giving ABBAB. The 200 case shows a single run cut at the 128-bucket
    // limit, and the last one ends before B is ever reached.
    const struct {
        uint32_t nh_count;
        uint8_t weights[3];
        uint32_t buckets;
        std::string want;
    } cases[] = {
        {2, {3, 1}, 8, "AAABAAAB"},   {2, {0, 2}, 5, "ABBAB"},  // weight 0 counts as 1
        {3, {1, 1, 1}, 7, "ABCABCA"}, {1, {200}, 128, std::string(128, 'A')},
        {3, {2, 1, 1}, 2, "AA"},
    };
    for (const auto &k : cases) {
        void *buckets[128] = {};
        ASSERT_EQ(fib_plat_funcs.ldi_fill_buckets_funcp(nhs, k.nh_count, k.weights, buckets, k.buckets), 0u);
        std::string got;
        for (uint32_t i = 0; i < k.buckets; ++i) {
            // A bucket holding none of the three pointers becomes 'Z' (offset 25), so an unfilled
            // or wrong entry shows up in the compared string.
            got += static_cast<char>('A' + (buckets[i] == &a   ? 0
                                            : buckets[i] == &b ? 1
                                            : buckets[i] == &c ? 2
                                                               : 25));
        }
        EXPECT_EQ(got, k.want);
    }
}

TEST_F(PlatDefaults, BucketFillRefusesWhatItCannotFill) {
    int a = 0;
    void *nhs[1] = {&a};
    const uint8_t weights[1] = {1};
    // One more than the limit, so that the array is as long as the count passed in the first
    // refused call.
    void *buckets[129] = {};
    const auto fill = fib_plat_funcs.ldi_fill_buckets_funcp;
    EXPECT_EQ(fill(nhs, 1, weights, buckets, 129), 22u);
    // The array holds one next hop only; the count must be refused before any entry past it is
    // read.
    EXPECT_EQ(fill(nhs, 257, weights, buckets, 4), 22u);
    EXPECT_EQ(fill(nullptr, 1, weights, buckets, 4), 22u);
    EXPECT_EQ(fill(nhs, 1, nullptr, buckets, 4), 22u);
    EXPECT_EQ(fill(nhs, 1, weights, nullptr, 4), 22u);
    // None of the refused calls above may have written a bucket.
    EXPECT_EQ(buckets[0], nullptr);
    // Asking for no buckets is valid and succeeds without filling anything.
    EXPECT_EQ(fill(nhs, 1, weights, buckets, 0), 0u);
    // Has to come before the call without next hops, since that is the refusal that logs a line.
    EXPECT_TRUE(plat::testing::syslog_lines().empty());
    EXPECT_EQ(fill(nhs, 0, weights, buckets, 4), 22u);
    ASSERT_EQ(plat::testing::syslog_lines().size(), 1u);
    EXPECT_NE(plat::testing::syslog_lines()[0].text.find("NO NHINFOS in LDI"), std::string::npos);
}

// ---- show data ----

TEST_F(PlatDefaults, ShowDataSaysItIsNotAvailable) {
    // The last row uses egress 7 and flags 3 to show that any nonzero egress counts and that flag
    // bits other than bit 0 do not alter the text.
    const struct {
        uint32_t egress, flags;
        const char *text;
    } cases[] = {
        {0, 0, "Ingress platform showdata is not available."},
        {1, 0, "Egress platform showdata is not available."},
        {0, 1, "Ingress detailed platform showdata is not available."},
        {7, 3, "Egress detailed platform showdata is not available."},
    };
    for (const auto &c : cases) {
        char *text = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(fib_plat_funcs.fpf_showdata_get_funcp(5, nullptr, 12, c.egress, c.flags, &text, &size), 0u);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        // The size leaves out the terminating null.
        EXPECT_EQ(size, std::strlen(c.text));
        ::testing::internal::CaptureStdout();
        // Called with print 0 and then with 1; finding the line once in the captured output shows
        // that the first call stayed silent.
        EXPECT_EQ(fib_plat_funcs.fpf_showdata_print_funcp(5, nullptr, 12, 0, 0, text, 0), 0u);
        EXPECT_EQ(fib_plat_funcs.fpf_showdata_print_funcp(5, nullptr, 12, 0, 0, text, 1), 0u);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.text) + "\n");
        // The get call allocated this text, so each round has to hand it back once the last
        // comparison is done.
        EXPECT_EQ(fib_plat_funcs.fpf_showdata_free_funcp(text), 0u);
    }
}

TEST_F(PlatDefaults, ShowDataWithoutMemoryAnswersNoMemory) {
    // The name must match the string that the get default passes to its fault point, or the
    // allocation would succeed.
    plat::testing::fail_fault("fib_platform_showdata_get_def_func");
    char *text = nullptr;
    uint32_t size = 7;
    EXPECT_EQ(fib_plat_funcs.fpf_showdata_get_funcp(5, nullptr, 19, 0, 0, &text, &size), 0xcff40800u);
    EXPECT_EQ(text, nullptr);
    // The failing call must leave both outputs as they were.
    EXPECT_EQ(size, 7u);
}

// ---- path-list sharing ----

TEST_F(PlatDefaults, SharingAnswerOffersSharingButForFlaggedNonIpv6Tables) {
    // The answer without the exception; only index 12 varies between the cases.
    const uint32_t want[14] = {1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1};
    // The first row has a context without a table. The last sets every flag except bit 3, which
    // proves that no other bit withdraws the offer.
    const struct {
        bool table;
        uint32_t flags, protocol, at56;
    } cases[] = {
        {false, 0, 0, 1},
        {true, 0, FIB_PROTOCOL_IPV4, 1},
        {true, 1u << 3, FIB_PROTOCOL_IPV4, 0},
        {true, 1u << 3, FIB_PROTOCOL_MPLS, 0},
        {true, 1u << 3, FIB_PROTOCOL_IPV6, 1},
        {true, ~(1u << 3), FIB_PROTOCOL_IPV4, 1},
    };
    for (const auto &c : cases) {
        fib_table_st table{};
        table.base.flags = c.flags;
        table.protocol = c.protocol;
        fib_plat_api_ctx_st ctx{};
        ctx.objs[2] = c.table ? &table : nullptr;
        fib_pd_pl_sharing_capab_st answer;
        // Filled with a nonzero pattern so that words expected to be 0 must really have been
        // written.
        std::memset(&answer, 0xee, sizeof answer);
        ASSERT_EQ(fib_plat_funcs.get_pl_sharing_funcp(&ctx, &answer), 0u);
        EXPECT_EQ(answer.word0, 0u);
        for (int i = 0; i < 14; ++i) {
            EXPECT_EQ(answer.words[i], i == 12 ? c.at56 : want[i]) << "byte " << 8 + 4 * i;
        }
    }
}

// ---- slice query ----

TEST_F(PlatDefaults, SliceQueryAnswersOneOnADistributedPlatform) {
    uint32_t answer = 9;
    // The null context is accepted because a distributed platform answers before looking at it.
    EXPECT_EQ(fib_platform_slice_query_def_func(8, 0x100, nullptr, &answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(fib_plat_funcs.slice_query_funcp, &fib_platform_slice_query_def_func);
}

TEST_F(PlatDefaults, SliceQueryOnACentralizedPlatformAsksForTheNextHopsNode) {
    plat::testing::set_centralized(true);
    fib_nh_base_st nh{};
    nh.ifh = 0x1000040;
    fib_plat_api_ctx_st ctx{};
    uint32_t answer = 9;
    // Success with the answer still at 9: for other object types the caller's value stands.
    EXPECT_EQ(fib_platform_slice_query_def_func(6, 0x100, &ctx, &answer), 0u);  // not a next hop
    EXPECT_EQ(answer, 9u);
    // The context's next-hop entry is still null at this point; it is set just below.
    EXPECT_EQ(fib_platform_slice_query_def_func(8, 0x100, &ctx, &answer), 22u);  // no next hop
    ctx.objs[8] = &nh;
    // The interface manager does not know the interface: its node cannot be told.
    EXPECT_EQ(fib_platform_slice_query_def_func(8, 0x100, &ctx, &answer), 0x4ff40600u);
    EXPECT_EQ(answer, 9u);
    // A physical interface's node is its physical-node attribute: the slice is the node's.
    plat::testing::imc_define_interface(nh.ifh, 1u << 24);
    // Has to match the node id asked for next: 0x220 then answers 1, and 0x100 answers 0.
    plat::testing::imc_set_attr(nh.ifh, 90, 0x220);
    EXPECT_EQ(fib_platform_slice_query_def_func(8, 0x220, &ctx, &answer), 0u);
    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(fib_platform_slice_query_def_func(8, 0x100, &ctx, &answer), 0u);
    EXPECT_EQ(answer, 0u);
    // On a centralized platform a null context ends the process, in contrast to the distributed
    // case above.
    EXPECT_DEATH(fib_platform_slice_query_def_func(8, 0x100, nullptr, &answer), "upd_ctxp != NULL");
}

// ---- capabilities, BGP FRR and the answering defaults ----

TEST_F(PlatDefaults, CapabilityDefaultsLeaveThePlatformNsrReadyWord) {
    fib_platform_capabilities_st caps;
    // The pattern separates bytes that the defaults clear from bytes they leave alone.
    std::memset(&caps, 0xaa, sizeof caps);
    ASSERT_EQ(fib_plat_funcs.fpf_init_funcp(nullptr, &caps, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(caps.label_levels, 1u);
    EXPECT_EQ(caps.label_paths, 128u);
    EXPECT_EQ(caps.label_paths2, 128u);
    EXPECT_EQ(caps.ucmp_paths, 0u);
    EXPECT_EQ(caps.fwd_stages, 2u);
    EXPECT_EQ(caps.label_split, 2u);
    ASSERT_NE(caps.ldi_num_buckets, nullptr);
    for (uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(caps.ldi_num_buckets[i], i);
    }
    // The OR is 0 only if every one of these fields is 0.
    EXPECT_EQ(caps.stats_support | caps.plat_ready_wait | caps.upd_disable_v4 | caps.upd_disable_v6 |
                  caps.mraps | caps.nhid | caps.dlb | caps.pfx_filter,
              0u);
    EXPECT_EQ(caps.byte32, 8u);
    EXPECT_EQ(caps.pbts_default, 1u);
    EXPECT_EQ(caps.lisp_decap[0] & caps.lisp_decap[1] & caps.lisp_decap3 & caps.ucmp[0] & caps.ucmp[1], 1u);
    EXPECT_EQ(caps.mpls_v6_nh, 1u);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&caps);
    uint32_t at116 = 0;
    std::memcpy(&at116, bytes + 116, 4);
    EXPECT_EQ(at116, 1u);
    // Half-open byte ranges that mirror the ones cleared by the init default. The gap from 192 to
    // 196 is the word checked last.
    for (auto [from, to] : {std::pair{104, 116}, {124, 128}, {132, 136}, {156, 192}, {196, 204}}) {
        for (int i = from; i < to; ++i) {
            EXPECT_EQ(bytes[i], 0u) << "byte " << i;
        }
    }
    EXPECT_EQ(caps.plat_nsr_ready, 0xaaaaaaaau);
}

TEST_F(PlatDefaults, BgpFrrSupportFollowsTheRouterTypeTheInitWrapperCached) {
    // Indexed by type minus 12. The first and last entries lie just outside the supported range
    // and must answer 0.
    const uint32_t by_type[] = {0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0};  // router types 12 to 22
    for (uint32_t type = 12; type <= 22; ++type) {
        plat::testing::set_router_type(type);
        fib_platform_capabilities_st caps{};
        // The type must be set before this call, since the wrapper is what caches it for the BGP
        // FRR answer.
        ASSERT_EQ(fib_platform_init_wrapper(nullptr, &caps, nullptr, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(fib_plat_funcs.bgp_frr_support_funcp(nullptr), by_type[type - 12]) << type;
    }
}

TEST_F(PlatDefaults, AnsweringDefaultsWriteWhatCallersReadBack) {
    const fib_plat_funcs_st &f = fib_plat_funcs;
    // Set back to 7 before each default that writes it, so a result left by the previous call
    // cannot pass for a new one.
    uint32_t out = 7;
    EXPECT_EQ(f.check_incomp_nh_funcp(nullptr, nullptr, 0, &out), 0u);
    EXPECT_EQ(out, 1u);
    // A null output is allowed and the call still succeeds.
    EXPECT_EQ(f.check_incomp_nh_funcp(nullptr, nullptr, 0, nullptr), 0u);
    out = 7;
    EXPECT_EQ(f.dlb_check_funcp(nullptr, &out), 0u);
    EXPECT_EQ(out, 0u);
    out = 7;
    EXPECT_EQ(f.filter_loadinfo_choice_funcp(0x40, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(f.version_check_funcp(), 1u);
    uint32_t supported = 5;
    fib_gtrie_factory_st *none = nullptr;
    EXPECT_EQ(f.get_gtrie_factory_funcp(3, &supported, none), 0u);
    EXPECT_EQ(supported, 5u);  // left alone: every id takes the Patricia factory
    EXPECT_EQ(f.require_encap_id_funcp, &fib_platform_require_encap_id_def_func);
    EXPECT_EQ(f.require_encap_id_funcp(), 0u);
    EXPECT_EQ(f.bgp_collapse_support_funcp(nullptr), 0u);
    EXPECT_EQ(f.fpf_term_funcp(nullptr), 0u);
}

}  // namespace
