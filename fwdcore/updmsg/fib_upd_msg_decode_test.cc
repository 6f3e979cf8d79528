// Framing and the decode services of the update stream: element header, buffer head, the FIB
// manager's table and the cached next-hop-id answer, prefix conversion, ecd interface lists,
// RIB adjacency keys and data, and the SRv6 global update with its view.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../testing/fibdb/in_child.h"
#include "fib_upd_msg_decode_testing.h"

namespace {

using namespace fib_upd_msg_decode_testing;

// Drives the decode calls with hand-built or encoded bytes and compares return codes, record
// contents and reported texts with fixed expectations. The usual path is message struct, encoded
// buffer, decode into a record, accessors, then cleanup, after which the same record may be
// decoded into again. Reports gather in state shared by the whole process, so it is reset before
// each test and again inside table loops, where a count or text must belong to one row. The
// next-hop-id answer also lasts for the process but is not reset here, so its scenarios run in
// child processes.
class DecodeServices : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

TEST_F(DecodeServices, ReadHeader) {
    // Both fields are two bytes, high byte first: 00 05 gives id 5 and 01 2c gives 1 * 256 + 44 =
    // 300. The reader steps over these four bytes only. It does not demand that the 300 claimed
    // bytes are present, so checking the size against the buffer is left to its caller.
    const uint8_t b[] = {0x00, 0x05, 0x01, 0x2c, 0xff};
    const uint8_t *cur = b;
    uint32_t id = 0;
    size_t size = 0;
    fib_upd_msg_decode_read_hdr(&cur, &id, &size);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(cur, b + 4);
}

// Puts the four-byte header in front of a body. SIZE_MAX means "use the real body size", which
// leaves 0 free as a size that can be claimed. The size field has 16 bits, so a body over 65535
// bytes would get a header with only the low 16 bits of its size.
Bytes element(uint16_t id, const Bytes &body, size_t claimed = SIZE_MAX) {
    const size_t n = claimed == SIZE_MAX ? body.size() : claimed;
    Bytes out = {uint8_t(id >> 8), uint8_t(id), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST_F(DecodeServices, BufferHead) {
    vexl_fib_upd_msg_global g{};
    // The output is eight bits wide, so 0x1a5 must arrive as 0xa5: the bits above the low eight
    // are dropped without an error.
    SET(g, 1, flags, 0x1a5u);
    SET(g, 2, aux2, 77u);
    const Bytes body = ENCODE(vexl_fib_upd_msg_global, g);
    // A valid head is an empty element 1, just the bytes 00 01 00 00, followed directly by element
    // 2 with the encoded global message.
    Bytes good = element(1, {}, 0);
    const Bytes glob = element(2, body);
    good.insert(good.end(), glob.begin(), glob.end());
    // Nonzero start values, so that a zero found after a failed call proves the call wrote it.
    uint8_t flags = 9;
    uint32_t f2 = 9;
    ASSERT_EQ(fib_upd_msg_get_global_buf_params(good.data(), good.size(), &flags, &f2), 0u);
    EXPECT_EQ(flags, 0xa5);
    EXPECT_EQ(f2, 77u);

    // Each row breaks the head at one later point of the parse. The numbers in the space reports
    // are the bytes left, not the buffer size: with 6 bytes the first header takes 4, so the
    // second finds 2 and the text says "2 >= 4".
    struct Case {
        const char *what;
        Bytes buf;
        const char *report;
    } cases[] = {
        {"3 bytes", {0, 1, 0}, "Not enough space for header 3 >= 4"},
        {"first element not 1", element(2, body), "Unexpected id global/2"},
        {"ends within the second header", Bytes(good.begin(), good.begin() + 6),
         "Not enough space for header 2 >= 4"},
        {"second element not 2",
         [&] {
             // Both headers are well formed and the body fits; only id 5 stands where id 2 is
             // required, and the report names the element found.
             Bytes b = element(1, {}, 0), r = element(5, body);
             b.insert(b.end(), r.begin(), r.end());
             return b;
         }(),
         "Unexpected id route/5"},
        {"global longer than the buffer", Bytes(good.begin(), good.end() - 1),
         "Not enough space for global msg header"},
        {"global body malformed",
         [&] {
             // Framing holds in this row and only decoding the three body bytes fails, so the
             // report carries the decoder's result instead of a space or id text.
             Bytes b = element(1, {}, 0), r = element(2, {0x0d, 1, 2});
             b.insert(b.end(), r.begin(), r.end());
             return b;
         }(),
         "rc -1 unexpected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without a reset per row, a text reported by an earlier row could satisfy the check of a
        // later one.
        plat::testing::reset();
        flags = 9;
        f2 = 9;
        EXPECT_EQ(fib_upd_msg_get_global_buf_params(c.buf.data(), c.buf.size(), &flags, &f2),
                  FIB_ZERK_INCONSISTENT);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(f2, 0u);
        EXPECT_TRUE(reported(c.report));
    }
}

// A null output or record where the decode layer writes its answer: the bad-argument code, and
// whatever output is given still holds its failure value.
TEST_F(DecodeServices, NullOutputsAndRecordsAreRefused) {
    // Two elements with the right ids and sizes, so the refusals below come from the null outputs
    // and not from the framing.
    const Bytes head = [] {
        Bytes b = element(1, {}, 0), g = element(2, {0x0d, 1, 0, 0, 0});
        b.insert(b.end(), g.begin(), g.end());
        return b;
    }();
    uint8_t flags = 9;
    uint32_t f2 = 9;
    EXPECT_EQ(fib_upd_msg_get_global_buf_params(head.data(), head.size(), nullptr, &f2), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(f2, 0u);
    EXPECT_EQ(fib_upd_msg_get_global_buf_params(head.data(), head.size(), &flags, nullptr), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(flags, 0);
    // With no output at all, the call must not try to store a failure value anywhere.
    EXPECT_EQ(fib_upd_msg_get_global_buf_params(nullptr, 0, nullptr, nullptr), FIB_ZERK_BAD_ARG);

    const uint8_t body[] = {0x08, 0x01};
    bool handled = false;
    // The table is just long enough for the SRv6 slot to be its last entry. The handler has no
    // captures, as it must convert to a plain function pointer, so its result travels through the
    // argument.
    fib_upd_msg_decode_handler_t handlers[FIB_UPD_MSG_SRV6_GBL_HANDLER_SLOT + 1] = {};
    handlers[FIB_UPD_MSG_SRV6_GBL_HANDLER_SLOT] = [](void *, void *arg) { *static_cast<bool *>(arg) = true; };
    // The five calls run while this array is initialised, before the loop starts. The checks after
    // the loop therefore cover all of them: a null record is refused without a report and without
    // calling the handler.
    struct Case {
        const char *what;
        zerkno rc;
    } cases[] = {
        {"ecd interface list", fib_upd_msg_decode_ecd_intf_list_into_fudeil(nullptr, body, sizeof body, nullptr)},
        {"adjacency key", fib_upd_msg_decode_adj_key(body, sizeof body, nullptr)},
        {"adjacency data", fib_upd_msg_decode_adj_data(body, sizeof body, nullptr)},
        {"srv6 global update", fib_upd_msg_decode_srv6_gbl_upd(body, sizeof body, nullptr, handlers, &handled)},
        {"route", fib_upd_msg_decode_route_into_fudr(nullptr, body, sizeof body, nullptr)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, FIB_ZERK_BAD_ARG) << c.what;
    EXPECT_FALSE(handled);
    EXPECT_EQ(report_count(), 0u);
}

// The process-wide answer, asked once: each scenario in a process of its own.
TEST_F(DecodeServices, NextHopIdAnswerCachedPerProcess) {
    // Static, because the lambda below becomes a plain function pointer and cannot capture a
    // local.
    static uint32_t asked;
    asked = 0;
    // A table with only slot 0 filled. It answers 0, meaning not supported, and counts how often
    // it was asked.
    static const fib_upd_msg_decode_fib_mgr_ft_st says_no = {[](const fudr *) { return ++asked, 0u; },
                                                             nullptr, nullptr};
    static const fib_upd_msg_decode_fib_mgr_ft_st empty = {};
    fib::testing::in_child([] {
        EXPECT_EQ(fib_upd_msg_decode_nhid_supported(nullptr), 1u);  // no table: supported
        // This comes too late to matter: the first question already stored the answer 1, so
        // says_no is never called. A table has to be set before the first decode or query that
        // needs the answer.
        fib_upd_msg_decode_set_fib_mgr_ft(&says_no);
        EXPECT_EQ(fib_upd_msg_decode_get_fib_mgr_ft(), &says_no);
        EXPECT_EQ(fib_upd_msg_decode_nhid_supported(nullptr), 1u);  // kept
        EXPECT_EQ(asked, 0u);
    });
    fib::testing::in_child([] {
        // A table that lacks the function counts as supported, like no table at all, but is
        // reported. The table lookup likewise reports its missing slot and returns null.
        fib_upd_msg_decode_set_fib_mgr_ft(&empty);
        EXPECT_EQ(fib_upd_msg_decode_nhid_supported(nullptr), 1u);
        EXPECT_EQ(report_count(), 1u);  // slot 0 missing, without text
        EXPECT_EQ(fib_upd_msg_decode_get_table(0, 5), nullptr);
        EXPECT_EQ(report_count(), 2u);
    });
    fib::testing::in_child([] {
        fib_upd_msg_decode_set_fib_mgr_ft(&says_no);
        RouteMsg m(2);
        // The message carries id 11, yet the path reads 0 below, because the manager answered that
        // next-hop ids are not supported.
        SET(m.path(0), 5, nhid, 11u);
        const Bytes b = m.encode();
        fudt ctx{};
        HeapFudr r;
        ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx, b.data(), b.size(), r), 0u);
        EXPECT_EQ(fib_upd_msg_decode_path_get_nhid(fib_upd_msg_decode_route_get_path(r, 0)), 0u);
        fib_upd_msg_decode_route_fudr_cleanup(r);
        // The second decode into the cleaned record uses the stored answer, which is why the count
        // is still 1 after two routes.
        ASSERT_EQ(fib_upd_msg_decode_route_into_fudr(&ctx, b.data(), b.size(), r), 0u);
        fib_upd_msg_decode_route_fudr_cleanup(r);
        EXPECT_EQ(asked, 1u);
    });
}

// Target of one conversion. The 0xee fill shows whether the storage was written, and its 24 bytes
// hold the longest key used here, 20 bytes.
struct Conv {
    fib_prefix_st pfx{};
    alignas(8) uint8_t storage[24];
    Conv() { std::memset(storage, 0xee, sizeof storage); }
};

TEST_F(DecodeServices, PrefixConversion) {
    // The base is aligned to 8, so the offset alone decides alignment: six + 1 and six + 3 are
    // odd. The bytes count up from 0x10, so the first byte of a result tells where it was read,
    // such as 0x11 for six + 1.
    alignas(8) uint8_t six[40];
    for (int i = 0; i < 40; i++) six[i] = uint8_t(0x10 + i);
    vexl_fib_upd_msg_prefix proto_only{}, bad_proto{}, none{};
    SET(proto_only, 2, protocol, 1u);
    SET(proto_only, 1, pfx_len, 64u);
    SET(bad_proto, 2, protocol, 7u);
    struct Case {
        const char *what;
        vexl_fib_upd_msg_prefix msg;
        // Selects the converter. A prefix takes its length from the message, while an address gets
        // the full length of its protocol: 32, 128 or 21. An address that comes with length 24 is
        // reported and still becomes 32.
        bool prefix_mode;
        // Out-of-range lengths such as 33 or 200 are reported but passed on unchanged, so users of
        // the record cannot rely on the range. A missing or invalid protocol gives protocol 3 with
        // length 255, the value that also stands for an absent length.
        uint32_t proto, len;
        // Eight bytes are enough for an IPv6 /64 and are filled up with zeros to 16. Nine bytes
        // are refused, and the "ee" pattern shows that none of them was copied.
        const char *bytes;  // of the record's address, or null: not looked at
        // The exact number of reports, of which the next field checks one text. An IPv4 prefix
        // without a length gives two, a message without a protocol three.
        int reports;
        const char *report;
        // An aligned 16-byte address is used where it lies, so that record is valid only as long
        // as the message bytes are. The same address at an odd position is copied to the storage.
        int where;  // 1: in the message, 0: the storage
    } cases[] = {
        {"IPv4/24", v4(0x0a010200, 24), true, 0, 24, "0a 01 02 00", 0, nullptr, 0},
        {"IPv4/33 kept", v4(0x0a010200, 33), true, 0, 33, "0a 01 02 00", 1, "IPv4 prefix length 33", 0},
        {"IPv4 without length", v4(0x0a010200), true, 0, 255, "0a 01 02 00", 2, "IPv4 prefix length 255", 0},
        {"IPv4 address", v4(0x0a010203), false, 0, 32, "0a 01 02 03", 0, nullptr, 0},
        {"address with a length", v4(0x0a010203, 24), false, 0, 32, "0a 01 02 03", 1,
         "IPv4 pfx_len 24 != 255", 0},
        {"IPv6 16 aligned", v6(six, 16), false, 1, 128, "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f", 0,
         nullptr, 1},
        {"IPv6 16 odd", v6(six + 1, 16), false, 1, 128, "11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20", 0,
         nullptr, 0},
        {"IPv6/64 as 8 bytes", v6(six, 8, 64), true, 1, 64, "10 11 12 13 14 15 16 17 00 00 00 00 00 00 00 00",
         0, nullptr, 0},
        {"IPv6/64 as 9 bytes", v6(six, 9, 64), true, 1, 64, "ee ee ee ee", 1,
         "IPv6 addr size 16 received 9 mask_len 64", 0},
        {"IPv6 key of 20 odd", v6(six + 3, 20, 160), true, 1, 160,
         "13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23 24 25 26", 0, nullptr, 0},
        {"IPv6/200 kept", v6(six, 16, 200), true, 1, 200, nullptr, 1, "IPv6 prefix length 200", 1},
        {"label 100", mpls(100), false, 2, 21, "00 06 48 00", 0, nullptr, 0},
        {"label prefix", mpls(100), true, 2, 21, "00 06 48 00", 0, nullptr, 0},
        {"protocol field only", proto_only, true, 1, 64, "00 00 00 00", 0, nullptr, 0},
        {"invalid protocol", bad_proto, true, 3, 255, nullptr, 3, "invalid protocol 7", 0},
        {"no protocol", none, false, 3, 255, nullptr, 3, "missing protocol indication", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plat::testing::reset();
        Conv v;
        (c.prefix_mode ? fib_upd_msg_decode_prefix2fib_prefix : fib_upd_msg_decode_address2fib_prefix)(
            &c.msg, &v.pfx, v.storage);
        EXPECT_EQ(v.pfx.protocol, c.proto);
        EXPECT_EQ(v.pfx.length, c.len);
        EXPECT_EQ(report_count(), size_t(c.reports));
        if (c.report) {
            EXPECT_TRUE(reported(c.report));
        }
        if (c.bytes) {
            // A byte takes two digits and a space, except that the last has no space: "0a 01 02
            // 00" has 11 characters, and (11 + 1) / 3 = 4 bytes.
            EXPECT_EQ(hexs(v.pfx.addr, (std::strlen(c.bytes) + 1) / 3), c.bytes);
        }
        EXPECT_EQ(v.pfx.addr == v.storage, c.where == 0);
    }
}

TEST_F(DecodeServices, MplsKey) {
    uint8_t key[4];
    fib_prefix_st p{};
    // The key is written through this pointer, so the caller must set it before the call.
    p.addr = key;
    // The key is the label shifted left by 12 with 0x800 set, high byte first: 16 << 12 is
    // 0x10000, which gives 00 01 08 00. Length 21 covers the 20 label bits and that one set bit.
    fib_upd_msg_decode_create_mpls_prefix(&p, 16);
    EXPECT_EQ(p.protocol, FIB_PROTOCOL_MPLS);
    EXPECT_EQ(p.length, 21);
    EXPECT_EQ(hexs(key, 4), "00 01 08 00");
}

// A label wider than 20 bits has no key: converted as an address or a prefix, or made into a
// label prefix, it is reported and gives no prefix (length 0), never another label's key
// (0x100064 << 12 is label 100's). Records and storage come filled with a pattern.
TEST_F(DecodeServices, LabelsWiderThanTwentyBitsGiveNoKey) {
    // 0xfffff is the widest label with a key. In 32 bits the shift would turn 0x100000 into label
    // 0's key, 0x80000064 into label 100's and 0xffffffff into that of 0xfffff, so the width has
    // to be checked before shifting.
    struct Row {
        uint32_t label;
        const char *key;  // null: no key
    } const rows[] = {{0xfffff, "ff ff f8 00"}, {0x100000, nullptr}, {0x100064, nullptr},
                      {0x80000064, nullptr}, {0xffffffff, nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.label);
        const vexl_fib_upd_msg_prefix msg = mpls(row.label);
        for (const bool prefix_mode : {false, true}) {
            SCOPED_TRACE(prefix_mode ? "prefix" : "address");
            plat::testing::reset();
            Conv v;
            std::memset(v.storage, 0xa5, sizeof v.storage);
            // The record is patterned too, so the zero expected in its reserved field must have
            // been written by the converter.
            std::memset(&v.pfx, 0xa5, sizeof v.pfx);
            (prefix_mode ? fib_upd_msg_decode_prefix2fib_prefix : fib_upd_msg_decode_address2fib_prefix)(
                &msg, &v.pfx, v.storage);
            EXPECT_EQ(v.pfx.protocol, FIB_PROTOCOL_MPLS);
            EXPECT_EQ(v.pfx.reserved, 0);
            if (row.key != nullptr) {
                EXPECT_EQ(v.pfx.length, 21);
                EXPECT_EQ(v.pfx.addr, v.storage);
                EXPECT_EQ(hexs(v.storage, 4), row.key);
                EXPECT_EQ(report_count(), 0u);
            } else {
                EXPECT_EQ(v.pfx.length, 0);
                EXPECT_NE(v.pfx.addr, v.storage);  // the shared zero address
                EXPECT_EQ(hexs(v.pfx.addr, 4), "00 00 00 00");
                // On refusal the converters leave the caller's storage alone and point the record
                // elsewhere, so a caller must read through the record's pointer and not from the
                // storage.
                EXPECT_EQ(hexs(v.storage, 4), "a5 a5 a5 a5");
                EXPECT_TRUE(reported("wider than 20 bits"));
            }
        }

        // The label prefix keeps the caller's storage; for a wide label it is zeroed there.
        alignas(8) uint8_t key[8];
        std::memset(key, 0xa5, sizeof key);
        fib_prefix_st p;
        std::memset(&p, 0xa5, sizeof p);
        p.addr = key;
        plat::testing::reset();
        fib_upd_msg_decode_create_mpls_prefix(&p, row.label);
        EXPECT_EQ(p.protocol, FIB_PROTOCOL_MPLS);
        EXPECT_EQ(p.reserved, 0);
        EXPECT_EQ(p.addr, key);
        EXPECT_EQ(p.length, row.key != nullptr ? 21 : 0);
        EXPECT_EQ(hexs(key, 4), row.key != nullptr ? row.key : "00 00 00 00");
        // Only the four key bytes belong to the call; whatever follows them in the caller's buffer
        // must stay as it was.
        EXPECT_EQ(hexs(key + 4, 4), "a5 a5 a5 a5");
        EXPECT_EQ(reported("wider than 20 bits"), row.key == nullptr);
    }
}

// Encodes n elements with handles counting up from 0x100, so a handle read back reveals the index
// it came from.
Bytes ecd_list(uint32_t n) {
    std::vector<vexl_fib_upd_msg_ecd_intf_list_elem> e(n);
    for (uint32_t i = 0; i < n; i++) SET(e[i], 1, ifh, 0x100 + i);
    vexl_fib_upd_msg_ecd_intf_list l{};
    // The list borrows the vector's memory, which is still alive when the message is encoded in
    // the return statement.
    l.elem = e.data();
    l.elem_count = n;
    set_has<1>(l, n != 0);
    return ENCODE(vexl_fib_upd_msg_ecd_intf_list, l);
}

TEST_F(DecodeServices, EcdInterfaceList) {
    auto rec = std::make_unique<fudeil>();
    int ctx;
    // An empty list, an ordinary one, and one with a single element more than the record holds.
    for (uint32_t n : {0u, 3u, 2049u}) {
        SCOPED_TRACE(n);
        plat::testing::reset();
        const Bytes b = ecd_list(n);
        ASSERT_EQ(fib_upd_msg_decode_ecd_intf_list_into_fudeil(&ctx, b.data(), b.size(), rec.get()), 0u);
        // A list that is too long is cut and not refused: of 2049 elements the first 2048 stay,
        // the last with handle 0x100 + 2047 = 0x8ff. The return code is still 0, so only the
        // report tells of the loss.
        const uint32_t kept = n > 2048 ? 2048 : n;
        EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_get_elem_count(rec.get()), kept);
        EXPECT_EQ(rec->ctx, &ctx);
        EXPECT_EQ(reported("Received 2049 ecd interface list elements space for 2048"), n > 2048);
        // With no elements, kept - 1 would wrap round to 0xffffffff.
        if (kept) {
            EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(rec.get(), kept - 1),
                      0x100 + kept - 1);
            EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_elem_get_ifh(
                          fib_upd_msg_decode_ecd_intf_list_get_elem(rec.get(), 0)),
                      0x100u);
        }
        // At or past the count: 0 with the report, nothing read.
        for (uint32_t idx : {kept, kept + 1, 5000u, 0xffffffffu}) {
            // Reset for each index, so every one of them has to produce its own report.
            plat::testing::reset();
            EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(rec.get(), idx), 0u);
            EXPECT_TRUE(reported("num_intf"));
        }
        EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_compare(rec.get(), rec.get()), 0);
        fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(rec.get());
        fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(rec.get());  // twice is harmless
    }
    // Bytes that cannot be decoded fail the whole call, unlike a list that is merely too long, and
    // leave the record unmarked.
    const Bytes bad = {0x0a, 0x09};
    EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_into_fudeil(&ctx, bad.data(), bad.size(), rec.get()),
              FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(rec->decoded, 0);
}

TEST_F(DecodeServices, AdjacencyKeyAndData) {
    fib_upd_msg_decode_adj_key_st key{};
    vexl_fib_upd_msg_adj_key k{};
    // Only the interface is set. The address accessor still gives a usable prefix, of the common
    // protocol with length 0 and at least 20 readable zero bytes, so null there means the record
    // is not decoded.
    SET(k, 2, ifh, 0x1234u);
    Bytes b = ENCODE(vexl_fib_upd_msg_adj_key, k);
    ASSERT_EQ(fib_upd_msg_decode_adj_key(b.data(), b.size(), &key), 0u);
    const fib_prefix_st *a = fib_upd_msg_decode_adj_key_get_addr(&key);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->protocol, FIB_PROTOCOL_COMMON);
    EXPECT_EQ(a->length, 0);
    EXPECT_EQ(hexs(a->addr, 20), hexs(Bytes(20, 0).data(), 20));
    EXPECT_EQ(fib_upd_msg_decode_adj_key_get_ifh(&key), 0x1234u);
    fib_upd_msg_decode_adj_key_cleanup(&key);
    // Cleanup unmarks the record, and from then on the accessors answer null and 0 instead of old
    // contents.
    EXPECT_EQ(fib_upd_msg_decode_adj_key_get_addr(&key), nullptr);
    EXPECT_EQ(fib_upd_msg_decode_adj_key_get_ifh(&key), 0u);

    // A 20-byte key at an odd position is copied whole into the record's own storage.
    uint8_t ll[20];
    for (int i = 0; i < 20; i++) ll[i] = uint8_t(i + 1);
    SET(k, 1, addr, v6(ll, 20, 160));
    b = ENCODE(vexl_fib_upd_msg_adj_key, k);
    // Shifting the buffer through eight offsets varies the alignment of the address inside it,
    // which decides between use in place and a copy.
    for (size_t offset = 0; offset < 8; offset++) {
        Placed in(b, offset);
        ASSERT_EQ(fib_upd_msg_decode_adj_key(in.data, in.size, &key), 0u);
        a = fib_upd_msg_decode_adj_key_get_addr(&key);
        // Looks up where the encoder put the address. Its position modulo 8 then predicts the
        // pointer: in the input when aligned, in the record's own storage otherwise.
        const uint8_t *at = std::search(in.data, in.data + in.size, ll, ll + 20);
        EXPECT_EQ(a->addr, (reinterpret_cast<uintptr_t>(at) & 7) == 0 ? at : key.addr_storage);
        EXPECT_EQ(a->reserved, 20u);
        EXPECT_EQ(hexs(a->addr, 20), hexs(ll, 20));
        // Runs while the input still exists, because the address may point into it.
        fib_upd_msg_decode_adj_key_cleanup(&key);
    }

    char text[128];
    ASSERT_EQ(fib_upd_msg_decode_adj_key_print(b.data(), b.size(), text, sizeof text), 0u);
    EXPECT_NE(std::string(text).find("ifh=0x1234"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).rfind("addr=", 0), 0u) << text;
    EXPECT_EQ(fib_upd_msg_decode_adj_key_print(nullptr, 0, text, sizeof text), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_upd_msg_decode_adj_key_print(b.data(), b.size(), nullptr, 0), FIB_ZERK_BAD_ARG);
    const Bytes bad = {0x0a, 0x30};
    EXPECT_EQ(fib_upd_msg_decode_adj_key_print(bad.data(), bad.size(), text, sizeof text),
              FIB_ZERK_INCONSISTENT);
    EXPECT_TRUE(reported("RIB ADJ update key decode fail"));
    // A null, empty input succeeds here but leaves the record unmarked, whereas the printer
    // refuses it. Success alone does not mean there is something to read.
    EXPECT_EQ(fib_upd_msg_decode_adj_key(nullptr, 0, &key), 0u);
    EXPECT_EQ(key.decoded, 0);
    // A text that does not fit is reported and stops.
    char small[8];
    // Eight bytes hold seven characters and the terminator. The code is still 0, so a caller
    // cannot tell from it that the text was cut.
    ASSERT_EQ(fib_upd_msg_decode_adj_key_print(b.data(), b.size(), small, sizeof small), 0u);
    EXPECT_EQ(std::strlen(small), 7u);

    vexl_fib_upd_msg_adj_data d{};
    SET(d, 1, pref, 2u);
    const Bytes db = ENCODE(vexl_fib_upd_msg_adj_data, d);
    fib_upd_msg_decode_adj_data_st data{};
    ASSERT_EQ(fib_upd_msg_decode_adj_data(db.data(), db.size(), &data), 0u);
    EXPECT_EQ(fib_upd_msg_decode_adj_data_get_pref(&data), 2u);
    fib_upd_msg_decode_adj_data_cleanup(&data);
    EXPECT_EQ(fib_upd_msg_decode_adj_data_get_pref(&data), 0u);
    ASSERT_EQ(fib_upd_msg_decode_adj_data_print(db.data(), db.size(), text, sizeof text), 0u);
    EXPECT_EQ(std::string(text).rfind("pref=", 0), 0u) << text;
    // The same malformed bytes are refused by both printers, each with a report text of its own.
    EXPECT_EQ(fib_upd_msg_decode_adj_data_print(bad.data(), bad.size(), text, sizeof text),
              FIB_ZERK_INCONSISTENT);
    EXPECT_TRUE(reported("RIB ADJ update data decode fail"));
}

// A record from malloc, filled with a pattern as memory the caller never zeroed.
template <class R>
std::unique_ptr<R, void (*)(R *)> unzeroed() {
    // malloc runs no constructor, so the pattern stays until the decode writes over it. This suits
    // only plain record types, and the memory must go back through free, hence the deleter.
    auto *r = static_cast<R *>(std::malloc(sizeof(R)));
    std::memset(static_cast<void *>(r), 0xa5, sizeof(R));
    return {r, [](R *p) { std::free(p); }};
}

// Leaves the pattern on the stack where the next call's locals will lie.
[[gnu::noinline]] void dirty_stack() {
    // The area must reach deeper than the frames of the call that follows. Volatile keeps the
    // writes from being dropped as unused, and noinline gives the array a frame that is released
    // on return.
    volatile uint8_t area[32 * 1024];
    for (auto &b : area) b = 0xa5;
}

// Records the caller never zeroed (heap or stack): every decode of the layer answers as it does
// into a zeroed record, also when the record is decoded into again after its cleanup. A decode
// clears only the declared bits of a presence word: an undeclared bit left set must not make a
// nested prefix count as given.
TEST_F(DecodeServices, UnzeroedRecordsDecodeAsZeroedOnes) {
    vexl_fib_upd_msg_adj_key k{};
    SET(k, 2, ifh, 0x1234u);  // no address: protocol 3, length 0, the zero address
    const Bytes kb = ENCODE(vexl_fib_upd_msg_adj_key, k);
    auto key = unzeroed<fib_upd_msg_decode_adj_key_st>();
    // The first round starts from the pattern, the second from whatever cleanup left behind.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(fib_upd_msg_decode_adj_key(kb.data(), kb.size(), key.get()), 0u);
        const fib_prefix_st *a = fib_upd_msg_decode_adj_key_get_addr(key.get());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->protocol, FIB_PROTOCOL_COMMON);
        EXPECT_EQ(a->length, 0);
        EXPECT_EQ(hexs(a->addr, 20), hexs(Bytes(20, 0).data(), 20));
        EXPECT_EQ(fib_upd_msg_decode_adj_key_get_ifh(key.get()), 0x1234u);
        fib_upd_msg_decode_adj_key_cleanup(key.get());
    }
    // The printer decodes into a record on its own stack.
    fib_upd_msg_decode_adj_key_st zeroed{};
    // A record that starts zeroed supplies the reference text with which the printer's output is
    // compared.
    ASSERT_EQ(fib_upd_msg_decode_adj_key(kb.data(), kb.size(), &zeroed), 0u);
    char want[256];
    fib_fmt_upd_msg_decode_adj_key(want, sizeof want, 3, &zeroed);
    fib_upd_msg_decode_adj_key_cleanup(&zeroed);
    char text[256];
    plat::testing::reset();
    // Must come directly before the print call, since any call in between could overwrite the
    // pattern on the stack.
    dirty_stack();
    ASSERT_EQ(fib_upd_msg_decode_adj_key_print(kb.data(), kb.size(), text, sizeof text), 0u);
    EXPECT_STREQ(text, want);
    EXPECT_EQ(report_count(), 0u);  // no absent prefix converted ("missing protocol indication")

    vexl_fib_upd_msg_adj_data d{};
    SET(d, 1, pref, 2u);
    const Bytes db = ENCODE(vexl_fib_upd_msg_adj_data, d);
    auto data = unzeroed<fib_upd_msg_decode_adj_data_st>();
    ASSERT_EQ(fib_upd_msg_decode_adj_data(db.data(), db.size(), data.get()), 0u);
    EXPECT_EQ(fib_upd_msg_decode_adj_data_get_pref(data.get()), 2u);
    fib_upd_msg_decode_adj_data_cleanup(data.get());

    auto list = unzeroed<fudeil>();
    int ctx;
    const Bytes lb = ecd_list(3);
    ASSERT_EQ(fib_upd_msg_decode_ecd_intf_list_into_fudeil(&ctx, lb.data(), lb.size(), list.get()), 0u);
    EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_get_elem_count(list.get()), 3u);
    EXPECT_EQ(fib_upd_msg_decode_ecd_intf_list_get_ifh_from_elem(list.get(), 2), 0x102u);
    fib_upd_msg_decode_ecd_intf_list_fudeil_cleanup(list.get());

    // An SRv6 update that names the source address among its kinds without carrying one: the
    // view's address is zeroed.
    vexl_fib_upd_msg_srv6_gbl_upd u{};
    SET(u, 4, type, uint32_t(FIB_UPD_MSG_SRV6_KIND_SA));
    SET(u, 3, status, 1u);
    const Bytes ub = ENCODE(vexl_fib_upd_msg_srv6_gbl_upd, u);
    auto srv6 = unzeroed<fib_upd_msg_srv6_gbl_upd_st>();
    // Handlers are optional: with a null table the update is decoded and nothing is called.
    ASSERT_EQ(fib_upd_msg_decode_srv6_gbl_upd(ub.data(), ub.size(), srv6.get(), nullptr, nullptr), 0u);
    fib_upd_msg_srv6_gbl_upd_decode(srv6.get());
    // An absent address in the view is all zero with a null pointer, unlike the adjacency key,
    // which supplies a zero address. Readers of the view must test the pointer first.
    EXPECT_EQ(srv6->view.sa.protocol, 0);
    EXPECT_EQ(srv6->view.sa.length, 0);
    EXPECT_EQ(srv6->view.sa.addr, nullptr);
}

// The view keeps copies only: the message it came from is freed, the input buffer may go.
TEST_F(DecodeServices, Srv6GlobalUpdateView) {
    static const uint8_t sa[16] = {0xfc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Owns the arrays and address bytes that the message only points to, so it has to live until
    // the message is encoded.
    Arena arena;
    vexl_fib_upd_msg_srv6_gbl_upd u{};
    SET(u, 4, type, 0x7eu);
    SET(u, 3, status, 1u);
    SET(u, 2, sa, v6(sa, 16, 128));
    SET(u, 5, encap_hoplimit_1, 1);
    // Wider than the view's field: 0x140 arrives as 0x40, just as aux3 below goes from 0x12345 to
    // 0x2345.
    SET(u, 7, encap_hoplimit_3, 0x140u);
    SET(u, 9, encap_tc_2, 1);
    SET(u, 10, encap_tc_3, 5u);
    SET(u, 11, encap_evpn_nexthdr_proto, 143u);
    SET(u, 13, usid_oumerge_mode, 2u);
    u.mode_info = arena.array<vexl_fib_upd_msg_srv6_gbl_mode>(2);
    u.mode_info_count = 2;
    set_has<12>(u, true);
    SET(u.mode_info[0], 1, flag1, 1);
    SET(u.mode_info[0], 3, aux3, 0x12345u);
    // Six bytes for a 48-bit prefix. The view fills the rest with zeros, which the seventh byte
    // checked below shows.
    SET(u.mode_info[0].pfx1, 4, addr, arena.bytes(Bytes(6, 0xab)));
    SET(u.mode_info[0].pfx1, 1, len, 48u);
    SET(u.mode_info[1].pfx2, 4, addr, arena.bytes(Bytes(17, 0xcd)));  // too long
    const Bytes enc = ENCODE(vexl_fib_upd_msg_srv6_gbl_upd, u);

    // Collects what the handler saw. The handler reads the mark at the moment of the call, because
    // the record changes afterwards.
    struct Seen {
        int calls;
        uint8_t decoded;
    } seen{};
    fib_upd_msg_decode_handler_t handlers[14] = {};
    handlers[13] = [](void *rec, void *arg) {
        auto *s = static_cast<Seen *>(arg);
        s->calls++;
        s->decoded = static_cast<fib_upd_msg_srv6_gbl_upd_st *>(rec)->decoded;
    };
    auto rec = std::make_unique<fib_upd_msg_srv6_gbl_upd_st>();
    {
        // Placed at offset 1 and freed at the end of the block, so a view that still pointed into
        // the input would be reading freed memory.
        auto in = std::make_unique<Placed>(enc, 1);
        ASSERT_EQ(fib_upd_msg_decode_srv6_gbl_upd(in->data, in->size, rec.get(), handlers, &seen), 0u);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.decoded, 1);
        // The second step, which builds the view from the decoded message and releases that
        // message. It has to run before the input goes away, since the message may refer to it.
        fib_upd_msg_srv6_gbl_upd_decode(rec.get());
    }  // the input is gone
    const fib_upd_msg_srv6_gbl_view_st &v = rec->view;
    EXPECT_EQ(v.kinds, 0x7e);
    EXPECT_EQ(v.status, 1u);
    EXPECT_EQ(v.sa.protocol, FIB_PROTOCOL_IPV6);
    // The address points into the view itself, so a plain copy of the view would still refer to
    // the original's storage.
    EXPECT_EQ(v.sa.addr, v.sa_storage);
    EXPECT_EQ(hexs(v.sa.addr, 16), hexs(sa, 16));
    EXPECT_EQ(v.hoplimit1, 1u);
    EXPECT_EQ(v.hoplimit, 0x40);
    EXPECT_EQ(v.tc2, 1u);
    EXPECT_EQ(v.tc, 5);
    EXPECT_EQ(v.evpn_nexthdr, 143);
    EXPECT_EQ(v.usid_merge_mode, 2u);
    // No mode entry may keep a pointer to its part of the message, which has been freed by now.
    for (const auto &m : v.modes) EXPECT_EQ(m.msg, nullptr);
    EXPECT_EQ(v.modes[0].mode1, 1u);
    EXPECT_EQ(v.modes[0].mode3, 0x2345);
    EXPECT_EQ(hexs(v.modes[0].pfx1.addr, 7), "ab ab ab ab ab ab 00");
    EXPECT_EQ(v.modes[0].pfx1.len, 48);
    // An address that is too long is left out whole, not cut to 16 bytes, and the rest of the
    // update stays usable.
    EXPECT_EQ(v.modes[1].pfx2.addr[0], 0);
    EXPECT_TRUE(reported("SRv6 address size 17 is larger than 16"));
    EXPECT_EQ(rec->msg.mode_info, nullptr);

    // A failed decode still calls the handler, which sees the record unmarked.
    const Bytes bad = {0x12, 0x40};
    // The return code is 0 even for malformed bytes, unlike for a null record. A handler must
    // therefore check the decoded mark before it uses the record.
    EXPECT_EQ(fib_upd_msg_decode_srv6_gbl_upd(bad.data(), bad.size(), rec.get(), handlers, &seen), 0u);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.decoded, 0);
    fib_upd_msg_srv6_gbl_upd_decode(rec.get());  // nothing to do
    EXPECT_EQ(fib_upd_msg_decode_srv6_gbl_upd(bad.data(), bad.size(), rec.get(), nullptr, nullptr), 0u);
}

}  // namespace
