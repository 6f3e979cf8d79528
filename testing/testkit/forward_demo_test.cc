// The forwarding example run as a user runs it: what it reports, and its pcap file dissected by
// tshark (checksums checked): every frame dissects without an expert error, carries its
// adjacency's Ethernet header and the expected IPv4 or IPv6 addresses, and there are as many
// frames as packets forwarded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tshark.h"

namespace {

std::string run(const std::string &cmd, int *status) {
    std::string out;
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    *status = pclose(p);
    return out;
}

// Severity of an expert error in tshark's field output.
constexpr const char *kExpertError = "8388608";

TEST(ForwardDemo, PcapDissectsWithTheAdjacencyHeaders) {
    const std::string pcap = ::testing::TempDir() + "forward_demo_" + std::to_string(getpid()) + ".pcap";
    int status = 0;
    const std::string out = run(std::string(FORWARD_DEMO) + " " + pcap + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("forwarded 3 of 6 packets; 3 frames written"), std::string::npos) << out;
    EXPECT_NE(out.find("no route"), std::string::npos);
    for (const char *line :
         {"ipv4 [ 0] no_route_drop        1", "ipv4 [14] unicast_rpf_drop     1",
          "ipv6 [14] unicast_rpf_drop     1", "uRPF drops on GigabitEthernet0/0/0/0: ipv4 1, ipv6 1",
          "interface tunnel-ip1: output 3 packets"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }

    if (!pkt::tshark_available()) {
        std::remove(pcap.c_str());
        GTEST_SKIP() << "tshark is not installed: the pcap file is not dissected";
    }
    const std::vector<std::string> fields = {"frame.protocols", "_ws.expert.severity",
                                             "eth.dst",         "eth.src",
                                             "eth.type",        "ip.src",
                                             "ip.dst",          "ipv6.src",
                                             "ipv6.dst"};
    const auto rows = pkt::tshark_fields(pcap, fields, &status);
    ASSERT_EQ(status, 0);
    if (std::getenv("FORWARD_DEMO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }

    struct Frame {
        const char *proto;
        const char *type, *src, *dst;
    };
    const Frame expected[] = {
        {"ip:udp", "0x0800", "10.1.0.5", "198.51.100.7"},
        {"ip:tcp", "0x0800", "10.1.0.6", "203.0.113.9"},
        {"ipv6:udp", "0x86dd", "2001:db8:1::5", "2001:db8:100::7"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &r = rows[i];
        const Frame &e = expected[i];
        EXPECT_NE(r[0].find(std::string("eth:ethertype:") + e.proto), std::string::npos) << r[0];
        EXPECT_EQ(r[0].find("malformed"), std::string::npos) << r[0];
        EXPECT_EQ(r[1].find(kExpertError), std::string::npos) << r[1];
        EXPECT_EQ(r[2], "02:00:00:00:01:02");  // the neighbour's MAC from the adjacency's rewrite
        EXPECT_EQ(r[3], "02:00:00:00:00:80");
        EXPECT_EQ(r[4], e.type);
        const bool v6 = std::string(e.type) == "0x86dd";
        EXPECT_EQ(r[v6 ? 7 : 5], e.src);
        EXPECT_EQ(r[v6 ? 8 : 6], e.dst);
    }
}

}  // namespace
