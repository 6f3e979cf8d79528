// Show text of opaque objects: every printer's line from blobs of the codec's own encoder, the
// address converters, the hex text, a blob that does not decode and the bounds of the text.
#include "fib_opaque_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fib_fmt_values.h"
#include "fib_upd_msg_decode_testing.h"
#include "plat/ip_addr_string.h"

using namespace fib_upd_msg_decode_testing;

namespace {

// Sets the presence bit of the field declared at `index` (0-based).
template <class M>
void on(M &m, unsigned index) {
    // The OR is done in a wider integer type, so the result is cast back to the type of the
    // message's own presence field, which may be as narrow as eight bits. Index 4 sets 0x10, and
    // bits set earlier stay set.
    m.presence = decltype(m.presence)(m.presence | (1u << index));
}

// The address is an integer with the first octet in the high byte: 0x0a010203 prints as 10.1.2.3.
// The presence bits for the length and the IPv4 field are set too, since a value without its bit
// does not count as given.
vexl_fib_ip_addr ip4(uint32_t a, uint32_t bits = 32) {
    vexl_fib_ip_addr r{};
    r.length = bits, on(r, 0);
    r.ipv4_addr = a, on(r, 1);
    return r;
}
// The number of bytes in b is not checked against 16 or against bits, which lets the tests build
// short and overlong IPv6 fields on purpose. The Arena supplies the field's storage, so keep it
// alive while the message is in use.
vexl_fib_ip_addr ip6(Arena &ar, const Bytes &b, uint32_t bits = 128) {
    vexl_fib_ip_addr r{};
    r.length = bits, on(r, 0);
    r.ipv6_addr = ar.bytes(b), on(r, 2);
    return r;
}
// The encap-id codec's address message.
vexl_fib_encap_ip_addr eip4(uint32_t a) {
    // This type keeps the length in len, not length, so ip4 cannot be reused for it. The bit
    // positions are the same: 0 for the length, 1 for IPv4, 2 for IPv6.
    vexl_fib_encap_ip_addr r{};
    r.len = 32, on(r, 0);
    r.ipv4_addr = a, on(r, 1);
    return r;
}
vexl_fib_encap_ip_addr eip6(Arena &ar, const Bytes &b) {
    vexl_fib_encap_ip_addr r{};
    r.len = 128, on(r, 0);
    r.ipv6_addr = ar.bytes(b), on(r, 2);
    return r;
}
// Each byte differs from its neighbours, so a shifted or swapped byte shows up in the text. Four
// bytes are 20 21 22 23, which print as 2021:2223:: once zero-filled.
Bytes v6_bytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(0x20 + i);
    return b;
}

class OpaquePrint : public ::testing::Test {
protected:
    // Reports are kept outside the fixture, so they are cleared before each test; otherwise a
    // message from an earlier test could satisfy reported() or spoil a zero count.
    void SetUp() override { plat::testing::reset(); }
};

// ---- converters and hex text --------------------------------------------------------------------

TEST_F(OpaquePrint, AddressConversionTakesAtMostSixteenBytesAndZeroFills) {
    struct Case {
        const char *name;
        // Zero also goes with the row that sets neither address; the neither flag is looked at
        // first.
        size_t v6_len;  // 0: IPv4
        bool neither;
        // Null means no address is expected, and the output's family is checked to be 0 instead.
        const char *text;
        // Null means the conversion must stay silent, which is checked as a report count of zero.
        const char *report;
    };
    const Case cases[] = {
        {"ipv4", 0, false, "10.1.2.3", nullptr},
        {"ipv6 16 bytes", 16, false, "2021:2223:2425:2627:2829:2a2b:2c2d:2e2f", nullptr},
        // A short field is copied and zero-filled, never read past its own allocation.
        {"ipv6 4 bytes", 4, false, "2021:2223::", nullptr},
        {"ipv6 20 bytes", 20, false, "2021:2223:2425:2627:2829:2a2b:2c2d:2e2f",
         "Invalid IPv6 address length: 20"},
        {"neither", 0, true, nullptr, "Neither IPv4 nor IPv6 is set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each row clears the reports itself. Without this
        // the report of the 20-byte row would still be there for the rows after it.
        plat::testing::reset();
        Arena ar;
        vexl_fib_ip_addr in = c.neither  ? vexl_fib_ip_addr{}
                              : c.v6_len ? ip6(ar, v6_bytes(c.v6_len))
                                         : ip4(0x0a010203u);
        // The decode's copy of the field: exactly its length on the heap.
        Bytes field = c.v6_len ? v6_bytes(c.v6_len) : Bytes{};
        // The block has exactly the field's length, so under a memory checker such as
        // AddressSanitizer a converter that copies 16 bytes from a 4-byte field fails here. Memory
        // from the arena might not show such a read.
        std::unique_ptr<uint8_t[]> heap(c.v6_len ? new uint8_t[c.v6_len] : nullptr);
        if (c.v6_len) {
            std::memcpy(heap.get(), field.data(), c.v6_len);
            // Only the pointer and length are replaced; the presence bits set by ip6 still apply.
            // The heap block lives to the end of the row, past both conversions.
            in.ipv6_addr = vexl_bytes{heap.get(), c.v6_len};
        }
        // Both converters must give the same result for the same message. The report check comes
        // after this loop, so it needs a report from at least one of them, while the zero count
        // covers both.
        for (auto conv : {fib_opaque_decode_ip_addr2ip_addr_t, fib_encap_id_decode_ip_addr2ip_addr_t}) {
            ip_addr_t out;
            // The output starts as nonzero filler, so zero-filled address bytes and a family of 0
            // can only come from the converter.
            std::memset(&out, 0xee, sizeof out);
            conv(&out, &in);
            if (c.text != nullptr) {
                EXPECT_EQ(ip_addr_string(&out), std::string(c.text));
                // The output length counts address bytes and follows the family, not the input:
                // the 4-byte and 20-byte IPv6 fields both give 16.
                EXPECT_EQ(out.length, c.v6_len ? 16 : 4);
            } else {
                EXPECT_EQ(out.family, 0);
            }
        }
        if (c.report != nullptr) {
            EXPECT_TRUE(reported(c.report));
        } else {
            EXPECT_EQ(report_count(), 0u);
        }
    }
}

TEST_F(OpaquePrint, AddressToPrefixUsesTheStorage) {
    Arena ar;
    // The protocol starts at 7, a value neither successful call below produces (0 for IPv4, 1 for
    // IPv6), so an untouched prefix can be told from a written one.
    fib_prefix_st p{7, 7, 0, nullptr};
    uint8_t small[8];
    const vexl_fib_ip_addr v4 = ip4(0xc0a80001u, 24);
    // Eight bytes would hold an IPv4 address, yet the call is refused: the storage size is judged
    // without regard to the family. The prefix must be left as it was.
    fib_encap_id_decode_ip_addr2fib_pfx(&p, &v4, small, sizeof small);
    EXPECT_TRUE(reported("length: 8"));
    EXPECT_EQ(p.protocol, 7);
    EXPECT_EQ(p.addr, nullptr);

    uint8_t st[16];
    fib_encap_id_decode_ip_addr2fib_pfx(&p, &v4, st, sizeof st);
    EXPECT_EQ(p.protocol, 0);
    EXPECT_EQ(p.length, 24);
    // The prefix points into the caller's buffer and does not own the address, so st has to
    // outlive p.
    EXPECT_EQ(p.addr, st);
    // Only four bytes are compared, because st was never initialised and nothing is promised here
    // about the rest after an IPv4 address.
    EXPECT_EQ(hexs(st, 4), hexs(Bytes{0xc0, 0xa8, 0, 1}.data(), 4));

    // The storage still holds c0 a8 00 01 from the call before. The two-byte field must give 20 21
    // and then fourteen zeros, so the old 01 in the fourth byte has to be overwritten. The length
    // of 64 comes from the message, not from the number of bytes.
    const vexl_fib_ip_addr v6 = ip6(ar, v6_bytes(2), 64);
    fib_encap_id_decode_ip_addr2fib_pfx(&p, &v6, st, sizeof st);
    EXPECT_EQ(p.protocol, 1);
    EXPECT_EQ(p.length, 64);
    Bytes want = v6_bytes(2);
    want.resize(16, 0);
    EXPECT_EQ(hexs(st, 16), hexs(want.data(), 16));
}

TEST_F(OpaquePrint, HexText) {
    const uint8_t mac[] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
    char text[64];
    // Six bytes make twelve digits and five dots, 17 characters; the return value leaves out the
    // terminator.
    EXPECT_EQ(fib_encap_id_decode_hex_to_str(mac, 6, text, sizeof text), 17);
    EXPECT_STREQ(text, "00.1b.21.aa.bb.cc");
    // Nothing to write: the empty string, not a byte read from nowhere.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(fib_encap_id_decode_hex_to_str(mac, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    std::memset(text, 'x', sizeof text);
    // A null pointer with a nonzero length is treated as empty input, and the old text is still
    // replaced by a terminator.
    EXPECT_EQ(fib_encap_id_decode_hex_to_str(nullptr, 6, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    // Cut at the size.
    EXPECT_EQ(fib_encap_id_decode_hex_to_str(mac, 6, text, 6), 5);
    // Size 6 leaves room for five characters and the terminator, so the text ends after the second
    // byte with no dot behind it.
    EXPECT_STREQ(text, "00.1b");
}

// ---- printers -------------------------------------------------------------------------------------

using Printer = zerkno (*)(const uint8_t *, uint32_t, char *, int);

// The encap-id key printer's second form, its length checked against the text it wrote.
zerkno encap_id_key_v1_checked(const uint8_t *blob, uint32_t len, char *text, int size) {
    // The start value differs from every length expected here, so a printer that returns without
    // storing a length is noticed, on the failure path too.
    uint16_t written = 0xffff;
    const zerkno rc = fib_upd_msg_decode_opaque_encap_id_key_to_str_v1(blob, len, text, size, &written);
    // The text may be measured only when the printer succeeded and the low 16 bits of the size are
    // not zero; otherwise nothing terminated is known to be in the buffer and the length must be
    // 0. A size of 0x10008 counts as 8, so a long line gives 7.
    const size_t want = rc == ZERK_OK && (size & 0xffff) != 0 ? std::strlen(text) : 0;
    EXPECT_EQ(written, want);
    return rc;
}

// One row for the printer tests. The blob is already encoded and held by value, so a row stays
// valid after the arena and the message it was made from are gone.
struct Line {
    const char *name;
    Printer printer;
    Bytes blob;
    std::string text;
};

// Within a block one message is usually changed step by step and encoded again for each row, so
// fields and presence bits carry over from row to row. Moving or removing a row's assignments
// changes the expected text of the rows below it.
std::vector<Line> lines() {
    std::vector<Line> out;
    Arena ar;
    {
        vexl_fib_opaque_sfi_key m{};
        m.sfi_id = 42, on(m, 0);
        out.push_back({"sfi key", fib_upd_msg_decode_opaque_sfi_key_to_str,
                       ENCODE(vexl_fib_opaque_sfi_key, m), "SFI ID: 42"});
    }
    {
        vexl_fib_opaque_sfi_data m{};
        m.sfi_ifh = 0x1a0, on(m, 0);
        // The other fields have no presence bit yet, and the printer leaves out their labels and
        // separators altogether.
        out.push_back({"sfi data ifh only", fib_upd_msg_decode_opaque_sfi_data_to_str,
                       ENCODE(vexl_fib_opaque_sfi_data, m), "SFI IFH: 0x1a0"});
        m.mpls_label = 16001, on(m, 1);
        m.vni = 5000, on(m, 2);
        m.srv6_sid = ar.bytes({0xfc, 0, 0, 1}), on(m, 3);  // short: zero-filled
        m.group = const_cast<char *>("blue"), on(m, 4);
        out.push_back({"sfi data all", fib_upd_msg_decode_opaque_sfi_data_to_str,
                       ENCODE(vexl_fib_opaque_sfi_data, m),
                       "SFI IFH: 0x1a0, MPLS LBL: 16001, VNI: 5000, SRV6 SID: fc00:1::, Group: blue"});
    }
    {
        vexl_fib_opaque_ltep_key m{};
        m.overlay_table = 0xe0000000, on(m, 0);
        m.intf_id = 7, on(m, 1);
        out.push_back({"ltep key", fib_upd_msg_decode_opaque_ltep_key_to_str,
                       ENCODE(vexl_fib_opaque_ltep_key, m), "LTEP Overlay Table: 0xe0000000, IF ID: 7"});
        m.vni = 9, on(m, 2);
        out.push_back({"ltep key vni", fib_upd_msg_decode_opaque_ltep_key_to_str,
                       ENCODE(vexl_fib_opaque_ltep_key, m),
                       "LTEP Overlay Table: 0xe0000000, IF ID: 7, VNI: 9"});
    }
    {
        vexl_fib_opaque_ltep_data m{};
        m.ltep_type = 7, on(m, 0);
        m.nve_ifh = 0x30, on(m, 1);
        // A nested message needs two marks: its own bits, set inside ip4, and the bit of the outer
        // field that holds it.
        m.src = ip4(0x01020304u), on(m, 2);
        m.underlay_table = 0xe0000010, on(m, 3);
        out.push_back({"ltep data vxlan-l3", fib_upd_msg_decode_opaque_ltep_data_to_str,
                       ENCODE(vexl_fib_opaque_ltep_data, m),
                       "LTEP Type: vxlan-l3, NVE IFH: 0x30, Source: 1.2.3.4, Underlay Table: 0xe0000010"});
        // The bit for the type is still set from the row above, so only the value changes. Type 7
        // has a name, while 12 has none and prints as unknown without failing.
        m.ltep_type = 12;
        m.rate_limit.rate = 1000, m.rate_limit.presence = 1;
        m.udp_dport = 4789, on(m, 5);
        m.gw_mac = ar.bytes({0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc}), on(m, 6);
        // A MAC is printed at the length it arrives with, so two bytes give 02.00 and are not
        // padded to six.
        m.src_mac = ar.bytes({0x02, 0x00}), on(m, 7);
        // Present but empty: the label is still printed with nothing after it, since the presence
        // bit decides and not the length.
        m.dst_mac = ar.bytes({}), on(m, 8);
        m.svc_ifh = 0x44, on(m, 9);
        out.push_back(
            {"ltep data all", fib_upd_msg_decode_opaque_ltep_data_to_str,
             ENCODE(vexl_fib_opaque_ltep_data, m),
             "LTEP Type: unknown, NVE IFH: 0x30, Source: 1.2.3.4, Underlay Table: 0xe0000010, Rate: 1000"
             ", UDP Dest. Port: 4789, GW MAC: 00.1b.21.aa.bb.cc, Source MAC: 02.00, Dest. MAC: "
             ", Service IFH: 0x44"});
    }
    {
        vexl_fib_opaque_rtep_key m{};
        m.id = 5, on(m, 0);
        // The printed text is fixed and the id does not appear in it. The leading comma and space
        // are part of the expected line.
        out.push_back({"rtep key", fib_upd_msg_decode_opaque_rtep_key_to_str,
                       ENCODE(vexl_fib_opaque_rtep_key, m), ", print support for rtep key not ready"});
        vexl_fib_opaque_rtep_data d{};
        d.value1 = 1, on(d, 0);
        out.push_back({"rtep data", fib_upd_msg_decode_opaque_rtep_data_to_str,
                       ENCODE(vexl_fib_opaque_rtep_data, d), "RTEP Data TODO"});
    }
    {
        vexl_fib_opaque_policy_key m{};
        m.name = const_cast<char *>("pol-a"), on(m, 0);
        out.push_back({"policy key", fib_upd_msg_decode_opaque_policy_key_to_str,
                       ENCODE(vexl_fib_opaque_policy_key, m), "Policy: pol-a"});
    }
    {
        vexl_fib_opaque_policy_data m{};
        m.policy_type = 1, on(m, 0);
        vexl_fib_ip_addr *pfx = ar.array<vexl_fib_ip_addr>(2);
        pfx[0] = ip4(0x0a000001u);
        pfx[1] = ip6(ar, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        // The table, the prefixes and the list itself each have a presence bit; the one for the
        // list is set on the outer message below.
        m.pfx_list.table = 5, on(m.pfx_list, 0);
        m.pfx_list.prefixes = pfx, m.pfx_list.prefixes_count = 2, on(m.pfx_list, 1);
        on(m, 1);
        // A newline follows the table, and each prefix is preceded by two spaces. Only the
        // addresses are printed, without their lengths.
        out.push_back({"policy decap list", fib_upd_msg_decode_opaque_policy_data_to_str,
                       ENCODE(vexl_fib_opaque_policy_data, m),
                       "Policy Type: DECAP PFX LIST, Table: 0x5\n  10.0.0.1  2001:db8::1"});
        vexl_fib_opaque_policy_data r{};
        r.policy_type = 2, on(r, 0);
        r.rate_limit.rate = 77, on(r.rate_limit, 0), on(r, 2);
        out.push_back({"policy rate", fib_upd_msg_decode_opaque_policy_data_to_str,
                       ENCODE(vexl_fib_opaque_policy_data, r), "Policy Type: RATE LIMIT, Rate: 77"});
        // The rate limit stays set in this message, which shows that the type picks what is
        // printed. Type 3 gives an empty line and still returns ZERK_OK.
        r.policy_type = 3;
        out.push_back({"policy udp", fib_upd_msg_decode_opaque_policy_data_to_str,
                       ENCODE(vexl_fib_opaque_policy_data, r), ""});
        // An unknown type puts an error into the text, but the call itself succeeds, because the
        // blob did decode.
        r.policy_type = 9;
        out.push_back({"policy other", fib_upd_msg_decode_opaque_policy_data_to_str,
                       ENCODE(vexl_fib_opaque_policy_data, r), " [ERROR: Unsupported Policy type (9)]"});
    }
    {
        vexl_fib_opaque_gribi_nh_data m{};
        // The next hop is printed without a length, unlike the source and destination in the next
        // row.
        m.nh = ip4(0x0a000002u), on(m, 2);
        out.push_back({"gribi nh only", fib_upd_msg_decode_opaque_gribi_nh_data_to_str,
                       ENCODE(vexl_fib_opaque_gribi_nh_data, m), "NH: 10.0.0.2"});
        m.intf = 0x99, on(m, 1);
        // The number after the slash is the length in bits divided by eight: 8 gives /1 here, and
        // the 64 of the source gives /8.
        m.dst = ip4(0x0b000000u, 8), on(m, 3);
        m.src = ip6(ar, v6_bytes(16), 64), on(m, 4);
        m.decap_type = 3, on(m, 6);
        // Type 5 has no name and prints as INVALID TYPE, while decap type 3 does have one.
        m.encap_type = 5, on(m, 7);
        out.push_back(
            {"gribi nh all", fib_upd_msg_decode_opaque_gribi_nh_data_to_str,
             ENCODE(vexl_fib_opaque_gribi_nh_data, m),
             "I/F: 0x99, NH: 10.0.0.2, DST IP: 11.0.0.0/1, SRC IP: "
             "2021:2223:2425:2627:2829:2a2b:2c2d:2e2f/8, DECAP Type: IPV6, ENCAP Type: INVALID TYPE"});
    }
    {
        // The ids come from the prefix's address bytes: VRF 4..7, AFT 8..15.
        vexl_fib_opaque_gribi_key m{};
        // Bytes 4 to 7 are 0 0 0 7, read high byte first as VRF 0x7, and bytes 8 to 15 end in ff,
        // giving AFT 0xff. The text says /128 although the message says 64, so the printed length
        // follows the address family.
        m.iid_prefix = ip6(ar, {0xfc, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0xff}, 64), on(m, 0);
        out.push_back({"gribi key ipv6", fib_upd_msg_decode_opaque_gribi_key_to_str,
                       ENCODE(vexl_fib_opaque_gribi_key, m),
                       "IID: fc00:0:0:7::ff/128, AFT ID: 0xff, VRF ID: 0x7"});
        // %#lx of 0 has no 0x; a short field is zero-filled, never read past its allocation.
        m.iid_prefix = ip6(ar, {0xfc, 0, 0, 0, 0, 0, 0, 1}), on(m, 0);
        // Eight bytes were given, so bytes 8 to 15 are filled with zeros and the AFT ID is 0,
        // while the VRF ID still comes from real bytes.
        out.push_back({"gribi key short ipv6", fib_upd_msg_decode_opaque_gribi_key_to_str,
                       ENCODE(vexl_fib_opaque_gribi_key, m),
                       "IID: fc00:0:0:1::/128, AFT ID: 0, VRF ID: 0x1"});
        // An IPv4 prefix yields zero for both ids, and its length prints as 32 despite the 8 in
        // the message.
        m.iid_prefix = ip4(0x0a000001u, 8);
        out.push_back({"gribi key ipv4", fib_upd_msg_decode_opaque_gribi_key_to_str,
                       ENCODE(vexl_fib_opaque_gribi_key, m), "IID: 10.0.0.1/32, AFT ID: 0, VRF ID: 0x0"});
    }
    // The name is taken from the formatter itself, so the LTEP rows check that the printer uses it
    // and do not fix its spelling.
    const std::string ipv4_name = fib_dbg_fmt_protocol(0);
    {
        vexl_fib_encap_key m{};
        // Only the type is set. The printer must notice that the matching sub-key is absent and
        // say so in the text, still returning ZERK_OK.
        m.type = 7, on(m, 0);
        out.push_back({"encap key rtep missing", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m), "Type: 7 [ERROR: RTEP key is missing]"});
        // A reference into m, so every later change to r goes into the next encoding of m.
        vexl_fib_encap_key_rtep &r = m.rtep;
        on(m, 3);
        r.tunnel_type = 7, on(r, 0);
        r.dst = eip6(ar, {0x20, 0x01, 0x0d, 0xb8}), on(r, 1);  // short: zero-filled
        r.overlay_table = 0xe0000001, on(r, 2);
        r.underlay_table = 0xe0000000, on(r, 3);
        out.push_back({"encap key rtep", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m),
                       "Type: 7[RTEP], Type: vxlan-l3, Destination: 2001:db8::, Overlay Table: 0xe0000001, "
                       "Underlay Table: 0xe0000000"});
        r.evni = 10001, on(r, 4);
        // The object id is printed as unsigned decimal. With the top bit set, a signed conversion
        // would print a negative number in place of 9223372036854775808.
        r.obj_id = 0x8000000000000000ull, on(r, 5);
        r.vrf_id = 0x60000003, on(r, 6);
        out.push_back(
            {"encap key rtep all", fib_upd_msg_decode_opaque_encap_id_key_to_str,
             ENCODE(vexl_fib_encap_key, m),
             "Type: 7[RTEP], Type: vxlan-l3, Destination: 2001:db8::, Overlay Table: 0xe0000001, "
             "Underlay Table: 0xe0000000, eVNI: 10001, OBJ ID: 9223372036854775808, VRF ID: 0x60000003"});
    }
    {
        vexl_fib_encap_key m{};
        m.type = 6, on(m, 0);
        out.push_back({"encap key ltep missing", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m), "Type: 6 [ERROR: LTEP key is missing]"});
        m.rtep.tunnel_type = 1, on(m.rtep, 0), on(m, 3);  // another kind's sub-key is not the one asked for
        // This row goes through the second form of the printer, so the loops below also check its
        // reported length for a full line, a cut line and a blob that fails to decode.
        out.push_back({"encap key ltep missing beside rtep", encap_id_key_v1_checked,
                       ENCODE(vexl_fib_encap_key, m), "Type: 6 [ERROR: LTEP key is missing]"});
        vexl_fib_encap_key_ltep &l = m.ltep;
        on(m, 2);
        // The protocol's bit is left out, yet the line still has a Proto part, printed with the
        // name for protocol 0.
        l.tunnel_type = 12, on(l, 0);
        l.src = eip4(0x01020304u), on(l, 2);
        l.underlay_table = 0xe0000000, on(l, 3);
        out.push_back({"encap key ltep", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m),
                       "Type: 6[LTEP], Type: unknown, Proto: " + ipv4_name +
                           ", Source: 1.2.3.4, Underlay Table: 0xe0000000"});
        l.tunnel_type = 3, l.vni = 77, on(l, 4);
        l.proto = 1, on(l, 1);
        out.push_back({"encap key ltep vni", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m),
                       "Type: 6[LTEP], Type: vxlan-l2, Proto: " + std::string(fib_dbg_fmt_protocol(1)) +
                           ", Source: 1.2.3.4, Underlay Table: 0xe0000000, VNI: 77"});
    }
    {
        vexl_fib_encap_key m{};
        m.type = 1, on(m, 0);
        out.push_back({"encap key adj missing", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m), "Type: 1 [ERROR: ADJ key is missing]"});
        vexl_fib_encap_key_adj &a = m.adj;
        a.ifh = 0x2a0, on(a, 4), on(m, 1);
        out.push_back({"encap key adj ifh only", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m), "Type: 1[ADJ], IFH: 0x2a0"});
        // The two flags together choose the protocol text: both set give MPLS-IPv6. In the row
        // before, neither was present and the whole Protocol part was missing.
        a.is_mpls = 1, on(a, 0);
        a.is_ipv6 = 1, on(a, 1);
        a.type = 3, on(a, 2);
        a.repl_type = 2, on(a, 3);
        a.next_hop = eip6(ar, v6_bytes(16)), on(a, 5);
        a.encap = ar.bytes({0x45, 0x00, 0xff}), on(a, 6);
        out.push_back({"encap key adj all", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m),
                       "Type: 1[ADJ], Protocol: MPLS-IPv6, Type: 3, Repl. Type: 2, IFH: 0x2a0, "
                       "NH: 2021:2223:2425:2627:2829:2a2b:2c2d:2e2f, Encap: 45.00.ff"});
        // The MPLS flag is now absent, while the IPv6 flag is present with value 0, and that is
        // enough to print IPv4. The cast is needed because the masking is done in int.
        a.is_mpls = 0, a.presence = uint8_t(a.presence & ~1u);
        a.is_ipv6 = 0;
        // The outer bit for the next hop is cleared but the address keeps its own bits, and NH is
        // still expected in the line.
        a.next_hop = eip4(0x0a000009u), a.presence = uint8_t(a.presence & ~(1u << 5));  // only its fields
        // Clearing bits 2 and 3 removes Type and Repl. Type from the line. The encap bit stays set
        // with no bytes, so its label ends the text with nothing after it.
        a.encap = ar.bytes({}), a.presence = uint8_t(a.presence & ~(1u << 2 | 1u << 3));
        out.push_back({"encap key adj ipv4", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m),
                       "Type: 1[ADJ], Protocol: IPv4, IFH: 0x2a0, NH: 10.0.0.9, Encap: "});
        // The ADJ sub-key is still in the message but is ignored, because the type alone decides
        // which sub-key is looked for.
        m.type = 3;
        out.push_back({"encap key other type", fib_upd_msg_decode_opaque_encap_id_key_to_str,
                       ENCODE(vexl_fib_encap_key, m), "Type: 3 [ERROR: Unsupported key type]"});
    }
    {
        vexl_fib_opaque_encap_data m{};
        m.encap_id = 0x1001, on(m, 0);
        m.obj_id = 0xa000000000000001ull, on(m, 1);
        // A zero value with its presence bit set is printed as 0x0.
        m.pd_alloc_ctx = 0, on(m, 2);
        out.push_back({"encap data", fib_upd_msg_decode_opaque_encap_id_data_to_str,
                       ENCODE(vexl_fib_opaque_encap_data, m),
                       "ENCAP ID: 0x1001, OID: 0xa000000000000001, PD-ALLOC-CTX 0x0"});
        // An id with all 64 bits set is shown as INVALID in place of a number.
        m.encap_id = 0xffffffffffffffffull;
        out.push_back({"encap data invalid id", fib_upd_msg_decode_opaque_encap_id_data_to_str,
                       ENCODE(vexl_fib_opaque_encap_data, m),
                       "ENCAP ID: INVALID, OID: 0xa000000000000001, PD-ALLOC-CTX 0x0"});
    }
    return out;
}

TEST_F(OpaquePrint, EachPrinterWritesItsLine) {
    for (const Line &l : lines()) {
        SCOPED_TRACE(l.name);
        char text[512];
        // The filler holds no zero byte, so a printer that forgets the terminator yields a longer
        // string and fails the comparison.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(l.printer(l.blob.data(), uint32_t(l.blob.size()), text, sizeof text), ZERK_OK);
        EXPECT_EQ(std::string(text), l.text);
        // Cut at the low 16 bits of the size, terminated.
        char small[8];
        // The size passed is 0x10008, of which only the low 16 bits count, so the limit is 8.
        // Using the whole value would write past small.
        EXPECT_EQ(l.printer(l.blob.data(), uint32_t(l.blob.size()), small, 0x10000 + sizeof small), ZERK_OK);
        // Seven characters and the terminator fit: "SFI ID: 42" becomes "SFI ID:". The empty line
        // stays empty.
        EXPECT_EQ(std::string(small), l.text.substr(0, sizeof small - 1));
    }
}

TEST_F(OpaquePrint, ABlobThatDoesNotDecodeWritesNothing) {
    // Field 1 as a length-delimited field running past the end.
    const Bytes bad = {0x0a, 0x05, 0x01};
    // Only the printer of each row is used here. The first byte, 0x0a, is field 1 with wire type
    // 2, and the second claims five bytes where one follows.
    for (const Line &l : lines()) {
        SCOPED_TRACE(l.name);
        // Cleared for each row, so that the report looked for below must come from this row's
        // printer.
        plat::testing::reset();
        char text[64];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(l.printer(bad.data(), uint32_t(bad.size()), text, sizeof text), zerkno(0x4ff47200));
        EXPECT_TRUE(reported("unexpected"));
        // On failure the caller's buffer is not even terminated, so a caller has to check the
        // return code before reading the text.
        EXPECT_EQ(text[0], 'x');
    }
}

// ---- decodes, cleanups and writers -----------------------------------------------------------------

TEST_F(OpaquePrint, DecodeWriteAndCleanup) {
    Arena ar;
    vexl_fib_opaque_ltep_data in{};
    in.ltep_type = 4, on(in, 0);
    in.src = ip6(ar, v6_bytes(16)), on(in, 2);
    in.gw_mac = ar.bytes({1, 2, 3}), on(in, 6);
    const Bytes blob = ENCODE(vexl_fib_opaque_ltep_data, in);

    vexl_fib_opaque_ltep_data m;
    std::memset(&m, 0xa5, sizeof m);  // the decode clears the caller's message first
    // The test stops here on failure, since the steps below work on the decoded message.
    ASSERT_EQ(fib_opaque_decode_ltep_data(blob.data(), uint32_t(blob.size()), &m), ZERK_OK);
    char text[256];
    const int n = fib_opaque_decode_ltep_data_to_str(&m, text, sizeof text);
    EXPECT_EQ(n, int(std::strlen(text)));
    // The interface and underlay table were never set and still print as 0x0, while the absent
    // optional fields, such as the rate and the other MACs, are left out.
    EXPECT_EQ(std::string(text),
              "LTEP Type: gre, NVE IFH: 0x0, Source: 2021:2223:2425:2627:2829:2a2b:2c2d:2e2f, "
              "Underlay Table: 0x0, GW MAC: 01.02.03");
    fib_opaque_decode_ltep_data_cleanup(&m);
    fib_opaque_decode_ltep_data_cleanup(&m);  // a second cleanup frees nothing twice
    // Cleanup sets the pointer to null, which is what makes the second call harmless.
    EXPECT_EQ(m.gw_mac.data, nullptr);

    // A failed decode leaves nothing to free.
    const Bytes bad = {0x0a, 0x05, 0x01};
    vexl_fib_opaque_gribi_key k;
    EXPECT_EQ(fib_opaque_gribi_decode_key(bad.data(), uint32_t(bad.size()), &k), zerkno(0x4ff47200));
    EXPECT_TRUE(reported("rc -"));
    fib_opaque_gribi_decode_key_cleanup(&k);

    // The writers cut at the size and return what they wrote.
    EXPECT_EQ(fib_opaque_decode_rtep_key_to_str(nullptr, text, 6), 5);
    EXPECT_STREQ(text, ", pri");
    vexl_fib_opaque_ltep_key lk{};
    lk.vni = 1, on(lk, 2);
    // The two absent fields print as zeros: "LTEP Overlay Table: 0x0, IF ID: 0, VNI: 1" is 23 + 10
    // + 8 = 41 characters.
    EXPECT_EQ(fib_opaque_decode_ltep_key_to_str(&lk, text, sizeof text), 41);
}

TEST_F(OpaquePrint, EncapKeyDecodeWriteAndCleanup) {
    Arena ar;
    vexl_fib_encap_key in{};
    in.type = 1, on(in, 0);
    in.adj.ifh = 0x10, on(in.adj, 4);
    in.adj.next_hop = eip6(ar, v6_bytes(20)), on(in.adj, 5);  // above 16: reported, 16 taken
    in.adj.encap = ar.bytes({0xaa}), on(in.adj, 6);
    on(in, 1);
    const Bytes blob = ENCODE(vexl_fib_encap_key, in);

    vexl_fib_encap_key m;
    std::memset(&m, 0xa5, sizeof m);
    ASSERT_EQ(fib_encap_id_decode_opaque_key(blob.data(), uint32_t(blob.size()), &m), ZERK_OK);
    char text[256];
    const std::string want =
        "Type: 1[ADJ], IFH: 0x10, NH: 2021:2223:2425:2627:2829:2a2b:2c2d:2e2f, Encap: aa";
    // All 20 bytes pass through the encoder and the decoder; the writer's address conversion keeps
    // the first 16, 20 to 2f, and reports the length. No protocol flag was set, so the line has no
    // Protocol part.
    EXPECT_EQ(fib_encap_id_decode_key_to_str(&m, text, sizeof text), int(want.size()));
    EXPECT_EQ(std::string(text), want);
    EXPECT_TRUE(reported("Invalid IPv6 address length: 20"));
    // Writing does not use up the message: the same one is printed again, now cut to nine
    // characters and the terminator.
    EXPECT_EQ(fib_encap_id_decode_key_to_str(&m, text, 10), 9);
    EXPECT_STREQ(text, "Type: 1[A");
    fib_encap_id_decode_opaque_key_cleanup(&m);
    fib_encap_id_decode_opaque_key_cleanup(&m);
    EXPECT_EQ(m.adj.encap.data, nullptr);

    vexl_fib_opaque_encap_data d;
    const Bytes bad = {0x0a, 0x05, 0x01};
    EXPECT_EQ(fib_encap_id_decode_opaque_data(bad.data(), uint32_t(bad.size()), &d), zerkno(0x4ff47200));
    // d was never initialised by the caller, so this cleanup relies on the failed decode having
    // left the message in a state that can be cleaned.
    fib_encap_id_decode_opaque_data_cleanup(&d);
    // A null message gives a length of 0, unlike the RTEP key writer, which prints its fixed text
    // for null.
    EXPECT_EQ(fib_encap_id_decode_key_to_str(nullptr, text, sizeof text), 0);
}

}  // namespace
