// The SRH encoder's layouts (full, reduced, with the original destination) and its refusals;
// the uSID carrier merge and the carriers it refuses.
#include "plat/srv6_pkt_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFmt = SRV6_PKT_UTIL_SID_FMT_USID_F3216;

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; a
// malformed text is reported and the 16 bytes are returned anyway.
Bytes a6(const std::string &text) {
    Bytes b(16);
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), b.data()), 1) << text;
    return b;
}

// The encoder takes its SIDs as one flat run of 16-byte addresses, so the texts are joined in the
// order given.
Bytes sids_of(const std::vector<std::string> &texts) {
    Bytes out;
    for (const auto &t : texts) {
        const Bytes b = a6(t);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Runs each layout through the encoder and compares the header fields and the segment list, then
// tries the refusals one argument at a time.
TEST(Srv6PktUtil, SrhEncodeLayouts) {
    struct Case {
        const char *name;
        std::vector<std::string> sids;  // last segment first
        uint32_t reduced;
        const char *dst;  // original destination, or null
        uint8_t segleft, last_entry;
        std::vector<std::string> list;
    };
    // In the reduced rows segleft still counts the segment missing from the list. "insertion
    // reduced" has one SID plus the destination, two segments, so segleft is 1, while the only
    // stored entry is the destination and last_entry is 0.
    const Case cases[] = {
        {"one SID", {"fc00:1::"}, 0, nullptr, 0, 0, {"fc00:1::"}},
        {"three SIDs",
         {"fc00:3::", "fc00:2::", "fc00:1::"},
         0,
         nullptr,
         2,
         2,
         {"fc00:3::", "fc00:2::", "fc00:1::"}},
        {"three SIDs reduced",
         {"fc00:3::", "fc00:2::", "fc00:1::"},
         1,
         nullptr,
         2,
         1,
         {"fc00:3::", "fc00:2::"}},
        {"insertion",
         {"fc00:2::", "fc00:1::"},
         0,
         "2001:db8::9",
         2,
         2,
         {"2001:db8::9", "fc00:2::", "fc00:1::"}},
        {"insertion reduced", {"fc00:1::"}, 1, "2001:db8::9", 1, 0, {"2001:db8::9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes sids = sids_of(c.sids);
        const Bytes dst = c.dst != nullptr ? a6(c.dst) : Bytes{};
        // The 0xee fill makes a write beyond the returned length visible in the last check of the
        // loop.
        Bytes buf(216, 0xee);
        const uint32_t len = srv6_pkt_util_srh_encode(
            buf.data(), 216, 41, 0, 0x1234, static_cast<uint8_t>(c.sids.size()), sids.data(), c.reduced,
            c.dst != nullptr ? dst.data() : nullptr, nullptr, 0);
        // Three list entries, for example, make 8 + 16 * 3 = 56 bytes.
        ASSERT_EQ(len, 8 + 16 * c.list.size());
        EXPECT_EQ(buf[0], 41);
        // Each 16-byte entry is two of the 8-byte units this field counts.
        EXPECT_EQ(buf[1], 2 * c.list.size());
        EXPECT_EQ(buf[2], 4);
        EXPECT_EQ(buf[3], c.segleft);
        EXPECT_EQ(buf[4], c.last_entry);
        // The tag 0x1234 is stored high byte first.
        EXPECT_EQ(buf[6], 0x12);
        EXPECT_EQ(buf[7], 0x34);
        EXPECT_EQ(Bytes(buf.begin() + 8, buf.begin() + len), sids_of(c.list));
        EXPECT_EQ(buf[len], 0xee) << "nothing written past the header";
    }
    // Refusals: no room, no SIDs, an empty reduced list, a TLV that is not 8-byte aligned.
    const Bytes three = sids_of({"fc00:3::", "fc00:2::", "fc00:1::"});
    uint8_t buf[216];
    // Three SIDs need 8 + 48 = 56 bytes, so a room of 55 is refused and the next call, with
    // exactly 56, succeeds.
    EXPECT_EQ(srv6_pkt_util_srh_encode(buf, 55, 41, 0, 0, 3, three.data(), 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(srv6_pkt_util_srh_encode(buf, 56, 41, 0, 0, 3, three.data(), 0, nullptr, nullptr, 0), 56u);
    EXPECT_EQ(srv6_pkt_util_srh_encode(buf, 216, 41, 0, 0, 0, three.data(), 0, nullptr, nullptr, 0), 0u);
    // Reducing a single SID without a destination would leave no entry at all.
    EXPECT_EQ(srv6_pkt_util_srh_encode(buf, 216, 41, 0, 0, 1, three.data(), 1, nullptr, nullptr, 0), 0u);
    // The length 4 is refused before the TLV is read, so buf serves only as a non-null pointer
    // here.
    EXPECT_EQ(srv6_pkt_util_srh_encode(buf, 216, 41, 0, 0, 1, three.data(), 0, nullptr, buf, 4), 0u);
    EXPECT_EQ(srv6_pkt_util_srh_encode(nullptr, 216, 41, 0, 0, 1, three.data(), 0, nullptr, nullptr, 0), 0u);
}

// Covers merges that succeed and each reason for refusal, checking that a refusal leaves the
// output alone.
TEST(Srv6PktUtil, UsidCarrierMerge) {
    struct Case {
        const char *name;
        const char *second;  // visited first
        const char *first;
        uint32_t fmt2, fmt1;
        const char *want;  // null: no merge
    };
    // The carriers have a 32-bit block, so in "all six words" the uSIDs are 1, 2, 3 and 4, 5, 6,
    // which just fill the six places. The next row has four and three, one too many. In the row
    // with words after the end marker, the 9 behind a zero word makes the second carrier
    // malformed.
    const Case cases[] = {
        {"one and two uSIDs", "fc00:0:2::", "fc00:0:1:e000::", kFmt, kFmt, "fc00:0:2:1:e000::"},
        {"all six words", "fc00:0:1:2:3::", "fc00:0:4:5:6::", kFmt, kFmt, "fc00:0:1:2:3:4:5:6"},
        {"seven uSIDs do not fit", "fc00:0:1:2:3:4::", "fc00:0:5:6:7::", kFmt, kFmt, nullptr},
        {"different blocks", "fc00:0:2::", "fc00:1:1::", kFmt, kFmt, nullptr},
        {"other SID format", "fc00:0:2::", "fc00:0:1::", kFmt, 1, nullptr},
        {"empty carrier", "fc00:0::", "fc00:0:1::", kFmt, kFmt, nullptr},
        {"words after the end marker", "fc00:0:2:0:9::", "fc00:0:1::", kFmt, kFmt, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(16, 0xee);
        // The temporary vectors live until the end of this full expression, so their data pointers
        // stay valid during the call.
        const int merged = srv6_pkt_util_usid_try_carrier_addr_merge(a6(c.second).data(), c.fmt2,
                                                                     a6(c.first).data(), c.fmt1, out.data());
        if (c.want == nullptr) {
            EXPECT_EQ(merged, 0);
            EXPECT_EQ(out, Bytes(16, 0xee)) << "nothing written";
        } else {
            // The want text shows the order: the uSIDs of second come first.
            EXPECT_NE(merged, 0);
            EXPECT_EQ(out, a6(c.want));
        }
    }
}

}  // namespace
