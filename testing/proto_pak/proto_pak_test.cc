// Packet details, label-stack walks and load-balancing inputs of crafted packets, through the
// dispatchers of the per-protocol operations.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fib_debug.h"
#include "fib_mpls_fwd.h"
#include "fib_proto_ops.h"
#include "packets.h"
#include "plat/pak.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

// Returns the buffer to the platform instead of deleting it. unique_ptr does not call the deleter
// for a null pointer.
struct PakDeleter {
    void operator()(pak_wirepath_type *p) const { pak_wirepath_return_buffer(p); }
};
using Pak = std::unique_ptr<pak_wirepath_type, PakDeleter>;

// Takes ownership of the built packet, so it goes back to the platform at the end of the scope,
// also when an ASSERT leaves the test early.
Pak make(const pkt::Builder &b) { return Pak(b.pak()); }

// Looks for a substring in every debug line still recorded, not just the latest. A message from an
// earlier step of the same test would also match, so table tests that check messages reset the
// record for each row.
bool printed(const std::string &text) {
    for (const auto &line : plat::testing::debug_lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ProtoPak : public ::testing::Test {
protected:
    // The reset comes first so that each test starts with an empty record, and the debug types are
    // switched on after it. Tests that reset again in a loop repeat both steps in this order.
    void SetUp() override {
        plat::testing::reset();
        debug_on();
    }

public:
    // The packet and drops debug types print.
    static void debug_on() {
        fib_dbg_get_evt(3)->enabled = 1;
        fib_dbg_get_evt(4)->enabled = 1;
    }
};

// Hands over the packet together with its network header, the form the dispatcher expects, and
// returns its answer: 1 lets the packet through on a disabled interface, 0 does not.
uint32_t keepalive_allowed(fib_protocol_type proto, const pkt::Builder &b) {
    Pak p = make(b);
    fib_keepalive_req_st req = {p->network_start, p.get()};
    return fib_proto_allow_pkt_on_disabled_intf(proto, &req);
}

TEST_F(ProtoPak, GreKeepaliveOnADisabledInterface) {
    EXPECT_EQ(keepalive_allowed(0, pkt::Builder().ipv4().gre_keepalive()), 1u);
    // The GRE header follows the options (it used to be read 20 bytes in whatever the IHL).
    EXPECT_EQ(
        keepalive_allowed(0, pkt::Builder().ipv4({.options = {1, 1, 1, 1, 1, 1, 1, 1}}).gre_keepalive()), 1u);
    // Four zero option bytes make the IP header 24 bytes long. A GRE header wrongly read at offset
    // 20 would be those zeros, protocol 0, and pass for a keepalive; read at 24 it has protocol
    // 0x0800 and is refused.
    EXPECT_EQ(
        keepalive_allowed(0, pkt::Builder().ipv4({.options = {0, 0, 0, 0}}).gre({.protocol = 0x0800}).ipv4()),
        0u);
    EXPECT_EQ(keepalive_allowed(0, pkt::Builder().ipv4().gre({.protocol = 0x0800}).ipv4()), 0u);
    EXPECT_EQ(keepalive_allowed(0, pkt::Builder().ipv4().udp().payload(8)), 0u);
    EXPECT_EQ(keepalive_allowed(1, pkt::Builder().ipv6().gre_keepalive()), 1u);
    // The IP header announces GRE but the packet ends there, so the answer must be 0 and not come
    // from bytes behind the packet.
    EXPECT_EQ(keepalive_allowed(0, pkt::Builder().ipv4({.protocol = 47})), 0u);  // no GRE header
    fib_keepalive_req_st none = {nullptr, nullptr};
    EXPECT_EQ(fib_proto_allow_pkt_on_disabled_intf(0, &none), 0u);
}

TEST_F(ProtoPak, Ipv4Details) {
    struct Case {
        const char *name;
        pkt::Builder b;
        uint8_t protocol;
        uint16_t sport, dport;
        uint32_t frag, teid;
    } cases[] = {
        {"tcp", pkt::Builder().ipv4({.tos = 0xb8, .df = true}).tcp({.sport = 1234, .dport = 80}), 6, 1234, 80,
         0, 0},
        {"udp", pkt::Builder().ipv4().udp({.sport = 7, .dport = 9}).payload(4), 17, 7, 9, 0, 0},
        {"sctp", pkt::Builder().ipv4().sctp({.sport = 5, .dport = 6}), 132, 5, 6, 0, 0},
        {"gtp", pkt::Builder().ipv4().udp().gtpu(0xabcdef), 17, 1024, 2152, 0, 0xabcdef},
        {"gtp cut", pkt::Builder().ipv4().udp({.dport = 2152}).payload(4), 17, 1024, 2152, 0, 0},
        {"later fragment", pkt::Builder().ipv4({.frag_offset = 3}).tcp(), 6, 0, 0, 3, 0},
        {"options", pkt::Builder().ipv4({.options = {1, 1, 1, 1}}).udp({.sport = 3, .dport = 4}).payload(2),
         17, 3, 4, 0, 0},
    };
    // Ports come back as 0 for the later fragment, which has no transport header, and `frag` then
    // holds its offset, 3. In "gtp cut" four bytes are too few for a GTP header, so the tunnel id
    // stays 0 while the read as a whole still succeeds.
    for (const Case &c : cases) {
        Pak p = make(c.b);
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_proto_pak_get_details(0, p.get(), &d), 0u) << c.name;
        EXPECT_EQ(d.protocol, c.protocol) << c.name;
        EXPECT_EQ(d.src_port, c.sport) << c.name;
        EXPECT_EQ(d.dst_port, c.dport) << c.name;
        EXPECT_EQ(d.frag, c.frag) << c.name;
        EXPECT_EQ(d.gtp_teid, c.teid) << c.name;
        EXPECT_EQ(d.length, p->length) << c.name;
        EXPECT_EQ(std::memcmp(d.src, "\x0a\x00\x00\x01", 4), 0) << c.name;
    }
    Pak p = make(pkt::Builder().ipv4({.tos = 0xb8, .ttl = 9, .df = true}).tcp());
    fib_pak_details_st d = {};
    ASSERT_EQ(fib_proto_pak_get_details(0, p.get(), &d), 0u);
    EXPECT_EQ(d.tos, 0xb8u);
    // The precedence is the top three bits of the TOS byte: 0xb8 is 1011 1000, and 101 is 5.
    EXPECT_EQ(d.precedence, 5u);
    EXPECT_EQ(d.ttl, 9u);
    EXPECT_EQ(d.df, 1u);
    EXPECT_EQ(d.hdr_len, 20u);

    Pak cut = make(pkt::Builder().ipv4({.protocol = 6}).raw({0, 80}));  // TCP header of two bytes
    d = {};
    EXPECT_EQ(fib_proto_pak_get_details(0, cut.get(), &d), EINVAL);
    EXPECT_TRUE(printed("Read of tcp transport header failed"));
    // Four bytes of a header that claims 20, so the read fails at the IP header, one stage earlier
    // than the packet above.
    Pak tiny = make(pkt::Builder().raw({0x45, 0, 0, 20}));
    EXPECT_EQ(fib_proto_pak_get_details(0, tiny.get(), &d), EINVAL);
    EXPECT_TRUE(printed("Read of ip header failed"));
}

TEST_F(ProtoPak, Ipv6Details) {
    {
        // A first fragment carries the ports; a later one stops at the fragment header.
        Pak first = make(pkt::Builder()
                             .ipv6({.flow_label = 0x12345})
                             .fragment({.offset = 0, .more = true})
                             .tcp({.sport = 10, .dport = 20}));
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_proto_pak_get_details(1, first.get(), &d), 0u);
        // For IPv6 `frag` is a flag: it is 1 for offset 0 here and for offset 100 below, whereas
        // the IPv4 test gets the offset itself.
        EXPECT_EQ(d.frag, 1u);
        EXPECT_EQ(d.protocol, 6u);
        EXPECT_EQ(d.src_port, 10u);
        EXPECT_EQ(d.flow_label, 0x12345u);
        // The 40 bytes of the fixed header plus the 8 of the fragment header.
        EXPECT_EQ(d.transport_off, 48u);
        Pak later = make(pkt::Builder().ipv6().fragment({.offset = 100}).tcp({.sport = 10, .dport = 20}));
        d = {};
        ASSERT_EQ(fib_proto_pak_get_details(1, later.get(), &d), 0u);
        EXPECT_EQ(d.frag, 1u);
        EXPECT_EQ(d.protocol, 6u);
        // The protocol is known from the fragment header, but the bytes behind a later fragment
        // are not a TCP header, so both ports stay 0 although the builder put one there.
        EXPECT_EQ(d.src_port, 0u);
        EXPECT_EQ(d.dst_port, 0u);
    }
    {
        Pak p = make(pkt::Builder()
                         .ipv6({.traffic_class = 0xe0})
                         .hop_by_hop()
                         .srh({.segments = {"2001:db8::a", "2001:db8::b"}, .segments_left = 1})
                         .udp({.sport = 1, .dport = 2})
                         .payload(4));
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_proto_pak_get_details(1, p.get(), &d), 0u);
        // The fixed header's 40 bytes plus 8 of hop-by-hop options.
        EXPECT_EQ(d.srh_off, 48u);
        EXPECT_EQ(d.srh_sl, 1u);
        // The length field counts units of 8 bytes beyond the first 8: two segments of 16 bytes
        // are 32 bytes, which gives 4.
        EXPECT_EQ(d.srh_hdr_len, 4u);
        EXPECT_EQ(d.srh_next_hdr, 17u);
        // No problem pointer, because one segment left is within a list of two. The next block
        // breaks that rule.
        EXPECT_EQ(d.srh_pp_ptr, 0u);
        EXPECT_EQ(d.protocol, 17u);
        EXPECT_EQ(d.dst_port, 2u);
        EXPECT_EQ(d.tos, 0xe0u);
        EXPECT_EQ(d.precedence, 7u);
    }
    {
        // Two segments left in a list whose last entry is 0. The read still succeeds, but the
        // pointer names the offending byte: the routing header starts at 40 and its segments-left
        // field is at byte 3, hence 43.
        Pak p = make(pkt::Builder()
                         .ipv6()
                         .srh({.segments = {"2001:db8::a"}, .segments_left = 2, .last_entry = 0})
                         .tcp());
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_proto_pak_get_details(1, p.get(), &d), 0u);
        EXPECT_EQ(d.srh_off, 40u);
        EXPECT_EQ(d.srh_pp_ptr, 43u);  // the segments-left byte of an inconsistent header
    }
    // Next header 0 announces hop-by-hop options, but the packet ends with the fixed header.
    Pak cut = make(pkt::Builder().ipv6({.next_header = 0}));
    fib_pak_details_st d = {};
    EXPECT_EQ(fib_proto_pak_get_details(1, cut.get(), &d), EINVAL);
    EXPECT_TRUE(printed("Parsed pass the header length"));
}

// The header length counts the bytes in front of the payload; a payload length that does not
// fit the packet's bytes gives the fixed header's 40, never a wrapped byte.
TEST_F(ProtoPak, Ipv6HeaderLength) {
    struct Case {
        const char *name;
        std::optional<uint16_t> payload_length;
        size_t trailer;  // bytes behind the payload
        uint32_t want;
    };
    // The header length is the packet's length minus the payload length. As built that is 56 - 16
    // = 40, and with 100 more bytes 156 - 16 = 140. A claim of 300 exceeds the 56 bytes there are,
    // and 356 - 16 = 340 does not fit in a byte, where it would wrap to 84; both give 40.
    const Case cases[] = {
        {"payload length as built", {}, 0, 40},
        {"100 bytes behind the payload", {}, 100, 140},
        {"payload length claims 300 of 16 bytes", 300, 0, 40},
        {"300 bytes behind the payload", {}, 300, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes =
            pkt::Builder().ipv6({.payload_length = c.payload_length}).udp().payload(8).bytes();
        // The bytes are added after the build, so the payload length field still says 16 and they
        // count as lying in front of the payload.
        bytes.resize(bytes.size() + c.trailer, 0);
        Pak p(plat::testing::pak_create(bytes, 19));
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_proto_pak_get_details(1, p.get(), &d), 0u);
        EXPECT_EQ(d.length, bytes.size());
        EXPECT_EQ(d.hdr_len, c.want);
    }
}

// Expected kinds are 0 for an IPv4 payload, 1 for IPv6 and 2 for anything else. Each label entry
// or control word takes four bytes, so label 16 plus a control word puts the payload at 8. A
// leading router alert is walked but not reported as the top label, which is why that row expects
// 100.
TEST_F(ProtoPak, LabelStackWalk) {
    struct Case {
        const char *name;
        pkt::Builder b;
        zerkno rc;
        uint32_t kind, stack_off, payload_off, top_label;
        const char *print;
    } cases[] = {
        {"ipv4 payload", pkt::Builder().mpls(16).ipv4().tcp(), 0, 0, 0, 4, 16, nullptr},
        {"router alert", pkt::Builder().mpls_router_alert().mpls(100).ipv6().tcp(), 0, 1, 0, 8, 100, nullptr},
        {"control word", pkt::Builder().mpls(16).control_word(0x10000000).ipv4().tcp(), 0, 0, 0, 8, 16,
         "CW found"},
        {"other payload", pkt::Builder().mpls(16).mpls(17).payload(8, 0x22), 0, 2, 0, 8, 16, nullptr},
        {"eli at the bottom", pkt::Builder().raw({0, 1, 0, 0x40, 0, 0, 0x71, 0x40}).payload(4),
         FIB_ZERK_BAD_ARG, 0, 0, 0, 0, "ELI has EOS set"},
        {"eli first", pkt::Builder().mpls_eli().mpls(16).ipv4(), FIB_ZERK_BAD_ARG, 0, 0, 0, 0,
         "ELI is the first in stack"},
        {"alert at the bottom", pkt::Builder().mpls_router_alert().payload(8, 0x45), FIB_ZERK_BAD_ARG, 0, 0,
         0, 0, nullptr},
        {"stack runs out", pkt::Builder().raw({0, 1, 0, 64}), FIB_ZERK_BAD_ARG, 0, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Each row starts with an empty record, so a message printed for one row cannot satisfy
        // the check of another.
        plat::testing::reset();
        ProtoPak::debug_on();
        Pak p = make(c.b);
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_proto_pak_get_details(2, p.get(), &d), c.rc) << c.name;
        if (c.print != nullptr) {
            EXPECT_TRUE(printed(c.print)) << c.name;
        }
        // A refused stack has only its status and message to check; the detail fields are not
        // compared.
        if (c.rc != 0) {
            continue;
        }
        EXPECT_EQ(d.mpls_payload_kind, c.kind) << c.name;
        EXPECT_EQ(d.mpls_stack_off, c.stack_off) << c.name;
        EXPECT_EQ(d.mpls_payload_off, c.payload_off) << c.name;
        // The key as a label trie compares it: network order, bit 11 the top entry's bottom of stack.
        EXPECT_EQ(d.mpls_top_label_key, fib_mpls_label_key(c.top_label, d.mpls_bos)) << c.name;
    }
    // An IPv4 payload's details, its length grown by the stack.
    Pak p = make(pkt::Builder().mpls(16, 5, 33).ipv4({.tos = 0x20}).udp({.sport = 1, .dport = 2}).payload(4));
    fib_pak_details_st d = {};
    ASSERT_EQ(fib_mpls_pak_get_details(p.get(), &d), 0u);
    // The length covers the whole packet, label stack included, not just the IPv4 datagram.
    EXPECT_EQ(d.length, p->length);
    EXPECT_EQ(d.dst_port, 2u);
    // The top entry's traffic class 5 lands in the precedence bits: 5 << 5 is 0xa0, not the 0x20
    // that the IPv4 header carries. The TTL of 33 likewise comes from the label entry.
    EXPECT_EQ(d.tos, 5u << 5);  // from the top entry
    EXPECT_EQ(d.ttl, 33u);
    EXPECT_EQ(d.mpls_bos, 1u);
}

TEST_F(ProtoPak, EntropyLabelAndLoadBalancingInputs) {
    // Label 16, the entropy label indicator, entropy label 0x555, then label 100 at the bottom.
    // The payload starts with 0x22, neither IP version 4 nor 6, so the flow can be told only from
    // the stack.
    auto eli = pkt::Builder().mpls(16).mpls_eli().mpls_entropy(0x555).mpls(100).payload(8, 0x22);
    {
        // Cleared details: the ELI is seen but its label is not taken.
        Pak p = make(eli);
        fib_pak_details_st d = {};
        ASSERT_EQ(fib_mpls_pak_get_details(p.get(), &d), 0u);
        EXPECT_EQ(d.mpls_eli_seen, 1u);
        EXPECT_EQ(d.mpls_entropy_label, 0u);
    }
    {
        // The load-balancing inputs preset the word, so the label after the ELI is the entropy label.
        Pak p = make(eli);
        fib_lookup_param_st param = {};
        param.flp_pak = p.get();
        ASSERT_EQ(fib_proto_pak_get_lba_info(2, &param), 0u);
        EXPECT_EQ(param.flp_lb_args.payload_proto_id, 13u);
        EXPECT_EQ(param.flp_lb_args.tuple.el_enabled, 1u);
        EXPECT_EQ(param.flp_lb_args.tuple.entropy_label, 0x555u);
    }
    {
        // No ELI and no IP payload: the bottom-of-stack label tells the flow.
        Pak p = make(pkt::Builder().mpls(16).mpls(2000).payload(8, 0x22));
        fib_lookup_param_st param = {};
        param.flp_pak = p.get();
        ASSERT_EQ(fib_proto_pak_get_lba_info(2, &param), 0u);
        // The bottom label, 2000, and not the top one, 16: flows that share the outer label can
        // still be spread.
        EXPECT_EQ(param.flp_lb_args.tuple.addr.flm_label, 2000u);
        EXPECT_EQ(param.flp_lb_args.tuple.el_enabled, 0u);
    }
    {
        Pak p = make(pkt::Builder()
                         .mpls(16)
                         .ipv4({.src = "192.0.2.1", .dst = "192.0.2.2"})
                         .tcp({.sport = 5, .dport = 6}));
        fib_lookup_param_st param = {};
        param.flp_pak = p.get();
        ASSERT_EQ(fib_proto_pak_get_lba_info(2, &param), 0u);
        EXPECT_EQ(param.flp_lb_args.payload_proto_id, 12u);
        // The address stays in network order, hence htonl around 192.0.2.1.
        EXPECT_EQ(param.flp_lb_args.tuple.addr.v4.src, htonl(0xc0000201));
        EXPECT_EQ(param.flp_lb_args.info.protocol, 6u);
        // The destination port set above, which merely happens to equal the TCP protocol number on
        // the line before.
        EXPECT_EQ(param.flp_lb_args.info.dst_port, 6u);
    }
    {
        // Port 2152 with a GTP header behind it makes the tunnel id part of the inputs, next to
        // the ports and the IPv6 flow label.
        Pak p = make(pkt::Builder().ipv6({.flow_label = 0x777}).udp({.sport = 3, .dport = 2152}).gtpu(0x42));
        fib_lookup_param_st param = {};
        param.flp_pak = p.get();
        ASSERT_EQ(fib_proto_pak_get_lba_info(1, &param), 0u);
        EXPECT_EQ(param.flp_lb_args.info.protocol, 17u);
        EXPECT_EQ(param.flp_lb_args.info.src_port, 3u);
        EXPECT_EQ(param.flp_lb_args.info.gtp_teid, 0x42u);
        EXPECT_EQ(param.flp_lb_args.info.flow_label, 0x777u);
    }
    // Parameters without a packet are refused instead of being read through a null pointer.
    fib_lookup_param_st empty = {};
    EXPECT_EQ(fib_proto_pak_get_lba_info(0, &empty), EINVAL);
}

TEST_F(ProtoPak, IcmpAndInputInterface) {
    Pak echo = make(pkt::Builder().ipv4({.protocol = 1}).raw({8, 0, 0, 0}));
    // Both start at 7, which neither packet should yield, so 1 and 8 below must have been written
    // by the call. Type 8 is an echo request.
    uint32_t is_icmp = 7, type = 7;
    ASSERT_EQ(fib_proto_pkt_is_icmp(0, echo.get(), &is_icmp, &type), 0u);
    EXPECT_EQ(is_icmp, 1u);
    EXPECT_EQ(type, 8u);
    Pak tcp = make(pkt::Builder().ipv4().tcp());
    ASSERT_EQ(fib_proto_pkt_is_icmp(0, tcp.get(), &is_icmp, &type), 0u);
    EXPECT_EQ(is_icmp, 0u);
    // Protocol index 1 does not offer this check, so the dispatcher says so whatever the packet
    // holds.
    EXPECT_EQ(fib_proto_pkt_is_icmp(1, tcp.get(), &is_icmp, &type), FIB_ZERK_UNSUPPORTED);

    tcp->input_ifh = 0x10;
    tcp->second_ifh = 0x20;
    uint32_t ifh = 0;
    ASSERT_EQ(fib_proto_pak_get_input_ifh(0, tcp.get(), 0, &ifh), 0u);
    EXPECT_EQ(ifh, 0x10u);
    ASSERT_EQ(fib_proto_pak_get_input_ifh(1, tcp.get(), 0, &ifh), 0u);
    EXPECT_EQ(ifh, 0x10u);
    // With the first handle cleared, the lookup for protocol index 1 falls back to the second one.
    tcp->input_ifh = 0;
    ASSERT_EQ(fib_proto_pak_get_input_ifh(1, tcp.get(), 0, &ifh), 0u);
    EXPECT_EQ(ifh, 0x20u);
    EXPECT_EQ(fib_proto_pak_get_input_ifh(2, nullptr, 0, &ifh), EINVAL);
}

TEST_F(ProtoPak, GreOuterHeaderUpdate) {
    Pak v4 = make(pkt::Builder().ipv4().gre().ipv4().payload(8));
    // Flags 0x0D propagate DF as set and copy the TOS byte. The header part is 24 bytes, 20 of
    // IPv4 and 4 of GRE, in front of a payload of 100, so the total length below is 124.
    fib_gre_hdr_upd_st req = {v4.get(), 0x0D, 0xB8, 24, 0, 100, 0};
    ASSERT_EQ(fib_proto_gre_upd_encap_hdr(0, &req), 0u);
    const uint8_t *h = v4->network_start;
    EXPECT_EQ(h[1], 0xB8u);
    EXPECT_EQ(h[6], 0x40u);
    EXPECT_EQ(h[7], 0u);
    EXPECT_EQ((h[2] << 8) | h[3], 124);
    // Summed over a header that already contains its own checksum, a correct header gives 0. This
    // also shows that the checksum was computed after the other fields had changed.
    EXPECT_EQ(ipv4_checksum(h, 20), 0u);

    // IPv6 carries all eight bits of the traffic class (not only its top nibble).
    Pak v6 = make(pkt::Builder().ipv6().gre().ipv6().payload(8));
    req = {v6.get(), 0x01, 0xB8, 44, 0, 60, 0};
    ASSERT_EQ(fib_proto_gre_upd_encap_hdr(1, &req), 0u);
    h = v6->network_start;
    // The traffic class straddles two bytes, the low half of byte 0 and the high half of byte 1;
    // for 0xB8 these are 0xB and 0x8.
    EXPECT_EQ(((h[0] & 0xf) << 4) | (h[1] >> 4), 0xB8);
    // The IPv6 payload length leaves out the fixed header: 44 - 40 + 60 = 64.
    EXPECT_EQ((h[4] << 8) | h[5], 64);
    void *area = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(v6.get(), *get_ipv6_hssd_id(), &area), 0);
    // The update also marks the packet's IPv6 area; both bits of 0x82 in byte 2 must be set.
    EXPECT_EQ(static_cast<uint8_t *>(area)[2] & 0x82, 0x82);

    req.pak = nullptr;
    EXPECT_EQ(fib_proto_gre_upd_encap_hdr(0, &req), EINVAL);
    EXPECT_TRUE(printed("FIB update GRE encap header called with invalid arg"));
}

// The outer IPv4 identification: a header without DF may be fragmented, and fragments are
// reassembled by identification, so every packet gets its own (RFC 791, RFC 6864 4.1): packet
// after packet, and in a child made by fork, which must not repeat its parent's numbers. A header
// with DF (an atomic datagram) keeps the string's value (RFC 6864 4.2).
TEST_F(ProtoPak, GreOuterIdentification) {
    Pak v4 = make(pkt::Builder().ipv4().gre().ipv4().payload(8));
    uint8_t *h = v4->network_start;
    h[4] = 0x12;  // the string's identification
    h[5] = 0x34;
    // Updates the same packet in place and returns the identification in host order. Because the
    // header is reused, the DF bit and the identification of one call are the starting point of
    // the next.
    auto update = [&](uint8_t flags) {
        fib_gre_hdr_upd_st req = {v4.get(), flags, 0, 24, 0, 100, 0};
        EXPECT_EQ(fib_proto_gre_upd_encap_hdr(0, &req), 0u);
        EXPECT_EQ(ipv4_checksum(h, 20), 0u);
        return static_cast<uint16_t>(h[4] << 8 | h[5]);
    };
    // Flags 0x0C set DF by propagation, 0x04 clears it by propagation, and 0x00 leaves what the
    // string has. The first and the last are told apart by h[6], which is therefore written by
    // hand between calls.
    EXPECT_EQ(update(0x0C), 0x1234) << "DF set by propagation";
    h[6] = 0x40;
    EXPECT_EQ(update(0x00), 0x1234) << "DF set in the string";
    h[6] = 0;
    const uint16_t a = update(0x00), b = update(0x04);  // DF clear in the string, by propagation
    EXPECT_NE(a, b);
    const uint16_t next = update(0x00);
    EXPECT_NE(next, a);
    EXPECT_NE(next, b);
    // The child's next numbers are not the ones the parent goes on with.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child calls the update directly and reports through the pipe, because a failed EXPECT
    // here would not reach the parent's result. It leaves with _exit so that the test framework's
    // cleanup does not run twice.
    if (child == 0) {
        uint16_t ids[4];
        for (uint16_t &id : ids) {
            fib_gre_hdr_upd_st req = {v4.get(), 0, 0, 24, 0, 100, 0};
            fib_proto_gre_upd_encap_hdr(0, &req);
            id = static_cast<uint16_t>(h[4] << 8 | h[5]);
        }
        _exit(write(fds[1], ids, sizeof ids) == static_cast<ssize_t>(sizeof ids) ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early gives end of file and the read
    // below cannot hang. Eight bytes are well within an atomic pipe write, so one read gets them
    // all.
    close(fds[1]);
    uint16_t theirs[4] = {};
    EXPECT_EQ(read(fds[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    uint16_t ours[4];
    for (uint16_t &id : ours) {
        id = update(0x00);
    }
    // Compares the two runs position by position and fails only if all four numbers agree. Whether
    // the runs overlap elsewhere is left to the next test.
    EXPECT_NE(std::memcmp(ours, theirs, sizeof ours), 0) << "the child repeats the parent's numbers";
}

// Two threads, and a parent and its child, sending through one tunnel (one source, destination
// and protocol): no identification repeats until 65,536 have been given out (RFC 6864 4.1). Each
// sender sends 16,000 packets (two of them: half the id space), in rounds with fresh threads and
// a fresh child; senders that each counted from a random start of their own would overlap in
// about half the rounds.
TEST_F(ProtoPak, GreOuterIdentificationSharedByThreadsAndForkedChildren) {
    constexpr int kRounds = 10;
    // Two senders use 32,000 identifications a round, or 32,010 with the ten sent before a fork,
    // below the 65,536 available, so no repeat can be excused by the numbers running out.
    constexpr size_t kPackets = 16000;
    // The ids of n packets sent through `p`; an id of 0 with a failed update counts in `failed`.
    auto send = [](pak_wirepath_type *p, std::vector<uint16_t> *ids, size_t n, int *failed) {
        for (size_t i = 0; i < n; ++i) {
            // Flags 0 on a string without DF, so every packet needs a fresh identification.
            fib_gre_hdr_upd_st req = {p, 0, 0, 24, 0, 100, 0};
            *failed += fib_proto_gre_upd_encap_hdr(0, &req) != 0 ? 1 : 0;
            ids->push_back(static_cast<uint16_t>(p->network_start[4] << 8 | p->network_start[5]));
        }
    };
    // Counts each occurrence after the first, within one list as well as across both: {5, 6, 5}
    // and {6} give 2.
    auto repeats = [](const std::vector<uint16_t> &a, const std::vector<uint16_t> &b) {
        std::vector<bool> seen(65536);
        size_t n = 0;
        for (const auto *ids : {&a, &b}) {
            for (uint16_t id : *ids) {
                n += seen[id] ? 1 : 0;
                seen[id] = true;
            }
        }
        return n;
    };
    // One packet per thread, since the update writes the header in place and a shared one would be
    // a data race. Both are built with the same addresses, so they count as one tunnel.
    Pak pa = make(pkt::Builder().ipv4().gre().ipv4().payload(8));
    Pak pb = make(pkt::Builder().ipv4().gre().ipv4().payload(8));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<uint16_t> a, b;
        int failed_a = 0, failed_b = 0;
        std::thread ta(send, pa.get(), &a, kPackets, &failed_a);
        std::thread tb(send, pb.get(), &b, kPackets, &failed_b);
        ta.join();
        tb.join();
        // Checked first, because a failed update may leave the previous identification in the
        // header, which would then be reported as a repeat.
        ASSERT_EQ(failed_a + failed_b, 0);
        EXPECT_EQ(repeats(a, b), 0u) << "two threads";
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("fork round " + std::to_string(round));
        std::vector<uint16_t> ours;
        int failed = 0;
        send(pa.get(), &ours, 10, &failed);  // the block this thread holds when it forks
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Without its own copy of the read end, the child gets a write error if the parent
            // goes away, instead of blocking on a full pipe for good.
            close(fds[0]);
            std::vector<uint16_t> theirs;
            int child_failed = 0;
            send(pa.get(), &theirs, kPackets, &child_failed);
            const auto *at = reinterpret_cast<const char *>(theirs.data());
            size_t left = theirs.size() * sizeof(uint16_t);
            // A pipe may take less than asked, so the rest is written in further turns. Exit code
            // 2 means the pipe failed, 1 below that an update did.
            while (left > 0) {
                const ssize_t n = write(fds[1], at, left);
                if (n <= 0) {
                    _exit(2);
                }
                at += n;
                left -= static_cast<size_t>(n);
            }
            _exit(child_failed == 0 ? 0 : 1);
        }
        close(fds[1]);
        // Runs before the pipe is read, so both processes draw numbers at the same time; this is
        // the overlap the round is about.
        send(pa.get(), &ours, kPackets, &failed);  // while the child sends
        std::vector<uint16_t> theirs(kPackets);
        auto *at = reinterpret_cast<char *>(theirs.data());
        size_t left = theirs.size() * sizeof(uint16_t);
        // Stops at end of file or on an error as well as when all bytes are in; `left` then shows
        // whether anything is missing. Reading comes before waitpid, since a child blocked on a
        // full pipe would never exit.
        for (ssize_t n = 0; left > 0 && (n = read(fds[0], at, left)) > 0; at += n, left -= static_cast<size_t>(n)) {
        }
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that failed is reported here as such, before its incomplete list could be taken
        // for one without repeats.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(left, 0u);
        ASSERT_EQ(failed, 0);
        EXPECT_EQ(repeats(ours, theirs), 0u) << "a parent and its child";
    }
}

TEST_F(ProtoPak, Ipv4Sanity) {
    struct Case {
        const char *name;
        std::vector<uint8_t> hdr;
        uint32_t verify;
        uint32_t sane;
        const char *print;
    };
    // Builds a bare 20-byte header. The sum is taken while its own field is still zero and after
    // both addresses are in place, so any field added later must be set before it. A false
    // `good_sum` flips one bit of the finished sum.
    auto header = [](uint8_t ver_ihl, uint16_t total, const char *src, bool good_sum,
                     const char *dst = "10.0.0.2") {
        std::vector<uint8_t> h(20, 0);
        h[0] = ver_ihl;
        h[2] = static_cast<uint8_t>(total >> 8);
        h[3] = static_cast<uint8_t>(total);
        h[8] = 64;
        h[9] = 17;
        inet_pton(AF_INET, src, &h[12]);
        inet_pton(AF_INET, dst, &h[16]);
        const uint16_t sum = ipv4_checksum(h.data(), 20);
        std::memcpy(&h[10], &sum, 2);
        if (!good_sum) {
            h[10] ^= 1;
        }
        return h;
    };
    // 0x45 is version 4 with five 32-bit words of header; 0x44 claims 16 bytes, below the minimum
    // of 20. The total length of 40 exceeds the 20 bytes present. The limited broadcast is refused
    // as a source but accepted as a destination, and a bad sum matters only when `verify` asks for
    // the check.
    const Case cases[] = {
        {"sound", header(0x45, 20, "10.0.0.1", true), 1, 1, nullptr},
        {"version 6", header(0x65, 20, "10.0.0.1", true), 0, 0, "Version mismatch"},
        {"ihl 4", header(0x44, 20, "10.0.0.1", true), 0, 0, "Header short"},
        {"any source", header(0x45, 20, "0.0.0.0", true), 1, 1, nullptr},
        {"multicast source", header(0x45, 20, "224.0.0.1", true), 0, 0, "Bad source"},
        {"limited broadcast source", header(0x45, 20, "255.255.255.255", true), 1, 0, "Bad source"},
        {"limited broadcast destination", header(0x45, 20, "10.0.0.1", true, "255.255.255.255"), 1, 1,
         nullptr},
        {"longer than the packet", header(0x45, 40, "10.0.0.1", true), 0, 0, "Packet Short"},
        {"bad sum, not checked", header(0x45, 20, "10.0.0.1", false), 0, 1, nullptr},
        {"bad sum, checked", header(0x45, 20, "10.0.0.1", false), 1, 0, "Bad checksum"},
    };
    for (const Case &c : cases) {
        plat::testing::reset();
        ProtoPak::debug_on();
        Pak p = make(pkt::Builder().raw(c.hdr));
        const fib_pak_sanity_req_st req = {p.get(), 0, c.verify};
        EXPECT_EQ(fib_proto_check_pak_sanity(0, &req), c.sane) << c.name;
        if (c.print != nullptr) {
            EXPECT_TRUE(printed(c.print)) << c.name;
        }
    }
}

// GRE without an adjacency: the outer protocol prepares the packet for glean toward the next
// hop, out of the egress interface (direction 1) or over the fabric (direction 0 on a
// single-stage platform).
class GreNoAdj : public ProtoPak {
protected:
    // The status for a packet that cannot be sent toward a glean, as opposed to EINVAL for
    // unusable arguments.
    static constexpr zerkno kNoPath = 0x4ff45400u;
    static constexpr uint32_t kEgress = 0x100, kInput = 0x50;

    void SetUp() override {
        // Runs first because it resets the platform; interfaces defined before it could be lost.
        ProtoPak::SetUp();
        egress_ = plat::testing::wirepath_idb_define(kEgress, "Gi0/0/0/1", {12, 19});
        fint_ = plat::testing::wirepath_idb_define(0x900, "fint", {30, 32});
        plat::testing::wirepath_set_fint_idb(fint_);
    }

    // The parameters of a glean toward `nh` out of the egress interface.
    static fib_lookup_param_st glean(pak_wirepath_type *pak, const void *nh) {
        fib_lookup_param_st lp = {};
        lp.flp_pak = pak;
        lp.flp_dir = 1;
        lp.flp_nh_addr = nh;
        lp.flp_out_ifh = kEgress;
        lp.flp_input_ifh = kInput;
        return lp;
    }

    // Points into the packet's own area for the given id, so it is valid only while the packet
    // lives and shows what the handler writes later.
    static uint8_t *area(pak_wirepath_type *pak, uint32_t id) {
        void *a = nullptr;
        EXPECT_EQ(pak_wirepath_hssd_get_ptr(pak, id, &a), 0);
        return static_cast<uint8_t *>(a);
    }

    wirepath_idb_st *egress_ = nullptr;
    wirepath_idb_st *fint_ = nullptr;
};

TEST_F(GreNoAdj, Ipv4) {
    const std::vector<uint8_t> nh = pkt::addr4("192.0.2.9");
    auto outer = pkt::Builder().ipv4({.src = "198.51.100.1", .dst = "203.0.113.7"}).gre().ipv4().payload(8);
    struct Case {
        const char *name;
        std::function<void(fib_lookup_param_st &)> tweak;
        zerkno rc;
        wirepath_idb_st *out;
        uint32_t output_kind;
    };
    // Success needs a next hop, a known egress handle and either direction 1 or direction 0 on a
    // single-stage platform. Over the fabric the output interface is the fabric one with kind 30;
    // every refused row expects no output interface at all.
    const Case cases[] = {
        {"egress", [](fib_lookup_param_st &) {}, 0, egress_, 0},
        {"fabric, single stage",
         [](fib_lookup_param_st &lp) {
             lp.flp_dir = 0;
             lp.flp_single_staged = 1;
         },
         0, fint_, 30},
        {"two-stage ingress", [](fib_lookup_param_st &lp) { lp.flp_dir = 0; }, kNoPath, nullptr, 0},
        {"direction 2", [](fib_lookup_param_st &lp) { lp.flp_dir = 2; }, kNoPath, nullptr, 0},
        {"no next hop", [](fib_lookup_param_st &lp) { lp.flp_nh_addr = nullptr; }, kNoPath, nullptr, 0},
        {"no egress handle", [](fib_lookup_param_st &lp) { lp.flp_out_ifh = 0; }, kNoPath, nullptr, 0},
        {"unknown egress interface", [](fib_lookup_param_st &lp) { lp.flp_out_ifh = 0x555; }, kNoPath,
         nullptr, 0},
    };
    for (const Case &c : cases) {
        Pak p = make(outer);
        uint8_t *a = area(p.get(), *get_ipv4_hssd_id());
        a[4] = 0x11;  // locally destined (0x10) and another bit
        fib_lookup_param_st lp = glean(p.get(), nh.data());
        c.tweak(lp);
        // Starts at 7, so both the 1 of a success and the 0 of a refusal have to be written by the
        // handler.
        uint32_t forward = 7;
        ASSERT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 3, &forward), c.rc) << c.name;
        EXPECT_EQ(forward, c.rc == 0 ? 1u : 0u) << c.name;
        EXPECT_EQ(p->output_idb, c.out) << c.name;
        EXPECT_EQ(p->output_kind, c.output_kind) << c.name;
        if (c.rc == 0) {
            // The next hop replaces the first four bytes of the area, and the next check shows
            // that only the 0x10 bit was cleared: 0x11 becomes 0x01.
            EXPECT_EQ(std::memcmp(a, nh.data(), 4), 0) << c.name;
            EXPECT_EQ(a[4], 0x01u) << c.name;
        }
    }

    // Only a glean result is handled for IPv4 (no link-local next hop to fall back on).
    Pak p = make(outer);
    fib_lookup_param_st lp = glean(p.get(), nh.data());
    uint32_t forward = 7;
    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 5, &forward), kNoPath);
    EXPECT_EQ(forward, 0u);
    // MPLS keeps the IPv4 handler.
    EXPECT_EQ(fib_proto_gre_no_adj_handler(2, &lp, 3, &forward), 0u);
    EXPECT_EQ(forward, 1u);

    // A packet without its IPv4 area, and a failing area lookup (its status comes back).
    plat::testing::pak_hssd_set_missing(*get_ipv4_hssd_id(), true);
    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 3, &forward), FIB_ZERK_ABSENT);
    // Undone at once, so that the next failure comes from the scripted lookup and not from the
    // missing area.
    plat::testing::pak_hssd_set_missing(*get_ipv4_hssd_id(), false);
    plat::testing::fail_call("pak_wirepath_hssd_get_ptr", 1, 12);
    // The platform's status 12 is handed back unchanged.
    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 3, &forward), 12u);
    EXPECT_EQ(forward, 0u);

    // No fabric interface on the platform.
    plat::testing::wirepath_set_fint_idb(nullptr);
    lp.flp_dir = 0;
    lp.flp_single_staged = 1;
    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 3, &forward), kNoPath);

    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, nullptr, 3, &forward), EINVAL);
    EXPECT_TRUE(printed("FIB GRE no adjacency handler called with invalid arg"));
    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 3, nullptr), EINVAL);
    // Done last, because `lp` is shared by the checks above, which need its packet.
    lp.flp_pak = nullptr;
    EXPECT_EQ(fib_proto_gre_no_adj_handler(0, &lp, 3, &forward), EINVAL);
}

TEST_F(GreNoAdj, Ipv6) {
    const std::vector<uint8_t> nh = pkt::addr6("2001:db8::99");
    const std::vector<uint8_t> ll = pkt::addr6("fe80::1");
    const std::vector<uint8_t> global = pkt::addr6("2001:db8::5");
    const std::vector<uint8_t> mcast = pkt::addr6("ff02::1");
    auto outer = pkt::Builder().ipv6({.src = "2001:db8::1", .dst = "2001:db8::2"}).gre().ipv6().payload(8);
    struct Case {
        const char *name;
        uint32_t kind;
        std::function<void(fib_lookup_param_st &)> tweak;
        zerkno rc;
    };
    auto fabric = [](fib_lookup_param_st &lp) {
        lp.flp_dir = 0;
        lp.flp_single_staged = 1;
    };
    // Result 3 takes the configured next hop. Result 6 has none to take and may use the packet's
    // destination, but only a link-local unicast one, and not when the next hop is an IPv4
    // address. The fabric row clears flp_nh_addr to show that the destination alone is enough.
    const Case cases[] = {
        {"glean, egress", 3, [](fib_lookup_param_st &) {}, 0},
        {"link-local destination, fabric", 6,
         [&](fib_lookup_param_st &lp) {
             fabric(lp);
             lp.flp_nh_addr = nullptr;
             lp.flp_dst = ll.data();
         },
         0},
        {"link-local destination, IPv4 next hop", 6,
         [&](fib_lookup_param_st &lp) {
             lp.flp_dst = ll.data();
             lp.flp_v6_over_v4_nh = 1;
         },
         kNoPath},
        {"global destination", 6, [&](fib_lookup_param_st &lp) { lp.flp_dst = global.data(); }, kNoPath},
        {"multicast destination", 6, [&](fib_lookup_param_st &lp) { lp.flp_dst = mcast.data(); }, kNoPath},
        {"no destination", 6, [](fib_lookup_param_st &) {}, kNoPath},
        {"link-local, no egress handle", 6,
         [&](fib_lookup_param_st &lp) {
             lp.flp_dst = ll.data();
             lp.flp_out_ifh = 0;
         },
         kNoPath},
        {"glean, no next hop", 3, [](fib_lookup_param_st &lp) { lp.flp_nh_addr = nullptr; }, kNoPath},
        {"two-stage ingress", 3, [](fib_lookup_param_st &lp) { lp.flp_dir = 0; }, kNoPath},
    };
    for (const Case &c : cases) {
        // Called by hand for each row, because the check below expects exactly one recorded scope
        // check. It also defines the interfaces anew, so it has to come before the packet and the
        // parameters are made.
        SetUp();  // a fresh record of scope checks
        Pak p = make(outer);
        fib_lookup_param_st lp = glean(p.get(), nh.data());
        c.tweak(lp);
        uint32_t forward = 7;
        ASSERT_EQ(fib_proto_gre_no_adj_handler(1, &lp, c.kind, &forward), c.rc) << c.name;
        EXPECT_EQ(forward, c.rc == 0 ? 1u : 0u) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(p->output_idb, nullptr) << c.name;
            continue;
        }
        // Taken from the parameters after the tweak, so the expectations follow the direction the
        // row really used.
        const bool over_fabric = lp.flp_dir == 0;
        EXPECT_EQ(p->output_idb, over_fabric ? fint_ : egress_) << c.name;
        EXPECT_EQ(p->output_kind, over_fabric ? 32u : 0u) << c.name;
        EXPECT_EQ(p->second_ifh, kEgress) << c.name;
        // Bit 0x04 of the area's first byte is set only on the way over the fabric, while the
        // egress handle is stored in second_ifh in both cases.
        EXPECT_EQ(area(p.get(), *get_ipv6_hssd_id())[0] & 0x04, over_fabric ? 0x04 : 0) << c.name;
        uint8_t set[16] = {};
        // Read back through the platform's own getter: the configured next hop for result 3, the
        // link-local destination for result 6.
        ASSERT_EQ(ipv6_sw_get_nexthop(p.get(), set), 0) << c.name;
        EXPECT_EQ(std::memcmp(set, c.kind == 3 ? nh.data() : ll.data(), 16), 0) << c.name;
        // The scope check saw the packet's own addresses and both interfaces.
        const auto calls = plat::testing::ipv6_scope_check_calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].in_ifh, kInput) << c.name;
        EXPECT_EQ(calls[0].out_ifh, kEgress) << c.name;
        EXPECT_EQ(std::memcmp(calls[0].src, pkt::addr6("2001:db8::1").data(), 16), 0) << c.name;
        EXPECT_EQ(std::memcmp(calls[0].dst, pkt::addr6("2001:db8::2").data(), 16), 0) << c.name;
    }
}

TEST_F(GreNoAdj, Ipv6PacketAndPlatformRefusals) {
    const std::vector<uint8_t> nh = pkt::addr6("2001:db8::99");
    // Builds a new packet for each call and lets `prep` alter it before the handler sees it. It
    // also checks for every status that the forward flag is 1 exactly when the call succeeded.
    auto run = [&](const pkt::Builder &b, const std::function<void(pak_wirepath_type *)> &prep, bool fabric) {
        Pak p = make(b);
        prep(p.get());
        fib_lookup_param_st lp = glean(p.get(), nh.data());
        if (fabric) {
            lp.flp_dir = 0;
            lp.flp_single_staged = 1;
        }
        uint32_t forward = 7;
        const zerkno rc = fib_proto_gre_no_adj_handler(1, &lp, 3, &forward);
        EXPECT_EQ(forward, rc == 0 ? 1u : 0u);
        return rc;
    };
    const auto outer = pkt::Builder().ipv6().gre().ipv6().payload(8);
    const auto nothing = [](pak_wirepath_type *) {};
    // An unspecified source address is refused even though the next hop and the interface are
    // good.
    EXPECT_EQ(run(pkt::Builder().ipv6({.src = "::"}).gre().ipv6(), nothing, false), kNoPath);

    plat::testing::ipv6_scope_check_answer(false);
    EXPECT_EQ(run(outer, nothing, false), kNoPath);
    // Put back to allowing, or the later runs would be refused for this reason and not for their
    // own.
    plat::testing::ipv6_scope_check_answer(true);

    // A failure to store the next hop becomes kNoPath; the platform's own status is not passed on,
    // unlike the area lookup in the IPv4 test.
    plat::testing::fail_call("ipv6_sw_set_nexthop");
    EXPECT_EQ(run(outer, nothing, false), kNoPath);

    plat::testing::pak_hssd_set_missing(*get_ipv6_hssd_id(), true);
    // The fabric path has to write its mark into the area, so a packet without one is refused.
    EXPECT_EQ(run(outer, nothing, true), FIB_ZERK_ABSENT);
    EXPECT_EQ(run(outer, nothing, false), 0u);  // the egress path needs no area
    plat::testing::pak_hssd_set_missing(*get_ipv6_hssd_id(), false);

    // The packet is outside input: a cut header and a network start outside the packet.
    EXPECT_EQ(run(pkt::Builder().raw({0x60, 0, 0, 0, 0, 8, 47, 64}), nothing, false), EINVAL);
    EXPECT_TRUE(printed("Read of ip header failed"));
    // A valid buffer that is not part of the packet, so no offset from the packet's start to its
    // network header can be computed and the handler stops before reading it.
    uint8_t elsewhere[4] = {};
    EXPECT_EQ(run(
                  outer, [&](pak_wirepath_type *p) { p->network_start = elsewhere; }, false),
              EINVAL);
    EXPECT_TRUE(printed("GRE calculate offset failed"));

    uint32_t forward = 0;
    // All fields zero, so there is no packet; the IPv6 handler refuses it with a message of its
    // own.
    fib_lookup_param_st lp = {};
    EXPECT_EQ(fib_proto_gre_no_adj_handler(1, &lp, 3, &forward), EINVAL);
    EXPECT_TRUE(printed("FIB ipv6 GRE no adjacency handler called with invalid arg"));
}

}  // namespace
