#include "packets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_pak.h"
#include "tshark.h"

namespace {

namespace pt = plat::testing;
using Bytes = std::vector<std::uint8_t>;

// Reads a big-endian value, the byte order of the packet headers. There is no bounds check: at + 1
// must lie inside b.
std::uint16_t be16(const Bytes &b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
// The upper half is widened before the shift; as a plain int, a half of 0x8000 or more would shift
// into the sign bit.
std::uint32_t be32(const Bytes &b, std::size_t at) {
    return static_cast<std::uint32_t>(be16(b, at)) << 16 | be16(b, at + 2);
}

// ---- Structure of what the builder writes --------------------------------------------------

TEST(Builder, Ipv4WithOptionsCarriesItsLengthsAndAValidChecksum) {
    // The outer header is 20 bytes plus two option bytes padded to four; with 4 of GRE, 20 of
    // inner IPv4 and 8 of payload, the total length comes to 56.
    const auto b =
        pkt::Builder()
            .ipv4({.src = "10.0.0.1", .dst = "10.0.0.2", .tos = 0xB8, .df = true, .options = {0x94, 0x04}})
            .gre()
            .ipv4()
            .payload(8);
    const Bytes bytes = b.bytes();
    const auto off = b.offsets();
    ASSERT_EQ(off.size(), 4u);
    EXPECT_EQ(bytes[0], 0x46) << "options padded to 4 bytes: IHL 6";
    EXPECT_EQ(off[1], 24u) << "GRE right behind the options";
    EXPECT_EQ(be16(bytes, 2), bytes.size());
    EXPECT_EQ(be16(bytes, 6), 0x4000);
    EXPECT_EQ(bytes[9], 47);
    // Summed with the stored checksum included, a right header gives 0. All 24 bytes must go in,
    // as the checksum covers the options too.
    EXPECT_EQ(ipv4_checksum(bytes.data(), 24), 0);
    EXPECT_EQ(be16(bytes, off[1] + 2), 0x0800) << "GRE protocol type from the inner layer";
    EXPECT_EQ(b.proto_id(), 12u);
}

TEST(Builder, MalformedIpv4KeepsWhatTheTestWroteWithAMatchingChecksum) {
    // 0x64 claims version 6 and a 4-word header, and 999 is far beyond the 24 bytes built. The
    // checksum still covers the 20 header bytes really written, not the 16 claimed.
    const Bytes bytes = pkt::Builder().ipv4({.version_ihl = 0x64, .total_length = 999}).payload(4).bytes();
    EXPECT_EQ(bytes[0], 0x64);
    EXPECT_EQ(be16(bytes, 2), 999);
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(ipv4_checksum(bytes.data(), 20), 0);
}

TEST(Builder, MplsStackMarksOnlyTheLastEntryBottomOfStack) {
    const auto b =
        pkt::Builder().mpls(16, 5, 9).mpls_router_alert().mpls(100).control_word(0x10000000).ipv4();
    const Bytes bytes = b.bytes();
    // Label, traffic bits and TTL start at bits 12, 9 and 0: 0x10000 | 0xA00 | 9 = 0x10A09. Bit 8,
    // bottom of stack, must be clear because more entries follow.
    EXPECT_EQ(be32(bytes, 0), (16u << 12) | (5u << 9) | 9);
    EXPECT_EQ(be32(bytes, 4) >> 12, 1u);
    EXPECT_EQ(be32(bytes, 4) & 0x100, 0u);
    EXPECT_EQ(be32(bytes, 8), (100u << 12) | 0x100 | 64);
    // The control word sits behind the third 4-byte entry and is no stack entry itself, so the
    // bottom bit stays on label 100 and IPv4 starts at 16.
    EXPECT_EQ(be32(bytes, 12), 0x10000000u);
    EXPECT_EQ(bytes[16], 0x45);
    EXPECT_EQ(b.proto_id(), 13u);
}

TEST(Builder, Ipv6ExtensionChainAndSegmentRoutingHeader) {
    const auto b = pkt::Builder()
                       .ipv6({.traffic_class = 0xA0, .flow_label = 0x12345})
                       .hop_by_hop()
                       .srh({.segments = {"2001:db8::2", "2001:db8::a", "2001:db8::b"}, .segments_left = 2})
                       .fragment({.offset = 0, .more = true, .id = 7})
                       .dest_opts()
                       .udp({.sport = 5, .dport = 0})
                       .gtpu(0xABCD)
                       .payload(4);
    const Bytes bytes = b.bytes();
    const auto off = b.offsets();
    EXPECT_EQ(be32(bytes, 0), 0x6A012345u);
    EXPECT_EQ(be16(bytes, 4), bytes.size() - 40);
    // The fixed header names its successor in byte 6, an extension header in its first byte. The
    // value read at off[1] therefore describes the header at off[2], and so on down the chain.
    EXPECT_EQ(bytes[6], 0);           // hop-by-hop
    EXPECT_EQ(bytes[off[1]], 43);     // routing
    EXPECT_EQ(bytes[off[2]], 44);     // fragment
    // The length counts 8-byte units beyond the first 8 bytes: three 16-byte segments give 48 / 8
    // = 6, and 8 + 48 = 56 is the distance checked below.
    EXPECT_EQ(bytes[off[2] + 1], 6);  // 3 segments
    EXPECT_EQ(bytes[off[2] + 3], 2);  // segments left
    EXPECT_EQ(bytes[off[2] + 4], 2);  // last entry
    EXPECT_EQ(off[3] - off[2], 56u);
    EXPECT_EQ(be16(bytes, off[3] + 2), 1);  // offset 0, more fragments
    EXPECT_EQ(bytes[off[4]], 17);
    EXPECT_EQ(be16(bytes, off[5] + 2), 2152) << "UDP to GTP-U goes to its port";
    EXPECT_EQ(be32(bytes, off[6] + 4), 0xABCDu);
}

TEST(Builder, PakHasTheBytesAndTheProtocol) {
    pt::reset();
    const auto b = pkt::Builder().ipv6().tcp();
    pak_wirepath_type *p = b.pak(64);
    EXPECT_EQ(p->proto_id, 19u);
    EXPECT_EQ(vdq_get_pkt_type(p), 2u);
    EXPECT_EQ(pt::pak_bytes(p), b.bytes());
    EXPECT_EQ(pt::pak_headroom(p), 64u);
    pak_wirepath_return_buffer(p);
}

// ---- Dissection by tshark ------------------------------------------------------------------

// Per process: test programs of several build trees may run at once.
std::string temp_pcap(const char *what) {
    return ::testing::TempDir() + "packets_test_" + what + "_" + std::to_string(getpid()) + ".pcap";
}

// PACKETS_KEEP_PCAP=1 keeps the files for a look in Wireshark.
void remove_unless_kept(const std::string &path) {
    if (std::getenv("PACKETS_KEEP_PCAP") == nullptr) {
        std::remove(path.c_str());
    }
}

// One packet and what tshark should say of it. The protocols need only appear within
// frame.protocols, while a field must equal its whole cell, so one that occurs twice is written
// with a comma, outermost first: "2152,53" for the ports around a GTP-U tunnel.
struct Dissected {
    const char *name;
    pkt::Builder packet;
    std::string protocols;                      // in frame.protocols
    std::map<std::string, std::string> fields;  // further fields and their text
};

// Values are the text tshark prints: checksum status 1 is good and 0 bad, and entropy label
// 0x12345 comes out in decimal as 74565. The CLNP length of 42 is a 34-byte header plus 8 bytes of
// payload.
std::vector<Dissected> dissection_cases() {
    return {
        {"ipv4 options tcp",
         pkt::Builder()
             .ipv4({.options = {0x94, 0x04, 0x00, 0x00}})
             .tcp({.sport = 1234, .dport = 80})
             .payload(10),
         "eth:ethertype:ip:tcp",
         {{"ip.hdr_len", "24"},
          {"ip.checksum.status", "1"},
          {"tcp.srcport", "1234"},
          {"tcp.checksum.status", "1"}}},
        {"ipv4 bad checksum",
         pkt::Builder().ipv4({.bad_checksum = true}).udp({.dport = 53}).payload(4),
         "eth:ethertype:ip:udp",
         {{"ip.checksum.status", "0"}}},
        {"ipv4 later fragment",
         pkt::Builder().ipv4({.more_fragments = true, .frag_offset = 100}).payload(16),
         "eth:ethertype:ip:data",
         {{"ip.frag_offset", "100"}, {"ip.flags.mf", "1"}}},
        {"ipv4 udp gtp-u",
         pkt::Builder().ipv4().udp({.sport = 2152}).gtpu(0x1234).ipv4().udp({.dport = 53}).payload(4),
         "eth:ethertype:ip:udp:gtp:ip:udp",
         {{"gtp.teid", "0x00001234"}, {"udp.dstport", "2152,53"}, {"udp.checksum.status", "1,1"}}},
        {"ipv4 sctp",
         pkt::Builder().ipv4().sctp({.sport = 3868, .dport = 2905}),
         "eth:ethertype:ip:sctp",
         {{"sctp.srcport", "3868"}}},
        {"ipv4 gre ipv6",
         pkt::Builder().ipv4().gre().ipv6().tcp(),
         "eth:ethertype:ip:gre:ipv6:tcp",
         {{"gre.proto", "0x86dd"}}},
        {"ipv4 gre clnp",
         pkt::Builder().ipv4().gre().clnp().payload(8),
         "eth:ethertype:ip:gre:osi:clnp:data",
         {{"gre.proto", "0x00fe"}, {"clnp.len", "34"}, {"clnp.pdu.len", "42"}}},
        {"gre keepalive",
         pkt::Builder().ipv4().gre().ipv4().gre_keepalive(),
         "eth:ethertype:ip:gre:ip:gre",
         {{"gre.proto", "0x0800,0x0000"}}},
        {"ipv6 hbh srh tcp",
         pkt::Builder()
             .ipv6()
             .hop_by_hop()
             .srh({.segments = {"2001:db8::9", "2001:db8::8"}, .segments_left = 1})
             .dest_opts()
             .tcp({.dport = 443}),
         "eth:ethertype:ipv6:ipv6.hopopts:ipv6.routing:ipv6.dstopts:tcp",
         {{"ipv6.routing.type", "4"},
          {"ipv6.routing.segleft", "1"},
          {"tcp.dstport", "443"},
          {"tcp.checksum.status", "1"}}},
        {"ipv6 first fragment",
         pkt::Builder().ipv6().fragment({.more = true, .id = 9}).tcp().payload(8),
         "eth:ethertype:ipv6:ipv6.fraghdr",
         {{"ipv6.fraghdr.more", "1"}, {"ipv6.fraghdr.ident", "0x00000009"}}},
        {"ipv6 ah udp",
         pkt::Builder().ipv6().ah().udp({.dport = 500}).payload(4),
         "eth:ethertype:ipv6:ah:udp",
         {{"ah.spi", "0x00000100"}}},
        {"mpls ra ipv6",
         pkt::Builder().mpls(16).mpls_router_alert().mpls(100).ipv6().udp({.dport = 53}),
         "eth:ethertype:mpls:ipv6:udp",
         {{"mpls.label", "16,1,100"}, {"mpls.bottom", "0,0,1"}, {"udp.checksum.status", "1"}}},
        {"mpls eli el",
         pkt::Builder().mpls(16).mpls_eli().mpls_entropy(0x12345).ipv4().tcp(),
         "eth:ethertype:mpls:ip:tcp",
         {{"mpls.label", "16,7,74565"}, {"tcp.checksum.status", "1"}}},
        {"mpls control word",
         pkt::Builder().mpls(24).control_word(0).payload(20),
         "eth:ethertype:mpls:pw",
         {{"mpls.label", "24"}}},
    };
}

TEST(Dissection, BuilderPacketsDissectInTshark) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed: builder packets not checked by a dissector";
    }
    const auto cases = dissection_cases();
    std::vector<pt::PcapFrame> frames;
    // frame.protocols must stay first: the checks below read it as row[0].
    std::vector<std::string> fields = {"frame.protocols"};
    for (const Dissected &c : cases) {
        // Frames go in case order, which is what lets rows[i] be matched with cases[i] later.
        frames.push_back({c.packet.proto_id(), c.packet.bytes()});
        for (const auto &[field, value] : c.fields) {
            // The list is the union over all cases. A repeated name would yield fewer columns than
            // entries and shift the ones behind it.
            if (std::find(fields.begin(), fields.end(), field) == fields.end()) {
                fields.push_back(field);  // tshark prints a field given twice once
            }
        }
    }
    const std::string path = temp_pcap("builder");
    ASSERT_TRUE(pt::pcap_write(path, frames));
    const auto rows = pkt::tshark_fields(path, fields);
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto &row = rows[i];
        EXPECT_NE(row[0].find(cases[i].protocols), std::string::npos) << row[0];
        // The substring check above would still pass with a malformed mark behind the expected
        // protocols, so that is ruled out separately.
        EXPECT_EQ(row[0].find("malformed"), std::string::npos) << row[0];
        for (const auto &[field, value] : cases[i].fields) {
            // The name is certain to be found, as the list was built from these same cases, and
            // rows are padded to its length, so the index stays in range.
            const auto at = std::find(fields.begin(), fields.end(), field) - fields.begin();
            EXPECT_EQ(row[static_cast<std::size_t>(at)], value) << field << " (protocols " << row[0] << ")";
        }
    }
    remove_unless_kept(path);
}

// What leaves through the egress chain is written as it left: an MPLS packet sent on an MPLS
// node dissects as MPLS even when the packet began as IPv4.
TEST(Dissection, CapturesOfTheEgressChain) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed: captures not checked by a dissector";
    }
    pt::reset();
    wirepath_idb_st *gi = pt::wirepath_idb_define(0x3000, "Gi0/1", {12, 13});
    // 16 bytes of headroom leave space for the 4-byte label entry pushed in front.
    pak_wirepath_type *p = pkt::Builder().ipv4().udp({.dport = 53}).pak(16);
    const Bytes label = {0x00, 0x01, 0x01, 0x40};  // label 16, bottom of stack, TTL 64
    ASSERT_EQ(pak_wirepath_add_head(p, 4), 0);
    ASSERT_EQ(pak_wirepath_write(p, 0, label.data(), 4), 4);
    // The push alone leaves the packet described as IPv4; network start and protocol id are both
    // moved to the new outer header before it is sent.
    p->network_start = p->data_start;
    p->proto_id = 13;
    wirepath_dll_chain_walker(p, pt::wirepath_node_for(gi, 13));
    pak_wirepath_type *q = pkt::Builder().ipv6().tcp().pak();
    wirepath_dll_chain_walker(q, pt::wirepath_node_for(gi, 12));  // wrong node: written as that node sends
    const auto caps = pt::pak_captures();
    ASSERT_EQ(caps.size(), 2u);

    const std::string path = temp_pcap("captures");
    ASSERT_TRUE(pt::pcap_write(path, caps));
    const auto rows = pkt::tshark_fields(path, {"frame.protocols", "mpls.label"});
    ASSERT_EQ(rows.size(), 2u);
    // Compared whole here: IPv4 and UDP must still show behind the label, so the push may not
    // disturb the original bytes.
    EXPECT_EQ(rows[0][0], "eth:ethertype:mpls:ip:udp");
    EXPECT_EQ(rows[0][1], "16");
    EXPECT_NE(rows[1][0].find("eth:ethertype:ip"), std::string::npos) << rows[1][0];
    remove_unless_kept(path);
    pt::reset();
}

}  // namespace
