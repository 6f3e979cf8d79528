// SRv6 endpoint behaviours on built packets: the endpoint stage's checks and hop-limit rule,
// next segment with PSP and USP (extension headers in front of the SRHs kept), uSID shift,
// decapsulation with its payload checks and inner hop-limit rules, the layer-2 cross-connect,
// binding SIDs, and packets whose details do not match their bytes.
#include "fib_srv6_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fib_debug.h"
#include "fib_fmt_obj.h"
#include "fib_ldi.h"
#include "fib_srv6.h"
#include "fibdb/fibdb.h"
#include "fibdb/fibdb_swfwd_b.h"
#include "fibdb/in_child.h"
#include "packets.h"
#include "plat/testing.h"
#include "plat/testing_ip_sw.h"
#include "plat/testing_pak.h"
#include "plat/vtn.h"
#include "tshark.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fib::testing::FibDb;

// Expected return codes, compared exactly. Where a test checks both through stage(), kPunted goes
// with a non-zero reason() and the other errors with 0. A direct call can give kBadArg together
// with a reason, as the uSID codes in DecapPayloadChecks do.
constexpr zerkno kBadArg = 0x4ff40200, kUnsupported = 0x4ff40400, kNoXid = 0x4ff40600, kPakWrite = 0x4ff45400,
                 kPunted = 0x8ff40c00;
// Must not be 0: an input interface of 0 marks a packet the router sends itself, which skips the
// hop-limit check.
constexpr uint32_t kInIfh = 0x1100;

// SIDs: the packet's current destination is kS1 (or kS2); kS0 is the last segment.
const std::string kS0 = "2001:db8:a::1", kS1 = "2001:db8:b::1", kS2 = "2001:db8:c::1",
                  kUsed = "2001:db8:f::1";
const std::string kSrc = "2001:db8::99";

// One packet at the endpoint stage: its lookup parameters, details, walk arguments and data.
// The stage runs inside the SRv6 packet operation, whose exits show the punt reason: the punt
// path that took the packet.
struct Ep {
    // Builds the packet and everything the stage reads about it. A test may then change param, d,
    // args or data before it calls stage(). The packet buffer belongs to this object until a punt
    // path takes it.
    explicit Ep(const pkt::Builder &b, uint32_t code, uint32_t in_ifh = kInIfh) {
        pak = b.pak();
        pak->input_ifh = in_ifh;
        before = b.bytes();
        // Runs before the fields below are set, so that the initialisation cannot overwrite them.
        fib_lookup_param_init(&param);
        param.flp_pak = pak;
        param.flp_srv6_data = &data;
        param.flp_single_staged = 1;
        // The details are parsed once, from the bytes as built; a test that later changes the
        // packet or d makes the two disagree on purpose. EXPECT is used because a fatal assertion
        // cannot return from a constructor.
        EXPECT_EQ(fib_proto_pak_get_details(FIB_PROTOCOL_IPV6, pak, &d), 0u);
        d.fib_protocol = FIB_PROTOCOL_IPV6;
        // args points into this object, at param and d, so it holds only as long as the Ep stays
        // where it is.
        args.fea_lkup_param = &param;
        args.fea_pak_details = &d;
        args.fea_entry_pnum = FIB_PKT_PROTO_IPV6;
        data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
        // Level 0 carries the behaviour code under test; tests that call a behaviour directly pass
        // the code again as an argument.
        data.end_oper[0] = code;
    }
    // Returns the buffer unless the stage gave it to a punt path, which would make this a second
    // return. Direct calls to the behaviours leave consumed false, so the buffer is returned here
    // even when they report a punt reason.
    ~Ep() {
        if (!consumed) {
            pak_wirepath_return_buffer(pak);
        }
    }
    // A copy would return the same buffer twice, and its args would still point at the param and d
    // of the first object.
    Ep(const Ep &) = delete;
    Ep &operator=(const Ep &) = delete;

    // Call this before reason() and bytes(), which look at what it leaves behind. The punt record
    // is cleared first, so that a punt of an earlier packet cannot be taken for this one's. After
    // a punt the buffer is no longer ours and pak must not be read.
    zerkno stage() {
        plat::testing::ip_punts_clear();
        uint32_t punted = 0;
        const zerkno rc = fib_encap_srv6_process(pak, &args, &data, &punted);
        consumed = punted != 0;
        return rc;
    }
    // The punt reason, read from the punt path that took the packet (0: none did).
    uint32_t reason() const {
        // Works back from the recorded call to the reason number: 1 time exceeded, 2 delivered to
        // the router itself, 3 parameter problem, 4 extension header. Any other call gives 99,
        // which no test expects, so an unforeseen punt path fails the comparison and does not pass
        // as no punt.
        const auto punts = plat::testing::ip_punts();
        if (punts.empty()) {
            return 0;
        }
        const auto &p = punts.back();
        if (p.call == "ipv6_sw_deliver") {
            return 2;
        }
        // Time exceeded has two forms: a decapsulated IPv4 packet leaves through the IPv4 TTL
        // punt, an IPv6 one as ICMPv6 type 3. Type 4 below is the ICMPv6 parameter problem.
        if (p.call == "ipv4_fib_punt_ttl" || (p.call == "ipv6_sw_pass_for_icmp" && p.type == 3)) {
            return 1;
        }
        if (p.call == "ipv6_sw_pass_for_icmp" && p.type == 4) {
            return 3;
        }
        return p.call == "ipv6_sw_punt_for_ext_hdr" ? 4 : 99;
    }
    // The packet after the stage, where it went.
    Bytes bytes() const {
        // A punted packet is read from the copy in the punt record, since its buffer is gone. If
        // the stage reports a punt and none was recorded, the empty result matches no expected
        // packet.
        if (consumed) {
            const auto punts = plat::testing::ip_punts();
            return punts.empty() ? Bytes{} : punts.back().bytes;
        }
        return plat::testing::pak_bytes(pak, true);
    }

    pak_wirepath_type *pak = nullptr;
    bool consumed = false;
    // The bytes as built, which the tests compare with when the packet must come out unchanged,
    // punted or not.
    Bytes before;
    fib_lookup_param_st param{};
    fib_pak_details_st d{};
    fib_encap_args_st args{};
    fib_encap_srv6_data_st data{};
};

// Packets: an IPv6 header toward `dst` with hop limit `hl`, then what `more` adds.
pkt::Builder v6(const std::string &dst, uint8_t hl = 64) {
    // The default hop limit of 64 is why most expected packets are built with 63: a packet that
    // goes on to its next segment is lowered by one.
    pkt::Builder b;
    b.ipv6({.src = kSrc, .dst = dst, .hop_limit = hl});
    return b;
}

class SrV6End : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db_.status(), 0u); }
    // Runs the scenario with the forwarding client attached to db_. A failed attach ends the
    // lambda before the scenario starts. A failed ASSERT inside a scenario likewise leaves just
    // that lambda, so code after run() in a test still executes.
    void run(const std::function<void()> &scenario) {
        fib::testing::in_child([&] {
            ASSERT_TRUE(fib::testing::attach_forwarding_client(db_));
            for (uint32_t t : {3u, 4u}) {  // packet and drops: every debug line is formatted
                fib_dbg_evts_array[t].enabled = 1;
            }
            scenario();
        });
    }
    // The SRv6 global object with the given hop-limit flags (none removes it).
    void global(bool present, uint8_t hop_limit_flags = 0) {
        // The object hangs off the IPv6 root of db_, so a setting lasts until the next call and
        // applies to packets of either inner family. A call with present set links a newly
        // allocated object, after its type and flags are filled in; removal just clears the
        // pointer.
        fib_shm_proto_root_st *root = db_.proto_root(FIB_PROTOCOL_IPV6);
        if (!present) {
            root->srv6_global = nullptr;
            return;
        }
        auto *g = db_.alloc<fib_srv6_global_st>(FIB_PROTOCOL_IPV6);
        ASSERT_NE(g, nullptr);
        g->base.fb_type = FIB_DATA_TYPE_SR6_GBL;
        g->hop_limit_flags = hop_limit_flags;
        root->srv6_global = g;
    }
    FibDb db_;
};

// ---- Next segment, uSID shift, binding SID: the table of the endpoint stage ----

struct Case {
    const char *name;
    uint32_t code;
    pkt::Builder in;
    zerkno rc;
    // As numbered by Ep::reason(); 0 means that no punt path took the packet.
    uint32_t reason;
    std::optional<pkt::Builder> out;  // the packet after the stage; none: unchanged
};

// Segment lists are written as they lie in the header, last segment first, and segments left is an
// index into them. With {kS0, kS1} and SL 1 the packet is at kS1; the step to SL 0 makes element
// 0, kS0, the destination. PSP then also takes out the 40-byte SRH (8 + 2 * 16), which must show
// in the payload length and the next-header chain.
TEST_F(SrV6End, StageOnBuiltPackets) {
    // Cases without an output packet also prove the order of work: at hop limit 1 the punted
    // packet still has its old destination and SL, so the check comes before any rewrite. The
    // malformed SRH has SL 3 with two segments, whose highest index is 1.
    const std::vector<Case> cases = {
        {"PSP at SL 1 removes the SRH", 2,
         v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(16), 0, 0,
         v6(kS0, 63).udp().payload(16)},
        {"End at SL 1 keeps the SRH", 1,
         v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(8), 0, 0,
         v6(kS0, 63).srh({.segments = {kS0, kS1}, .segments_left = 0}).udp().payload(8)},
        {"USP removes the used first SRH", 3,
         v6(kS2)
             .srh({.segments = {kUsed}})
             .srh({.segments = {kS0, kS1, kS2}, .segments_left = 2})
             .tcp()
             .payload(8),
         0, 0, v6(kS1, 63).srh({.segments = {kS0, kS1, kS2}, .segments_left = 1}).tcp().payload(8)},
        {"PSP+USP at SL 1 removes both SRHs", 4,
         v6(kS1)
             .srh({.segments = {kUsed}})
             .srh({.segments = {kS0, kS1}, .segments_left = 1})
             .tcp()
             .payload(8),
         0, 0, v6(kS0, 63).tcp().payload(8)},
        {"PSP keeps a Hop-by-Hop header", 2,
         v6(kS1).hop_by_hop().srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(16), 0, 0,
         v6(kS0, 63).hop_by_hop().udp().payload(16)},
        {"USP keeps Hop-by-Hop and destination options", 3,
         v6(kS2)
             .hop_by_hop()
             .dest_opts()
             .srh({.segments = {kUsed}})
             .srh({.segments = {kS0, kS1, kS2}, .segments_left = 2})
             .tcp()
             .payload(8),
         0, 0,
         v6(kS1, 63)
             .hop_by_hop()
             .dest_opts()
             .srh({.segments = {kS0, kS1, kS2}, .segments_left = 1})
             .tcp()
             .payload(8)},
        // A used first SRH is passed over to the next routing header, as an inserting policy's
        // tail must do with the packet's own SRH behind the policy's.
        {"End passes over a used first SRH and keeps it", 1,
         v6(kS2)
             .srh({.segments = {kUsed}})
             .srh({.segments = {kS0, kS1, kS2}, .segments_left = 2})
             .udp()
             .payload(8),
         0, 0,
         v6(kS1, 63)
             .srh({.segments = {kUsed}})
             .srh({.segments = {kS0, kS1, kS2}, .segments_left = 1})
             .udp()
             .payload(8)},
        // (No transport header: its checksum would be the builder's over another final
        // destination, the used SRH's.)
        {"PSP without USP removes the SRH it empties, not the used one", 2,
         v6(kS1).srh({.segments = {kUsed}}).srh({.segments = {kS0, kS1}, .segments_left = 1}).payload(8), 0, 0,
         v6(kS0, 63).srh({.segments = {kUsed}}).payload(8)},
        {"PSP behind Hop-by-Hop and a used SRH keeps both", 2,
         v6(kS1)
             .hop_by_hop()
             .srh({.segments = {kUsed}})
             .srh({.segments = {kS0, kS1}, .segments_left = 1})
             .payload(8),
         0, 0, v6(kS0, 63).hop_by_hop().srh({.segments = {kUsed}}).payload(8)},
        {"SL 0 with UDP is for us", 1, v6(kS1).srh({.segments = {kS1}}).udp().payload(4), kPunted, 2, {}},
        {"no SRH with ICMPv6 is for us",
         1,
         pkt::Builder().ipv6({.src = kSrc, .dst = kS1, .next_header = 58}).raw({128, 0, 0, 0}),
         kPunted,
         2,
         {}},
        {"SL 0 with TCP is a parameter problem", 1, v6(kS1).srh({.segments = {kS1}}).tcp(), kPunted, 3, {}},
        {"time exceeded leaves the packet",
         1,
         v6(kS1, 1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp(),
         kPunted,
         1,
         {}},
        {"OAM SID", 40, v6(kS1).udp(), kPunted, 2, {}},
        {"malformed SRH", 1, v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 3}).udp(), kPunted, 3, {}},
        {"fragment", 1, v6(kS1).fragment({.more = true}).udp(), kPunted, 4, {}},
        {"code not handled",
         15,
         v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp(),
         kUnsupported,
         0,
         {}},
        {"code above 71", 200, v6(kS1).udp(), kUnsupported, 0, {}},
        {"binding SID writes the hop limit only", 14,
         v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(8), 0, 0,
         v6(kS1, 63).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(8)},
        {"binding SID at SL 0", 71, v6(kS1).srh({.segments = {kS1}}).udp(), kPunted, 2, {}},
    };
    run([&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // A new packet and new details for each case, since the stage may rewrite or give away
            // both.
            Ep ep(c.in, c.code);
            EXPECT_EQ(ep.stage(), c.rc);
            EXPECT_EQ(ep.reason(), c.reason);
            // For a punted case this compares the copy the punt path received, so a refused packet
            // must reach it exactly as it came in.
            EXPECT_EQ(ep.bytes(), c.out ? c.out->bytes() : ep.before);
        }
    });
}

// The ICMP parameter-problem code and pointer the punt path will send.
TEST_F(SrV6End, ParameterProblemPointers) {
    run([&] {
        {
            SCOPED_TRACE("SL 0 with TCP points at the TCP header");
            Ep ep(v6(kS1).srh({.segments = {kS1}}).tcp(), 1);
            EXPECT_EQ(ep.stage(), kPunted);
            // Fatal on purpose: reason 3 proves that a punt was recorded, and the back() calls
            // below need one.
            ASSERT_EQ(ep.reason(), 3u);
            EXPECT_EQ(plat::testing::ip_punts().back().code, 4u);
            // The pointer counts bytes from the start of the IPv6 header: 40 for that header and
            // 24 for an SRH with one segment (8 + 16) give 64, the first byte of TCP. Code 4 is
            // the one for an upper-layer header that the SID does not accept.
            EXPECT_EQ(plat::testing::ip_punts().back().parameter, 40u + 24u);
        }
        {
            SCOPED_TRACE("decapsulation with segments left points at SL");
            Ep ep(v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).ipv6().udp(), 18);
            EXPECT_EQ(ep.stage(), kPunted);
            ASSERT_EQ(ep.reason(), 3u);
            EXPECT_EQ(plat::testing::ip_punts().back().code, 0u);
            // Segments Left is the fourth byte of a routing header, so it lies 3 bytes into the
            // SRH that starts at 40. Code 0 says that a header field has a wrong value.
            EXPECT_EQ(plat::testing::ip_punts().back().parameter, 40u + 3u);
        }
    });
}

// The hop limit is checked where the packet came in: on the ingress stage of a two-stage
// platform, and for a packet the router sends, the packet goes to its next segment as it is.
TEST_F(SrV6End, HopLimitCheckOnlyWhereThePacketCameIn) {
    run([&] {
        // The hop limit of 1 would expire if it were checked. The expected packet below still has
        // 1, so skipping the check also means skipping the decrement, while the destination and SL
        // do advance.
        const pkt::Builder in = v6(kS1, 1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp();
        const Bytes next = v6(kS0, 1).srh({.segments = {kS0, kS1}, .segments_left = 0}).udp().bytes();
        {
            SCOPED_TRACE("ingress stage of a two-stage platform");
            Ep ep(in, 1);
            // Direction 1 alone does not skip the check. It takes a two-stage platform as well, as
            // the next block shows with the same direction on a single-stage one.
            ep.param.flp_dir = 1;
            ep.param.flp_single_staged = 0;
            EXPECT_EQ(ep.stage(), 0u);
            EXPECT_EQ(ep.bytes(), next);
        }
        {
            SCOPED_TRACE("single-stage platform, dir 1");
            Ep ep(in, 1);
            ep.param.flp_dir = 1;
            EXPECT_EQ(ep.stage(), kPunted);
            EXPECT_EQ(ep.reason(), 1u);
        }
        {
            SCOPED_TRACE("sent by the router");
            // The third argument makes the input interface 0, which stands for a packet the router
            // sends.
            Ep ep(in, 1, 0);
            EXPECT_EQ(ep.stage(), 0u);
            EXPECT_EQ(ep.bytes(), next);
        }
        {
            SCOPED_TRACE("no rewrite at this stage: the packet stays");
            Ep ep(v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp(), 2);
            // The stage still succeeds, but hop limit, SL and SRH stay as they were, although code
            // 2 at SL 1 would otherwise remove the SRH.
            ep.args.fea_no_rewrite = 1;
            EXPECT_EQ(ep.stage(), 0u);
            EXPECT_EQ(ep.bytes(), ep.before);
        }
    });
}

// A binding SID keeps its packet for the transit stage, which inserts the policy's SIDs; the
// SID the packet was sent to is not added to the list.
TEST_F(SrV6End, BindingSidGoesOnToTheTransitStage) {
    const std::string p0 = "2001:db8:50::1", p1 = "2001:db8:51::1";
    run([&] {
        Ep ep(v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(8), 13);
        // One level with transit operation 2 and two addresses makes the stage insert a policy
        // after the endpoint step. The binding SID case in the table above sets no level, and
        // there just the hop limit changes.
        ep.data.num_lvl_with_srv6_encap_lvls = 1;
        ep.data.transit_oper[0] = 2;
        ep.data.num_addrs[0] = 2;
        std::memcpy(ep.data.addrs[0], pkt::addr6(p0).data(), 16);
        std::memcpy(ep.data.addrs[1], pkt::addr6(p1).data(), 16);
        EXPECT_EQ(ep.stage(), 0u);
        // The policy's SRH goes in front, with its last list entry p1 as the new destination and
        // SL 1. The packet's own SRH keeps SL 1, so once the policy's is used up, the tail passes
        // over it and steps on to kS0. The hop limit drops once, to 63, although two operations
        // ran.
        EXPECT_EQ(ep.bytes(), v6(p1, 63)
                                  .srh({.segments = {p0, p1}, .segments_left = 1})
                                  .srh({.segments = {kS0, kS1}, .segments_left = 1})
                                  .udp()
                                  .payload(8)
                                  .bytes());
    });
}

// ---- uSID shift ----

TEST_F(SrV6End, UsidShift) {
    struct U {
        const char *name;
        uint32_t code;
        // Length of the local SID in bits: the shift drops what lies between the 32-bit block and
        // this length.
        uint8_t plen;
        uint32_t fmt;
        std::string dst;
        zerkno rc;
        std::string new_dst;  // "" unchanged
    };
    // With format 2 the bits behind the local SID move up to bit 32 and zeros fill the end. At
    // length 48, fc00:0:1:2:3:4:: loses the 1 and becomes fc00:0:2:3:4::; at length 64 two 16-bit
    // groups go, 0 and 1. If zeros follow the local SID the carrier is at its end, and code 43
    // takes the next segment from the SRH. A length of 113 leaves 15 bits, too few for a 16-bit
    // uSID.
    const U cases[] = {
        {"next uSID moves up", 43, 48, 2, "fc00:0:1:2:3:4::", 0, "fc00:0:2:3:4::"},
        {"longer locator", 43, 64, 2, "fc00:0:0:1:2:3:4:5", 0, "fc00:0:2:3:4:5::"},
        {"end of carrier: by SL", 43, 48, 2, "fc00:0:1::", 0, kS0},
        {"end of carrier: code 42 does not advance", 42, 48, 2, "fc00:0:1::", kUnsupported, ""},
        {"no local SID length", 43, 0, 2, "fc00:0:1:2::", kBadArg, ""},
        {"not a uSID format", 43, 48, 1, "fc00:0:1:2::", kUnsupported, ""},
        {"a local SID of 113 bits leaves no uSID", 43, 113, 2, "fc00:0:1:2:3:4:5:6", kBadArg, ""},
        {"a local SID of 128 bits", 43, 128, 2, "fc00:0:1:2:3:4:5:6", kBadArg, ""},
    };
    run([&] {
        for (const U &c : cases) {
            SCOPED_TRACE(c.name);
            auto in = v6(c.dst).srh({.segments = {kS0, c.dst}, .segments_left = 1}).raw({1, 2, 3, 4});
            Ep ep(in, c.code);
            ep.data.leaf_plen = c.plen;
            ep.data.local_sid_fmt[0] = c.fmt;
            EXPECT_EQ(ep.stage(), c.rc);
            // An empty new_dst means an untouched packet: old destination, hop limit 64, SL 1. A
            // shift lowers the hop limit but not SL, because the packet is still on the same list
            // entry; SL drops to 0 only when the destination comes from the list, as kS0. The
            // entry itself keeps the unshifted carrier.
            const std::string dst = c.new_dst.empty() ? c.dst : c.new_dst;
            const uint8_t hl = c.new_dst.empty() ? 64 : 63;
            const uint8_t sl = c.new_dst == kS0 ? 0 : 1;
            EXPECT_EQ(
                ep.bytes(),
                v6(dst, hl).srh({.segments = {kS0, c.dst}, .segments_left = sl}).raw({1, 2, 3, 4}).bytes());
        }
    });
}

// ---- Decapsulation ----

TEST_F(SrV6End, DecapPayloadChecks) {
    struct P {
        const char *name;
        uint32_t code;
        pkt::Builder in;
        zerkno rc;
        uint32_t reason;
        std::optional<pkt::Builder> out;
    };
    // The inner packet alone, with no trace of the outer headers; it serves the cases with and
    // without an SRH.
    const auto inner4 = [] { return pkt::Builder().ipv4({.ttl = 20}).udp().payload(8); };
    const std::vector<P> cases = {
        {"17 takes IPv4", 17, v6(kS1).ipv4({.ttl = 20}).udp().payload(8), 0, 0, inner4()},
        {"17 refuses IPv6", 17, v6(kS1).ipv6().tcp(), kPunted, 3, {}},
        {"16 refuses IPv4", 16, v6(kS1).ipv4().tcp(), kPunted, 3, {}},
        {"20 takes IPv4", 20, v6(kS1).srh({.segments = {kS1}}).ipv4({.ttl = 20}).udp().payload(8), 0, 0,
         inner4()},
        {"20 takes IPv6", 20, v6(kS1).ipv6({.hop_limit = 9}).udp().payload(8), 0, 0,
         pkt::Builder().ipv6({.hop_limit = 9}).udp().payload(8)},
        {"UDP where IPv6 was asked for is for us", 16, v6(kS1).udp(), kPunted, 2, {}},
        {"Ethernet codes refuse IP", 21, v6(kS1).ipv4().udp(), kPunted, 3, {}},
        {"code 25 is not a decapsulation", 25, v6(kS1).ipv4().udp(), kUnsupported, 0, {}},
        {"End.DT46 by SL at SL 0", 29, v6(kS1).ipv6({.hop_limit = 9}).udp().payload(8), 0, 0,
         pkt::Builder().ipv6({.hop_limit = 9}).udp().payload(8)},
    };
    run([&] {
        for (const P &c : cases) {
            SCOPED_TRACE(c.name);
            Ep ep(c.in, c.code);
            // With deaggregation the inner hop limit is not lowered, so the expected packets can
            // repeat the 20 or 9 they were built with. DecapInnerHopLimit covers the other rules.
            ep.data.deagg = 1;
            EXPECT_EQ(ep.stage(), c.rc);
            EXPECT_EQ(ep.reason(), c.reason);
            EXPECT_EQ(ep.bytes(), c.out ? c.out->bytes() : ep.before);
            // Removing the IPv6 header changes the packet's family. The buffer's protocol and type
            // and the details must change together, or a later step would read the IPv4 header as
            // IPv6.
            if (c.out && c.code == 17) {
                EXPECT_EQ(ep.pak->proto_id, FIB_PKT_PROTO_IPV4);
                EXPECT_EQ(ep.pak->pkt_type, 1u);
                EXPECT_EQ(ep.d.fib_protocol, uint32_t{FIB_PROTOCOL_IPV4});
            }
        }
        // uSID codes that end their carrier and have no segments left fail the payload check.
        for (uint32_t code : {44u, 51u, 55u}) {
            Ep ep(v6(kS1).ipv6().tcp(), code);
            uint32_t reason = 0;
            // Called directly to see the return code and the reason side by side. The call does
            // not hand the packet to a punt path, so Ep still returns it.
            EXPECT_EQ(fib_encap_srv6_end_decap(ep.pak, &ep.args, code, &reason), kBadArg) << code;
            EXPECT_EQ(reason, 3u) << code;
        }
    });
}

// Inner hop limit of a decapsulated packet: expired (punted unless deaggregating), propagated
// from the outer header, lowered, or kept.
TEST_F(SrV6End, DecapInnerHopLimit) {
    run([&] {
        // Stands for the VRF of the SID; the two ids just have to be recognisable when they turn
        // up in the packet.
        fib_table_st vrf{};
        vrf.vrf_id = 0x60000005;
        vrf.table_id = 0xe0800005;
        {
            SCOPED_TRACE("deaggregation with inner hop limit 1: decapsulated, not punted");
            Ep ep(v6(kS1).ipv6({.hop_limit = 1}).udp().payload(8), 18);
            ep.data.deagg = 1;
            ep.args.fea_no_rewrite = 1;  // an expiring packet is decapsulated at any stage
            EXPECT_EQ(ep.stage(), 0u);
            EXPECT_EQ(ep.reason(), 0u);
            // The stage clears the flag itself once it decapsulates. For a next-segment behaviour
            // the same flag leaves the packet alone, as HopLimitCheckOnlyWhereThePacketCameIn
            // shows.
            EXPECT_EQ(ep.args.fea_no_rewrite, 0u);
            EXPECT_EQ(ep.bytes(), pkt::Builder().ipv6({.hop_limit = 1}).udp().payload(8).bytes());
        }
        {
            SCOPED_TRACE("inner TTL 1 without deaggregation: time exceeded in the VRF");
            Ep ep(v6(kS1).ipv4({.ttl = 1}).udp().payload(8), 19);
            ep.data.table = &vrf;
            uint32_t reason = 0;
            // The direct call leaves the packet with the test, so its VRF and table ids can be
            // read afterwards. They must be those of the SID's table, since the time-exceeded
            // answer belongs to the inner packet's VRF and not to the one the outer packet came in
            // on.
            EXPECT_EQ(fib_encap_srv6_end_decap(ep.pak, &ep.args, 19, &reason), kPunted);
            EXPECT_EQ(reason, 1u);
            EXPECT_EQ(ep.pak->vrf_id, vrf.vrf_id);
            EXPECT_EQ(ep.pak->table_id, vrf.table_id);
            EXPECT_EQ(ep.bytes(), pkt::Builder().ipv4({.ttl = 1}).udp().payload(8).bytes());
        }
        {
            SCOPED_TRACE("the same through the stage: an IPv4 TTL punt");
            Ep ep(v6(kS1).ipv4({.ttl = 1}).udp().payload(8), 19);
            EXPECT_EQ(ep.stage(), kPunted);
            EXPECT_EQ(plat::testing::ip_punts().back().call, "ipv4_fib_punt_ttl");
            // The outer header is already gone when the packet is punted, and the inner TTL is
            // still 1, not 0.
            EXPECT_EQ(ep.bytes(), pkt::Builder().ipv4({.ttl = 1}).udp().payload(8).bytes());
        }
        struct T {
            const char *name;
            bool global;
            uint8_t flags;
            uint8_t deagg;
            uint8_t ttl;  // IPv4 TTL and IPv6 hop limit after the stage
        };
        // Outer hop limit 50, inner 20.
        const T cases[] = {
            {"no global object", false, 0, 0, 20},
            {"propagate", true, FIB_SRV6_GBL_PROPAGATE, 0, 49},
            {"propagate, deaggregating", true, FIB_SRV6_GBL_PROPAGATE, 1, 50},
            {"lowered", true, 0, 0, 19},
            {"kept when deaggregating", true, 0, 1, 20},
        };
        for (const T &c : cases) {
            SCOPED_TRACE(c.name);
            // Set before either packet is built, so that the IPv4 and the IPv6 packet run under
            // the same flags and must end with the same value.
            global(c.global, c.flags);
            {
                Ep ep(v6(kS1, 50).ipv4({.ttl = 20}).udp().payload(8), 17);
                ep.data.deagg = c.deagg;
                EXPECT_EQ(ep.stage(), 0u);
                EXPECT_EQ(ep.bytes(), pkt::Builder().ipv4({.ttl = c.ttl}).udp().payload(8).bytes());
            }
            {
                Ep ep(v6(kS1, 50).ipv6({.hop_limit = 20}).udp().payload(8), 16);
                ep.data.deagg = c.deagg;
                EXPECT_EQ(ep.stage(), 0u);
                EXPECT_EQ(ep.bytes(), pkt::Builder().ipv6({.hop_limit = c.ttl}).udp().payload(8).bytes());
            }
        }
        global(false);
    });
}

// A layer-2 decapsulation hands the frame to its cross-connect; without one it is dropped.
TEST_F(SrV6End, DecapEthernetCrossConnect) {
    const std::string sid = "2001:db8:e::21";
    const Bytes frame(60, 0x5a);
    const auto eth_pkt = [&](const std::string &dst) {
        pkt::Builder b;
        // Next header 143 is Ethernet. It is given here because the frame is added as raw bytes,
        // which do not tell the builder their protocol.
        b.ipv6({.src = kSrc, .dst = dst, .next_header = 143}).raw(frame);
        return b;
    };
    run([&] {
        // The cross-connect is found through the route of the SID, so the test needs a /128 leaf
        // in the default IPv6 table for the packet's outer destination.
        fib_table_st *v6t = db_.table(FIB_PROTOCOL_IPV6, vtn_c_tbl_id_ipv6_ucast_dflt(), 0, 128, true);
        ASSERT_NE(v6t, nullptr);
        const Bytes key = pkt::addr6(sid);
        fib_leaf_st *leaf = db_.route(v6t, key.data(), 128);
        ASSERT_NE(leaf, nullptr);
        auto *evpn = db_.alloc<fib_sr6i_evpn_st>(FIB_PROTOCOL_IPV6);
        auto *entry = db_.alloc<fib_sr6i_st>(FIB_PROTOCOL_IPV6);
        // An array with one element: the attachment's entry_data holds pointers to entries, not
        // the entries themselves, and its count must match.
        auto *refs = db_.alloc<fib_sr6i_st *>(FIB_PROTOCOL_IPV6);
        auto *sr6a = db_.alloc<fib_lbl_ext_st>(FIB_PROTOCOL_IPV6);
        ASSERT_TRUE(evpn && entry && refs && sr6a);
        evpn->xc_id = 0x4242;
        // Builds the chain from its end backwards: leaf, attachment, pointer array, entry, EVPN
        // detail, cross-connect id. The leaf is linked last, when the rest is filled in.
        entry->base.fb_type = FIB_DATA_TYPE_SR6I;
        entry->kind = FIB_SR6I_KIND_EVPN;
        entry->detail = evpn;
        *refs = entry;
        sr6a->base.fb_type = FIB_DATA_TYPE_SR6A;
        sr6a->count = 1;
        sr6a->entry_data = reinterpret_cast<uint8_t *>(refs);
        leaf->lbl_ext = sr6a;
        {
            SCOPED_TRACE("cross-connect found");
            Ep ep(eth_pkt(sid), 22);
            ep.args.fea_no_rewrite = 1;  // a layer-2 frame is decapsulated at any stage
            EXPECT_EQ(ep.stage(), 0u);
            EXPECT_EQ(ep.args.fea_no_rewrite, 0u);
            EXPECT_EQ(ep.bytes(), frame);
            // The cross-connect id from the end of the chain becomes the packet's interface
            // number; the frame itself comes out byte for byte.
            EXPECT_EQ(ep.pak->if_number, 0x4242u);
            EXPECT_EQ(ep.pak->pkt_type, 20u);
            EXPECT_EQ(ep.pak->proto_id, 36u);
        }
        {
            SCOPED_TRACE("no leaf for the SID: dropped");
            Ep ep(eth_pkt("2001:db8:e::99"), 22);
            // A drop is an error without a punt: the packet stays with the caller, and Ep returns
            // it. The interface number must still be 0, so that nothing can send the frame on.
            EXPECT_EQ(ep.stage(), kNoXid);
            EXPECT_EQ(ep.reason(), 0u);
            EXPECT_EQ(ep.pak->if_number, 0u);
        }
        {
            SCOPED_TRACE("entry is not EVPN: dropped");
            // Changes the entry the first block relied on, so this block has to come after it. The
            // route and the chain are still found; just the kind stops the lookup.
            entry->kind = FIB_SR6I_KIND_STACK;
            Ep ep(eth_pkt(sid), 65);
            EXPECT_EQ(ep.stage(), kNoXid);
            EXPECT_EQ(ep.pak->if_number, 0u);
        }
    });
}

// ---- Packets whose details do not match their bytes ----

// The behaviours trust no offset of the details: an SRH that runs past the packet, a first SRH
// behind the effective one, and every code over packets cut short.
TEST_F(SrV6End, OffsetsAreCheckedAgainstThePacket) {
    run([&] {
        // Headers start at 40 (Hop-by-Hop), 48 (used SRH), 72 (effective SRH), 128 (IPv4) and 148
        // (UDP). The cut lengths below are chosen against these offsets.
        const pkt::Builder full = v6(kS2)
                                      .hop_by_hop()
                                      .srh({.segments = {kUsed}})
                                      .srh({.segments = {kS0, kS1, kS2}, .segments_left = 2})
                                      .ipv4()
                                      .udp()
                                      .payload(8);
        {
            SCOPED_TRACE("SID beyond the SRH");
            Ep ep(v6(kS1).srh({.segments = {kS0, kS1}, .segments_left = 1}).udp(), 1);
            // Element 5 would start 8 + 5 * 16 = 88 bytes into an SRH of 40 bytes, at offset 128
            // of a packet 88 bytes long. The error must come before the first write, so the packet
            // is compared with its old bytes.
            ep.d.srh_sl = 5;
            uint32_t reason = 0;
            EXPECT_EQ(fib_encap_srv6_end_next_sid(ep.pak, &ep.args, 1, &reason), kPakWrite);
            EXPECT_EQ(ep.bytes(), ep.before);
        }
        {
            SCOPED_TRACE("first SRH behind the effective one");
            Ep ep(full, 4);
            // The swap puts the first SRH at 72 and the effective one at 48. Removing the headers
            // between them relies on the opposite order.
            std::swap(ep.d.srh_sl0_off, ep.d.srh_off);
            uint32_t reason = 0;
            EXPECT_EQ(fib_encap_srv6_end_next_sid(ep.pak, &ep.args, 4, &reason), kBadArg);
        }
        const Bytes bytes = full.bytes();
        // Each length ends inside a different part, apart from 1 and 30, which both cut the IPv6
        // header: 44 in Hop-by-Hop, 60 in the used SRH, 90 in the effective SRH, 130 in the inner
        // IPv4 header. Codes run to 72, one past the highest the stage accepts.
        for (uint32_t cut : {1u, 30u, 44u, 60u, 90u, 130u}) {
            for (uint32_t code = 0; code <= 72; ++code) {
                Ep ep(full, code);
                ep.data.leaf_plen = 48;
                ep.data.local_sid_fmt[0] = 2;
                // The details of the whole packet over a packet cut short.
                pak_wirepath_return_buffer(ep.pak);
                // The old buffer has just been returned, so the new one must replace it in pak,
                // for the destructor, and in param. The input interface is set again because it
                // belonged to the old buffer.
                ep.pak =
                    plat::testing::pak_create(Bytes(bytes.begin(), bytes.begin() + cut), FIB_PKT_PROTO_IPV6);
                ep.pak->input_ifh = kInIfh;
                ep.param.flp_pak = ep.pak;
                // The results are ignored; the point is that no access leaves the packet. The
                // direct call comes first, since the stage may give the packet to a punt path.
                uint32_t reason = 0;
                (void)fib_encap_srv6_end_by_sl(ep.pak, &ep.args, code, &reason);
                (void)ep.stage();
            }
        }
        uint32_t reason = 0;
        EXPECT_EQ(fib_encap_srv6_end_next_sid(nullptr, nullptr, 1, &reason), kBadArg);
        EXPECT_EQ(fib_encap_srv6_end_decap(nullptr, nullptr, 16, nullptr), kBadArg);
    });
}

// Packets with any bytes: an SRv6 packet with bytes changed at random, parsed as the packet path
// parses it, through the stage with any behaviour and local SID shape. Nothing may be read or
// written outside the packet (the sanitizer builds check that); the outcome is not judged.
TEST_F(SrV6End, RandomBytesStayInsideThePacket) {
    // The environment variable allows longer runs. A value of 0, or one that is not a number, runs
    // no round, and the check on parsed at the end then fails.
    const int rounds =
        std::getenv("SRV6_END_ROUNDS") != nullptr ? std::atoi(std::getenv("SRV6_END_ROUNDS")) : 3000;
    run([&] {
        const Bytes base = v6(kS2)
                               .hop_by_hop()
                               .srh({.segments = {kUsed}})
                               .srh({.segments = {kS0, kS1, kS2}, .segments_left = 2})
                               .ipv6()
                               .udp()
                               .payload(8)
                               .bytes();
        // A fixed seed gives the same packets on every run, so a failure can be repeated.
        std::mt19937 rng(26);
        int parsed = 0;
        for (int i = 0; i < rounds; ++i) {
            Bytes b = base;
            // Counts down to 0 inclusive, so between one and six bytes are overwritten, possibly
            // the same one twice.
            for (int n = static_cast<int>(rng() % 6); n >= 0; --n) {
                b[rng() % b.size()] = static_cast<uint8_t>(rng());
            }
            // Cuts the packet to between one byte and its full length; it is never empty.
            b.resize(1 + rng() % b.size());
            pak_wirepath_type *pak = plat::testing::pak_create(b, FIB_PKT_PROTO_IPV6);
            pak->input_ifh = rng() % 2 != 0 ? kInIfh : 0;
            fib_pak_details_st d{};
            // The stage expects parsed details, so a packet the parser refuses ends its round
            // here.
            if (fib_proto_pak_get_details(FIB_PROTOCOL_IPV6, pak, &d) == 0) {
                ++parsed;
                d.fib_protocol = FIB_PROTOCOL_IPV6;
                fib_encap_srv6_data_st data{};
                data.flags = FIB_SRV6_DATA_FLAG_LOCAL_SID;
                // The ranges go past the valid values on purpose: codes up to 75, local SID
                // lengths from 0 to 128 inclusive, and formats 0 to 2, of which 2 is the uSID
                // format used above.
                data.end_oper[0] = rng() % 76;
                data.leaf_plen = static_cast<uint8_t>(rng() % 129);
                data.local_sid_fmt[0] = rng() % 3;
                data.deagg = rng() % 2;
                fib_lookup_param_st param{};
                fib_lookup_param_init(&param);
                param.flp_pak = pak;
                param.flp_srv6_data = &data;
                param.flp_single_staged = 1;
                fib_encap_args_st args{};
                args.fea_lkup_param = &param;
                args.fea_pak_details = &d;
                args.fea_entry_pnum = FIB_PKT_PROTO_IPV6;
                (void)fib_encap_srv6_process(pak, &args, &data, nullptr);
            }
            // The stage was given no place to report a punt, and the packet is returned here
            // whatever the outcome, unlike in Ep.
            pak_wirepath_return_buffer(pak);
        }
        // Guards against a test that checks nothing: with 3000 rounds more than 750 packets must
        // get past the parser and reach the stage.
        EXPECT_GT(parsed, rounds / 4);
    });
}

// ---- An independent reading of the results ----

// PSP and USP results with a Hop-by-Hop header, read back by tshark: the header chain, the
// payload length, the new destination and segments left.
TEST_F(SrV6End, ResultsDissect) {
    if (!pkt::tshark_available()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // Made before run(), so that the scenario that writes the file and the reader after it use the
    // same name. The process id keeps parallel runs apart.
    const std::string pcap = ::testing::TempDir() + "srv6_end_test_" + std::to_string(getpid()) + ".pcap";
    run([&] {
        std::vector<plat::testing::PcapFrame> frames;
        {
            Ep ep(v6(kS1).hop_by_hop().srh({.segments = {kS0, kS1}, .segments_left = 1}).udp().payload(16),
                  2);
            ASSERT_EQ(ep.stage(), 0u);
            frames.push_back({FIB_PKT_PROTO_IPV6, ep.bytes()});
        }
        {
            Ep ep(v6(kS2)
                      .hop_by_hop()
                      .srh({.segments = {kUsed}})
                      .srh({.segments = {kS0, kS1, kS2}, .segments_left = 2})
                      .tcp()
                      .payload(8),
                  3);
            ASSERT_EQ(ep.stage(), 0u);
            frames.push_back({FIB_PKT_PROTO_IPV6, ep.bytes()});
        }
        ASSERT_TRUE(plat::testing::pcap_write(pcap, frames));
    });
    const auto rows = pkt::tshark_fields(
        pcap, {"ipv6.dst", "ipv6.nxt", "ipv6.plen", "ipv6.hlim", "ipv6.hopopts.nxt", "ipv6.routing.segleft"});
    // Removed before the assertions, so that a failing one does not leave the file behind.
    std::remove(pcap.c_str());
    ASSERT_EQ(rows.size(), 2u);
    // Payload length 32 is Hop-by-Hop 8, UDP 8 and data 16. Hop-by-Hop now names UDP (17) as its
    // next header, and the empty last field shows that no routing header is left.
    EXPECT_EQ(rows[0], (std::vector<std::string>{kS0, "0", std::to_string(8 + 8 + 16), "63", "17", ""}));
    // Payload length 92 is Hop-by-Hop 8, the remaining SRH of three segments 56, TCP 20 and data
    // 8; the used SRH's 24 bytes are gone. Hop-by-Hop still names a routing header (43), now the
    // one with segments left 1.
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{kS1, "0", std::to_string(8 + 56 + 20 + 8), "63", "43", "1"}));
}

}  // namespace
