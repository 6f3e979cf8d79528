// The wrappers of the platform slots, with slot functions of the test installed into the
// (writable) slot table: empty slots are never called, failures are printed with their
// trace-point name, the init wrapper validates the capability record the slot filled, and the
// BGP support wrappers hand the plug-in the 36-byte summary record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fib_debug.h"
#include "fib_objects.h"
#include "fib_plat_api_ctx.h"
#include "fib_plat_funcs.h"
#include "plat/testing.h"
#include "plat/testing_platform.h"

namespace {

constexpr zerkno kUnsupported = FIB_ZERK_UNSUPPORTED;
constexpr zerkno kBadArg = FIB_ZERK_BAD_ARG;

// Searches the captured debug lines for a substring. Lines pile up until plat::testing::reset(),
// so a check that something was not printed has to run before the call that prints it, or after a
// reset.
bool printed(const std::string &text) {
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Each test starts with empty tables and leaves them as it found them.
class PlatWrappers : public ::testing::Test {
protected:
    // The tables are copied by value before they are cleared, so the order matters: clearing first
    // would save empty tables and lose the load-time bindings for later tests. Assigning {} makes
    // every slot a null function pointer. The two debug types are enabled after the reset so that
    // the tests can look for the printed lines.
    void SetUp() override {
        saved_ = fib_plat_funcs;
        saved_test_ = fib_test_platform_funcs;
        fib_plat_funcs = {};
        fib_test_platform_funcs = {};
        plat::testing::reset();
        fib_dbg_evts_array[0].enabled = 1;
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 1;
    }
    void TearDown() override {
        fib_plat_funcs = saved_;
        fib_test_platform_funcs = saved_test_;
        fib_dbg_evts_array[0].enabled = 0;
        fib_dbg_evts_array[FIB_DLT_ERRORS].enabled = 0;
    }
    // Besides serving TearDown, this copy is where a test can fetch a slot bound at load, since
    // SetUp has already cleared the live table.
    fib_plat_funcs_st saved_{};
    fib_test_platform_funcs_st saved_test_{};
};

// With every slot null, a wrapper that called its slot without checking would crash the test
// rather than fail an expectation. The calls are kept in tables of lambdas so that one loop can
// check a whole group that shares the same answer.
TEST_F(PlatWrappers, EmptySlotsAreNeverCalled) {
    // A marker value: five of the calls below receive &out, and a wrapper that wrote an answer
    // despite its empty slot would change the 7.
    uint32_t out = 7;
    fib_plat_api_ctx_st ctx{};
    // Wrappers answering a code: the plug-in is missing, 0x4ff40400.
    const std::vector<std::pair<const char *, std::function<zerkno()>>> unsupported = {
        {"lba", [&] { return fib_platform_lba_wrapper(12, nullptr, 0, 0, 8, &out); }},
        {"pdinfo", [&] { return fib_platform_nh_get_pdinfo_wrapper(nullptr, nullptr); }},
        {"fill", [&] { return fib_platform_ldi_fill_buckets_wrapper(nullptr, 1, nullptr, nullptr, 1); }},
        {"incomp", [&] { return fib_platform_check_incomp_nh_wrapper(&ctx, nullptr, 0, &out); }},
        {"v6comp", [&] { return fib_platform_lookup_v6_compressed_nh_wrapper(nullptr, nullptr); }},
        {"v6uncomp",
         [&] { return fib_platform_lookup_v6_uncompressed_nh_wrapper(nullptr, nullptr, nullptr); }},
        {"slice", [&] { return fib_platform_slice_query_wrapper(8, 0, &ctx, &out); }},
        {"ldichoice", [&] { return fib_platform_non_preferred_loadinfo_choice_wrapper(1, &out); }},
        {"sdfree", [&] { return fib_platform_showdata_free_wrapper(nullptr); }},
        {"sdget", [&] { return fib_platform_showdata_get_wrapper(2, &ctx, 12, 0, 0, nullptr, nullptr); }},
        {"term", [&] { return fib_platform_terminate_wrapper(nullptr); }},
        {"dlb", [&] { return fib_platform_dlb_check_wrapper(nullptr, &out); }},
        {"bm", [&] { return fib_platform_get_bm_wrapper(nullptr, 12, nullptr, nullptr); }},
        {"feature", [&] { return fib_platform_feature_update_wrapper(0, 0, nullptr); }},
        {"uncompress", [&] { return fib_platform_uncompress_asn_wrapper(12, 1, nullptr); }},
        {"map", [&] { return fib_platform_create_asn_map_wrapper(12, 1, nullptr); }},
        {"unmap", [&] { return fib_platform_delete_asn_map_wrapper(12, 1, nullptr); }},
        {"leaffwd", [&] { return fib_test_pd_fib_leaf_forwarding_wrapper(nullptr, nullptr); }},
        {"nhid", [&] { return fib_test_platform_nhinfo_get_nhid_wrapper(nullptr, nullptr); }},
        {"glbcfg", [&] { return fib_test_pd_fib_global_config_wrapper(nullptr, nullptr); }},
        {"ltep", [&] { return fib_test_pd_fib_ltep_wrapper(nullptr, nullptr); }},
    };
    // The name is streamed into the expectation so that a failure tells which wrapper answered
    // wrongly; the loop itself gives no hint.
    for (const auto &[name, call] : unsupported) {
        EXPECT_EQ(call(), kUnsupported) << name;
    }
    EXPECT_EQ(out, 7u);  // nothing written
    // Wrappers whose slot may be absent by design, and those answering a value: 0.
    const std::vector<std::pair<const char *, std::function<uint64_t()>>> zero = {
        {"sdprint", [&] { return fib_platform_showdata_print_wrapper(2, &ctx, 12, 0, 0, "t", 1); }},
        {"ecd", [&] { return fib_platform_process_ecd_notification_wrapper(1, 2, nullptr); }},
        {"aib", [&] { return fib_platform_notify_aib_conn_wrapper(19, nullptr, nullptr); }},
        {"bulk", [&] { return fib_platform_bulk_evt_notif_wrapper_v2(5, 1, 1, nullptr); }},
        {"liprog", [&] { return fib_platform_get_li_prog_type_wrapper(1); }},
        {"rpmgmt", [&] { return fib_platform_is_intf_rp_mgmt(&out); }},
        {"version", [&] { return fib_platform_version_check_wrapper(); }},
        {"datasize", [&] { return fib_platform_data_query_size_wrapper(5, 0); }},
        {"lireq", [&] { return fib_platform_label_info_require_encap_id_wrapper(); }},
        {"req", [&] { return fib_platform_require_encap_id_wrapper(); }},
        {"rtcheck", [&] { return fib_platform_pl_sharing_rt_check_wrapper(nullptr); }},
        {"fastflow", [&] { return fib_platform_get_fast_flow_ctx_size_wrapper(); }},
        {"collapse", [&] { return fib_platform_bgp_collapse_support_wrapper(&ctx); }},
        {"frr", [&] { return fib_platform_bgp_frr_support_wrapper(&ctx); }},
        {"snapshot", [&] { return fib_test_platform_hw_snapshot_wrapper(nullptr); }},
        {"nonpref", [&] { return fib_platform_are_loadinfos_non_preferred(); }},
    };
    // The function type returns uint64_t so that wrappers answering error codes, flags and sizes
    // fit into one table; their results are widened, and zero stays zero.
    for (const auto &[name, call] : zero) {
        EXPECT_EQ(call(), 0u) << name;
    }
    // Without the consistency slot the check says consistent.
    out = 0;
    // out is set to 0 first, so the 1 found afterwards must have been written by the wrapper. The
    // return code alone would not tell, because it is 0 as well.
    EXPECT_EQ(fib_platform_consistency_check_wrapper(nullptr, nullptr, &out, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(out, 1u);
    // The getter hands out the slot itself, so an empty slot shows up as a null pointer and a
    // caller has to test for it.
    EXPECT_EQ(fib_test_get_pd_fib_leaf_forwarding_func(), nullptr);
}

// The slots are plain function pointers, to which only lambdas without captures convert. What a
// slot function sees therefore has to leave it through a global, and a test that uses the global
// clears it first.
struct Recorded {
    int calls = 0;
    void *args[3] = {};
};
Recorded g_rec;

// Follows arguments into the slot and the answer back out. A non-zero answer is returned unchanged
// and also printed under the trace-point name; a zero answer prints nothing.
TEST_F(PlatWrappers, PlainWrappersPassArgumentsAndPrintFailures) {
    g_rec = {};
    fib_plat_funcs.get_nh_pdinfo_funcp = [](void *nh, void *pdinfo) -> zerkno {
        ++g_rec.calls;
        g_rec.args[0] = nh;
        g_rec.args[1] = pdinfo;
        return 0x4ff40600u;
    };
    // Answers 0 for equal pointers and 1 otherwise, so one slot function gives both the success
    // and the failure case, depending on the arguments chosen below.
    fib_plat_funcs.lookup_v6_compressed_nh_funcp = [](void *a, void *b, void *c) -> zerkno {
        ++g_rec.calls;
        g_rec.args[2] = c;
        return a == b ? 0 : 1;
    };
    int a = 0, b = 0;
    EXPECT_EQ(fib_platform_nh_get_pdinfo_wrapper(&a, &b), 0x4ff40600u);  // returned unchanged
    EXPECT_EQ(g_rec.args[0], &a);
    EXPECT_EQ(g_rec.args[1], &b);
    EXPECT_TRUE(printed("FIB-PLAT-API-PVT-ERR: PlatfPdInfo : Zerk="));

    // Set to a non-null pointer beforehand; otherwise the null checked below could be left over
    // from clearing the record and would prove nothing about the wrapper.
    g_rec.args[2] = &a;
    EXPECT_EQ(fib_platform_lookup_v6_compressed_nh_wrapper(&a, &a), 0u);
    EXPECT_EQ(g_rec.args[2], nullptr);  // the third argument is always null
    // Has to stand before the failing call, whose line stays in the log and would be found here.
    EXPECT_FALSE(printed("lookup_v6_comp"));
    EXPECT_EQ(fib_platform_lookup_v6_compressed_nh_wrapper(&a, &b), 1u);
    EXPECT_TRUE(printed("FIB-PLAT-API-PVT-ERR: lookup_v6_comp : Zerk="));
    // One call of the pdinfo slot and two of the lookup slot: each wrapper call reached its slot
    // exactly once.
    EXPECT_EQ(g_rec.calls, 3);

    // Direct and test wrappers pass the slot's answer through; a snapshot's is ignored.
    fib_plat_funcs.version_check_funcp = [] { return 1u; };
    // Combines both arguments so that swapped or dropped ones are noticed: type 5 and sub 3 give 5
    // * 100 + 3 = 503, while swapped they would give 305.
    fib_plat_funcs.fpf_datsz_query_funcp = [](uint32_t type, uint32_t sub) { return type * 100 + sub; };
    fib_test_platform_funcs.hw_snapshot_funcp = [](void *) -> zerkno { return 0x4ff40200u; };
    fib_test_platform_funcs.ltep_funcp = [](void *, void *) -> zerkno { return 0x4ff46e00u; };
    EXPECT_EQ(fib_platform_version_check_wrapper(), 1u);
    EXPECT_EQ(fib_platform_data_query_size_wrapper(5, 3), 503u);
    // The slot answers 0x4ff40200, yet the wrapper returns 0. The next call shows the contrast:
    // the ltep wrapper hands its slot's code on.
    EXPECT_EQ(fib_test_platform_hw_snapshot_wrapper(nullptr), 0u);
    EXPECT_EQ(fib_test_pd_fib_ltep_wrapper(nullptr, nullptr), 0x4ff46e00u);
    EXPECT_EQ(fib_test_get_pd_fib_ltep_func(), reinterpret_cast<void *>(fib_test_platform_funcs.ltep_funcp));
}

// Covers wrappers that do more than forward: they check arguments, reinterpret the answer or print
// a line of their own. Each slot function is chosen so that its answer reveals whether it was
// reached and with what.
TEST_F(PlatWrappers, WrappersWithTheirOwnChecks) {
    uint32_t out = 5;
    // A null answer pointer of the DLB check is refused before the slot.
    fib_plat_funcs.dlb_check_funcp = [](void *, uint32_t *dlb) -> zerkno {
        *dlb = 1;
        return 0;
    };
    // The slot installed above writes through its second argument, so passing the null on would
    // crash. The refusal is printed like a failure of the slot.
    EXPECT_EQ(fib_platform_dlb_check_wrapper(nullptr, nullptr), kBadArg);
    EXPECT_TRUE(printed("FIB-PLAT-API-PVT-ERR: do_dlb_check : Zerk="));
    EXPECT_EQ(fib_platform_dlb_check_wrapper(nullptr, &out), 0u);
    EXPECT_EQ(out, 1u);

    // The encoded table id is the answer; 0 is the slot's failure.
    fib_plat_funcs.vtn_tbl_id_encode_funcp = [](uint32_t id) { return id == 9 ? 0u : id | 0x80000000u; };
    // The slot sets the top bit, so 1 becomes 0x80000001. This wrapper returns an id and not a
    // code, which is why a non-zero answer counts as success here.
    EXPECT_EQ(fib_platform_vtn_tbl_id_encode_wrapper(1), 0x80000001u);
    EXPECT_FALSE(printed("vtn_tbl_id_encode"));
    EXPECT_EQ(fib_platform_vtn_tbl_id_encode_wrapper(9), 0u);
    EXPECT_TRUE(printed("FIB-PLAT-API-PVT-ERR: vtn_tbl_id_encode : Zerk="));

    // Label-info types outside the family never reach the slot.
    fib_plat_funcs.get_li_prog_type_funcp = [](uint32_t t) { return t + 100; };
    EXPECT_EQ(fib_platform_get_li_prog_type_wrapper(1), 101u);
    // The slot would answer 1000 + 100 = 1100, so the 0 shows that the range check stopped the
    // call before it.
    EXPECT_EQ(fib_platform_get_li_prog_type_wrapper(1000), 0u);

    // The attribute-map failures name the low byte of the number id.
    fib_plat_funcs.create_asn_map_funcp = [](uint32_t, uint32_t, void *) -> zerkno { return 22; };
    // The low byte of 0x1234 is 0x34, which is 52 in decimal, the num_id expected in the line. The
    // slot's code 22 appears in the same line and is also returned.
    EXPECT_EQ(fib_platform_create_asn_map_wrapper(19, 0x1234, nullptr), 22u);
    EXPECT_TRUE(printed("FIB-ATTRIBUTE: MAP-Wrapper: Failed: num_id:52 (22, "));

    // The terminate line shows the three event managers.
    uint64_t evms[3] = {0x10, 0x20, 0x30};
    // Succeeds only if the second handle is 0x20, so the 0 returned below also confirms that the
    // handle array reached the slot in order.
    fib_plat_funcs.fpf_term_funcp = [](uint64_t *h) -> zerkno { return h[1] == 0x20 ? 0 : 1; };
    EXPECT_EQ(fib_platform_terminate_wrapper(evms), 0u);
    EXPECT_TRUE(printed("Platform terminate: MainEvm=0x10 Ipv4Evm=0x20 Ipv6Evm=0x30"));

    // The bulk notification line names the type, or ERROR_OBJ_TYPE_ above the last.
    EXPECT_EQ(fib_platform_bulk_evt_notif_wrapper_v2(101, 2, 3, nullptr), 0u);
    EXPECT_TRUE(printed("FIB-PLAT-NOTIF: ObjectType: ERROR_OBJ_TYPE_101, Evt: 2, Num: 3"));

    // Path-list sharing: the context carries the table's protocol and the table.
    struct {
        // The protocol has to follow the base record directly, because the wrapper sees this
        // struct through a cast to fib_table_st and reads the protocol from that place.
        fib_base_st base;
        uint32_t protocol;
        uint8_t rest[64];
    } table{};
    table.protocol = 1;
    fib_plat_funcs.get_pl_sharing_funcp = [](fib_plat_api_ctx_st *ctx,
                                             fib_pd_pl_sharing_capab_st *a) -> zerkno {
        // Copies the context's protocol id into the answer, the one way for the test to see it.
        // Table protocol 1 must arrive as packet protocol id 19, so the wrapper translates the
        // number and does not copy it.
        a->word0 = ctx->pkt_proto_id;
        // The table must appear in the context twice, as table and as objs[2]; if the two differ,
        // the slot answers 1 and the expectation on the return code fails.
        return ctx->table == ctx->objs[2] ? 0 : 1;
    };
    fib_pd_pl_sharing_capab_st answer{};
    EXPECT_EQ(fib_platform_get_pl_sharing_wrapper(reinterpret_cast<fib_table_st *>(&table), &answer), 0u);
    EXPECT_EQ(answer.word0, 19u);
}

using PlatWrappersDeathTest = PlatWrappers;

// Protocol 4 breaks the asserted limit, and the wrapper ends the process instead of returning a
// code. No sharing slot is installed, so the assertion applies even with an empty slot.
// EXPECT_DEATH runs the call in a child process and matches the pattern against its stderr,
// leaving this process alive.
TEST_F(PlatWrappersDeathTest, SharingOfAProtocolOutOfRangeEndsTheProcess) {
    struct {
        fib_base_st base;
        uint32_t protocol;
    } table{};
    table.protocol = 4;
    fib_pd_pl_sharing_capab_st answer{};
    EXPECT_DEATH(fib_platform_get_pl_sharing_wrapper(reinterpret_cast<fib_table_st *>(&table), &answer),
                 "_proto <= FIB_PROTOCOL_MAX");
}

// ---- Capabilities ----

const uint8_t kBuckets[16] = {};
// Global because the slot function cannot capture; a test fills it before calling the init
// wrapper.
fib_platform_capabilities_st g_caps;  // what the init slot writes

// A record that passes validation, used as the base from which a test changes single fields. A new
// limit in the validation must be met here too, or the cases expecting success will fail. The
// bucket table has static storage because the record holds just its address and outlives this
// function.
fib_platform_capabilities_st valid_caps() {
    fib_platform_capabilities_st c{};
    c.label_levels = 1;
    c.label_paths = 128;
    c.ucmp_paths = 0;
    c.fwd_stages = 2;
    c.label_split = 2;
    c.ldi_num_buckets = kBuckets;
    return c;
}

// The slot succeeds with whatever record g_caps holds, so an error code can come only from the
// wrapper's own validation.
TEST_F(PlatWrappers, InitValidatesTheCapabilitiesTheSlotFilled) {
    fib_plat_funcs.fpf_init_funcp = [](void *, fib_platform_capabilities_st *caps, void *, void *, void *,
                                       void *) -> zerkno {
        *caps = g_caps;
        return 0;
    };
    struct Case {
        const char *what;
        std::function<void(fib_platform_capabilities_st &)> change;
        zerkno expected;
    };
    // Most limits are probed from both sides: 16 label levels pass and 17 fail, 256 paths pass and
    // 257 fail. Zero is refused for label levels, label paths and stages, but the default record
    // has 0 UCMP paths and is accepted.
    const std::vector<Case> cases = {
        {"defaults", [](auto &) {}, 0},
        {"16 label levels", [](auto &c) { c.label_levels = 16; }, 0},
        {"17 label levels", [](auto &c) { c.label_levels = 17; }, kBadArg},
        {"0 label levels", [](auto &c) { c.label_levels = 0; }, kBadArg},
        {"256 label paths", [](auto &c) { c.label_paths = 256; }, 0},
        {"257 label paths", [](auto &c) { c.label_paths = 257; }, kBadArg},
        {"0 label paths", [](auto &c) { c.label_paths = 0; }, kBadArg},
        {"256 UCMP paths", [](auto &c) { c.ucmp_paths = 256; }, 0},
        {"257 UCMP paths", [](auto &c) { c.ucmp_paths = 257; }, kBadArg},
        {"1 stage", [](auto &c) { c.fwd_stages = 1; }, 0},
        {"0 stages", [](auto &c) { c.fwd_stages = 0; }, kBadArg},
        {"3 stages", [](auto &c) { c.fwd_stages = 3; }, kBadArg},
        {"label split 4", [](auto &c) { c.label_split = 4; }, 0},
        {"label split 5", [](auto &c) { c.label_split = 5; }, kBadArg},
        {"no bucket table", [](auto &c) { c.ldi_num_buckets = nullptr; }, kBadArg},
    };
    for (const auto &c : cases) {
        // Without a reset for each case, the INVAL line of an earlier bad record would still be
        // found when a good one is checked. The record is rebuilt for the same reason: a case must
        // differ from the valid record in its own field alone.
        plat::testing::reset();
        g_caps = valid_caps();
        c.change(g_caps);
        fib_platform_capabilities_st caps{};
        EXPECT_EQ(fib_platform_init_wrapper(nullptr, &caps, nullptr, nullptr, nullptr, nullptr), c.expected)
            << c.what;
        // Compares two truth values, so it checks both directions: a refused record must print the
        // line and an accepted one must not.
        EXPECT_EQ(printed("INVAL Plat Capab: "), c.expected != 0) << c.what;
        EXPECT_TRUE(printed("Plat Capab: l3lbllvls=")) << c.what;  // printed whenever the slot succeeded
    }
    // The printed record.
    plat::testing::reset();
    g_caps = valid_caps();
    // One level over the limit, so a single call produces both the ordinary line and the INVAL
    // line.
    g_caps.label_levels = 17;
    g_caps.pbts_default = 1;
    g_caps.mraps = 3;
    fib_platform_capabilities_st caps{};
    fib_platform_init_wrapper(nullptr, &caps, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(printed(
        "Plat Capab: l3lbllvls=17 l3lblpaths=128 l3ucmppaths=0 Fwdstgs=2 LableSplit=2 LdiNumBkts_p="));
    EXPECT_TRUE(printed("PbtsDefSupp=1 MRAPS=3LISP Decap=0/0/0 UCMP=0/0"));
    EXPECT_TRUE(
        printed("INVAL Plat Capab: l3lbllvls=17 l3lblpaths=128 l3ucmppaths=0 Fwdstgs=2 LableSplit=2 "
                "LdiNumBkts_p=0x"));
}

// The slot fills a valid record and still fails, so the code returned must be the slot's own. In
// that case the capability line is not printed.
TEST_F(PlatWrappers, InitFailureOfTheSlotIsReturnedAndRecordStillValidated) {
    fib_plat_funcs.fpf_init_funcp = [](void *, fib_platform_capabilities_st *caps, void *, void *, void *,
                                       void *) -> zerkno {
        *caps = valid_caps();
        return 0x4ff40600u;
    };
    fib_platform_capabilities_st caps{};
    EXPECT_EQ(fib_platform_init_wrapper(nullptr, &caps, nullptr, nullptr, nullptr, nullptr), 0x4ff40600u);
    EXPECT_TRUE(printed("FIB-PLAT-API-PVT-ERR: PlatfInit : Zerk="));
    EXPECT_FALSE(printed("Plat Capab: l3lbllvls="));
    // Without a record there is nothing to validate: refused, never read.
    EXPECT_EQ(fib_platform_init_wrapper(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kBadArg);
}

// Checks a dependency between two wrappers: init stores the router type, and the default FRR slot
// reads it later without receiving it as an argument. Init therefore has to run again after a
// change of router type before the FRR answer follows.
TEST_F(PlatWrappers, InitCachesTheRouterTypeForTheBgpFrrDefault) {
    // The default of slot 36 (bound at load) answers by the router type the init wrapper cached.
    if (saved_.bgp_frr_support_funcp == nullptr) {
        GTEST_SKIP() << "the library was loaded without its binding";
    }
    // Puts back this one binding; the other slots remain empty apart from the init slot installed
    // next.
    fib_plat_funcs.bgp_frr_support_funcp = saved_.bgp_frr_support_funcp;
    fib_plat_funcs.fpf_init_funcp = [](void *, fib_platform_capabilities_st *caps, void *, void *, void *,
                                       void *) -> zerkno {
        *caps = g_caps;
        return 0;
    };
    // All zero, so the object pointer at offset 24 is null and the summary can be built without an
    // object. The contents are the same for each case, which leaves the router type as the cause
    // of a changed answer.
    alignas(8) uint8_t path[48] = {};
    const struct {
        uint32_t router_type;
        bool valid_caps;
        uint32_t frr;
    } cases[] = {{13, true, 1}, {15, true, 0}, {20, false, 1}, {22, true, 0}};
    for (const auto &c : cases) {
        plat::testing::set_router_type(c.router_type);
        g_caps = valid_caps();
        // Zero label levels make the validation refuse the record. Router type 20 is run this way
        // and must still answer 1, so the caching may not depend on the validation succeeding.
        g_caps.label_levels = c.valid_caps ? 1 : 0;  // cached whether the record is valid or not
        fib_platform_capabilities_st caps{};
        // The return code is ignored on purpose, since the case with the invalid record fails
        // here.
        fib_platform_init_wrapper(nullptr, &caps, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(fib_platform_bgp_frr_support_wrapper(path), c.frr) << c.router_type;
    }
    // The router type lives outside the two tables that TearDown restores, so it is put back by
    // hand to keep later tests independent of this one.
    plat::testing::set_router_type(0);
}

// ---- BGP support summary ----

uint8_t g_summary[36];

// Pins down the byte layout handed to the plug-in: which bytes of the path are read, how the
// packed bits are spread into separate words, and the one value fetched through a pointer.
TEST_F(PlatWrappers, BgpSupportGetsTheSummaryRecord) {
    // The caller's path record: distinct bytes everywhere, a pointer at 24 to an object whose
    // u32 at 36 is known.
    alignas(8) uint8_t path[48];
    // Each byte encodes its own offset, so a wrong read is easy to place: offset 12 holds 0x8c and
    // offset 35 holds 0xa3. Masked to seven bits, the latter becomes the 0x23 expected in the
    // summary.
    for (size_t i = 0; i < sizeof path; ++i) {
        path[i] = static_cast<uint8_t>(0x80 + i);
    }
    alignas(8) uint8_t obj[40] = {};
    const uint32_t obj36 = 0xa1b2c3d4;
    std::memcpy(obj + 36, &obj36, 4);
    const void *obj_ptr = obj;
    // Overwrites bytes 24 to 31, none of which is expected in the summary directly. memcpy stores
    // the pointer without accessing the byte array as another type.
    std::memcpy(path + 24, &obj_ptr, sizeof obj_ptr);
    // u32 at 39 = bytes 39..42 = 0xa7 0xa8 0xa9 0xaa (little-endian 0xaaa9a8a7).
    const uint8_t expected[36] = {
        0x8c, 0x8d, 0x8e, 0x8f,  // 0: u32 at 12
        0xd4, 0xc3, 0xb2, 0xa1,  // 4: object's u32 at 36
        0x23, 0,    0,    0,     // 8: byte 35 (0xa3) low 7 bits
        0xa0, 0xa1, 0,    0,     // 12: u16 at 32
        0x02, 0,    0,    0,     // 16: bits 4..6 of 0xaaa9a8a7 (0xa7 >> 4 & 7)
        0x07, 0,    0,    0,     // 20: bits 0..2
        0xa8, 0xa9, 0,    0,     // 24: bits 8..23
        0xaa, 0,    0,    0,     // 28: bits 24..31
        0x03, 0,    0,    0,     // 32: byte 43 (0xab) bits 0..2
    };
    fib_plat_funcs.bgp_collapse_support_funcp = [](const void *s) -> uint32_t {
        // The record is copied during the call because the comparison happens after the wrapper
        // has returned, when its record may no longer exist.
        std::memcpy(g_summary, s, sizeof g_summary);
        return 1;
    };
    fib_plat_funcs.bgp_frr_support_funcp = [](const void *s) -> uint32_t {
        // Neither answer is 0 or 1, so 7 and 8 can only come from this slot function, and they
        // tell a zero object word from a non-zero one.
        return static_cast<const fib_plat_bgp_summary_st *>(s)->obj_word36 == 0 ? 7 : 8;
    };
    // 0xee occurs nowhere in the expected bytes, so any byte the slot function did not copy makes
    // the comparison fail, including those expected to be zero.
    std::memset(g_summary, 0xee, sizeof g_summary);
    EXPECT_EQ(fib_platform_bgp_collapse_support_wrapper(path), 1u);
    EXPECT_EQ(0, std::memcmp(g_summary, expected, sizeof expected));
    EXPECT_EQ(fib_platform_bgp_frr_support_wrapper(path), 8u);
    // Without the object at 24 its word is 0.
    obj_ptr = nullptr;
    std::memcpy(path + 24, &obj_ptr, sizeof obj_ptr);
    // Shows that the wrapper tests the pointer before following it: a null gives object word 0,
    // for which the slot answers 7.
    EXPECT_EQ(fib_platform_bgp_frr_support_wrapper(path), 7u);
}

// No shared memory window is open here, so the valid requests must fail with the window code, and
// the bad argument must be told apart from them.
TEST_F(PlatWrappers, StatisticsRootsNeedTheirWindows) {
    fib_platf_upd_stats_st *array[4] = {};
    EXPECT_EQ(fib_platform_update_wrapper_get_stats_root(array, 2, 2), kBadArg);
    EXPECT_EQ(fib_platform_update_wrapper_get_stats_root(array, 4, 0), FIB_ZERK_WINDOW_OPEN);
    EXPECT_TRUE(printed("Proto shared mem open failed"));
    // The same call with 3 in place of 0 takes the global window instead of the protocol one. The
    // code is identical, so the printed text is what distinguishes the two paths.
    EXPECT_EQ(fib_platform_update_wrapper_get_stats_root(array, 4, 3), FIB_ZERK_WINDOW_OPEN);
    EXPECT_TRUE(printed("Global shared mem open failed"));
    // A failed open must leave the caller's entry null, so that it cannot be mistaken for a usable
    // root.
    EXPECT_EQ(array[0], nullptr);
}

}  // namespace
