// Message records, debug categories and the entry printer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adjclient.h"
#include "aibdb/aibdb.h"
#include "fibdb/in_child.h"
#include "plat/testing.h"

namespace {

using aib::testing::AibDb;
using aib::testing::ipv4_key;
using fib::testing::in_child;

// Checks the message catalogue against a hand-written table, then the debug categories, their
// registration and the entry printer. The rows are made by including the catalogue definition with
// local macros, so they follow its order and are compared with the expected table by index. The
// debug tests run their bodies through in_child because they touch state held once per process.
// They look at the lines, registrations and log entries that the test platform recorded.
struct Row {
    const kex_msg_rec_st *rec;
    const kex_msg_rec_st *(*getfn)();
    // Null for a row defined with KEX_MSG, which has no limit; a KEX_MSG_RL row carries the getter
    // of its limit record.
    kex_msg_limit_st *(*limit_getfn)();
};

const Row kRows[] = {
#define KEX_MSG(sym, fac, name, flags, sev, fmt) {&kex_msg_rec_##sym, kex_msg_rec_##sym##_getfn, nullptr},
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt) \
    {&kex_msg_rec_##sym, kex_msg_rec_##sym##_getfn, kex_msg_limit_##sym##_getfn},
#include "aib_catalogue.def"
#undef KEX_MSG
#undef KEX_MSG_RL
};

// The catalogue by row: facility, name, severity, flags, limit (0: none).
struct Expected {
    const char *facility;
    const char *name;
    int severity;
    int flags;
    std::uint64_t limit;
};
// clang-format off
const Expected kExpected[] = {
    {"ADJCLIENT", "ADJ_SANITY_CHK", 4, 1, 10}, {"ADJCLIENT", "EXTRA_UNLOCK", 3, 0, 300},
    {"AIB", "ADJ_OOR", 2, 0, 10}, {"AIB", "ADJ_OOR_CLEAR", 6, 0, 10}, {"AIB", "ADJ_SANITY_CHK", 4, 1, 10},
    {"AIB", "AVL_INIT_FAIL", 4, 0, 0}, {"AIB", "CLDATA_ZERO_REFCOUNT", 4, 0, 0},
    {"AIB", "DLLINFO_DB_INIT_FAIL", 4, 0, 0}, {"AIB", "DLLINFO_ZERO_REFCOUNT", 4, 0, 0},
    {"AIB", "EVENTBLOCK", 1, 0, 60}, {"AIB", "IDB_NOT_FOUND", 4, 0, 60}, {"AIB", "INDEX_REG_FAIL", 4, 0, 0},
    {"AIB", "INDEX_VERSION_FAIL", 4, 0, 0}, {"AIB", "LEN_MISMATCH_CLDATA", 4, 0, 60},
    {"AIB", "RINGLOG_ERROR", 4, 0, 0}, {"AIB", "SHM_FAIL", 4, 0, 0}, {"AIB", "SYSTEM_FAIL", 4, 0, 0}};
// clang-format on

TEST(AibCatalogue, SeventeenRecordsInRowOrder) {
    // This has to hold before the loop, which uses the row number as an index into kExpected as
    // well.
    ASSERT_EQ(std::size(kRows), 17u);
    for (std::size_t row = 0; row < std::size(kRows); ++row) {
        const kex_msg_rec_st *r = kRows[row].rec;
        const Expected &want = kExpected[row];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(kRows[row].getfn(), r);
        // Ids run on across the two facilities: ADJCLIENT takes rows 0 and 1, so the first AIB
        // message, ADJ_OOR, is row 2 and has id 0x1B00002. A row inserted in the middle shifts the
        // ids of those after it.
        EXPECT_EQ(r->msg_id, 0x1B00000u + row);
        EXPECT_STREQ(r->facility, want.facility);
        EXPECT_STREQ(r->name, want.name);
        EXPECT_STREQ(r->group, "ROUTING");
        EXPECT_EQ(r->severity, want.severity);
        EXPECT_EQ(r->flags, want.flags);
        if (want.limit == 0) {
            EXPECT_EQ(r->limit, nullptr);
            EXPECT_EQ(kRows[row].limit_getfn, nullptr);
        } else {
            ASSERT_NE(r->limit, nullptr);
            EXPECT_EQ(kRows[row].limit_getfn(), r->limit);
            EXPECT_EQ(r->limit->limit, want.limit);
        }
    }
    // These formats are pinned because the raisers pass untyped arguments: two strings here, two
    // strings and a number for SYSTEM_FAIL, and one number for the sanity check.
    EXPECT_STREQ(kex_msg_rec_aib_shm_fail_getfn()->format, "AIB shared memory error: %s %s");
    EXPECT_STREQ(kex_msg_rec_aib_system_fail_getfn()->format, "AIB %s: %s (errno=%u)");
    EXPECT_STREQ(kex_msg_rec_adjclient_adj_sanity_chk_getfn()->format,
                 "AIB entries flags mismatch with the AIB table for intf 0x%x");
}

TEST(AibDebug, CategoriesAreKnownBeforeRegistrationAndAllOff) {
    in_child([] {
        debug_event_st *array = aib_get_client_debug_flags();
        ASSERT_NE(array, nullptr);
        const char *names[] = {"events", "shm", "api", "api-error", "update", "packet", "errors"};
        const debug_event_st *c = array;
        for (std::size_t i = 0; i < std::size(names); ++i, c = c->next) {
            // Shows that following next visits the array in index order. It is an ASSERT so that a
            // chain that ends early stops the test before the null pointer is read below.
            ASSERT_EQ(c, &array[i]);
            EXPECT_STREQ(c->name, names[i]);
            EXPECT_EQ(c->enabled, 0u);
            std::uint32_t kind = 0;
            std::memcpy(&kind, reinterpret_cast<const std::uint8_t *>(c) + 24, sizeof kind);
            EXPECT_EQ(kind, 7u);
        }
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(aib_map_table(5), 22);  // prints on events, which is off
        EXPECT_TRUE(plat::testing::debug_lines().empty());
    });
}

TEST(AibDebug, RegistersOncePerProcessUntilCleanedUp) {
    in_child([] {
        int evm = 0;
        EXPECT_EQ(adjclient_debug_init(&evm), 0u);
        EXPECT_EQ(adjclient_debug_init(&evm), 0u);
        auto regs = plat::testing::debug_registrations();
        // Two successful calls but one registration: the second returned at the g_registered test
        // without reaching the framework.
        ASSERT_EQ(regs.size(), 1u);
        EXPECT_EQ(regs[0].root, "/debug/aib/api/");
        EXPECT_EQ(regs[0].array, aib_get_client_debug_flags());
        EXPECT_EQ(regs[0].event_manager, &evm);
        adjclient_debug_cleanup();
        EXPECT_TRUE(plat::testing::debug_registrations().empty());
        EXPECT_EQ(adjclient_debug_init(&evm), 0u);
        EXPECT_EQ(plat::testing::debug_registrations().size(), 1u);
        adjclient_debug_cleanup();

        // The framework's "already there" codes come back without a log line; others are logged.
        plat::testing::fail_call("debug_register", 1, 0x21630E00u);
        // The cleanup just above matters here: while registered, adjclient_debug_init returns 0 at
        // once and the prepared failure would never be met.
        EXPECT_EQ(adjclient_debug_init(&evm), 0x21630E00u);
        EXPECT_TRUE(plat::testing::syslog_lines().empty());
        plat::testing::fail_call("debug_register", 1, 12);
        EXPECT_EQ(adjclient_debug_init(&evm), 12u);
        ASSERT_EQ(plat::testing::syslog_lines().size(), 1u);
        EXPECT_EQ(plat::testing::syslog_lines()[0].priority, 7);
        EXPECT_EQ(plat::testing::syslog_lines()[0].text.rfind("debug register says ", 0), 0u);
        EXPECT_EQ(adjclient_debug_init(&evm), 0u);  // not marked done by the failures
    });
}

std::vector<std::string> printed(const aib_entry_st *e) {
    // Clears the lines recorded so far, so the result holds those of this call alone. The test
    // enables "api" once and then prints several times, so it relies on the reset leaving enabled
    // categories on.
    plat::testing::reset();
    adjclient_print_adj_entry(AIB_DBG_API, e);
    std::vector<std::string> out;
    for (const auto &l : plat::testing::debug_lines()) {
        out.push_back(l.text);
    }
    return out;
}

TEST(AibDebug, PrintsAnEntryInThreeLinesWithinItsBuffer) {
    in_child([] {
        AibDb db;
        ASSERT_EQ(db.status(), 0u);
        aib_entry_st *e = db.entry(db.tx(), 0x1234, ipv4_key("10.1.2.3"), 12, 0, {.rewrite = {0xaa, 0x0b}});
        ASSERT_NE(e, nullptr);
        e->state = 1;
        EXPECT_TRUE(printed(e).empty());  // category off
        ASSERT_EQ(adjclient_debug_init(nullptr), 0u);
        ASSERT_TRUE(plat::testing::debug_set_enabled("api", true));
        auto lines = printed(e);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find("AIB_LIB: Adj "), std::string::npos);
        // The newline inside this text belongs to the format, so the header still counts as one
        // recorded line. The state set to 1 shows up as (bs)flags, and the two rewrite bytes as
        // maclen 2.
        EXPECT_NE(lines[0].find(", ifh: 0x1234 ref 0 prot: 12\n, (bs)flags 0x1,  (rmt)flags 0x0, maclen 2"),
                  std::string::npos)
            << lines[0];
        EXPECT_EQ(lines[0].rfind("~aib_api_debug.cc,", 0), 0u);
        EXPECT_NE(lines[1].find("AIB_LIB: encap: aa0b "), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find("AIB_LIB: addr: 0a010203"), std::string::npos) << lines[2];

        e->adj_mac_length = 0;
        // With no rewrite bytes the format "encap: %s " leaves its two spaces side by side.
        EXPECT_NE(printed(e)[1].find("encap:  "), std::string::npos);
        // Lengths from the window beyond their fields: 59 rewrite and 16 address bytes at most.
        e->adj_mac_length = 0xffff;
        e->l3addr_len = 0xff;
        lines = printed(e);
        // Skipping the 7 characters of "encap: " leaves 59 bytes as 118 digits plus the trailing
        // space of the format, 119 in all. The address line has no trailing space, so after the 6
        // characters of "addr: " there are exactly 16 * 2 = 32 digits.
        EXPECT_EQ(lines[1].size() - lines[1].find("encap: ") - 7, 118u + 1u);
        EXPECT_EQ(lines[2].size() - lines[2].find("addr: ") - 6, 32u);
        EXPECT_TRUE(printed(nullptr).empty());
    });
}

}  // namespace
