/*
 * Checks the message catalogue against a second statement of its rules. The .def table is expanded
 * into kRows, and one pass over the rows compares flags, severity, limit and message number with a
 * usual value or with an exception listed in the maps below. The rows have to stay in table order,
 * because message numbers count up in that order. Further tests compare the exact texts of
 * selected messages and call the three raisers, reading back what plat::testing captured.
 */
#include "fib_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "plat/testing.h"

namespace {

// Pairs the address of a record with its getter, to check that they agree. Both limit members are
// null for a KEX_MSG row, which has no limit record.
struct Row {
    const kex_msg_rec_st *data;
    const kex_msg_rec_st *(*getfn)();
    kex_msg_limit_st *limit_data;
    kex_msg_limit_st *(*limit_getfn)();
};

const Row kRows[] = {
#define KEX_MSG(sym, fac, name, flags, sev, fmt) \
    {&kex_msg_rec_##sym, kex_msg_rec_##sym##_getfn, nullptr, nullptr},
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt) \
    {&kex_msg_rec_##sym, kex_msg_rec_##sym##_getfn, &kex_msg_limit_##sym, kex_msg_limit_##sym##_getfn},
#include "fib_catalogue.def"
#undef KEX_MSG
#undef KEX_MSG_RL
};

// The facility is part of the key because RECURSIVE_LOOP exists in FIB, FIB_IPV4 and FIB_IPV6,
// with severity 3 in the first and 5 in the others.
std::string key(const kex_msg_rec_st *r) { return std::string(r->facility) + " " + r->name; }

// The catalogue's rules, stated as the exceptions to each column's usual value.
// clang-format off
const std::map<std::string, int> kFlags = {
    {"FIB_IPV4 GEN_ERR", 1}, {"FIB_IPV6 GEN_ERR", 1}, {"FIB_IPV4 RECURSIVE_LOOP", 1},
    {"FIB_IPV6 RECURSIVE_LOOP", 1}, {"FIB ASSERT", 1}, {"FIB ASSERT_RL", 1}, {"FIB PD_FAIL", 1},
    {"FIB PLATF_UPD_FAIL", 1}, {"FIB RECURSIVE_LOOP", 1}, {"FIB SHM", 1}, {"FIB GTRIE", 4},
    {"FIB IM_CONN", 4}, {"FIB ROUTE_GEN", 4}, {"FIB TABLE", 5}};

// A record missing from this map has severity 3.
const std::map<std::string, int> kSeverity = {
    {"FIB IFH_RECYCLE_CLEANUP_EXT_FAIL", 2}, {"FIB INIT", 2}, {"FIB INVALID_MSG", 2}, {"FIB OOR", 2},
    {"FIB OOR_TBL", 2}, {"FIB PROTO_INIT", 2}, {"FIB STATE", 2}, {"FIB THREAD_INIT", 2},
    {"FIB IDB_PLATF_UPDATE_TOO_LONG", 4}, {"FIB IM_CONN", 4}, {"FIB LCL_ATTRIB_ENTER_OOR", 4},
    {"FIB LOCAL_LABEL_CONFLICTS", 4}, {"FIB LWLDI_REPLICATION_FAIL", 4}, {"FIB NO_MORE_OBJECT_ID", 4},
    {"FIB PL_FRR_LOOKUP_CREATE_FAILED", 4}, {"FIB PULSE_HNDLR", 4}, {"FIB RETRYDB_NONEMPTY", 4},
    {"FIB RSRC_LOW", 4}, {"FIB TUNNEL_OVER_TUNNEL_UNSUPPORTED", 4}, {"FIB_IPV4 RECURSIVE_LOOP", 5},
    {"FIB_IPV6 RECURSIVE_LOOP", 5}, {"FIB ADJ_UPDATE", 5}, {"FIB LDP_VRF_W_SVD", 5},
    {"FIB NHID_INVALID_SIGNAL", 5}, {"FIB ROUTE_TRUNCATE", 5}, {"FIB ROUTE_UPDATE_DROP", 5},
    {"FIB SRV6_VPWS_OVER_BGP_UNIPATH_XPORT", 5}, {"FIB DEPEND_UNBIND_FAILURE", 6}, {"FIB HARD_RESET", 6},
    {"FIB LCL_ATTRIB_EXIT_OOR", 6}, {"FIB RETRYDB_OK", 6}, {"FIB RSRC_OK", 6},
    {"FIB SHMRESET_NON_RELOAD_ZEP", 6}};

// Records whose limit pointer is null. These 14 and the 49 limited ones make up the 63 rows.
const std::set<std::string> kUnlimited = {
    "FIB_IPV4 GEN_ERR", "FIB_IPV6 GEN_ERR", "FIB_IPV4 RECURSIVE_LOOP", "FIB_IPV6 RECURSIVE_LOOP",
    "FIB ASSERT", "FIB ASSERT_CTX", "FIB IFH_RECYCLE_CLEANUP_EXT_FAIL", "FIB INIT", "FIB INVALID_MSG",
    "FIB PROTO_INIT", "FIB PULSE_HNDLR", "FIB SHMRESET_NON_RELOAD_ZEP", "FIB STATE", "FIB THREAD_INIT"};

// The usual limit is 10. The 0 entry is a limit record that holds zero, which differs from having
// no limit record.
const std::map<std::string, uint64_t> kLimit = {
    {"FIB CLIENT_ERROR", 1}, {"FIB DEFAULT_ROUTE_CREATE_FAIL", 1}, {"FIB HARD_RESET", 1},
    {"FIB INIT_GR_EXIT_TOUT", 1}, {"FIB MALLOC_FAILED", 1}, {"FIB ASSERT_CTX_RL", 60},
    {"FIB ASSERT_RL", 60}, {"FIB LCL_ATTRIB_ENTER_OOR", 60}, {"FIB LDP_VRF_W_SVD", 300},
    {"FIB RECURSIVE_LOOP", 300}, {"FIB SRV6_VPWS_OVER_BGP_UNIPATH_XPORT", 0}};

// clang-format on

TEST(Catalogue, EveryRecordFollowsTheCatalogueRules) {
    ASSERT_EQ(std::size(kRows), 63u);
    // FIB numbering starts at 6, the others at 0. With the last FIB index at 64 that gives 59 FIB
    // rows, leaving 4 for the two IP facilities.
    std::map<std::string, uint32_t> next_index = {{"FIB", 6}, {"FIB_IPV4", 0}, {"FIB_IPV6", 0}};
    const std::map<std::string, uint32_t> number = {
        {"FIB", 0x091d}, {"FIB_IPV4", 0x091f}, {"FIB_IPV6", 0x0920}};
    size_t limited = 0;
    for (const Row &row : kRows) {
        const kex_msg_rec_st *r = row.data;
        const std::string k = key(r);
        SCOPED_TRACE(k);
        EXPECT_EQ(row.getfn(), r);
        EXPECT_EQ(row.getfn(), row.getfn());
        EXPECT_EQ(r->reserved0, 0u);
        EXPECT_EQ(r->reserved52, 0u);
        EXPECT_EQ(r->reserved56, 0u);
        EXPECT_EQ(r->reserved68, 0u);
        ASSERT_NE(r->format, nullptr);
        EXPECT_STREQ(r->group, std::string(r->facility) == "FIB" ? "ROUTING" : "L2");
        for (const char *c = r->name; *c != '\0'; ++c) {
            EXPECT_TRUE((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_') << r->name;
        }
        auto flags = kFlags.find(k);
        EXPECT_EQ(r->flags, flags == kFlags.end() ? 0 : flags->second);
        auto sev = kSeverity.find(k);
        EXPECT_EQ(r->severity, sev == kSeverity.end() ? 3 : sev->second);
        // Counts per facility in row order, so a message inserted in the middle of the table
        // shifts the numbers after it. The first FIB row gives 0x091d << 16 | 6 = 0x091d0006.
        const uint32_t index = next_index[r->facility]++;
        EXPECT_EQ(r->msg_id, number.at(r->facility) << 16 | index);
        if (kUnlimited.count(k) != 0) {
            EXPECT_EQ(r->limit, nullptr);
            EXPECT_EQ(row.limit_getfn, nullptr);
            // limit_getfn is null for these rows, so the checks below must not be reached.
            continue;
        }
        ++limited;
        ASSERT_NE(r->limit, nullptr);
        EXPECT_EQ(r->limit, row.limit_data);
        EXPECT_EQ(row.limit_getfn(), row.limit_data);
        auto lim = kLimit.find(k);
        EXPECT_EQ(r->limit->limit, lim == kLimit.end() ? 10u : lim->second);
        // The OR is zero only when all three state words are.
        EXPECT_EQ(r->limit->state[0] | r->limit->state[1] | r->limit->state[2], 0u);
    }
    EXPECT_EQ(limited, 49u);
    EXPECT_EQ(next_index["FIB"], 65u);  // the last FIB message is index 64 (0x40)
    EXPECT_EQ(kex_msg_rec_fib_adj_init_getfn()->msg_id, 0x091d0006u);
    EXPECT_EQ(kex_msg_rec_fib_upd_msg_too_big_getfn()->msg_id, 0x091d0040u);
}

TEST(Catalogue, MessagesTheSystemRaisesCarryTheirTexts) {
    struct Expected {
        const kex_msg_rec_st *rec;
        const char *format;
    };
    // The conversions matter as much as the wording: callers pass arguments to match them, as
    // raise_init does with its two strings for the FIB INIT text.
    const Expected cases[] = {
        {kex_msg_rec_fib_assert_getfn(), "FIB internal inconsistency detected: %s"},
        {kex_msg_rec_fib_assert_rl_getfn(), "FIB internal inconsistency detected: %s"},
        {kex_msg_rec_fib_assert_ctx_getfn(), "%s"},
        {kex_msg_rec_fib_assert_ctx_rl_getfn(), "%s"},
        {kex_msg_rec_fib_init_getfn(),
         "FIB initialization failed on this node. Reason: %s. Decoded error reason: %s"},
        {kex_msg_rec_fib_thread_init_getfn(),
         "FIB thread %s, initialization failed. Reason: %s. Decoded error reason: %s. Encoded return "
         "value:(%u)"},
        {kex_msg_rec_fib_shm_getfn(), "FIB error in shared memory operation: %s: %s"},
        {kex_msg_rec_fib_no_more_object_id_getfn(),
         "All object IDs are in use. No more object IDs can be allocated."},
        {kex_msg_rec_fib_platf_upd_fail_getfn(),
         "FIB platform update failed: Obj=%s[ptr=%p,refc=%#x,flags=%#x] Action=%s Proto=%s. Zerk=%s"},
        {kex_msg_rec_fib_recursive_loop_getfn(), "FIB recursive loop: %s"},
        {kex_msg_rec_fib_route_truncate_getfn(), "FIB entry links to truncated load-balance: %s"},
        {kex_msg_rec_fib_route_update_drop_getfn(), "FIB dropping route update: %s"},
        {kex_msg_rec_fib_ipv4_recursive_loop_getfn(), "FIB IPV4 recursive loop: %s"},
        {kex_msg_rec_fib_ipv6_recursive_loop_getfn(), "FIB IPV6 recursive loop: %s"},
    };
    for (const Expected &e : cases) {
        EXPECT_STREQ(e.rec->format, e.format) << e.rec->name;
    }
    EXPECT_EQ(kex_msg_limit_fib_srv6_vpws_over_bgp_unipath_xport_getfn()->limit, 0u);
}

class Raisers : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

// 700 characters are cut to 511 by the raiser's 512-byte buffer. The prefix is not part of that
// limit, since the record's format is applied afterwards.
TEST_F(Raisers, RaiseTheirRecordWithItsSeverityAndCutAt511) {
    struct Case {
        void (*raise)(const char *, ...);
        const kex_msg_rec_st *rec;
        int severity;
        const char *prefix;
    };
    const Case cases[] = {
        {FIB_KEX_ROUTE_UPDATE_DROP, kex_msg_rec_fib_route_update_drop_getfn(), 5,
         "FIB dropping route update: "},
        {FIB_KEX_RECURSIVE_LOOP, kex_msg_rec_fib_recursive_loop_getfn(), 3, "FIB recursive loop: "},
        {FIB_KEX_ROUTE_TRUNCATE, kex_msg_rec_fib_route_truncate_getfn(), 5,
         "FIB entry links to truncated load-balance: "},
    };
    const std::string long_text(700, 'x');
    for (const Case &c : cases) {
        plat::testing::reset();
        c.raise("%s-%d", "pfx", 7);
        c.raise("%s", long_text.c_str());
        const auto msgs = plat::testing::catalogue_messages();
        // FIB_KEX_ROUTE_UPDATE_DROP also dumps the event context first; with no context to print
        // that adds no message, so the count is 2 for it too.
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].record, c.rec);
        EXPECT_EQ(msgs[0].severity, c.severity);
        EXPECT_EQ(msgs[0].text, std::string(c.prefix) + "pfx-7");
        EXPECT_EQ(msgs[1].text, std::string(c.prefix) + std::string(511, 'x'));
    }
}

}  // namespace
