// The statistics-host example run as a user runs it: the paths it binds, the drops bag it
// decodes (live minus baseline), and the poll's block of global counters handed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "demo_run.h"
#include "test_tmp.h"

namespace {

TEST(StatsHostDemo, QueryAndPollPrintTheCounters) {
    std::string out;
    std::FILE *p = popen(STATS_HOST " 2>&1", "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    ASSERT_EQ(pclose(p), 0) << out;
    for (const char *line : {"  /oper/fib-statistics/&&/ (backend registered)",
                             "  /oper/fib-statistics/node/2a0/ (backend registered)",
                             "  NoRoutePackets 42, TTLExpired 9, DiscardPackets 4",
                             "poll fib_stats/mpls_glb node 0x100: 54 counters, non-zero:", "  [17] 7",
                             "poll answered 0, block handed back"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

// A user who set PLAT_SHM_PREFIX keeps it: the example claims its own part under it (removing
// what a dead run left there) and leaves nothing there when it ends.
TEST(StatsHostDemo, WorksUnderTheUsersShmPrefix) {
    fwd::testing::UserShmPrefix user;
    ASSERT_EQ(user.left().size(), 1u) << user.stale;
    int status = 0;
    const std::string out = fwd::testing::run_command("PLAT_SHM_PREFIX=" + user.prefix + " " STATS_HOST " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(user.left().empty()) << user.stale << " or the example's own objects left";
}

// The platform root lives under TMPDIR and goes on every return, also when the FIB windows
// cannot be made (a prefix that no shared-memory name can hold).
TEST(StatsHostDemo, PlatformRootGoesOnAnEarlyReturn) {
    const std::string tmp = fwd::testing::make_temp_dir("stats_host_root_");
    ASSERT_FALSE(tmp.empty());
    const auto in_tmp_before = fwd::testing::entries_starting("/tmp", "fib_stats_host_");
    int status = 0;
    const std::string out =
        fwd::testing::run_command("TMPDIR=" + tmp + " PLAT_SHM_PREFIX=/no/such_ " STATS_HOST " 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("FIB windows:"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << tmp;
    auto in_tmp = fwd::testing::entries_starting("/tmp", "fib_stats_host_");
    for (const std::string &name : in_tmp_before) {
        in_tmp.erase(std::remove(in_tmp.begin(), in_tmp.end(), name), in_tmp.end());
    }
    EXPECT_TRUE(in_tmp.empty()) << "/tmp/" << (in_tmp.empty() ? "" : in_tmp[0]);
    std::filesystem::remove_all(tmp);
}

}  // namespace
