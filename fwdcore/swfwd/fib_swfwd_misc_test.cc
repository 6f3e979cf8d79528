// The LISP punt (header bytes read back by tshark, the failing steps, concurrent punts each
// with their own table id), the L2TPv3 getters and the interface-forwarding trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fib_li.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

using plat::testing::pak_captures;

// Length of the link header in front of each test packet. It is also passed to pak_create as the
// network offset, so the punt has exactly these 14 bytes to trim.
constexpr uint32_t kEthLen = 14;

// An IPv6 packet behind a 14-byte link header, as it arrives.
pak_wirepath_type *ipv6_packet(std::size_t payload = 8, uint8_t fill = 0xa5) {
    // The link bytes are 0xee and the default payload fill is 0xa5, so a link byte left in front
    // of the punted packet would show up in a byte comparison.
    std::vector<uint8_t> bytes(kEthLen, 0xee);
    // The headers built here take 48 bytes (40 IPv6, 8 UDP). The default payload of 8 thus gives a
    // 56-byte IP packet, 70 bytes with the link header.
    const std::vector<uint8_t> ip = pkt::Builder().ipv6({}).udp({}).payload(payload, fill).bytes();
    bytes.insert(bytes.end(), ip.begin(), ip.end());
    return plat::testing::pak_create(bytes, 19, plat::testing::kPakDefaultHeadroom, kEthLen);
}

uint32_t be32(const std::vector<uint8_t> &b, std::size_t at) {
    // The top bytes are widened to uint32_t before the shift: 0xe0 << 24 does not fit a signed
    // int, and a table id such as 0xe0000007 is read through here.
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint16_t be16(const std::vector<uint8_t> &b, std::size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Captures, counters and injected failures belong to plat::testing, not to the fixture, so they
// are reset on both sides of a test to keep one test from seeing another's.
class LispPunt : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
    void TearDown() override { plat::testing::reset(); }
};

TEST_F(LispPunt, Ipv6PacketInTableFiveReadByTshark) {
    pak_wirepath_type *pak = ipv6_packet();
    // The expected inner bytes are taken before the call, because the punt trims and extends this
    // same packet.
    const std::vector<uint8_t> inner = plat::testing::pak_bytes(pak, true);
    ASSERT_EQ(fib_lisp_punt_to_ctrl_plane(10, pak, nullptr, 5), 0u);
    const auto caps = pak_captures();
    ASSERT_EQ(caps.size(), 1u);
    const auto &c = caps[0];
    EXPECT_EQ(c.kind, plat::testing::PakCapture::kDeliver);
    EXPECT_EQ(c.deliver_flags, 1);
    EXPECT_EQ(c.pkt_type, 1u);
    EXPECT_EQ(c.network_offset, 0u);
    const std::vector<uint8_t> &b = c.bytes;
    // With the default packet this is 36 + 56 = 92 bytes: the link header is gone and the punt
    // header stands directly before the IPv6 header.
    ASSERT_EQ(b.size(), FIB_LISP_PUNT_HDR_LEN + inner.size());
    EXPECT_EQ(b[0], 0x45);
    EXPECT_EQ(b[8], 255);
    EXPECT_EQ(b[9], 17);
    EXPECT_EQ(be16(b, 2), b.size()) << "total length is the new packet's length";
    // Summing a header that already contains its correct checksum yields 0, so this proves the
    // stored value and its byte order without computing the expected one.
    EXPECT_EQ(ipv4_checksum(b.data(), 20), 0);
    EXPECT_EQ(be16(b, 20), 4341);
    EXPECT_EQ(be16(b, 22), 4342);
    EXPECT_EQ(be32(b, 24), 0u) << "UDP length and checksum are left 0";
    EXPECT_EQ(be32(b, 28), 5u);
    EXPECT_EQ(be32(b, 32), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + FIB_LISP_PUNT_HDR_LEN, b.end()), inner);

    // The skip comes after the byte checks, so a machine without tshark still runs all of those
    // and loses just the independent decode.
    if (std::system("tshark -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark not installed";
    }
    const std::string pcap = ::testing::TempDir() + "lisp_punt.pcap";
    ASSERT_TRUE(plat::testing::pcap_write(pcap, {plat::testing::PcapFrame{12, b}}));
    const std::string cmd =
        "tshark -n -r " + pcap +
        " -o ip.check_checksum:TRUE -T fields -E separator=/t -e udp.srcport -e udp.dstport"
        " -e ip.len -e ip.checksum.status -e data.data 2>/dev/null";
    std::FILE *out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[4096] = {};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    // The pipe is closed and the capture file removed before the assertion on the read, so a
    // failed read leaves neither behind.
    pclose(out);
    std::remove(pcap.c_str());
    ASSERT_TRUE(got);
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) {
        f.push_back(cell);
    }
    // Four cells are enough: the fifth field, the data, is requested but not compared, and it may
    // be missing from the split when it is empty.
    ASSERT_GE(f.size(), 4u) << line;
    EXPECT_EQ(f[0], "4341");
    EXPECT_EQ(f[1], "4342");
    EXPECT_EQ(f[2], std::to_string(b.size()));
    EXPECT_EQ(f[3], "1") << "tshark: checksum status 1 is good (0 bad, 2 not verified)";
}

// With table id 0 and a table given, the id comes from the table. The address family 2 takes the
// path that leaves the packet type alone.
TEST_F(LispPunt, TableIdFromTheTableAndMplsBitCleared) {
    fib_table_st table{};
    table.table_id = 0xe0000007u;
    pak_wirepath_type *pak = ipv6_packet();
    void *area = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(pak, *get_mpls_hssd_id(), &area), 0);
    ASSERT_NE(area, nullptr);
    // Bit 0 is set together with other bits, so the test shows that just this bit is cleared:
    // 0x0103 & ~1 = 0x0102.
    const uint16_t before = 0x0103;
    std::memcpy(static_cast<uint8_t *>(area) + 44, &before, 2);
    // A failing delivery leaves the packet with the caller: its area and bytes are read here.
    plat::testing::fail_call("mirt_deliver_o", 1, 77);
    EXPECT_EQ(fib_lisp_punt_to_ctrl_plane(2, pak, &table, 0), 77u) << "the delivery's status";
    uint16_t after = 0;
    std::memcpy(&after, static_cast<uint8_t *>(area) + 44, 2);
    EXPECT_EQ(after, 0x0102);
    const std::vector<uint8_t> b = plat::testing::pak_bytes(pak);
    EXPECT_EQ(be32(b, 28), 0xe0000007u);
    EXPECT_EQ(pak->pkt_type, 0u) << "IPv4 punts keep the packet type";
    // The punt returns the delivery's status without giving the buffer back, so the test has to do
    // it here.
    pak_wirepath_return_buffer(pak);
}

// Makes one step fail per case and expects the step's negated status, one returned buffer and no
// delivery. A step that answers 5 gives 0 - 5 as an unsigned value, and one that answers -22 gives
// 22.
TEST_F(LispPunt, FailingStepsHandThePacketBack) {
    struct Case {
        const char *call;
        uint32_t status;
        uint32_t headroom;
        uint32_t expected;
    };
    const Case cases[] = {
        {"pak_wirepath_calculate_offset", 22, 128, 22u},  // that call answers -22
        {"pak_wirepath_trim_head", 5, 128, 0u - 5u},
        {"pak_wirepath_add_head", 12, 128, 0u - 12u},
        {"", 0, 20, 0u - 105u},              // no head room for 36 bytes: ENOBUFS
        {"pak_wirepath_write", 9, 128, 9u},  // the negated count: -(-9)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        plat::testing::reset();
        std::vector<uint8_t> bytes(kEthLen, 0);
        const std::vector<uint8_t> ip = pkt::Builder().ipv6({}).payload(8).bytes();
        bytes.insert(bytes.end(), ip.begin(), ip.end());
        // Counted before the packet is created, so an equal live count afterwards means that this
        // packet was released, and returned + 1 means that it was released once.
        const auto before = plat::testing::pak_counts();
        pak_wirepath_type *pak = plat::testing::pak_create(bytes, 19, c.headroom, kEthLen);
        // The case with the empty name injects nothing and relies on its small head room: 20
        // bytes, or 34 even with the 14 trimmed link bytes added, cannot take the 36-byte header.
        if (*c.call != '\0') {
            plat::testing::fail_call(c.call, 1, c.status);
        }
        EXPECT_EQ(fib_lisp_punt_to_ctrl_plane(10, pak, nullptr, 5), c.expected);
        const auto after = plat::testing::pak_counts();
        EXPECT_EQ(after.returned, before.returned + 1);
        EXPECT_EQ(after.live, before.live);
        EXPECT_TRUE(pak_captures().empty());
    }
}

// The header's total length counts itself: a packet that would pass 65,535 bytes with it is
// refused before anything is written (and goes back to the pool, as on every failure); two
// punts in a row carry different identifications (DF is clear).
TEST_F(LispPunt, LengthLimitAndIdentification) {
    constexpr std::size_t kLargest = 0xffff - FIB_LISP_PUNT_HDR_LEN;  // bytes of the punted packet
    // The sizes are 65,500, refused by one byte, and then 65,499 twice, which gives the two
    // deliveries whose identifications are compared.
    for (const std::size_t ip : {kLargest + 1, kLargest, kLargest}) {
        SCOPED_TRACE(ip);
        const auto before = plat::testing::pak_counts();
        // The 48 bytes of IPv6 and UDP header are subtracted so that the IP packet, not its
        // payload, has the size under test: 65,499 needs a payload of 65,451.
        pak_wirepath_type *pak = ipv6_packet(ip - 48);
        const uint32_t rc = fib_lisp_punt_to_ctrl_plane(10, pak, nullptr, 5);
        if (ip > kLargest) {
            EXPECT_EQ(rc, 0x4ff40200u);
            EXPECT_TRUE(pak_captures().empty());
            EXPECT_EQ(plat::testing::pak_counts().returned, before.returned + 1);
            continue;
        }
        ASSERT_EQ(rc, 0u);
    }
    const auto caps = pak_captures();
    ASSERT_EQ(caps.size(), 2u);
    for (const auto &c : caps) {
        ASSERT_EQ(c.bytes.size(), 0xffffu);
        EXPECT_EQ(be16(c.bytes, 2), 0xffffu);
        EXPECT_EQ(c.bytes[6] & 0x40, 0) << "DF";
        EXPECT_EQ(ipv4_checksum(c.bytes.data(), 20), 0);
    }
    EXPECT_NE(be16(caps[0].bytes, 4), be16(caps[1].bytes, 4)) << "identification of both punts";
}

// Each punt writes its own table id, also while other punts run.
TEST_F(LispPunt, ConcurrentPuntsKeepTheirOwnTableIds) {
    // Four threads with 300 punts each make 1,200 deliveries. The workers ignore the status, so a
    // failed punt shows up as a short capture count.
    constexpr int kThreads = 4, kPunts = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPunts; ++i) {
                // The payload is filled with the same number that is passed as table id, so the
                // last byte of a captured packet tells which id bytes 28 to 31 must hold, whatever
                // order the threads ran in.
                pak_wirepath_type *pak = ipv6_packet(8, static_cast<uint8_t>(t + 1));
                fib_lisp_punt_to_ctrl_plane(10, pak, nullptr, static_cast<uint32_t>(t + 1));
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    const auto caps = pak_captures();
    ASSERT_EQ(caps.size(), size_t{kThreads} * kPunts);
    for (const auto &c : caps) {
        ASSERT_EQ(be32(c.bytes, 28), c.bytes.back()) << "a punt carries another punt's table id";
    }
}

TEST(L2tpv3, GettersFollowTheObject) {
    fib_l2tpv3_local_tunnel_st tunnel{};
    tunnel.ifh = 0x4321;
    tunnel.mtu = 1460;
    const fib_l2tpv3_tunnel_ref_st obj{&tunnel}, empty{nullptr};
    EXPECT_EQ(fib_l2tpv3_tunnel_get_mtu(&obj), 1460);
    EXPECT_EQ(fib_l2tpv3_tunnel_get_ifh(&obj), 0x4321u);
    // A reference without a tunnel and a null reference must both read as 0.
    for (const fib_l2tpv3_tunnel_ref_st *o :
         {&empty, static_cast<const fib_l2tpv3_tunnel_ref_st *>(nullptr)}) {
        EXPECT_EQ(fib_l2tpv3_tunnel_get_mtu(o), 0);
        EXPECT_EQ(fib_l2tpv3_tunnel_get_ifh(o), 0u);
    }
    fib_l2tpv3_encap_st encap{};
    encap.len = 12;
    uint16_t len = 0;
    EXPECT_EQ(fib_l2tpv3_tunnel_get_encap(&encap, &len), encap.bytes);
    EXPECT_EQ(len, 12);
    // A null encapsulation leaves the caller's length alone, which the preset 7 makes visible.
    len = 7;
    EXPECT_EQ(fib_l2tpv3_tunnel_get_encap(nullptr, &len), nullptr);
    EXPECT_EQ(len, 7);
}

}  // namespace
