// Show text of cofo opaque objects: each printer's line, the early returns and the bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fib_cofo_upd_testing.h"

using namespace fib_cofo_upd_testing;

namespace {

// These tests encode small messages, wrap them in a local key with SDR id 3, run the printers on
// the blobs and compare the text exactly. The fixture resets the report state before each test,
// and fill() marks the buffer so that a printer which returns without writing can be told from one
// that wrote an empty string. Printers return ZERK_OK even when they stop at a bad route
// distinguisher, so such cases are checked through the text and the report rather than through the
// code. Size and length arguments are also checked at values whose low 16 bits are 0.
class CofoPrint : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
    char text[4096];
    // The text buffer pre-filled so that "untouched" shows.
    void fill() { std::memset(text, 'x', sizeof text), text[sizeof text - 1] = '\0'; }
    bool untouched() const { return text[0] == 'x' && text[1] == 'x'; }
};

// Field 1 is set when either a VRF name or RD bytes are given, so passing neither leaves the whole
// distinguisher out. The arena has to live only until ENCODE has built the returned bytes.
Bytes route_key_blob(const Bytes &rd_bytes, const char *vrf, bool label) {
    Arena a;
    vexl_fib_cofo_upd_msg_route_key m{};
    if (vrf != nullptr || !rd_bytes.empty()) SET(m, 1, route_distinguisher, rd(a, vrf, rd_bytes));
    SET(m, 2, prefix, v4(0x0a000000u, 8));
    if (label) SET(m, 3, local_label, 16000u);
    return ENCODE(vexl_fib_cofo_upd_msg_route_key, m);
}

TEST_F(CofoPrint, KeyLines) {
    vexl_fib_cofo_upd_msg_nnh_info_key nk{};
    SET(nk, 1, ifindex, 0x2au);
    const Bytes nnh_remote = ENCODE(vexl_fib_cofo_upd_msg_nnh_info_key, nk);
    // The encoded nnh key travels as the remote key inside the local key, so the expected line
    // mixes the outer SDR id with the inner ifindex.
    const Bytes nnh_key = local_key(&nnh_remote, 3);
    fill();
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_nnh_info_key(nnh_key.data(), uint32_t(nnh_key.size()), text,
                                                          sizeof text),
              ZERK_OK);
    EXPECT_STREQ(text, "SDR-ID: 0x3, IfIndex: 0x2a");

    struct Case {
        Bytes rd;
        const char *vrf;
        bool label;
        const char *want;
    } cases[] = {
        {rd100_5(), "red", true, "SDR ID: 0x3, Label: 16000, VRF Name: red, RD: 100:5"},
        {{0, 1, 10, 0, 0, 1, 0, 7}, nullptr, false, "SDR ID: 0x3, Label: 0, VRF Name: NULL, RD: 10.0.0.1:7"},
        {{}, nullptr, true, "SDR ID: 0x3, Label: 16000, VRF Name: NULL, RD: N/A"},
        {{0, 0, 0, 100, 0, 5}, "red", true, nullptr},  // a 6-byte RD: reported, nothing written
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want ? c.want : "6-byte RD");
        // Reset for each round, so that the report checked below comes from this case and not from
        // an earlier one.
        plat::testing::reset();
        const Bytes remote = route_key_blob(c.rd, c.vrf, c.label);
        const Bytes key = local_key(&remote, 3);
        fill();
        EXPECT_EQ(
            fib_cofo_upd_msg_decode_opaque_route_key(key.data(), uint32_t(key.size()), text, sizeof text),
            ZERK_OK);
        if (c.want != nullptr) {
            EXPECT_STREQ(text, c.want);
        } else {
            // VRF name and label are valid here, so this also shows that the RD is checked before
            // any part of the line is written.
            EXPECT_TRUE(untouched());
            EXPECT_TRUE(reported("route distinguisher size is 6"));
        }
    }
}

// A key without remote key, or with an empty one, prints nothing; a bad key gives its code.
TEST_F(CofoPrint, KeyEarlyReturns) {
    const Bytes empty;
    const Bytes no_remote = local_key(nullptr, 3);
    const Bytes empty_remote = local_key(&empty, 3);
    // 0x0a announces length-delimited field 1 and 0x09 nine bytes, but only one follows, so the
    // local key itself cannot be decoded.
    const Bytes bad = {0x0a, 0x09, 0x01};
    // The same route data goes to the nnh data printer as well. With the keys used in the loop the
    // expected results depend on the key alone.
    const Bytes data = RouteData(1).encode();
    auto route_data = [&](const uint8_t *k, uint32_t kl, char *t, uint32_t s) {
        return fib_cofo_upd_msg_decode_opaque_route_data(k, kl, data.data(), uint32_t(data.size()), t, s);
    };
    auto nnh_data = [&](const uint8_t *k, uint32_t kl, char *t, uint32_t s) {
        return fib_cofo_upd_msg_decode_opaque_nnh_info_data(k, kl, data.data(), uint32_t(data.size()), t, s);
    };
    for (int which = 0; which < 4; which++) {
        SCOPED_TRACE(which);
        auto print = [&](const Bytes &k) {
            const uint32_t kl = uint32_t(k.size());
            switch (which) {
                case 0:
                    return fib_cofo_upd_msg_decode_opaque_nnh_info_key(k.data(), kl, text, sizeof text);
                case 1:
                    return fib_cofo_upd_msg_decode_opaque_route_key(k.data(), kl, text, sizeof text);
                case 2:
                    return route_data(k.data(), kl, text, sizeof text);
                default:
                    return nnh_data(k.data(), kl, text, sizeof text);
            }
        };
        // One fill serves all three calls, because none of them may write, not even a terminator.
        fill();
        EXPECT_EQ(print(no_remote), ZERK_OK);
        EXPECT_EQ(print(empty_remote), ZERK_OK);
        EXPECT_TRUE(untouched());
        EXPECT_EQ(print(bad), FIB_ZERK_INCONSISTENT);
        EXPECT_TRUE(untouched());
    }

    // Data printers: no data blob, a data length whose low 16 bits are 0, and (route data) a size
    // whose low 16 bits are 0 leave the text untouched.
    const Bytes remote = {0x08, 0x01};
    // The remote key is not empty here, so the returns checked below come from the data and size
    // arguments and not from the empty-key rule.
    const Bytes key = local_key(&remote, 3);
    const uint32_t kl = uint32_t(key.size());
    fill();
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_route_data(key.data(), kl, nullptr, 4, text, sizeof text),
              ZERK_OK);
    // 0x10000 & 0xffff is 0, which counts as no data. The blob is far shorter than 0x10000 bytes,
    // so the printer has to return before it reads any of it.
    EXPECT_EQ(
        fib_cofo_upd_msg_decode_opaque_route_data(key.data(), kl, data.data(), 0x10000, text, sizeof text),
        ZERK_OK);
    // The size is cut in the same way, 0x10000 to 0. It also exceeds the real buffer, so nothing
    // may be written on the strength of it.
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_route_data(key.data(), kl, data.data(), uint32_t(data.size()),
                                                        text, 0x10000),
              ZERK_OK);
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_nnh_info_data(key.data(), kl, nullptr, 4, text, sizeof text),
              ZERK_OK);
    EXPECT_TRUE(untouched());
}

TEST_F(CofoPrint, RouteDataLines) {
    const Bytes remote = route_key_blob(rd100_5(), "red", true);
    const Bytes key = local_key(&remote, 3);
    const uint32_t kl = uint32_t(key.size());
    // Three paths in spite of the name: path 0 stays as built, while paths 1 and 2 are changed
    // below.
    RouteData two(3);
    // Path 1 without next hop or VRF name; path 2 with a 6-byte RD ends the text.
    two.m.path[1].next_hop = {};
    // Presence is kept apart from the value, so clearing next_hop alone would not make the field
    // absent.
    set_has<2>(two.m.path[1], false);
    // A type 2 RD has a four-byte number followed by a two-byte one: {0,2, 0,0,0,1, 0,2} prints as
    // 1:2.
    two.m.path[1].route_distinguisher = rd(two.arena, nullptr, {0, 2, 0, 0, 0, 1, 0, 2});
    two.m.path[2].route_distinguisher = rd(two.arena, "red", {0, 0, 0, 1, 0, 0});
    const Bytes data = two.encode();
    fill();
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_route_data(key.data(), kl, data.data(), uint32_t(data.size()),
                                                        text, sizeof text),
              ZERK_OK);
    // Path 2 adds nothing, not even its address or VRF name, while the two lines finished before
    // it stay in the text.
    EXPECT_STREQ(text,
                 "IP Address:192.168.0.1/32, VRF Name: red, RD: 100:5\n"
                 "IP Address:NO PFX, VRF Name: NULL, RD: 1:2\n");
    EXPECT_TRUE(reported("route distinguisher size is 6"));

    // A small text: cut, terminated, nothing past the size.
    fill();
    // A size of 12 holds the 11 characters of "IP Address:" and the terminator. Index 12 is the
    // first byte outside it and must keep its fill.
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_route_data(key.data(), kl, data.data(), uint32_t(data.size()),
                                                        text, 12),
              ZERK_OK);
    EXPECT_STREQ(text, "IP Address:");
    EXPECT_EQ(text[12], 'x');
}

TEST_F(CofoPrint, NnhDataLine) {
    vexl_fib_cofo_upd_msg_nnh_info_key nk{};
    SET(nk, 1, ifindex, 0x2au);
    const Bytes remote = ENCODE(vexl_fib_cofo_upd_msg_nnh_info_key, nk);
    const Bytes key = local_key(&remote, 3);
    const uint32_t kl = uint32_t(key.size());
    NnhData d(2, 1);
    // Only the parent's ifindex is set and not its type, which is why the expected line ends in
    // "N/A".
    SET(d.m, 2, parent_ifindex, 0x77u);
    SET(d.m, 3, pic, d.arena.bytes(pic_bytes({1, 2, 3, 4})));
    SET(d.m, 4, route_distinguisher, rd(d.arena, "red", rd100_5()));
    const Bytes data = d.encode();
    fill();
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_nnh_info_data(key.data(), kl, data.data(), uint32_t(data.size()),
                                                           text, sizeof text),
              ZERK_OK);
    // The message sets neither interface type nor state, so both print as value 0. Taking the
    // names from the formatters keeps this test independent of their wording.
    const std::string head = std::string("IfType: ") + fib_dbg_fmt_vdq_hemlo_iftype(0) +
                             ", IfState: " + fib_dbg_fmt_vdq_im_state(0) + ", ";
    // PIC words are laid out three to a line, so four words give a line of three and a line of
    // one. The member's UL id was encoded as 0x101 and shows as 0x1, because only its low byte is
    // kept.
    EXPECT_EQ(std::string(text),
              head +
                  "PIC cnt:4\n   PIC0:0x1 PIC1:0x2 PIC2:0x3\n   PIC3:0x4\n"
                  "Parent IfIndex: 0x77, Parent IfType: N/A \n"
                  "RD: 100:5, VRF: red\n"
                  "IP Address:\n\t10.0.0.0/32    \n\t10.0.0.1/32    \n"
                  "Bundle Members: 1\n"
                  "  IfIdx:0x200, ULID:0x1, Wght:7, OrderNum:0, PIC cnt:1\n   PIC0:0x1122334455667700\n");

    // A 6-byte RD reports and ends the text after the parent line.
    SET(d.m, 4, route_distinguisher, rd(d.arena, "red", {1, 2, 3, 4, 5, 6}));
    const Bytes short_rd = d.encode();
    fill();
    EXPECT_EQ(fib_cofo_upd_msg_decode_opaque_nnh_info_data(key.data(), kl, short_rd.data(),
                                                           uint32_t(short_rd.size()), text, sizeof text),
              ZERK_OK);
    EXPECT_TRUE(reported("nnh info data's route distinguisher size is 6"));
    EXPECT_NE(std::string(text).find("Parent IfType: N/A \n"), std::string::npos);
    // Both addresses are still in the message, so their absence from the text shows that printing
    // stopped at the RD.
    EXPECT_EQ(std::string(text).find("IP Address"), std::string::npos);
}

}  // namespace
