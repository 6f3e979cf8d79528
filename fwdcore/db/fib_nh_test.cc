// Next-hop records in plain memory: the NH tree order, the key record a lookup builds, and the
// accessors of next-hop, replica and FRR records.
#include "fib_nh.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fib_obj_api.h"
#include "fib_vocab.h"
#include "plat/testing.h"

namespace {

// Runs the next-hop record functions on records built in zeroed byte buffers, with no FIB tables
// behind them. One helper fills the header and key fields of a next hop, the other writes an
// arbitrary object's words by raw offset, and each test passes pointers into those buffers to the
// functions under test. Results are compared directly, and where a function should also complain,
// the captured syslog lines are searched for a piece of the message. The buffers own nothing:
// objects linked to each other must live in the same test body.
bool reported(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A next-hop record with room for the platform data behind it.
struct Nh {
    // Eight-byte alignment lets the buffer be viewed as a record holding pointers, and 256 bytes
    // leave room past offset 128, the furthest platform-data start checked below.
    alignas(8) unsigned char bytes[256] = {};
    Nh(uint32_t link, uint32_t kind, uint32_t ifh, uint32_t addr_proto, const char *addr = nullptr) {
        rec()->base.fb_type = FIB_DATA_TYPE_NHINFO;
        rec()->ifh = ifh;
        // Kind sits in bits 3-4, address protocol in bits 5-6 and link in bits 7-9; the rest stay
        // 0. Nh(2, 0, 5, 2) gives 2 << 5 | 2 << 7 = 0x140.
        rec()->type_word = (kind & 3u) << 3 | (addr_proto & 3u) << 5 | (link & 7u) << 7;
        if (addr != nullptr) {
            // Protocol 1 parses the text as IPv6 and every other value as IPv4, so rows with
            // protocol 2 or 3 still carry four address bytes. They are stored in network order.
            inet_pton(addr_proto == 1 ? AF_INET6 : AF_INET, addr, rec()->nh_addr);
        }
    }
    fib_nh_base_st *rec() { return reinterpret_cast<fib_nh_base_st *>(bytes); }
    fib_base_st *base() { return &rec()->base; }
};

// Another FIB object in plain memory, its words put by offset.
struct Obj {
    alignas(8) unsigned char bytes[256] = {};
    // Only type and flags are set; all other words are zero, so a link that a test has not put yet
    // reads as null.
    explicit Obj(uint8_t type, uint32_t flags = 0) {
        base()->fb_type = type;
        base()->flags = flags;
    }
    fib_base_st *base() { return reinterpret_cast<fib_base_st *>(bytes); }
    // T decides how many bytes are written, so callers name it: uint8_t changes one byte, void * a
    // whole pointer. Nothing checks the bounds; offset plus size must stay within 256.
    template <class T>
    void put(size_t offset, T value) {
        std::memcpy(bytes + offset, &value, sizeof value);
    }
};

class NhRecords : public ::testing::Test {
protected:
    // Starts each test from a reset platform, so that a message found by a search was not left by
    // an earlier test.
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(NhRecords, TreeOrderIsLinkKindHandleProtocolThenAddress) {
    struct Case {
        const char *what;
        Nh a, b;
        int expected;
    };
    // In the first three rows the later fields point the other way. In the first, link 0 < 1
    // decides for 0 although kind, handle and protocol are all larger on the left; a comparison in
    // the wrong order would answer 2.
    const Case cases[] = {
        {"link first", Nh(0, 1, 9, 1, "::9"), Nh(1, 0, 1, 0, "10.0.0.1"), 0},
        {"then kind", Nh(2, 1, 1, 0, "10.0.0.1"), Nh(2, 0, 9, 0, "10.0.0.9"), 2},
        {"then handle", Nh(0, 0, 1, 1, "::9"), Nh(0, 0, 2, 0, "10.0.0.1"), 0},
        {"then address protocol", Nh(2, 0, 5, 1, "::1"), Nh(2, 0, 5, 2, "10.0.0.9"), 0},
        {"address bytes", Nh(0, 0, 5, 0, "10.0.0.2"), Nh(0, 0, 5, 0, "10.0.0.1"), 2},
        {"address bytes", Nh(1, 0, 5, 1, "2001:db8::1"), Nh(1, 0, 5, 1, "2001:db8::2"), 0},
        {"equal", Nh(0, 0, 5, 0, "10.0.0.1"), Nh(0, 0, 5, 0, "10.0.0.1"), 1},
        // An IP-less IPv6 key holds 32 bits: bytes past them do not count.
        {"IPv6 IP-less", Nh(1, 1, 5, 1, "0:0505::1"), Nh(1, 1, 5, 1, "0:0505::2"), 1},
        {"no prefix: equal", Nh(0, 0, 5, 3, "10.0.0.1"), Nh(0, 0, 5, 3, "10.0.0.2"), 1},
    };
    for (const Case &c : cases) {
        // rec() is not const, so the constant rows are copied before their records are handed out.
        Nh a = c.a, b = c.b;
        EXPECT_EQ(fib_nh_compare(a.rec(), b.rec()), c.expected) << c.what;
        // The answers are 0 for less, 1 for equal and 2 for greater, so swapping the arguments
        // must give 2 - expected: 0 and 2 trade places, 1 stays.
        EXPECT_EQ(fib_nh_compare(b.rec(), a.rec()), 2 - c.expected) << c.what << " (swapped)";
    }
    EXPECT_EQ(get_fib_nh_compare(), &fib_nh_compare);
    fib_feature_blk_avl_entry_st f1{1, 0}, f2{2, 0};
    EXPECT_EQ(fib_feature_blk_compare(&f1, &f2), 0);
    EXPECT_EQ(get_fib_feature_blk_compare(), &fib_feature_blk_compare);
}

TEST_F(NhRecords, KeyRecordTakesTheInterfaceKindOfItsInterface) {
    struct Case {
        uint32_t if_type, base_type, kind;
    };
    // The base type matters only for interface type 25: 25 over 82 is PWHE and 25 over 15 is L2,
    // while 15 over 82 stays L2.
    const Case cases[] = {
        {23, 0, FIB_NH_IFTYPE_IP_TUNNEL},  {36, 0, FIB_NH_IFTYPE_TE_TUNNEL},
        {69, 0, FIB_NH_IFTYPE_TE_TUNNEL},  {85, 0, FIB_NH_IFTYPE_TE_TUNNEL},
        {28, 0, FIB_NH_IFTYPE_BUNDLE},     {29, 0, FIB_NH_IFTYPE_BUNDLE},
        {64, 0, FIB_NH_IFTYPE_MTE_TUNNEL}, {37, 0, FIB_NH_IFTYPE_GRE_TUNNEL},
        {82, 0, FIB_NH_IFTYPE_PWHE},       {84, 0, FIB_NH_IFTYPE_PWHE},
        {25, 82, FIB_NH_IFTYPE_PWHE},      {25, 84, FIB_NH_IFTYPE_PWHE},
        {25, 15, FIB_NH_IFTYPE_L2},        {15, 82, FIB_NH_IFTYPE_L2},
    };
    const uint8_t addr[4] = {10, 1, 2, 3};
    const fib_prefix_st key{FIB_PROTOCOL_IPV4, 32, 0, addr};
    fib_nh_lookup_params_st params{};
    params.link = 2;
    params.key = &key;
    params.ifh = 0x77;
    params.nh_kind = FIB_NH_TYPE_REMOTE;
    for (const Case &c : cases) {
        fib_idb_st idb{};
        idb.if_type = c.if_type;
        idb.base_if_type = c.base_type;
        // A fresh zeroed record per row keeps fields filled by the previous row from satisfying
        // these checks.
        Nh rec(0, 0, 0, 0);
        ASSERT_EQ(fib_nh_populate_nhinfo(&params, &idb, rec.rec()), 0u);
        EXPECT_EQ(FIB_NH_IFTYPE(rec.rec()->type_word), c.kind) << c.if_type << "/" << c.base_type;
        EXPECT_EQ(FIB_NH_KIND(rec.rec()->type_word), 1u);
        EXPECT_EQ(FIB_NH_LINK(rec.rec()->type_word), 2u);
        EXPECT_EQ(FIB_NH_ADDR_PROTO(rec.rec()->type_word), 0u);
        EXPECT_EQ(rec.rec()->ifh, 0x77u);
        EXPECT_EQ(rec.rec()->idb, &idb);
        EXPECT_EQ(std::memcmp(rec.rec()->nh_addr, addr, 4), 0);
    }
    // Without a key prefix nothing is keyed.
    params.key = nullptr;
    Nh rec(0, 0, 0, 0);
    EXPECT_EQ(fib_nh_populate_nhinfo(&params, nullptr, rec.rec()), FIB_ZERK_BAD_ARG);
    EXPECT_TRUE(reported("Expects a non-NULL fnlp_prefix for ifh 0x77!"));
}

TEST_F(NhRecords, Accessors) {
    fib_idb_ext_base_st ext1{};
    fib_idb_st idb{};
    idb.ext[1] = &ext1;
    Nh v4(0, 0, 5, 0, "10.0.0.1"), v6(1, 0, 5, 1, "2001:db8::1");
    v4.rec()->idb = &idb;
    v4.rec()->type_word |= 1u << 10;
    EXPECT_EQ(fib_nh_get_idb_ext(v4.rec()), &ext1);
    // The id field starts at bit 10 and is OR-ed, not replaced: 1 | 4 = 5. That id must give null
    // and a report.
    v4.rec()->type_word |= 4u << 10;  // id 5
    EXPECT_EQ(fib_nh_get_idb_ext(v4.rec()), nullptr);
    EXPECT_TRUE(reported("id=5"));
    EXPECT_EQ(fib_nh_get_idb_ext(v6.rec()), nullptr);  // no interface record

    // Platform data starts after the address, so its offset depends on the address protocol: 120
    // for IPv4, 128 for IPv6.
    EXPECT_EQ(fib_nh_get_pddata(v4.rec()), v4.bytes + 120);
    EXPECT_EQ(fib_nh_get_pddata(v6.rec()), v6.bytes + 128);
    // Two ways to have no platform data: address protocol 2, and kind 3. Both give null.
    Nh mpls(2, 0, 5, 2), kind3(0, 3, 5, 0);
    EXPECT_EQ(fib_nh_get_pddata(mpls.rec()), nullptr);
    EXPECT_EQ(fib_nh_get_pddata(kind3.rec()), nullptr);
    EXPECT_TRUE(reported("type 3 iftype 0 nhaddr_proto 0"));

    EXPECT_EQ(fib_nh_cl_get_link_proto(mpls.rec()), 2u);
    Nh link5(5, 0, 5, 0);
    // Link 5 and a null record both collapse to 3, so callers see no raw out-of-range link.
    EXPECT_EQ(fib_nh_cl_get_link_proto(link5.rec()), 3u);
    EXPECT_EQ(fib_nh_cl_get_link_proto(nullptr), 3u);

    v6.rec()->rx_obj = v4.rec();
    EXPECT_EQ(fib_nh_get_rx(v6.rec()), v4.rec());
    // Kind 1 hides the receive object even though the field is set; the kind 0 record above
    // returns it.
    Nh remote(1, 1, 5, 1);
    remote.rec()->rx_obj = v4.rec();
    EXPECT_EQ(fib_nh_get_rx(remote.rec()), nullptr);

    // 99 is a marker: reading 0 afterwards shows that the type is written even when the answer is
    // false.
    uint32_t type = 99;
    EXPECT_FALSE(fib_nh_is_special(v4.rec(), &type));
    EXPECT_EQ(type, 0u);
    Nh special(0, 2, 5, 0);
    fib_nh_set_special_nhinfo(3, special.rec());
    EXPECT_TRUE(fib_nh_is_special(special.rec(), &type));
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(fib_nh_get_special_nhinfo_type(special.rec()), 3u);
    fib_nh_set_special_nhinfo(3, nullptr);  // nothing happens

    EXPECT_STREQ(fib_nh_get_addr_str(v4.rec()), "10.0.0.1");
    EXPECT_STREQ(fib_nh_get_addr_str(v6.rec()), "2001:db8::1");
    EXPECT_STREQ(fib_nh_get_addr_str(special.rec()), fib_nh_special_type_get_string(3));
    // An all-zero IPv4 address prints as point2point, whereas protocol 3 has no address to print
    // and gives N/A, as a null record does.
    Nh any(0, 0, 5, 0, "0.0.0.0"), none(0, 0, 5, 3);
    EXPECT_STREQ(fib_nh_get_addr_str(any.rec()), "point2point");
    EXPECT_STREQ(fib_nh_get_addr_str(none.rec()), "N/A");
    EXPECT_STREQ(fib_nh_get_addr_str(nullptr), "N/A");
    EXPECT_TRUE(fib_cl_nh_init());
}

TEST_F(NhRecords, BaseNextHopBehindReplicasAndFrrObjects) {
    Nh nh(0, 0, 5, 0, "10.0.0.1"), nh2(0, 0, 6, 0, "10.0.0.2");
    Obj repl(FIB_DATA_TYPE_NH_REPL);
    reinterpret_cast<fib_nh_trkr_st *>(repl.bytes)->trkr.ext.back_obj = nh.base();
    Obj other(FIB_DATA_TYPE_LEAF);
    EXPECT_EQ(fib_nh_get_nh_base(nullptr), nullptr);
    EXPECT_EQ(fib_nh_get_nh_base(nh.base()), nh.base());
    EXPECT_EQ(fib_nh_get_nh_base(repl.base()), nh.base());
    // This getter passes a foreign object through unchanged, while fib_nh_or_frrnh_get_nh_base
    // below answers null for the same leaf.
    EXPECT_EQ(fib_nh_get_nh_base(other.base()), other.base());

    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(nh.base()), nh.rec());
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(repl.base()), nh.rec());
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(other.base()), nullptr);

    // FRR next hop: backup kinds only; the protection object's flag 0x20 picks the FRR object's
    // own next hops, else the protection object's; the one at 136 before the one at 104.
    Obj prot(FIB_DATA_TYPE_FRR_NHINFO);
    // Only offset 104 is filled here, so reaching nh2 through this object also shows the fallback
    // from an empty 136.
    prot.put<void *>(104, nh2.base());
    Obj frr(FIB_DATA_TYPE_FRR_NHINFO);
    frr.put<uint8_t>(24, 3);
    frr.put<void *>(104, nh2.base());
    // The hop at 136 is a replica of nh and the one at 104 is nh2, so an answer of nh proves both
    // the preference for 136 and the step through the replica.
    frr.put<void *>(136, repl.base());
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(frr.base()), nullptr);  // no protection object
    frr.put<void *>(200, prot.base());
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(frr.base()), nh2.rec());
    prot.base()->flags = 0x20;
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(frr.base()), nh.rec());
    for (uint8_t kind : {5, 7, 9, 11, 13}) {
        frr.put<uint8_t>(24, kind);
        // int{kind} makes a failure print the number; a uint8_t would be streamed as a character.
        EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(frr.base()), nh.rec()) << int{kind};
    }
    frr.put<uint8_t>(24, 4);  // protected, not a backup
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(frr.base()), nullptr);
    EXPECT_TRUE(reported("Unexpected type"));
    // The same text is searched for again below, so the report from kind 4 has to be cleared
    // first.
    plat::testing::reset();
    frr.put<uint8_t>(24, 3);
    // Offset 104 still holds the usable nh2, yet null is expected: a wrong object at 136 does not
    // fall back to 104.
    frr.put<void *>(136, other.base());  // a base that is no next hop
    EXPECT_EQ(fib_nh_or_frrnh_get_nh_base(frr.base()), nullptr);
    EXPECT_TRUE(reported("Unexpected type"));
}

}  // namespace
