// The forwarding example run as a user runs it: what it reports, and its pcap file dissected by
// tshark (checksums checked): every forwarded frame dissects without an expert error, carries its
// adjacency's Ethernet header and the expected IPv4 or IPv6 addresses; the tunnelled packet
// carries the tunnel's outer and GRE headers in front of the intact inner packet, and the punted
// one the LISP punt's UDP header with the table id; the labelled packets carry the P2MP tree's
// label or both TE tunnels' labels (EXP and TTL from the IPv4 header, bottom of stack on the
// innermost) in front of the intact IPv4 packet, and the SRv6 one an outer IPv6 header and an SRH
// with the policy's three segments; there are as many frames as packets sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_run.h"
#include "tshark.h"

namespace {

// The bytes of frame `index` of a pcap file (native byte order, as the example writes it).
std::vector<uint8_t> frame_bytes(const std::string &path, std::size_t index) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> frame;
    in.seekg(24);
    for (std::size_t i = 0; i <= index && in; ++i) {
        uint32_t rec[4] = {};
        in.read(reinterpret_cast<char *>(rec), sizeof rec);
        if (!in || rec[2] > 65535) {
            return {};
        }
        frame.assign(rec[2], 0);
        in.read(reinterpret_cast<char *>(frame.data()), rec[2]);
    }
    return in ? frame : std::vector<uint8_t>{};
}

// Severity of an expert error in tshark's field output.
constexpr const char *kExpertError = "8388608";

TEST(ForwardDemo, PcapDissectsWithTheAdjacencyHeaders) {
    const std::string pcap = ::testing::TempDir() + "forward_demo_" + std::to_string(getpid()) + ".pcap";
    int status = 0;
    const std::string out = fwd::testing::run_command(std::string(FORWARD_DEMO) + " " + pcap + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(
        out.find("forwarded 3 of 6 packets, 1 through tunnel-gre1, 1 punted; 1 P2MP TE, 1 TE pre-route, "
                 "1 SRv6; 8 frames written"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("no route"), std::string::npos);
    for (const char *line :
         {"ipv4 [ 0] no_route_drop        1", "ipv4 [14] unicast_rpf_drop     1",
          "ipv6 [14] unicast_rpf_drop     1", "uRPF drops on GigabitEthernet0/0/0/0: ipv4 1, ipv6 1",
          "interface tunnel-ip1: output 4 packets", "labels 5000 pushed, sent on ifh 0x1000080",
          "labels 17500,16001 pushed, sent on ifh 0x1000080",
          "3 SIDs from 2001:db8:a::1, sent on ifh 0x1000080"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }

    if (!pkt::tshark_available()) {
        std::remove(pcap.c_str());
        GTEST_SKIP() << "tshark is not installed: the pcap file is not dissected";
    }
    const std::vector<std::string> fields = {"frame.protocols",
                                             "_ws.expert.severity",
                                             "eth.dst",
                                             "eth.src",
                                             "eth.type",
                                             "ip.src",
                                             "ip.dst",
                                             "ipv6.src",
                                             "ipv6.dst",
                                             "ip.len",
                                             "ip.checksum.status",
                                             "gre.proto",
                                             "ip.dsfield",
                                             "ip.flags.df",
                                             "udp.srcport",
                                             "udp.dstport",
                                             "mpls.label",
                                             "mpls.exp",
                                             "mpls.bottom",
                                             "mpls.ttl",
                                             "ipv6.routing.type",
                                             "ipv6.routing.segleft",
                                             "ipv6.nxt",
                                             "ipv6.routing.srh.addr",
                                             "ipv6.plen"};
    const auto rows = pkt::tshark_fields(pcap, fields, &status);
    ASSERT_EQ(status, 0);

    struct Frame {
        const char *proto;
        const char *type, *src, *dst;
    };
    const Frame expected[] = {
        {"ip:udp", "0x0800", "10.1.0.5", "198.51.100.7"},
        {"ip:tcp", "0x0800", "10.1.0.6", "203.0.113.9"},
        {"ipv6:udp", "0x86dd", "2001:db8:1::5", "2001:db8:100::7"},
    };
    ASSERT_EQ(rows.size(), std::size(expected) + 5);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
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

    // Through tunnel-gre1: outer 192.168.1.1 -> 203.0.113.1 with a good checksum, the length of
    // the whole packet, GRE protocol IPv4, the inner TOS and DF propagated; the inner packet
    // dissected behind it.
    const auto &gre = rows[3];
    EXPECT_NE(gre[0].find("eth:ethertype:ip:gre:ip:udp"), std::string::npos) << gre[0];
    EXPECT_EQ(gre[1].find(kExpertError), std::string::npos) << gre[1];
    EXPECT_EQ(gre[2], "02:00:00:00:01:02");
    EXPECT_EQ(gre[5], "192.168.1.1,10.1.0.8");
    EXPECT_EQ(gre[6], "203.0.113.1,172.16.5.5");
    EXPECT_EQ(gre[9], "76,52");
    EXPECT_EQ(gre[10], "1,1");
    EXPECT_EQ(gre[11], "0x0800");
    EXPECT_EQ(gre[12], "0x28,0x28");
    EXPECT_EQ(gre[13], "1,1");

    // The LISP punt: UDP 4341 -> 4342 (length left 0, which tshark flags), the table id 5 in the
    // first four bytes behind the UDP header, a good checksum and the length of the whole packet.
    const auto &punt = rows[4];
    EXPECT_NE(punt[0].find("eth:ethertype:ip:udp"), std::string::npos) << punt[0];
    EXPECT_EQ(punt[14], "4341");
    EXPECT_EQ(punt[15], "4342");
    EXPECT_EQ(punt[10], "1");
    EXPECT_EQ(punt[9], "108");  // 36 + 40 + 8 + 24
    const std::vector<uint8_t> frame = frame_bytes(pcap, 4);
    ASSERT_GE(frame.size(), 14u + 32u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 14 + 28, frame.begin() + 14 + 32),
              (std::vector<uint8_t>{0, 0, 0, 5}));

    // The label pushes: the P2MP TE tree's local label (sent without adjacency: the plain header)
    // and the TE pre-route's two labels, tunnel-te2's outermost (sent with the neighbour's MPLS
    // adjacency). EXP is the TOS's precedence, the TTL the IP TTL; the IPv4 packet behind them is
    // intact (good checksum, its addresses and ports).
    struct Labelled {
        const char *eth_dst;
        const char *labels, *exp, *bottom, *ttl;
        const char *dst;
        const char *sport;
    };
    const Labelled labelled[] = {
        {"02:00:00:00:00:fe", "5000", "5", "1", "61", "232.1.1.1", "4010"},
        {"02:00:00:00:01:02", "17500,16001", "3,3", "0,1", "40,40", "198.51.100.20", "4011"},
    };
    for (std::size_t i = 0; i < std::size(labelled); ++i) {
        SCOPED_TRACE(i);
        const auto &r = rows[5 + i];
        const Labelled &e = labelled[i];
        EXPECT_NE(r[0].find("eth:ethertype:mpls:ip:udp"), std::string::npos) << r[0];
        EXPECT_EQ(r[1].find(kExpertError), std::string::npos) << r[1];
        EXPECT_EQ(r[2], e.eth_dst);
        EXPECT_EQ(r[4], "0x8847");
        EXPECT_EQ(r[16], e.labels);
        EXPECT_EQ(r[17], e.exp);
        EXPECT_EQ(r[18], e.bottom);
        EXPECT_EQ(r[19], e.ttl);
        EXPECT_EQ(r[5], "10.1.0.9");
        EXPECT_EQ(r[6], e.dst);
        EXPECT_EQ(r[9], "52");
        EXPECT_EQ(r[10], "1");
        EXPECT_EQ(r[14], e.sport);
    }

    // The SRv6 encapsulation: outer source from the SRv6 global object, destination the first
    // segment, next header routing; the SRH of type 4 with segments left 2 and the segment list
    // last segment first; the outer payload length covers the SRH (8 + 3 * 16) and the inner
    // packet, which follows intact.
    const auto &srv6 = rows[7];
    EXPECT_NE(srv6[0].find("eth:ethertype:ipv6:ipv6.routing:ipv6:udp"), std::string::npos) << srv6[0];
    EXPECT_EQ(srv6[1].find(kExpertError), std::string::npos) << srv6[1];
    EXPECT_EQ(srv6[2], "02:00:00:00:01:02");
    EXPECT_EQ(srv6[4], "0x86dd");
    EXPECT_EQ(srv6[7], "2001:db8:a::1,2001:db8:1::5");
    EXPECT_EQ(srv6[8], "fc00:1::,2001:db8:9::9");
    EXPECT_EQ(srv6[20], "4");
    EXPECT_EQ(srv6[21], "2");
    EXPECT_EQ(srv6[22], "43,17");
    EXPECT_EQ(srv6[23], "fc00:3::,fc00:2::,fc00:1::");
    EXPECT_EQ(srv6[24], "128,32");
    EXPECT_EQ(srv6[14], "4012");
    if (std::getenv("FORWARD_DEMO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

// A user who set PLAT_SHM_PREFIX keeps it: the example claims its own part under it (removing
// what a dead run left there) and leaves nothing there when it ends.
TEST(ForwardDemo, WorksUnderTheUsersShmPrefix) {
    fwd::testing::UserShmPrefix user;
    ASSERT_EQ(user.left().size(), 1u) << user.stale;
    const std::string pcap = ::testing::TempDir() + "forward_demo_prefix_" + std::to_string(getpid()) + ".pcap";
    int status = 0;
    const std::string out = fwd::testing::run_command(
        "PLAT_SHM_PREFIX=" + user.prefix + " " + FORWARD_DEMO + " " + pcap + " 2>&1", &status);
    std::remove(pcap.c_str());
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(user.left().empty()) << user.stale << " or the example's own objects left";
}

}  // namespace
