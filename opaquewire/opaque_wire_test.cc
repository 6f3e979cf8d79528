// The codec rules on the opaque-object messages: decoding's return codes and what it keeps,
// the writing rules and scatter-gather output of encoding, deep copy of empty members, release
// under either flag, and the order of IP addresses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>

#include "opaque_wire_testing.h"

namespace {

using namespace opaque_wire_testing;

// ---- decoding -------------------------------------------------------------------------------

// How a row decodes: with the heap hook or none, copying bytes or pointing into the input.
enum class Mode { copies, no_copy, no_hook, no_hook_no_copy };

struct DecodeCase {
    const char *message;  // without the vexl_fib_opaque_ prefix
    Mode mode;
    const char *input;
    int rc;
    const char *what;
};

const DecodeCase kDecodeCases[] = {
    {"sfi_key", Mode::no_hook, "", VEXL_OK, "empty input"},
    {"sfi_key", Mode::copies, "0d 01 02 03 04", VEXL_ERR_FIELD_TYPE, "declared field, wrong wire type"},
    {"sfi_key", Mode::copies, "13", VEXL_ERR_WIRE_TYPE, "undeclared field, wire type 3"},
    {"ltep_data", Mode::copies, "08 01 57", VEXL_ERR_WIRE_TYPE, "undeclared field, wire type 7"},
    {"sfi_key", Mode::copies, "08 05 12 09 01", VEXL_OK, "undeclared bytes past the end end the decode"},
    {"sfi_key", Mode::copies, "15 01 02", VEXL_OK, "undeclared fixed32 cut short ends the decode"},
    {"sfi_key", Mode::copies, "10 80", VEXL_ERR_MALFORMED, "undeclared varint cut off"},
    {"sfi_key", Mode::copies, "12 ff", VEXL_ERR_MALFORMED, "undeclared bytes, length cut off"},
    {"ltep_data", Mode::copies, "08 01 ad", VEXL_ERR_MALFORMED, "key cut off"},
    {"sfi_data", Mode::copies, "0d 01 02 03", VEXL_ERR_MALFORMED, "fixed32 with three bytes left"},
    {"rate_limit", Mode::copies, "08 ff ff ff", VEXL_ERR_MALFORMED, "u64 cut off"},
    {"sfi_data", Mode::no_copy, "22 01 aa 22 01 bb", VEXL_ERR_MALFORMED, "bytes member twice"},
    {"policy_key", Mode::copies, "0a 01 61 0a 01 62", VEXL_ERR_MALFORMED, "string member twice"},
    {"rtep_data", Mode::copies, "22 04 01 02", VEXL_ERR_MALFORMED, "bytes past the end"},
    {"sfi_data", Mode::no_copy, "22 ff ff ff ff 0f aa", VEXL_ERR_MALFORMED,
     "bytes length that wraps the position"},
    {"sfi_data", Mode::no_hook, "22 01 aa", VEXL_ERR_NO_MEMORY, "bytes, no hook, copies"},
    {"sfi_data", Mode::no_hook_no_copy, "22 01 aa", VEXL_OK, "bytes, no hook, no copy"},
    {"sfi_data", Mode::no_hook, "2a 01 61", VEXL_ERR_NO_MEMORY, "string, no hook, copies"},
    {"sfi_data", Mode::no_hook_no_copy, "2a 01 61", VEXL_ERR_NO_MEMORY, "string, no hook, no copy"},
    {"policy_pfx_list_data", Mode::no_hook_no_copy, "12 00", VEXL_ERR_NO_MEMORY,
     "repeated, no hook, no copy"},
    {"gribi_key", Mode::copies, "0a 03 08 20", VEXL_ERR_MALFORMED, "nested payload past the end"},
    {"ltep_data", Mode::copies, "1a 02 08 80 01", VEXL_ERR_MALFORMED,
     "nested child reads only its own range"},
    {"policy_data", Mode::copies, "12 04 12 02 23 00", VEXL_ERR_WIRE_TYPE,
     "nested child error returned unchanged"},
    {"gribi_data_nh_grp", Mode::copies, "0a 00 0a 05 0a", VEXL_ERR_MALFORMED, "element past the end"},
    {"policy_pfx_list_data", Mode::copies, "12 00 0d 01 02 03 04 12 00", VEXL_ERR_MALFORMED,
     "second run of prefixes"},
    {"policy_data", Mode::copies, "12 09 12 00 0d 00 00 00 00 12 00", VEXL_ERR_MALFORMED,
     "second run at depth"},
    {"ltep_key", Mode::no_hook, "0d 01 02 03 04 10 05 18 06", VEXL_OK, "scalars need no hook"},
};

std::string full_name(const char *m) {
    return std::strncmp(m, "vexl_", 5) ? std::string("vexl_fib_opaque_") + m : m;
}

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.what; }
std::string case_name(const ::testing::TestParamInfo<DecodeCase> &i) {
    std::string n = i.param.what;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class OpaqueDecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Every row also releases what the decode left (the heap refuses a block released twice, and
// ends empty).
TEST_P(OpaqueDecodeTable, ReturnCode) {
    const DecodeCase &c = GetParam();
    const OpaqueRow &r = opaque_row(full_name(c.message));
    const bool hook = c.mode == Mode::copies || c.mode == Mode::no_copy;
    const uint32_t flags = c.mode == Mode::no_copy || c.mode == Mode::no_hook_no_copy ? VEXL_FLAG_NO_COPY : 0;
    const Bytes in = hex(c.input);
    Heap heap;
    Record rec(*r.desc);
    EXPECT_EQ(r.fns->decode(rec.p(), in.data(), in.size(), hook ? Heap::alloc : nullptr, &heap, flags), c.rc);
    r.fns->free_ext(rec.p(), Heap::release, &heap, flags);
    EXPECT_TRUE(heap.live.empty());
}

INSTANTIATE_TEST_SUITE_P(Opaque, OpaqueDecodeTable, ::testing::ValuesIn(kDecodeCases), case_name);

TEST(OpaqueDecode, EmptyInputClearsEveryMemberButNotUndeclaredBits) {
    vexl_fib_opaque_ltep_data d;
    std::memset(&d, 0xab, sizeof d);
    ASSERT_EQ(vexl_fib_opaque_ltep_data_decode_ext(&d, nullptr, 0, nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(d.presence, 0xa800);  // bits 10 to 15 are not the message's
    EXPECT_EQ(d.src.presence, 0xa8);
    EXPECT_EQ(d.src.ipv6_addr.data, nullptr);
    EXPECT_EQ(d.rate_limit.rate, 0u);
    EXPECT_EQ(d.dst_mac.len, 0u);
    EXPECT_EQ(d.svc_ifh, 0u);
    const uint8_t none[1] = {};
    vexl_fib_opaque_sfi_key k;
    std::memset(&k, 0xff, sizeof k);
    ASSERT_EQ(vexl_fib_opaque_sfi_key_decode_ext(&k, none, 0, nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(k.sfi_id, 0u);
    EXPECT_EQ(k.presence, 0xfe);
}

TEST(OpaqueDecode, VarintsKeepTheirLowBitsAndTheLastOccurrence) {
    // sfi id sent twice, the second time in six bytes whose fifth carries bit 32.
    const Bytes in = hex("08 07 08 81 80 80 80 90 01");
    vexl_fib_opaque_sfi_key k{};
    ASSERT_EQ(vexl_fib_opaque_sfi_key_decode_ext(&k, in.data(), in.size(), nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(k.sfi_id, 1u);
    EXPECT_EQ(k.presence, 1);
    // A rate in ten bytes (the tenth gives bit 63), then further continuation bytes skipped.
    const Bytes rate = hex("08 ff ff ff ff ff ff ff ff ff ff 80 01");
    vexl_fib_opaque_rate_limit rl{};
    ASSERT_EQ(vexl_fib_opaque_rate_limit_decode_ext(&rl, rate.data(), rate.size(), nullptr, nullptr, 0),
              VEXL_OK);
    EXPECT_EQ(rl.rate, ~uint64_t(0));
}

TEST(OpaqueDecode, SfiDataWithoutCopiesPointsIntoTheBufferAndCopiesTheGroup) {
    const Bytes in = hex("0d 04 03 02 01 10 e8 07 22 02 fc 00 2a 03 72 65 64");
    Heap heap;
    vexl_fib_opaque_sfi_data d{};
    ASSERT_EQ(
        vexl_fib_opaque_sfi_data_decode_ext(&d, in.data(), in.size(), Heap::alloc, &heap, VEXL_FLAG_NO_COPY),
        VEXL_OK);
    EXPECT_EQ(d.sfi_ifh, 0x01020304u);
    EXPECT_EQ(d.mpls_label, 1000u);
    EXPECT_EQ(d.srv6_sid.data, in.data() + 10);
    EXPECT_EQ(d.srv6_sid.len, 2u);
    EXPECT_STREQ(d.group, "red");
    EXPECT_EQ(d.presence, 0x1b);
    EXPECT_EQ(heap.sizes, std::vector<size_t>{4});  // only the group: "red" and its NUL
    // Release with the decode's flag: the group goes, the SID is left alone.
    vexl_fib_opaque_sfi_data_free_ext(&d, Heap::release, &heap, VEXL_FLAG_NO_COPY);
    EXPECT_EQ(d.group, nullptr);
    EXPECT_EQ(d.srv6_sid.data, in.data() + 10);
    EXPECT_EQ(d.srv6_sid.len, 2u);
    EXPECT_EQ(d.presence, 0x1b);
    EXPECT_TRUE(heap.live.empty());
}

TEST(OpaqueDecode, SecondRunOfPrefixesKeepsTheFirstArrayForRelease) {
    // Two addresses (one IPv6), the table, then a second run.
    const Bytes in = hex("12 02 08 18 12 04 1a 02 20 01 0d 01 00 00 00 12 00");
    Heap heap;
    vexl_fib_opaque_policy_pfx_list_data d{};
    ASSERT_EQ(
        vexl_fib_opaque_policy_pfx_list_data_decode_ext(&d, in.data(), in.size(), Heap::alloc, &heap, 0),
        VEXL_ERR_MALFORMED);
    ASSERT_EQ(d.prefixes_count, 2u);
    EXPECT_EQ(d.prefixes[0].length, 24u);
    EXPECT_EQ(d.prefixes[1].ipv6_addr.len, 2u);
    EXPECT_EQ(d.table, 1u);
    EXPECT_EQ(heap.sizes, (std::vector<size_t>{2 * sizeof(vexl_fib_ip_addr), 2}));  // one array for the run
    vexl_fib_opaque_policy_pfx_list_data_free_ext(&d, Heap::release, &heap, 0);
    EXPECT_EQ(d.prefixes, nullptr);
    EXPECT_EQ(d.prefixes_count, 0u);
    EXPECT_TRUE(heap.live.empty());
}

TEST(OpaqueDecode, LaterOccurrenceOfANestedMemberReplacesTheEarlier) {
    // LTEP source: first a length, then only an IPv4 address.
    const Bytes in = hex("1a 02 08 20 1a 05 15 0a 00 00 01");
    vexl_fib_opaque_ltep_data d{};
    ASSERT_EQ(vexl_fib_opaque_ltep_data_decode_ext(&d, in.data(), in.size(), nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(d.src.length, 0u);
    EXPECT_EQ(d.src.ipv4_addr, 0x0100000au);
    EXPECT_EQ(d.src.presence, 2);
    EXPECT_EQ(d.presence, 4);
}

// ---- encoding -------------------------------------------------------------------------------

TEST(OpaqueEncode, NestedAddressWithoutItsBitIsWrittenWhenNotEmpty) {
    vexl_fib_opaque_gribi_key k{};
    k.iid_prefix.length = 32;
    k.iid_prefix.presence = 1;
    uint8_t buf[8];
    const size_t n = vexl_fib_opaque_gribi_key_encode_ext(&k, buf, sizeof buf, nullptr, nullptr, 0);
    EXPECT_EQ(to_hex(buf, n), "0a 02 08 20");
    k.iid_prefix.presence = 0;  // empty and absent: nothing
    EXPECT_EQ(vexl_fib_opaque_gribi_key_encode_ext(&k, buf, sizeof buf, nullptr, nullptr, 0), 0u);
    k.presence = 1;  // empty but present: key and length 0
    EXPECT_EQ(vexl_fib_opaque_gribi_key_encode_ext(&k, buf, sizeof buf, nullptr, nullptr, 0), 2u);
    EXPECT_EQ(to_hex(buf, 2), "0a 00");
}

TEST(OpaqueEncode, WhatIsWrittenDependsOnBitsAndPointers) {
    Heap heap;
    vexl_fib_opaque_policy_data d{};
    d.presence = 1 << 1;  // prefix list present but empty; its array present with no elements
    d.pfx_list.presence = 1 << 1;
    d.pfx_list.prefixes = static_cast<vexl_fib_ip_addr *>(heap.take(sizeof(vexl_fib_ip_addr)));
    d.pfx_list.prefixes_count = 0;
    vexl_fib_opaque_policy_key k{};
    k.presence = 1;  // a name with its bit and no pointer is not written
    uint8_t buf[8];
    EXPECT_EQ(to_hex(buf, vexl_fib_opaque_policy_data_encode_ext(&d, buf, sizeof buf, nullptr, nullptr, 0)),
              "12 00");
    EXPECT_EQ(vexl_fib_opaque_policy_key_encode_ext(&k, buf, sizeof buf, nullptr, nullptr, 0), 0u);
    vexl_fib_opaque_policy_data_free_ext(&d, Heap::release, &heap, 0);
    EXPECT_TRUE(heap.live.empty());
}

TEST(OpaqueEncode, ScatterGatherPassesTheSidByReference) {
    uint8_t sid[16];
    for (unsigned i = 0; i < 16; i++) sid[i] = uint8_t(0xf0 + i);
    char group[] = "g";
    vexl_fib_opaque_sfi_data d{};
    d.sfi_ifh = 0x11223344;
    d.srv6_sid = {sid, 16};
    d.group = group;
    d.presence = 1 | 1 << 3 | 1 << 4;
    uint8_t buf[32];
    vexl_iovec iov[4] = {};
    uint32_t n = 4;
    EXPECT_EQ(vexl_fib_opaque_sfi_data_encode_ext(&d, buf, sizeof buf, iov, &n, VEXL_FLAG_NO_COPY), 10u);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(to_hex(iov[0].base, iov[0].len), "0d 44 33 22 11 22 10");
    EXPECT_EQ(iov[1].base, sid);
    EXPECT_EQ(iov[1].len, 16u);
    EXPECT_EQ(to_hex(iov[2].base, iov[2].len), "2a 01 67");  // strings are always copied
    // A short entry array: entries beyond it are counted, not stored.
    vexl_iovec one[2] = {};
    n = 1;
    EXPECT_EQ(vexl_fib_opaque_sfi_data_encode_ext(&d, buf, sizeof buf, one, &n, VEXL_FLAG_NO_COPY), 10u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(one[0].len, 7u);
    EXPECT_EQ(one[1].base, nullptr);
    // Without the flag: one entry, the whole encoding in the buffer.
    n = 4;
    EXPECT_EQ(vexl_fib_opaque_sfi_data_encode_ext(&d, buf, sizeof buf, iov, &n, 0), 26u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(iov[0].len, 26u);
}

TEST(OpaqueEncode, ShortBufferGetsWhatFitsAndTheFullSize) {
    char name[] = "policy-one";
    vexl_fib_opaque_policy_key k{};
    k.name = name;
    k.presence = 1;
    uint8_t buf[8];
    std::memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(vexl_fib_opaque_policy_key_encode_ext(&k, buf, sizeof buf, nullptr, nullptr, 0), 12u);
    EXPECT_EQ(to_hex(buf, sizeof buf), "0a 0a ee ee ee ee ee ee");  // the name did not fit whole
}

// ---- deep copy, release, order --------------------------------------------------------------

TEST(OpaqueDuplicate, EmptyMembersAreCopiedEmptyWithTheirBits) {
    vexl_fib_opaque_sfi_data d{};
    d.srv6_sid = {nullptr, 0};
    d.group = nullptr;
    d.presence = 1 << 3 | 1 << 4;
    Heap heap;
    vexl_fib_opaque_sfi_data c;
    std::memset(&c, 0, sizeof c);
    c.presence = 0xe0;  // undeclared bits of the destination stay
    EXPECT_EQ(vexl_fib_opaque_sfi_data_duplicate(&c, &d, Heap::alloc, &heap), VEXL_OK);
    EXPECT_EQ(c.presence, 0xe0 | 1 << 3 | 1 << 4);
    EXPECT_TRUE(heap.sizes.empty());
    // A decode without copies: the copy owns its SID.
    const Bytes in = hex("22 02 aa bb");
    vexl_fib_opaque_sfi_data src{};
    ASSERT_EQ(
        vexl_fib_opaque_sfi_data_decode_ext(&src, in.data(), in.size(), nullptr, nullptr, VEXL_FLAG_NO_COPY),
        VEXL_OK);
    vexl_fib_opaque_sfi_data own{};
    EXPECT_EQ(vexl_fib_opaque_sfi_data_duplicate(&own, &src, Heap::alloc, &heap), VEXL_OK);
    EXPECT_NE(own.srv6_sid.data, src.srv6_sid.data);
    EXPECT_EQ(to_hex(own.srv6_sid.data, own.srv6_sid.len), "aa bb");
    // Without a hook, the SID stays empty without its bit; the rest is copied.
    src.vni = 9, src.presence |= 1 << 2;
    vexl_fib_opaque_sfi_data none{};
    EXPECT_EQ(vexl_fib_opaque_sfi_data_duplicate(&none, &src, nullptr, nullptr), VEXL_ERR_NO_MEMORY);
    EXPECT_EQ(none.presence, 1 << 2);
    EXPECT_EQ(none.vni, 9u);
    vexl_fib_opaque_sfi_data_free_ext(&own, Heap::release, &heap, 0);
    EXPECT_TRUE(heap.live.empty());
}

TEST(OpaqueFree, NestedAddressesAndArraysAreReleasedAndCleared) {
    // gRIBI next hop with an IPv6 next hop and destination, decoded with copies.
    const Bytes in = hex("15 07 00 00 00 1a 05 08 80 01 1a 00 22 03 1a 01 fe 38 02 40 03");
    Heap heap;
    vexl_fib_opaque_gribi_nh_data d{};
    ASSERT_EQ(vexl_fib_opaque_gribi_nh_data_decode_ext(&d, in.data(), in.size(), Heap::alloc, &heap, 0),
              VEXL_OK);
    EXPECT_EQ(d.nh.length, 128u);
    EXPECT_EQ(d.nh.presence, 5);  // an empty IPv6 address is still present
    EXPECT_EQ(d.decap_type, 2u);
    EXPECT_EQ(d.encap_type, 3u);
    EXPECT_EQ(heap.live.size(), 2u);
    vexl_fib_opaque_gribi_nh_data_free_ext(&d, Heap::release, &heap, 0);
    EXPECT_EQ(d.nh.ipv6_addr.data, nullptr);
    EXPECT_EQ(d.dst.ipv6_addr.data, nullptr);
    EXPECT_EQ(d.dst.ipv6_addr.len, 1u);  // lengths and bits stay
    EXPECT_TRUE(heap.live.empty());
    // Messages that own nothing ignore the hook.
    vexl_fib_opaque_policy_udp_port_data u{};
    vexl_fib_opaque_policy_udp_port_data_free_ext(&u, nullptr, nullptr, 0);
}

vexl_fib_ip_addr addr(uint8_t presence, uint32_t length, uint32_t v4, const char *v6) {
    vexl_fib_ip_addr a{};
    a.presence = presence;
    a.length = length;
    a.ipv4_addr = v4;
    a.ipv6_addr = {reinterpret_cast<uint8_t *>(const_cast<char *>(v6)), v6 ? std::strlen(v6) : 0};
    return a;
}

TEST(OpaqueCompare, PresenceThenUnsignedValuesThenBytes) {
    struct Case {
        const char *what;
        vexl_fib_ip_addr a, b;
        int rc;
    } const cases[] = {
        {"both empty", addr(0, 0, 0, nullptr), addr(0, 0, 0, nullptr), 0},
        {"absent members are not looked at", addr(0, 5, 6, "x"), addr(0, 7, 8, "y"), 0},
        {"present IPv4 over absent", addr(2, 0, 0, nullptr), addr(0, 0, 9, nullptr), 1},
        {"absent IPv4 under present", addr(0, 0, 9, nullptr), addr(2, 0, 0, nullptr), -1},
        {"length compares unsigned", addr(1, 0x80000000u, 0, nullptr), addr(1, 1, 0, nullptr), 1},
        {"first member decides", addr(3, 1, 9, nullptr), addr(3, 2, 1, nullptr), -1},
        {"IPv4 compares unsigned", addr(2, 0, 0xff000000u, nullptr), addr(2, 0, 1, nullptr), 1},
        {"IPv6 proper prefix", addr(4, 0, 0, "ab"), addr(4, 0, 0, "abc"), -1},
        {"IPv6 longer", addr(4, 0, 0, "abc"), addr(4, 0, 0, "ab"), 1},
        {"equal in every present member", addr(7, 64, 3, "abc"), addr(7, 64, 3, "abc"), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(vexl_fib_ip_addr_compare(&c.a, &c.b), c.rc) << c.what;
    // Differing bytes give memcmp's own value (the C library's, not one the compiler folds).
    int (*volatile cmp)(const void *, const void *, size_t) = std::memcmp;
    const vexl_fib_ip_addr x = addr(4, 0, 0, "a\x01"), y = addr(4, 0, 0, "a\x7f");
    EXPECT_EQ(vexl_fib_ip_addr_compare(&x, &y), cmp(x.ipv6_addr.data, y.ipv6_addr.data, 2));
    EXPECT_EQ(vexl_fib_ip_addr_compare(&y, &x), cmp(y.ipv6_addr.data, x.ipv6_addr.data, 2));
}

// ---- a null record --------------------------------------------------------------------------

class OpaqueNullRecord : public ::testing::TestWithParam<NullCall> {};

// Every entry point of every message answers a null record with its refusal, never reading it.
TEST_P(OpaqueNullRecord, IsRefusedByEveryMessage) {
    auto ip_addr_compare = [](const void *a, const void *b) {
        return vexl_fib_ip_addr_compare(static_cast<const vexl_fib_ip_addr *>(a),
                                        static_cast<const vexl_fib_ip_addr *>(b));
    };
    std::string faults;
    for (const OpaqueRow &r : kOpaqueMessages) {
        const bool is_ip_addr = std::strcmp(r.name, "vexl_fib_ip_addr") == 0;
        faults += null_record_fault(GetParam(), *r.desc, *r.fns, is_ip_addr ? +ip_addr_compare : nullptr);
    }
    EXPECT_EQ(faults, "");
}
INSTANTIATE_TEST_SUITE_P(Contract, OpaqueNullRecord,
                         ::testing::ValuesIn(kNullCalls),
                         [](const auto &info) { return std::string(null_call_name(info.param)); });

}  // namespace
