// The codec contract on the library's messages: wire rules of decoding, the writing rules and
// scatter-gather output of encoding, deep copy, release and order.
#include <gtest/gtest.h>

#include "fib_upd_msg_testing.h"

namespace {

using namespace fib_upd_msg_schema;
using namespace fib_upd_msg_testing;

// Pins the codec rules with hand-written records and bytes. Two tables drive the decoder and the
// encoder: a row names a message, and the lookup here aborts on an unknown name so that a misspelt
// row cannot pass. Single tests then cover what a return code or a byte string cannot show, such
// as the number and size of hook calls, pointers into the input, iovec entries and the state left
// after a failure. Memory goes through the counting heap, whose destructor frees what a test
// leaves, so free_ext is called where release itself is under test.
const MessageRow &row(const char *name) {
    const MessageRow *r = find_message(name);
    if (!r) std::abort();
    return *r;
}

// ---- decoding -------------------------------------------------------------------------------

struct DecodeCase {
    const char *what;
    const char *message;
    // Hex text, parsed into bytes when the test runs.
    const char *input;
    uint32_t flags;
    // False passes a null allocation hook, which is good enough as long as the input needs no
    // memory.
    bool hook;
    int rc;
};

// A key is the field number times 8 plus the wire type, so 22 is field 4 with length and payload,
// and 8a 01 is 0x0a + (1 << 7) = 138, field 17 of the same type. Repeated scalars keep the last
// value, while a second bytes or string value is refused. Elements of a run must be adjacent: 22
// 00 22 00 is one run, but another 22 00 after 28 01 is malformed. A declared field cut short is
// an error, whereas an undeclared fixed or bytes payload past the end just ends the parse.
const DecodeCase kDecodeCases[] = {
    {"empty input", "vexl_fib_upd_msg_prefix", "", 0, true, VEXL_OK},
    {"varint field twice", "vexl_fib_upd_msg_prefix", "08 05 08 07", 0, true, VEXL_OK},
    {"bytes field twice", "vexl_fib_upd_msg_prefix", "22 01 aa 22 01 bb", VEXL_FLAG_NO_COPY, true, VEXL_ERR_MALFORMED},
    {"string field twice", "vexl_fib_upd_msg_srv6_gbl_locator", "22 01 61 22 01 62", 0, true, VEXL_ERR_MALFORMED},
    {"vrf name twice", "vexl_fib_cofo_upd_msg_route_distinguisher", "0a 01 61 0a 01 62", 0, true, VEXL_ERR_MALFORMED},
    {"second run of route paths", "vexl_fib_upd_msg_route", "22 00 22 00 28 01 22 00", 0, true, VEXL_ERR_MALFORMED},
    {"second run of path labels", "vexl_fib_upd_msg_path", "8a 01 01 05 48 01 8a 01 00", 0, true, VEXL_ERR_MALFORMED},
    {"second run of path label flags", "vexl_fib_upd_msg_path", "92 01 00 48 01 92 01 00", 0, true, VEXL_ERR_MALFORMED},
    {"second run of sid stack", "vexl_fib_upd_msg_path", "d2 01 00 48 01 d2 01 00", VEXL_FLAG_NO_COPY, true, VEXL_ERR_MALFORMED},
    {"declared field, wrong wire type", "vexl_fib_upd_msg_prefix", "0d 00 00 00 00", 0, true, VEXL_ERR_FIELD_TYPE},
    {"wrong wire type, then a field in order cut off", "vexl_fib_upd_msg_prefix", "0d 10", 0, true, VEXL_ERR_FIELD_TYPE},
    {"undeclared wire type, then a field in order cut off", "vexl_fib_upd_msg_prefix", "33 10", 0, true, VEXL_ERR_WIRE_TYPE},
    {"first element of a run, wrong wire type", "vexl_fib_upd_msg_route", "20 01", 0, true, VEXL_ERR_FIELD_TYPE},
    // The field declared next follows without a new dispatch: its key is matched byte for byte.
    {"next declared field, value cut off", "vexl_fib_upd_msg_prefix", "08 05 10 80", 0, true, VEXL_ERR_MALFORMED},
    {"next declared field, wrong wire type", "vexl_fib_upd_msg_prefix", "08 05 15 00 00 00 00", 0, true, VEXL_ERR_FIELD_TYPE},
    {"next declared two-byte key, payload cut off", "vexl_fib_upd_msg_path", "40 01 8a 01 05 01", 0, true, VEXL_ERR_MALFORMED},
    {"two-byte key differing in its second byte", "vexl_fib_upd_msg_path", "40 01 8a 02 00", 0, true, VEXL_ERR_FIELD_TYPE},
    {"undeclared, wire type 3", "vexl_fib_upd_msg_prefix", "33", 0, true, VEXL_ERR_WIRE_TYPE},
    {"undeclared, wire type 4", "vexl_fib_upd_msg_prefix", "34", 0, true, VEXL_ERR_WIRE_TYPE},
    {"undeclared, wire type 6", "vexl_fib_upd_msg_prefix", "36", 0, true, VEXL_ERR_WIRE_TYPE},
    {"undeclared, wire type 7", "vexl_fib_upd_msg_prefix", "37", 0, true, VEXL_ERR_WIRE_TYPE},
    {"undeclared fixed64 cut short ends the parse", "vexl_fib_upd_msg_prefix", "08 05 31 01 02 03", 0, true, VEXL_OK},
    {"undeclared fixed32 cut short ends the parse", "vexl_fib_upd_msg_prefix", "35 01 02", 0, true, VEXL_OK},
    {"undeclared bytes past the end end the parse", "vexl_fib_upd_msg_prefix", "32 05 01 02", 0, true, VEXL_OK},
    {"undeclared bytes, length cut off", "vexl_fib_upd_msg_prefix", "32 80", 0, true, VEXL_ERR_MALFORMED},
    {"undeclared varint cut off", "vexl_fib_upd_msg_prefix", "30 80", 0, true, VEXL_ERR_MALFORMED},
    {"undeclared field skipped", "vexl_fib_upd_msg_prefix", "30 ff 01 39 01 02 03 04 05 06 07 08 08 05", 0, true, VEXL_OK},
    {"key cut off", "vexl_fib_upd_msg_prefix", "08 05 88", 0, true, VEXL_ERR_MALFORMED},
    {"varint cut off", "vexl_fib_upd_msg_prefix", "08 ff ff", 0, true, VEXL_ERR_MALFORMED},
    {"u64 cut off", "vexl_fib_upd_msg_route", "18 ff ff ff ff ff ff ff ff ff ff", 0, true, VEXL_ERR_MALFORMED},
    {"fixed32 cut short", "vexl_fib_upd_msg_prefix", "1d 01 02 03", 0, true, VEXL_ERR_MALFORMED},
    {"fixed64 cut short", "vexl_fib_upd_msg_table", "11 01 02 03 04 05 06 07", 0, true, VEXL_ERR_MALFORMED},
    {"bytes past the end", "vexl_fib_upd_msg_prefix", "22 05 01 02", VEXL_FLAG_NO_COPY, true, VEXL_ERR_MALFORMED},
    {"bytes length near 2^32", "vexl_fib_upd_msg_prefix", "22 ff ff ff ff 0f 01", VEXL_FLAG_NO_COPY, true, VEXL_ERR_MALFORMED},
    {"embedded payload past the end", "vexl_fib_upd_msg_route", "0a 03 08 08", 0, true, VEXL_ERR_MALFORMED},
    {"run element past the end", "vexl_fib_upd_msg_route", "22 00 22 04 08", 0, true, VEXL_ERR_MALFORMED},
    {"packed varint runs past its payload", "vexl_fib_upd_msg_path", "8a 01 02 05 80 48 01", 0, true, VEXL_ERR_MALFORMED},
    {"child error returned unchanged", "vexl_fib_upd_msg_route", "0a 02 0d 00", 0, true, VEXL_ERR_FIELD_TYPE},
    {"element error returned unchanged", "vexl_fib_upd_msg_route", "22 00 22 01 63", 0, true, VEXL_ERR_WIRE_TYPE},
    {"bytes, no hook, no copy", "vexl_fib_upd_msg_prefix", "22 01 aa", VEXL_FLAG_NO_COPY, false, VEXL_OK},
    {"bytes, no hook, copies", "vexl_fib_upd_msg_prefix", "22 01 aa", 0, false, VEXL_ERR_NO_MEMORY},
    {"string, no hook, no copy", "vexl_fib_upd_msg_srv6_gbl_locator", "22 01 61", VEXL_FLAG_NO_COPY, false, VEXL_ERR_NO_MEMORY},
    {"repeated, no hook, no copy", "vexl_fib_upd_msg_route", "22 00", VEXL_FLAG_NO_COPY, false, VEXL_ERR_NO_MEMORY},
    {"packed, no hook, no copy", "vexl_fib_upd_msg_path", "8a 01 00", VEXL_FLAG_NO_COPY, false, VEXL_ERR_NO_MEMORY},
    {"scalars need no hook", "vexl_fib_upd_msg_nhid", "08 01 15 01 02 03 04 30 07", 0, false, VEXL_OK},
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Every row also frees what the decode left (ASan checks that nothing leaks or is freed twice).
TEST_P(DecodeTable, ReturnCode) {
    const DecodeCase &c = GetParam();
    const MessageRow &r = row(c.message);
    Heap heap;
    Record rec(*r.desc);
    const Bytes in = hex(c.input);
    // The heap is passed as context even when the hook is null, since the free below needs it in
    // both cases.
    EXPECT_EQ(r.fns->decode(rec.p(), in.data(), in.size(), c.hook ? Heap::alloc : nullptr, &heap, c.flags), c.rc)
        << c.what;
    // This runs after failures too: decode leaves what it allocated in the record, and the caller
    // gives it back with the same flags.
    r.fns->free_ext(rec.p(), Heap::release, &heap, c.flags);
    EXPECT_TRUE(heap.live.empty()) << c.what;
}
// No name function is given, so the cases are numbered; the text in the row tells which one
// failed.
INSTANTIATE_TEST_SUITE_P(Contract, DecodeTable, ::testing::ValuesIn(kDecodeCases));

TEST(VexlDecode, EmptyInputClearsRecordButNotUndeclaredPresenceBits) {
    vexl_fib_upd_msg_path path{};
    // A pattern in place of zeros makes any member that decode fails to clear visible.
    std::memset(&path, 0xab, sizeof path);
    path.labels = nullptr;
    EXPECT_EQ(vexl_fib_upd_msg_path_decode_ext(&path, nullptr, 0, nullptr, nullptr, 0), VEXL_OK);
    // The shift binds tighter than the mask. Of the top byte 0xab, bits 56 and 57 belong to
    // declared fields and are cleared, so 0xa8 remains.
    EXPECT_EQ(path.presence, 0xabull << 56 & ~((1ull << 58) - 1));  // bits 58 to 63 are nobody's
    // The prefix declares five fields, so the low five bits go and 0xab becomes 0xa0.
    EXPECT_EQ(path.next_hop.presence, 0xab & ~0x1f);                   // likewise in the child
    EXPECT_EQ(path.next_hop.pfx_len, 0u);
    EXPECT_EQ(path.next_hop.ipv6_addr.data, nullptr);
    EXPECT_EQ(path.ifh, 0u);
    EXPECT_EQ(path.nnh, nullptr);
    EXPECT_EQ(path.li_pd_data.data, nullptr);
}

struct VarintCase {
    const char *input;  // field 1 of srv6_gbl_mode (bool) or prefix (u32)
    uint32_t u32;
    // The bool is taken from the low 32 bits and stored as 0 or 1, so 2 gives 1 but 2^32 gives 0.
    uint8_t boolean;
};

TEST(VexlDecode, ThirtyTwoBitVarintsKeepTheLowBits) {
    const VarintCase cases[] = {
        {"08 ff ff ff ff ff ff ff ff ff 01", 0xffffffffu, 1},  // ten bytes: low 32 bits
        {"08 80 80 80 80 10", 0, 0},                           // 2^32: low bits 0
        {"08 02", 2, 1},
        {"08 00", 0, 0},
        {"08 ff ff ff ff 8f 80 80 00", 0xffffffffu, 1},  // continuation after the fifth byte skipped
        {"88 80 80 80 00 05", 5, 1},                     // a five-byte key
    };
    // The same bytes go through a u32 field and a bool field, both of them field 1. In 80 80 80 80
    // 10 the fifth byte adds 0x10 << 28, which is 2^32 and falls outside the bits that are kept.
    for (const VarintCase &c : cases) {
        const Bytes in = hex(c.input);
        vexl_fib_upd_msg_prefix pfx{};
        vexl_fib_upd_msg_srv6_gbl_mode mode{};
        ASSERT_EQ(vexl_fib_upd_msg_prefix_decode_ext(&pfx, in.data(), in.size(), nullptr, nullptr, 0), VEXL_OK) << c.input;
        ASSERT_EQ(vexl_fib_upd_msg_srv6_gbl_mode_decode_ext(&mode, in.data(), in.size(), nullptr, nullptr, 0), VEXL_OK);
        EXPECT_EQ(pfx.pfx_len, c.u32) << c.input;
        EXPECT_EQ(mode.flag1, c.boolean) << c.input;
        // A value of 0 on the wire still counts as present.
        EXPECT_EQ(mode.presence & 1, 1) << c.input;
    }
    const Bytes twice = hex("08 05 08 07");
    vexl_fib_upd_msg_prefix pfx{};
    ASSERT_EQ(vexl_fib_upd_msg_prefix_decode_ext(&pfx, twice.data(), twice.size(), nullptr, nullptr, 0), VEXL_OK);
    // Scalars hold no memory, so a repeat overwrites the value and is not refused.
    EXPECT_EQ(pfx.pfx_len, 7u);
}

TEST(VexlDecode, Varint64Reader) {
    struct {
        const char *in;
        int rc;
        // What v must hold afterwards. On failure that is the 77 it was given, since the reader
        // stores nothing then.
        uint64_t value;
        // Where the position must stand afterwards: behind the varint on success, unmoved on
        // failure.
        size_t pos;
    } const cases[] = {
        {"00", 0, 0, 1},
        {"96 01", 0, 150, 2},
        {"ff ff ff ff ff ff ff ff ff 01", 0, ~uint64_t(0), 10},
        {"ff ff ff ff ff ff ff ff ff 7f", 0, ~uint64_t(0), 10},  // tenth byte gives bit 63 only
        {"80 80 80 80 80 80 80 80 80 81 80 00", 0, uint64_t(1) << 63, 12},
        {"80 80", -1, 77, 0},
        {"", -1, 77, 0},
    };
    // For 96 01 the value is 0x16 + (1 << 7) = 150. The row of twelve bytes has its last useful
    // bit in the tenth byte; the two that follow add nothing to the value but are still consumed.
    for (const auto &c : cases) {
        const Bytes in = hex(c.in);
        uint64_t v = 77;
        size_t pos = 0;
        EXPECT_EQ(vexl_varint64_read(&v, &pos, in.data(), in.size()), c.rc) << c.in;
        EXPECT_EQ(v, c.value) << c.in;
        EXPECT_EQ(pos, c.pos) << c.in;
    }
    const Bytes in = hex("05 96 01");
    size_t pos = 1;
    // A null value pointer skips a varint. Starting at position 1, the two bytes 96 01 are passed
    // and the position becomes 3.
    EXPECT_EQ(vexl_varint64_read(nullptr, &pos, in.data(), in.size()), 0);
    EXPECT_EQ(pos, 3u);
}

TEST(VexlDecode, HookSeesSizeZeroForEmptyBytesAndEmptyPacked) {
    Heap heap;
    vexl_fib_upd_msg_prefix pfx{};
    const Bytes empty_bytes = hex("22 00");
    ASSERT_EQ(vexl_fib_upd_msg_prefix_decode_ext(&pfx, empty_bytes.data(), 2, Heap::alloc, &heap, 0), VEXL_OK);
    // Empty bytes still cost one hook call, of size 0, so a hook must cope with that size.
    EXPECT_EQ(heap.sizes, std::vector<size_t>{0});
    // The test heap returns a real block for size 0, and that pointer must reach the record, or
    // the free below could not give it back.
    EXPECT_NE(pfx.ipv6_addr.data, nullptr);
    EXPECT_EQ(pfx.ipv6_addr.len, 0u);
    EXPECT_EQ(pfx.presence, 1u << 3);
    vexl_fib_upd_msg_prefix_free_ext(&pfx, Heap::release, &heap, 0);

    vexl_fib_upd_msg_path path{};
    const Bytes empty_packed = hex("8a 01 00");
    // The flag spares copies of bytes, but packed labels are decoded into an array of their own
    // and need the hook all the same.
    ASSERT_EQ(vexl_fib_upd_msg_path_decode_ext(&path, empty_packed.data(), 3, Heap::alloc, &heap, VEXL_FLAG_NO_COPY), VEXL_OK);
    // The heap carries on from the first half of the test, hence two zero sizes.
    EXPECT_EQ(heap.sizes, (std::vector<size_t>{0, 0}));
    EXPECT_EQ(path.presence, 1ull << 9);
    EXPECT_EQ(path.labels_count, 0u);
    EXPECT_NE(path.labels, nullptr);
    // The labels array is released despite the flag, because it came from the hook.
    vexl_fib_upd_msg_path_free_ext(&path, Heap::release, &heap, VEXL_FLAG_NO_COPY);
    EXPECT_TRUE(heap.live.empty());
}

// A route with n paths, each with labels, label flags, two SIDs, an SRv6 via SID and two
// next-next hops.
Bytes route_bytes(unsigned paths) {
    // This heap owns the whole record, including the original paths array that is replaced below,
    // and frees it on return. The encoding is a separate vector and outlives it.
    Heap heap;
    vexl_fib_upd_msg_route r{};
    const MessageRow &rr = row("vexl_fib_upd_msg_route");
    fill(*rr.desc, reinterpret_cast<uint8_t *>(&r), heap);
    // Keep the fill's path contents, but repeat the first path n times.
    auto *arr = static_cast<vexl_fib_upd_msg_path *>(heap.take(paths * sizeof(vexl_fib_upd_msg_path)));
    // These are shallow copies, so all n paths share the same labels, SIDs and next-next hops.
    // That is fine for encoding, but free_ext on this record would release each block n times.
    for (unsigned i = 0; i < paths; i++) arr[i] = r.paths[0];
    r.paths = arr;
    r.paths_count = paths;
    return encode(rr, &r);
}

TEST(VexlDecode, NoCopyRouteCostsOneAllocationPerRepeatedRun) {
    // One path must cost 7 hook calls and eight paths 42, so the cost grows with the number of
    // runs and not with their elements or bytes.
    for (unsigned paths : {1u, 8u}) {
        const Bytes in = route_bytes(paths);
        Heap heap;
        vexl_fib_upd_msg_route r{};
        ASSERT_EQ(vexl_fib_upd_msg_route_decode_ext(&r, in.data(), in.size(), Heap::alloc, &heap, VEXL_FLAG_NO_COPY), VEXL_OK);
        // Runs: paths, label neighbours; per path labels, label flags, SIDs, TOS locales, nnh.
        EXPECT_EQ(heap.sizes.size(), 2 + 5 * paths);
        // The first request is already large enough for the whole run, so the elements are counted
        // before any of them is decoded.
        EXPECT_EQ(heap.sizes[0], paths * sizeof(vexl_fib_upd_msg_path));
        ASSERT_EQ(r.paths_count, paths);
        // The last path is checked because its position depends on all the earlier ones having
        // been read correctly.
        const vexl_fib_upd_msg_path &p = r.paths[paths - 1];
        // Bytes point into the input: the SID stack's elements, the via SID, the nnh addresses.
        ASSERT_EQ(p.srv6_sid_stack_count, 2u);
        for (unsigned i = 0; i < 2; i++) {
            EXPECT_GE(p.srv6_sid_stack[i].data, in.data());
            EXPECT_LT(p.srv6_sid_stack[i].data, in.data() + in.size());
            EXPECT_EQ(p.srv6_sid_stack[i].len, 16u);
        }
        EXPECT_GE(p.nnh[1].nnh_addr.ipv6_addr.data, in.data());
        EXPECT_LT(p.li_pd_data.data, in.data() + in.size());
        // Without copies the record must be dropped before the input, as its bytes members point
        // there; the free returns the arrays alone.
        vexl_fib_upd_msg_route_free_ext(&r, Heap::release, &heap, VEXL_FLAG_NO_COPY);
        EXPECT_TRUE(heap.live.empty());
    }
}

TEST(VexlDecode, LongRunIsAllocatedInOneCall) {
    Bytes in;
    for (unsigned i = 0; i < 2048; i++) {
        // One element takes seven bytes: key, length 5, the fixed32 key and the value in
        // little-endian order. For i = 2047 the value bytes are ff 07 00 00.
        const uint8_t elem[] = {0x0a, 0x05, 0x0d, uint8_t(i), uint8_t(i >> 8), 0, 0};
        in.insert(in.end(), elem, elem + sizeof elem);
    }
    Heap heap;
    vexl_fib_upd_msg_ecd_intf_list list{};
    ASSERT_EQ(vexl_fib_upd_msg_ecd_intf_list_decode_ext(&list, in.data(), in.size(), Heap::alloc, &heap, VEXL_FLAG_NO_COPY), VEXL_OK);
    // A single entry shows that the array was never grown and copied on the way to 2048 elements.
    EXPECT_EQ(heap.sizes, std::vector<size_t>{2048 * sizeof(vexl_fib_upd_msg_ecd_intf_list_elem)});
    ASSERT_EQ(list.elem_count, 2048u);
    EXPECT_EQ(list.elem[2047].ifh, 2047u);
    EXPECT_EQ(list.elem[2047].presence, 1);
    vexl_fib_upd_msg_ecd_intf_list_free_ext(&list, Heap::release, &heap, VEXL_FLAG_NO_COPY);
    EXPECT_TRUE(heap.live.empty());
}

TEST(VexlDecode, RouteDistinguisherCopiesTheNameEvenWithoutCopies) {
    const Bytes in = hex("0a 03 72 65 64 12 02 00 01");
    Heap heap;
    vexl_fib_cofo_upd_msg_route_distinguisher rd{};
    // The name needs the hook even with the flag set, because the wire has no terminator and the
    // record holds a C string.
    ASSERT_EQ(vexl_fib_cofo_upd_msg_route_distinguisher_decode_ext(&rd, in.data(), in.size(), Heap::alloc, &heap, VEXL_FLAG_NO_COPY), VEXL_OK);
    EXPECT_STREQ(rd.vrf_name, "red");
    // One call of size 4 covers the three letters and the NUL. The two bytes of rd cause no call
    // at all.
    EXPECT_EQ(heap.sizes, std::vector<size_t>{4});
    // The value starts at offset 7, after five bytes of name field and the two bytes 12 02.
    EXPECT_EQ(rd.rd.data, in.data() + 7);
    vexl_fib_cofo_upd_msg_route_distinguisher_free_ext(&rd, Heap::release, &heap, VEXL_FLAG_NO_COPY);
    EXPECT_EQ(rd.vrf_name, nullptr);
    EXPECT_EQ(rd.rd.data, in.data() + 7);  // not ours to release
    EXPECT_TRUE(heap.live.empty());
}

TEST(VexlDecode, BoolOfIpcOutOfResource) {
    vexl_fib_ipc_msg_oor oor{};
    const Bytes two = hex("08 02"), zero = hex("08 00");
    ASSERT_EQ(vexl_fib_ipc_msg_oor_decode_ext(&oor, two.data(), 2, nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(oor.flag, 1);
    // The record is decoded into a second time without a free. That is allowed here because the
    // message holds no memory.
    ASSERT_EQ(vexl_fib_ipc_msg_oor_decode_ext(&oor, zero.data(), 2, nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(oor.flag, 0);
    // The flag is 0 but its bit is set, so a reader can tell a sent false from a missing field.
    EXPECT_EQ(oor.presence, 1);
}

TEST(VexlDecode, FailureKeepsWhatWasStoredForFree) {
    // The third path fails: the paths array stays with its count, without its bit.
    const Bytes in = hex("10 07 22 02 20 01 22 02 20 01 22 01 63");
    Heap heap;
    vexl_fib_upd_msg_route r{};
    // The third element consists of the key 0x63 alone, which is 12 * 8 + 3: field 12 with wire
    // type 3, which the decoder does not accept.
    ASSERT_EQ(vexl_fib_upd_msg_route_decode_ext(&r, in.data(), in.size(), Heap::alloc, &heap, 0), VEXL_ERR_WIRE_TYPE);
    EXPECT_EQ(r.local_label, 7u);
    // Bit 1 is the label read before the failure. Bit 3, the one for paths, is missing because a
    // run gets its bit once it is complete.
    EXPECT_EQ(r.presence, 1u << 1);
    ASSERT_NE(r.paths, nullptr);
    // The count covers the whole run, failed element included, so free visits each element that
    // may hold memory.
    EXPECT_EQ(r.paths_count, 3u);
    EXPECT_EQ(r.paths[1].weight, 1u);
    vexl_fib_upd_msg_route_free_ext(&r, Heap::release, &heap, 0);
    // Free goes by the pointer and not by the presence bit; otherwise the array of a failed decode
    // would be lost.
    EXPECT_EQ(r.paths, nullptr);
    EXPECT_TRUE(heap.live.empty());
}

// An embedded message sent twice: the later copy replaces the earlier one, unless the earlier
// one holds memory from the hook. Decode has no release hook to give that back, so the input is
// then refused, and the record keeps the earlier copy for free_ext. The same bytes under both
// flag words: copied bytes hold memory, bytes pointed to do not.
TEST(VexlDecode, EmbeddedMessageTwiceReplacesOnlyACopyThatHoldsNoMemory) {
    const Bytes in = hex("0a 03 22 01 aa 0a 03 22 01 bb");
    const struct {
        // The flag word serves both the decode and the free of the row.
        uint32_t flags;
        int rc;
        uint8_t addr;  // the copy the record keeps
    } rows[] = {{0, VEXL_ERR_MALFORMED, 0xaa}, {VEXL_FLAG_NO_COPY, VEXL_OK, 0xbb}};
    for (const auto &c : rows) {
        SCOPED_TRACE(c.flags);
        Heap heap;
        vexl_fib_upd_msg_route r;
        // The record starts as garbage on purpose. Decode has to clear it first, or stale pointers
        // would look like held memory and later be handed to the release hook.
        std::memset(&r, 0xA5, sizeof r);
        EXPECT_EQ(vexl_fib_upd_msg_route_decode_ext(&r, in.data(), in.size(), Heap::alloc, &heap, c.flags), c.rc);
        // The mask drops bits 5 to 7, which no field of the prefix owns and which keep their
        // garbage value.
        EXPECT_EQ(r.prefix.presence & 0x1F, 1u << 3);  // the bits of the five declared fields
        ASSERT_EQ(r.prefix.ipv6_addr.len, 1u);
        // Under the refusal the first byte is still readable, so the check for held memory must
        // come before the earlier prefix is overwritten.
        EXPECT_EQ(r.prefix.ipv6_addr.data[0], c.addr);
        vexl_fib_upd_msg_route_free_ext(&r, Heap::release, &heap, c.flags);
        EXPECT_TRUE(heap.live.empty());
    }
}

TEST(VexlDecode, HookFailureGivesNoMemory) {
    const Bytes in = hex("0a 01 61 12 02 00 01");
    // The two hook calls are the name and then the bytes. Failing call 1 leaves the name
    // allocated, so that round also tests the release of a half-filled record.
    for (long fail : {0L, 1L}) {
        Heap heap;
        heap.fail_at = fail;
        vexl_fib_cofo_upd_msg_route_distinguisher rd{};
        EXPECT_EQ(vexl_fib_cofo_upd_msg_route_distinguisher_decode_ext(&rd, in.data(), in.size(), Heap::alloc, &heap, 0),
                  VEXL_ERR_NO_MEMORY);
        vexl_fib_cofo_upd_msg_route_distinguisher_free_ext(&rd, Heap::release, &heap, 0);
        EXPECT_TRUE(heap.live.empty());
    }
}

// ---- encoding -------------------------------------------------------------------------------

struct EncodeCase {
    const char *what;
    const char *message;
    // Sets up a zeroed record. A plain function pointer is enough because the lambdas capture
    // nothing, and what they allocate must come from the heap they are given.
    void (*build)(void *rec, Heap &heap);
    // The whole expected encoding as hex text; an empty string means that nothing may be written.
    const char *bytes;
};

template <class T>
T &as(void *p) { return *static_cast<T *>(p); }

// The rows fix when a member is written. Scalars, bytes and packed runs follow their presence bit,
// with length 0 written for empty bytes and runs. An embedded message is written when its bit is
// set or the child is not empty. A string also needs a pointer, and a repeated message needs both
// its bit and a count above 0.
const EncodeCase kEncodeCases[] = {
    {"prefix 10.0.0.0/8", "vexl_fib_upd_msg_prefix",
     [](void *p, Heap &) {
         auto &m = as<vexl_fib_upd_msg_prefix>(p);
         m.pfx_len = 8, m.protocol = 0, m.ipv4_addr = 0x0a000000, m.presence = 0x7;
     },
     "08 08 10 00 1d 00 00 00 0a"},
    {"route with prefix, version, flags", "vexl_fib_upd_msg_route",
     [](void *p, Heap &) {
         // The prefix leaves bit 1 clear, so its protocol is absent and the child is 7 bytes long:
         // 2 for the length field and 5 for the address.
         auto &m = as<vexl_fib_upd_msg_route>(p);
         m.prefix.pfx_len = 8, m.prefix.ipv4_addr = 0x0a000000, m.prefix.presence = 0x5;
         m.version = 5, m.flags = 1, m.presence = 1 | 1 << 2 | 1 << 4;
     },
     "0a 07 08 08 1d 00 00 00 0a 18 05 28 01"},
    {"two-byte key of path field 17, packed without labels", "vexl_fib_upd_msg_path",
     [](void *p, Heap &) { as<vexl_fib_upd_msg_path>(p).presence = 1ull << 9; }, "8a 01 00"},
    {"packed labels", "vexl_fib_upd_msg_path",
     [](void *p, Heap &h) {
         // The payload is 3 bytes for two labels: 16 fits in one byte, and 300 is 0x2c + (2 << 7),
         // written as ac 02.
         auto &m = as<vexl_fib_upd_msg_path>(p);
         m.labels = static_cast<uint32_t *>(h.take(8));
         m.labels[0] = 16, m.labels[1] = 300, m.labels_count = 2, m.presence = 1ull << 9;
     },
     "8a 01 03 10 ac 02"},
    {"two-byte key of route field 68", "vexl_fib_upd_msg_route",
     [](void *p, Heap &) {
         // Bit 42 stands for field 68, because bits count declared fields and not field numbers.
         // The key is 68 * 8 = 544, written as a0 04.
         auto &m = as<vexl_fib_upd_msg_route>(p);
         m.aft_transaction_id = 1, m.presence = 1ull << 42;
     },
     "a0 04 01"},
    {"declaration order, not field order", "vexl_fib_upd_msg_route",
     [](void *p, Heap &) {
         // The four keys decode to fields 40, 26, 29 and 28, in the order of the bits 19, 20, 22
         // and 23. The bit position decides the order on the wire.
         auto &m = as<vexl_fib_upd_msg_route>(p);
         m.route_type = 2, m.context_local_label = 3, m.pl_encap_id = 4, m.iid_type = 5;
         m.presence = 1u << 19 | 1u << 20 | 1u << 22 | 1u << 23;
     },
     "c0 02 02 d0 01 03 e8 01 04 e0 01 05"},
    {"global", "vexl_fib_upd_msg_global",
     [](void *p, Heap &) {
         auto &m = as<vexl_fib_upd_msg_global>(p);
         m.flags = 0x11, m.aux2 = 0x22, m.buffer_id = 0x01020304, m.presence = 7;
     },
     "0d 11 00 00 00 15 22 00 00 00 1d 04 03 02 01"},
    {"srv6 prefix: field 4 right after field 1", "vexl_fib_upd_msg_srv6_pfx",
     [](void *p, Heap &h) {
         // The address is the second declared field, so it has bit 1 although its field number is
         // 4.
         auto &m = as<vexl_fib_upd_msg_srv6_pfx>(p);
         m.len = 64, m.addr = {static_cast<uint8_t *>(h.take(2)), 2}, m.presence = 3;
         m.addr.data[0] = 0xfc, m.addr.data[1] = 0x01;
     },
     "08 40 22 02 fc 01"},
    {"embedded bit clear, child not empty: written", "vexl_fib_upd_msg_route",
     [](void *p, Heap &) {
         // The route's own presence word stays 0. The child's bit alone is enough to get the
         // prefix written.
         auto &m = as<vexl_fib_upd_msg_route>(p);
         m.prefix.pfx_len = 8, m.prefix.presence = 1;
     },
     "0a 02 08 08"},
    {"embedded bit set, child empty: key and length 0", "vexl_fib_upd_msg_nnh",
     [](void *p, Heap &) { as<vexl_fib_upd_msg_nnh>(p).presence = 1; }, "0a 00"},
    {"repeated bit set, count 0: nothing", "vexl_fib_upd_msg_route",
     [](void *p, Heap &) { as<vexl_fib_upd_msg_route>(p).presence = 1 << 3; }, ""},
    {"repeated elements, bit clear: nothing", "vexl_fib_upd_msg_ecd_intf_list",
     [](void *p, Heap &h) {
         // A count of 1 without the bit writes nothing, so whoever adds elements has to set the
         // bit as well.
         auto &m = as<vexl_fib_upd_msg_ecd_intf_list>(p);
         m.elem = static_cast<vexl_fib_upd_msg_ecd_intf_list_elem *>(h.take(sizeof *m.elem));
         m.elem[0] = {1, 1}, m.elem_count = 1;
     },
     ""},
    {"repeated elements, sized like embedded messages", "vexl_fib_upd_msg_ecd_intf_list",
     [](void *p, Heap &h) {
         // The second element has a value but no presence bit, so it is written as an empty
         // message. Leaving it out would change the element count on the receiving side.
         auto &m = as<vexl_fib_upd_msg_ecd_intf_list>(p);
         m.elem = static_cast<vexl_fib_upd_msg_ecd_intf_list_elem *>(h.take(2 * sizeof *m.elem));
         m.elem[0] = {1, 1}, m.elem[1] = {2, 0}, m.elem_count = 2, m.presence = 1;
     },
     "0a 05 0d 01 00 00 00 0a 00"},
    {"string bit set, null pointer: nothing", "vexl_fib_ipc_msg_reg",
     [](void *p, Heap &) {
         // Bit 1 claims a name, but the pointer is null, so the field is dropped and not sent as
         // an empty string.
         auto &m = as<vexl_fib_ipc_msg_reg>(p);
         m.id = 7, m.presence = 3;
     },
     "08 07"},
    {"string without its NUL", "vexl_fib_ipc_msg_reg",
     [](void *p, Heap &) {
         // The literal can stand in for heap memory because the encode test reads the record and
         // never calls free_ext on it.
         auto &m = as<vexl_fib_ipc_msg_reg>(p);
         m.name = const_cast<char *>("fib"), m.presence = 2;
     },
     "12 03 66 69 62"},
    {"bytes of length 0: key and length", "vexl_fib_upd_msg_attribute",
     [](void *p, Heap &) { as<vexl_fib_upd_msg_attribute>(p).presence = 2; }, "12 00"},
    {"IPC adjacency without anything: nothing of it", "vexl_fib_ipc_msg",
     [](void *p, Heap &) {
         // The adjacency has neither its bit nor content of its own, so not even an empty key and
         // length may appear for it.
         auto &m = as<vexl_fib_ipc_msg>(p);
         m.msg_type = 1, m.presence = 1;
     },
     "08 01"},
    {"IPC field 31 written for a non-empty idt", "vexl_fib_ipc_msg",
     [](void *p, Heap &) {
         auto &m = as<vexl_fib_ipc_msg>(p);
         m.idt.flag1 = 1, m.idt.presence = 1;
     },
     "fa 01 02 08 01"},
    {"bool written as its byte value", "vexl_fib_ipc_msg_idt",
     [](void *p, Heap &) {
         // Encode passes the byte on as it is, so 2 goes out as 2, whereas decode would store 1
         // for the same input.
         auto &m = as<vexl_fib_ipc_msg_idt>(p);
         m.flag2 = 2, m.presence = 2;
     },
     "10 02"},
    {"u64 and fixed64", "vexl_fib_upd_msg_table",
     [](void *p, Heap &) {
         auto &m = as<vexl_fib_upd_msg_table>(p);
         m.aux2 = 0x0102030405060708ull, m.presence = 2;
     },
     "11 08 07 06 05 04 03 02 01"},
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, BytesAndDryRun) {
    const EncodeCase &c = GetParam();
    const MessageRow &r = row(c.message);
    Heap heap;
    Record rec(*r.desc);
    c.build(rec.p(), heap);
    const Bytes want = hex(c.bytes);
    // A null buffer of length 0 gives the size alone, which callers use to allocate before the
    // real call.
    EXPECT_EQ(r.fns->encode(rec.p(), nullptr, 0, nullptr, nullptr, 0), want.size()) << c.what;
    // The eight spare bytes hold a pattern, so a write past the reported size is noticed even
    // though the buffer has room for it.
    Bytes out(want.size() + 8, 0xcc);
    EXPECT_EQ(r.fns->encode(rec.p(), out.data(), out.size(), nullptr, nullptr, 0), want.size()) << c.what;
    Bytes tail(out.begin() + long(want.size()), out.end());
    EXPECT_EQ(to_hex(tail), to_hex(Bytes(8, 0xcc))) << c.what << ": written past the encoding";
    out.resize(want.size());
    EXPECT_EQ(to_hex(out), to_hex(want)) << c.what;
}
INSTANTIATE_TEST_SUITE_P(Contract, EncodeTable, ::testing::ValuesIn(kEncodeCases));

// The prefix points at addr, which must hold 16 bytes and outlive it. Nothing is allocated, so it
// must not be freed through the codec.
vexl_fib_upd_msg_prefix ipv6_prefix(uint8_t *addr, uint32_t len = 64) {
    vexl_fib_upd_msg_prefix p{};
    for (int i = 0; i < 16; i++) addr[i] = uint8_t(0x20 + i);
    // Bits 0, 1 and 3 mark length, protocol and IPv6 address; the IPv4 address in between stays
    // absent.
    p.pfx_len = len, p.protocol = 1, p.ipv6_addr = {addr, 16}, p.presence = 1 | 2 | 8;
    return p;
}

TEST(VexlEncode, ShortBufferGetsATruncatedEncodingAndTheFullSize) {
    uint8_t addr[16];
    const vexl_fib_upd_msg_prefix p = ipv6_prefix(addr);
    uint8_t buf[12];
    std::memset(buf, 0xcc, sizeof buf);
    // The full size is 2 + 2 + 2 + 16 = 22. Ten bytes would hold the headers and four address
    // bytes, but a payload is copied whole or not at all, so writing ends after six.
    EXPECT_EQ(vexl_fib_upd_msg_prefix_encode_ext(&p, buf, 10, nullptr, nullptr, 0), 22u);
    EXPECT_EQ(to_hex(buf, 12), "08 40 10 01 22 10 cc cc cc cc cc cc");  // payload not split
    const vexl_fib_upd_msg_prefix host = ipv6_prefix(addr, 128);
    std::memset(buf, 0xcc, sizeof buf);
    // A length of 128 needs two varint bytes, 80 01, which makes the size 23. The buffer ends
    // between the two.
    EXPECT_EQ(vexl_fib_upd_msg_prefix_encode_ext(&host, buf, 2, nullptr, nullptr, 0), 23u);
    EXPECT_EQ(to_hex(buf, 4), "08 80 cc cc");  // a varint is cut byte by byte
}

// The caller passes the number of entries that were stored, not the number reported, which can be
// higher when the array was too small.
std::string concat(const vexl_iovec *iov, uint32_t n) {
    Bytes all;
    for (uint32_t i = 0; i < n; i++) all.insert(all.end(), iov[i].base, iov[i].base + iov[i].len);
    return to_hex(all);
}

TEST(VexlEncode, ScatterGatherOfAnIpv6Prefix) {
    uint8_t addr[16];
    const vexl_fib_upd_msg_prefix p = ipv6_prefix(addr);
    uint8_t buf[32];
    vexl_iovec iov[4];
    // This goes in as the capacity of iov and comes back as the number of entries needed.
    uint32_t n = 4;
    // The result counts the bytes placed in the buffer, here three keys with their values or
    // lengths. The 16 address bytes are reached through the second entry.
    EXPECT_EQ(vexl_fib_upd_msg_prefix_encode_ext(&p, buf, sizeof buf, iov, &n, VEXL_FLAG_NO_COPY), 6u);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(iov[0].base, buf);
    EXPECT_EQ(iov[0].len, 6u);
    EXPECT_EQ(iov[1].base, addr);
    EXPECT_EQ(iov[1].len, 16u);
    // The call above changed n to 2, so the capacity has to be set again before it is reused.
    n = 4;
    EXPECT_EQ(vexl_fib_upd_msg_prefix_encode_ext(&p, buf, sizeof buf, iov, &n, 0), 22u);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(iov[0].base, buf);
    EXPECT_EQ(iov[0].len, 22u);
    // Without an iov count the referenced data reaches nothing.
    EXPECT_EQ(vexl_fib_upd_msg_prefix_encode_ext(&p, buf, sizeof buf, nullptr, nullptr, VEXL_FLAG_NO_COPY), 6u);
}

TEST(VexlEncode, ScatterGatherOfAnOpaqueObjectEndsWithItsData) {
    uint8_t key[3] = {1, 2, 3}, data[5] = {4, 5, 6, 7, 8};
    vexl_fib_upd_msg_opaque o{};
    // Presence 0xd is bits 0, 2 and 3, so the second field is left out and the key bytes follow
    // the type.
    o.type = 3, o.key = {key, 3}, o.data = {data, 5}, o.presence = 0xd;
    uint8_t buf[16];
    vexl_iovec iov[8];
    uint32_t n = 0;
    // Six bytes are the three pairs 08 03, 1a 03 and 22 05. They make two buffer pieces, split by
    // the key bytes, and with the two referenced payloads that gives four entries.
    EXPECT_EQ(vexl_fib_upd_msg_opaque_encode_ext(&o, nullptr, 0, nullptr, &n, VEXL_FLAG_NO_COPY), 6u);
    EXPECT_EQ(n, 4u);  // counted with no room
    n = 8;
    EXPECT_EQ(vexl_fib_upd_msg_opaque_encode_ext(&o, buf, sizeof buf, iov, &n, VEXL_FLAG_NO_COPY), 6u);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(iov[1].base, key);
    EXPECT_EQ(iov[3].base, data);
    // In order, the entries give the plain encoding: 6 bytes from the buffer and 8 referenced
    // ones.
    EXPECT_EQ(concat(iov, n), "08 03 1a 03 01 02 03 22 05 04 05 06 07 08");
}

// Every message, all fields set: the entries concatenate to the plain encoding, with and
// without references, with room for every entry or only for some.
TEST(VexlEncode, ScatterGatherPiecesConcatenateToThePlainEncoding) {
    for (const MessageRow &r : kMessages) {
        Heap heap;
        Record rec(*r.desc);
        fill(*r.desc, rec.p(), heap);
        const Bytes plain = encode(r, rec.p());
        for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
            uint32_t n = 0;
            // Asks for both sizes at once: the bytes that land in the buffer and the entries that
            // describe them. Without copies the first is smaller than the plain encoding when
            // there is a payload.
            const size_t inbuf = r.fns->encode(rec.p(), nullptr, 0, nullptr, &n, flags);
            std::vector<vexl_iovec> iov(n);
            Bytes buf(inbuf);
            uint32_t got = n;
            EXPECT_EQ(r.fns->encode(rec.p(), buf.data(), buf.size(), iov.data(), &got, flags), inbuf) << r.name;
            ASSERT_EQ(got, n) << r.name;
            EXPECT_EQ(concat(iov.data(), n), to_hex(plain)) << r.name << " flags " << flags;
            bool children = false;
            for (unsigned i = 0; i < r.desc->nfields; i++)
                children |= r.desc->fields[i].kind == vexl::Kind::MSG || r.desc->fields[i].kind == vexl::Kind::REP_MSG;
            // A flat message encoded with copies is one contiguous piece. Messages with embedded
            // ones are exempt, as they may be reported in several pieces.
            if (flags == 0 && !children) {
                EXPECT_EQ(n, 1u) << r.name;
            }
            // Room for half the entries: those stored are the same, the count is the same.
            std::vector<vexl_iovec> half(n / 2 + 1);
            uint32_t cap = n / 2;
            r.fns->encode(rec.p(), buf.data(), buf.size(), half.data(), &cap, flags);
            EXPECT_EQ(cap, n) << r.name;
            // The entries past the capacity are not looked at; the caller learns from the count
            // that the list is incomplete.
            for (uint32_t i = 0; i < n / 2; i++) EXPECT_EQ(half[i].len, iov[i].len) << r.name;
        }
    }
}

// A route with more embedded messages than the encoder keeps sizes for (they are sized again
// past that point): the plain, dry-run, scatter-gather and short-buffer outputs all agree and
// decode back to the same route.
TEST(VexlEncode, MoreEmbeddedMessagesThanSizesKept) {
    Heap heap;
    vexl_fib_upd_msg_route r{};
    constexpr uint32_t kPaths = 400;  // 1 + 400 * 5 embedded messages
    r.prefix.pfx_len = 24, r.prefix.ipv4_addr = 0x0a000000, r.prefix.presence = 1 | 4;
    r.paths = static_cast<vexl_fib_upd_msg_path *>(heap.take(kPaths * sizeof *r.paths));
    // Blocks from the heap are not cleared, and a stray presence bit or pointer in a path would be
    // encoded.
    std::memset(r.paths, 0, kPaths * sizeof *r.paths);
    r.paths_count = kPaths;
    r.presence = 1 | 1u << 3;
    const vexl::Message &path = *find_message("vexl_fib_upd_msg_path")->desc;
    // The table stores a field's position plus one, with 0 for undeclared numbers, so one is taken
    // off to get the presence bit.
    const uint64_t nnh_bit = uint64_t(1) << (path.by_number[92] - 1);
    for (uint32_t i = 0; i < kPaths; i++) {
        vexl_fib_upd_msg_path &p = r.paths[i];
        // The weights need one to three varint bytes (0, 1000, 17000), so the paths differ in
        // length. A kept size used for the wrong path would produce a wrong length prefix.
        p.weight = i * 1000, p.next_hop.ipv4_addr = i, p.next_hop.presence = 4;
        p.nnh = static_cast<vexl_fib_upd_msg_nnh *>(heap.take(2 * sizeof *p.nnh));
        std::memset(p.nnh, 0, 2 * sizeof *p.nnh);
        p.nnh_count = 2;
        for (uint32_t j = 0; j < 2; j++) {
            p.nnh[j].nnh_addr.pfx_len = 32, p.nnh[j].nnh_addr.presence = 1;
            p.nnh[j].nnh_ifindex = i + j, p.nnh[j].presence = 1 | 2;
        }
        p.presence = 1ull << 2 | 1ull << 3 | nnh_bit;  // next hop, weight, next-next hops
    }
    const size_t size = vexl_fib_upd_msg_route_encode_ext(&r, nullptr, 0, nullptr, nullptr, 0);
    Bytes plain(size);
    ASSERT_EQ(vexl_fib_upd_msg_route_encode_ext(&r, plain.data(), plain.size(), nullptr, nullptr, 0), size);
    uint32_t n = 0;
    vexl_fib_upd_msg_route_encode_ext(&r, nullptr, 0, nullptr, &n, VEXL_FLAG_NO_COPY);
    std::vector<vexl_iovec> iov(n);
    Bytes buf(size);
    uint32_t got = n;
    // The flag changes nothing in the size here, because no bytes or string field is set and so
    // there is nothing to reference.
    ASSERT_EQ(vexl_fib_upd_msg_route_encode_ext(&r, buf.data(), buf.size(), iov.data(), &got, VEXL_FLAG_NO_COPY), size);
    EXPECT_EQ(concat(iov.data(), got), to_hex(plain));
    Bytes cut(size, 0xcc);
    // One byte short is enough to lose the last byte. No payload is held back, since the tail of
    // this record is made of varints.
    EXPECT_EQ(vexl_fib_upd_msg_route_encode_ext(&r, cut.data(), size - 1, nullptr, nullptr, 0), size);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end() - 1, plain.begin()));
    EXPECT_EQ(cut.back(), 0xcc);
    vexl_fib_upd_msg_route back{};
    ASSERT_EQ(vexl_fib_upd_msg_route_decode_ext(&back, plain.data(), plain.size(), Heap::alloc, &heap, 0), VEXL_OK);
    EXPECT_EQ(back.paths_count, kPaths);
    EXPECT_EQ(vexl_fib_upd_msg_route_compare(&r, &back), 0);
    // Just the decoded route is freed this way; the blocks of the hand-built one go with the heap.
    vexl_fib_upd_msg_route_free_ext(&back, Heap::release, &heap, 0);
}

// ---- copy, release, order -------------------------------------------------------------------

TEST(VexlDuplicate, FailedAllocationsLeaveEmptyMembersWithoutTheirBits) {
    uint8_t addr[16];
    vexl_fib_upd_msg_nnh src{};
    src.nnh_addr = ipv6_prefix(addr), src.nnh_ifindex = 9, src.presence = 3;
    vexl_fib_upd_msg_nnh dst{};
    // Duplicate must treat the destination as uninitialised: its old pointers are garbage here and
    // may be neither followed nor released.
    std::memset(&dst, 0x5a, sizeof dst);
    EXPECT_EQ(vexl_fib_upd_msg_nnh_duplicate(&dst, &src, nullptr, nullptr), VEXL_ERR_NO_MEMORY);
    // The index comes after the address that failed, so this shows that copying went on past the
    // failure.
    EXPECT_EQ(dst.nnh_ifindex, 9u);
    EXPECT_EQ(dst.nnh_addr.ipv6_addr.data, nullptr);
    EXPECT_EQ(dst.nnh_addr.ipv6_addr.len, 0u);
    // The result is 0x40 | 3 = 0x43. Bit 3, the lost address, is gone, so the record does not
    // claim data it lacks.
    EXPECT_EQ(dst.nnh_addr.presence, (0x5a & ~0x1f) | 1 | 2);  // undeclared bits untouched
    // The parent keeps the bit of its child, because the prefix itself was copied and lacks one
    // member alone.
    EXPECT_EQ(dst.presence, (0x5a & ~3) | 3);

    Heap heap;
    vexl_fib_upd_msg_path sp{}, dp{};
    uint32_t labels[2] = {1, 2};
    sp.labels = labels, sp.labels_count = 2, sp.weight = 4, sp.presence = 1ull << 9 | 1ull << 3;
    heap.fail_at = 0;
    EXPECT_EQ(vexl_fib_upd_msg_path_duplicate(&dp, &sp, Heap::alloc, &heap), VEXL_ERR_NO_MEMORY);
    EXPECT_EQ(dp.labels, nullptr);
    EXPECT_EQ(dp.labels_count, 0u);
    // Bit 9 for the labels is dropped along with pointer and count, while the weight keeps bit 3.
    EXPECT_EQ(dp.presence, 1ull << 3);
    EXPECT_EQ(dp.weight, 4u);
}

TEST(VexlFree, NoCopyLeavesBytesAloneAndAlwaysReleasesStrings) {
    Heap heap;
    // These bytes live on the stack. Had free passed them to the release hook, the heap would have
    // aborted on an unknown pointer.
    uint8_t rd[2] = {0, 1};
    vexl_fib_cofo_upd_msg_route_distinguisher m{};
    m.vrf_name = static_cast<char *>(heap.take(2));
    m.vrf_name[0] = 'x', m.vrf_name[1] = 0;
    m.rd = {rd, 2}, m.presence = 3;
    vexl_fib_cofo_upd_msg_route_distinguisher_free_ext(&m, Heap::release, &heap, VEXL_FLAG_NO_COPY);
    EXPECT_EQ(m.vrf_name, nullptr);
    EXPECT_EQ(m.rd.data, rd);
    // Free clears the pointer but leaves the presence bits as they were, so they say nothing about
    // a record that has been freed.
    EXPECT_EQ(m.presence, 3);
    EXPECT_TRUE(heap.live.empty());
}

TEST(VexlCompare, PresenceFirstThenValuesInDeclarationOrder) {
    vexl_fib_upd_msg_prefix a{}, b{};
    a.pfx_len = 1, a.presence = 1;
    b.protocol = 99, b.presence = 2;
    // The presence words are not compared as numbers, where 1 would sort before 2. The first
    // declared field that one side lacks decides, and the side that has it sorts later.
    EXPECT_EQ(vexl_fib_upd_msg_prefix_compare(&a, &b), 1);  // field 1 present in a only
    EXPECT_EQ(vexl_fib_upd_msg_prefix_compare(&b, &a), -1);

    uint8_t ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, x1[] = {1}, x5[] = {5};
    vexl_fib_upd_msg_attribute p{}, q{};
    p.data = {ab, 2}, q.data = {abc, 3}, p.presence = q.presence = 2;
    // When one value is the beginning of the other, the shorter one sorts first.
    EXPECT_EQ(vexl_fib_upd_msg_attribute_compare(&p, &q), -1);
    EXPECT_EQ(vexl_fib_upd_msg_attribute_compare(&q, &p), 1);
    p.data = {x1, 1}, q.data = {x5, 1};
    EXPECT_EQ(vexl_fib_upd_msg_attribute_compare(&p, &q), std::memcmp(x1, x5, 1));  // unchanged
    EXPECT_EQ(vexl_fib_upd_msg_attribute_compare(&p, &p), 0);

    vexl_fib_upd_msg_nhid n1{}, n2{};
    n1.nhid = n2.nhid = 1, n1.ifh = n2.ifh = 2, n1.app = 1, n2.app = 2, n1.presence = n2.presence = 0xff;
    EXPECT_EQ(vexl_fib_upd_msg_nhid_compare(&n1, &n2), -1);  // field 8, the last compared
    // The three large values belong to fields whose bits are clear in n1, so they must not
    // influence the order.
    n1.presence = 0x03, n1.is_delete = 100, n1.version = ~0ull, n1.app = 99;
    n2.presence = 0x07;
    EXPECT_EQ(vexl_fib_upd_msg_nhid_compare(&n1, &n2), -1);  // field 3 absent orders first

    vexl_fib_upd_msg_srv6_gbl_locator l1{}, l2{};
    l1.name = const_cast<char *>("abc"), l2.name = const_cast<char *>("abd"), l1.presence = l2.presence = 8;
    EXPECT_EQ(vexl_fib_upd_msg_srv6_gbl_locator_compare(&l1, &l2), std::strcmp("abc", "abd"));
}

TEST(VexlCompare, PathsThatDifferInNextNextHopsLookAtEveryOtherFieldFirst) {
    vexl_fib_upd_msg_nnh more[2] = {}, less[1] = {};
    more[0].nnh_ifindex = more[1].nnh_ifindex = less[0].nnh_ifindex = 5;
    // Each next-next hop has just its index set, so the elements compare equal until an index is
    // changed below.
    more[0].presence = more[1].presence = less[0].presence = 2;
    vexl_fib_upd_msg_path a{}, b{};
    a.nnh = more, a.nnh_count = 2, b.nnh = less, b.nnh_count = 1;
    a.presence = b.presence = 1ull << 57;
    // The first elements are equal, so the count decides and the longer list sorts later.
    EXPECT_EQ(vexl_fib_upd_msg_path_compare(&a, &b), 1);  // more elements
    a.path_group_id = 1, b.path_group_id = 2, a.presence = b.presence = 1ull << 57 | 1ull << 56;
    EXPECT_EQ(vexl_fib_upd_msg_path_compare(&a, &b), -1);  // field 69 decides before 92
    // Now the first elements are 5 and 6, and that settles it for a although it still has more
    // elements. The count matters once the shared elements are equal.
    b.path_group_id = 1, less[0].nnh_ifindex = 6;
    EXPECT_EQ(vexl_fib_upd_msg_path_compare(&a, &b), -1);  // element by element
}

// ---- a null record --------------------------------------------------------------------------

class NullRecord : public ::testing::TestWithParam<NullCall> {};

// Every entry point of every message answers a null record with its refusal, never reading it.
TEST_P(NullRecord, IsRefusedByEveryMessage) {
    // The faults of all messages are collected first, so one run shows each message that breaks
    // the rule.
    std::string faults;
    // The compare pointer is null for two of the families, and the helper then skips its compare
    // checks.
    for (const MessageRow &r : kMessages) faults += null_record_fault(GetParam(), *r.desc, *r.fns, r.compare);
    EXPECT_EQ(faults, "");
}
INSTANTIATE_TEST_SUITE_P(Contract, NullRecord,
                         ::testing::ValuesIn(kNullCalls),
                         [](const auto &info) { return std::string(null_call_name(info.param)); });

}  // namespace
