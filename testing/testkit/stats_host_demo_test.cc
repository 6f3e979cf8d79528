// The statistics-host example run as a user runs it: the paths it binds, the drops bag it
// decodes (live minus baseline), and the poll's block of global counters handed back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
