// Every message of the three families, by property over the schema tables: all fields set
// survive encode and decode (with and without copies) and deep copy; a failing allocation at
// any point leaves a record that releases cleanly.
#include <gtest/gtest.h>

#include "fib_upd_msg_testing.h"

namespace {

using namespace fib_upd_msg_schema;
using namespace fib_upd_msg_testing;

// Checks each row of the message table by property, so a message added to the table gets the
// parameterised tests without new code, though the totals in this first test then have to change.
// Those tests fill a zeroed record from a counting heap, take its plain encoding as the reference,
// and then decode, copy, fail, reorder or truncate, judging the result by encoding it again. Free
// must run with the flags that decode was given, and an empty heap afterwards shows that each
// block went back once. The closing tests use hand-written bytes for repeated embedded messages,
// the encap key of another library and the default heap hooks.
TEST(WireSchemas, FamiliesAndPresenceWords) {
    unsigned count[3] = {};
    for (const MessageRow &r : kMessages) {
        count[unsigned(r.family)]++;
        // Compare exists for the update family alone, which is why the tests below check the
        // pointer before calling it.
        EXPECT_EQ(r.compare != nullptr, r.family == Family::update) << r.name;
        const unsigned n = r.desc->nfields;
        // There is no four-byte presence word: 9 to 16 fields take two bytes and anything above
        // takes eight, so 43 and 58 fields both end in a 64-bit word.
        EXPECT_EQ(r.desc->presence_width, n <= 8 ? 1u : n <= 16 ? 2u : 8u) << r.name;
        // The subtraction is unsigned, so a presence word reaching past the end of the record
        // wraps to a huge number and fails too. Less than 8 leaves room for tail padding but not
        // for another 64-bit member.
        EXPECT_LT(r.desc->size - r.desc->presence_offset - r.desc->presence_width, 8u)
            << r.name;  // last member
    }
    EXPECT_EQ(count[0], 24u);
    EXPECT_EQ(count[1], 8u);
    EXPECT_EQ(count[2], 6u);
    EXPECT_EQ(find_message("vexl_fib_upd_msg_path")->desc->nfields, 58u);
    EXPECT_EQ(find_message("vexl_fib_upd_msg_route")->desc->nfields, 43u);
    EXPECT_EQ(find_message("vexl_fib_upd_msg_srv6_gbl_upd")->desc->presence_width, 2u);
    EXPECT_EQ(find_message("vexl_fib_cofo_upd_msg_nnh_info_data")->desc->presence_width, 2u);
    EXPECT_EQ(find_message("vexl_fib_ipc_msg")->desc->presence_width, 2u);
    // Records: members in declaration order, presence last; the encap key at the start.
    EXPECT_EQ(offsetof(vexl_fib_ipc_msg_adj, key), 0u);
    // The path has 58 fields and so an eight-byte word. Being aligned to 8 itself, it must end
    // exactly where the record ends.
    EXPECT_EQ(offsetof(vexl_fib_upd_msg_path, presence), sizeof(vexl_fib_upd_msg_path) - 8);
    EXPECT_LT(offsetof(vexl_fib_upd_msg_path, forwarding_class), offsetof(vexl_fib_upd_msg_path, nhid));
}

class EveryMessage : public ::testing::TestWithParam<MessageRow> {};

// The message name becomes the suffix of the test name, so it has to be unique in the table and
// made of letters, digits and underscores.
std::string row_name(const ::testing::TestParamInfo<MessageRow> &i) { return i.param.name; }

TEST_P(EveryMessage, AllFieldsRoundTrip) {
    const MessageRow &r = GetParam();
    Heap heap;
    Record src(*r.desc);
    fill(*r.desc, src.p(), heap);
    // This encoding is the reference for all that follows. Records can't be compared byte by byte,
    // because their pointers differ after a decode or a copy.
    const Bytes plain = encode(r, src.p());
    ASSERT_FALSE(plain.empty());
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        Heap h;
        Record back(*r.desc);
        ASSERT_EQ(r.fns->decode(back.p(), plain.data(), plain.size(), Heap::alloc, &h, flags), VEXL_OK);
        // Encoding the decoded record again checks each field value, also for the two families
        // that have no compare function.
        EXPECT_EQ(to_hex(encode(r, back.p())), to_hex(plain)) << "flags " << flags;
        // The record started zeroed, so no undeclared bit can be set and the word must equal the
        // mask exactly.
        EXPECT_EQ(vexl::detail::load_presence(*r.desc, back.p()), r.desc->mask);
        if (r.compare) {
            EXPECT_EQ(r.compare(src.p(), back.p()), 0);
            EXPECT_EQ(r.compare(back.p(), src.p()), 0);
        }
        // The flags must match those of the decode. Without copies the bytes members point into
        // plain, and the heap aborts when it is handed a pointer it did not give out.
        r.fns->free_ext(back.p(), Heap::release, &h, flags);
        EXPECT_TRUE(h.live.empty()) << "flags " << flags;
    }
    Heap h;
    Record copy(*r.desc);
    // Duplicate takes no flags and copies bytes as well, so its result is released with flags 0.
    ASSERT_EQ(r.fns->duplicate(copy.p(), src.p(), Heap::alloc, &h), VEXL_OK);
    EXPECT_EQ(to_hex(encode(r, copy.p())), to_hex(plain));
    if (r.compare) {
        EXPECT_EQ(r.compare(copy.p(), src.p()), 0);
    }
    r.fns->free_ext(copy.p(), Heap::release, &h, 0);
    EXPECT_TRUE(h.live.empty());
    // The fill took a block for each bytes, string and repeated member, so an empty heap here
    // shows that free reaches all of those kinds, nested ones included.
    r.fns->free_ext(src.p(), Heap::release, &heap, 0);
    EXPECT_TRUE(heap.live.empty());
}

TEST_P(EveryMessage, AllocationFailureAtEveryStepReleasesCleanly) {
    const MessageRow &r = GetParam();
    Heap heap;
    Record src(*r.desc);
    fill(*r.desc, src.p(), heap);
    const Bytes plain = encode(r, src.p());
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        // A first run without failures records one size per hook call. Their number bounds the
        // loop below, so each allocation gets its turn to fail; a message that allocates nothing
        // skips the loop.
        Heap probe;
        Record rec(*r.desc);
        ASSERT_EQ(r.fns->decode(rec.p(), plain.data(), plain.size(), Heap::alloc, &probe, flags), VEXL_OK);
        r.fns->free_ext(rec.p(), Heap::release, &probe, flags);
        for (long k = 0; k < long(probe.sizes.size()); k++) {
            Heap h;
            h.fail_at = k;
            Record part(*r.desc);
            EXPECT_EQ(r.fns->decode(part.p(), plain.data(), plain.size(), Heap::alloc, &h, flags),
                      VEXL_ERR_NO_MEMORY)
                << "allocation " << k;
            // After a failed decode the caller still has to free the record, because the blocks
            // taken before allocation k hang from it.
            r.fns->free_ext(part.p(), Heap::release, &h, flags);
            EXPECT_TRUE(h.live.empty()) << "allocation " << k;
        }
    }
    Heap probe;
    Record copy(*r.desc);
    ASSERT_EQ(r.fns->duplicate(copy.p(), src.p(), Heap::alloc, &probe), VEXL_OK);
    r.fns->free_ext(copy.p(), Heap::release, &probe, 0);
    for (long k = 0; k < long(probe.sizes.size()); k++) {
        Heap h;
        h.fail_at = k;
        Record part(*r.desc);
        // Duplicate goes on after a failed allocation and reports it at the end, unlike decode,
        // which stops there.
        EXPECT_EQ(r.fns->duplicate(part.p(), src.p(), Heap::alloc, &h), VEXL_ERR_NO_MEMORY)
            << "allocation " << k;
        // The copy is complete but for the member that failed: it still encodes and decodes.
        const Bytes partial = encode(r, part.p());
        Record again(*r.desc);
        // The same heap serves here although it was set to fail: its call counter is already past
        // k, so that failure cannot come a second time.
        EXPECT_EQ(r.fns->decode(again.p(), partial.data(), partial.size(), Heap::alloc, &h, 0), VEXL_OK);
        r.fns->free_ext(again.p(), Heap::release, &h, 0);
        r.fns->free_ext(part.p(), Heap::release, &h, 0);
        EXPECT_TRUE(h.live.empty()) << "allocation " << k;
    }
    r.fns->free_ext(src.p(), Heap::release, &heap, 0);
}

// The top-level fields of an encoding in reverse order (a repeated field's run kept whole).
Bytes reversed_fields(const Bytes &wire) {
    std::vector<Bytes> fields;
    // No real key has this value, since its low three bits would be wire type 7, so the first
    // field always starts a new entry.
    uint64_t last = ~uint64_t(0);
    for (size_t p = 0; p < wire.size();) {
        // The start is kept from before the key, so that the copied slice holds key, length and
        // payload together.
        const size_t at = p;
        const uint64_t key = read_varint(wire.data(), p);
        // The low three bits of a key are the wire type: 0 is a varint, 1 is eight bytes, 5 is
        // four bytes, and what is left here is a length followed by its payload.
        switch (key & 7) {
            case 0:
                read_varint(wire.data(), p);
                break;
            case 1:
                p += 8;
                break;
            case 5:
                p += 4;
                break;
            default:
                // The right side of += is evaluated first, so read_varint has moved p past the
                // length before the payload size is added. For 0a 02 08 18, p goes from 1 to 2 and
                // then to 4.
                p += read_varint(wire.data(), p);
                break;
        }
        // Elements of one run stay together in their order, because decode refuses a run that is
        // split and the array order is part of the value. So 18 05 22 00 22 00 becomes 22 00 22 00
        // 18 05.
        if (key == last)
            fields.back().insert(fields.back().end(), wire.begin() + long(at), wire.begin() + long(p));
        else
            fields.emplace_back(wire.begin() + long(at), wire.begin() + long(p));
        last = key;
    }
    Bytes out;
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
    return out;
}

// Decoders try the fields in declaration order first and hand anything else to the table: an
// input in reverse order decodes to the same record, through the exported decoder and through
// the table-driven one alone.
TEST_P(EveryMessage, FieldsInAnyOrderDecodeAlike) {
    const MessageRow &r = GetParam();
    Heap heap;
    Record src(*r.desc);
    fill(*r.desc, src.p(), heap);
    const Bytes plain = encode(r, src.p());
    const Bytes reversed = reversed_fields(plain);
    // Equal sizes show that the walk dropped and doubled nothing. Embedded messages keep their
    // inner order, since the reversal works on the top level.
    ASSERT_EQ(reversed.size(), plain.size());
    // Pass 0 goes through the exported decoder and pass 1 calls the table-driven one directly with
    // the descriptor.
    for (int table = 0; table < 2; table++) {
        Heap h;
        Record back(*r.desc);
        const int rc =
            table ? vexl::decode(*r.desc, back.p(), reversed.data(), reversed.size(), Heap::alloc, &h, 0)
                  : r.fns->decode(back.p(), reversed.data(), reversed.size(), Heap::alloc, &h, 0);
        ASSERT_EQ(rc, VEXL_OK) << "table " << table;
        // The encoder writes in declaration order whatever order the input had, so the result must
        // match the original bytes and not the reversed ones.
        EXPECT_EQ(to_hex(encode(r, back.p())), to_hex(plain)) << "table " << table;
        if (r.compare) {
            EXPECT_EQ(r.compare(src.p(), back.p()), 0) << "table " << table;
        }
        r.fns->free_ext(back.p(), Heap::release, &h, 0);
        EXPECT_TRUE(h.live.empty());
    }
    r.fns->free_ext(src.p(), Heap::release, &heap, 0);
}

TEST_P(EveryMessage, ShortBufferHoldsTheEncodingUpToThePayloadThatDoesNotFit) {
    const MessageRow &r = GetParam();
    Heap heap;
    Record src(*r.desc);
    fill(*r.desc, src.p(), heap);
    // The helper returns its finding as text, so a failure prints the message, the buffer length
    // and both byte strings.
    EXPECT_EQ(short_buffer_faults(*r.desc, *r.fns, src.p()), "");
    r.fns->free_ext(src.p(), Heap::release, &heap, 0);
}

INSTANTIATE_TEST_SUITE_P(Wire, EveryMessage, ::testing::ValuesIn(kMessages), row_name);

TEST(WireSchemas, LaterOccurrenceOfAnEmbeddedMessageReplacesTheEarlier) {
    // Route field 1 twice: the second prefix (length 24 only) replaces the first one whole.
    const Bytes in = hex("0a 07 08 08 1d 00 00 00 0a 0a 02 08 18");
    vexl_fib_upd_msg_route r{};
    ASSERT_EQ(vexl_fib_upd_msg_route_decode_ext(&r, in.data(), in.size(), nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(r.prefix.pfx_len, 24u);
    // The first prefix carried 0x0a000000 here. Zero shows that the second one was not merged into
    // it.
    EXPECT_EQ(r.prefix.ipv4_addr, 0u);
    EXPECT_EQ(r.prefix.presence, 1);
    EXPECT_EQ(r.presence, 1u);
}

TEST(WireSchemas, RepeatedEmbeddedMessageThatHoldsMemoryIsRefused) {
    // Route field 1 twice, each prefix with IPv6 address bytes: with copies the first prefix
    // holds memory that decode could not give back, so the repeat is refused; without copies
    // nothing is held and the later prefix replaces the earlier one.
    const Bytes in = hex("0a 04 22 02 20 01 0a 04 22 02 fe 80");
    Heap heap;
    vexl_fib_upd_msg_route copied{};
    EXPECT_EQ(vexl_fib_upd_msg_route_decode_ext(&copied, in.data(), in.size(), Heap::alloc, &heap, 0),
              VEXL_ERR_MALFORMED);
    // The refused record still owns the copy of the first address, so it has to be freed like a
    // good one.
    vexl_fib_upd_msg_route_free_ext(&copied, Heap::release, &heap, 0);
    EXPECT_TRUE(heap.live.empty());

    vexl_fib_upd_msg_route shared{};
    ASSERT_EQ(vexl_fib_upd_msg_route_decode_ext(&shared, in.data(), in.size(), Heap::alloc, &heap,
                                                VEXL_FLAG_NO_COPY),
              VEXL_OK);
    ASSERT_EQ(shared.prefix.ipv6_addr.len, 2u);
    // The second address starts at offset 10, after the six bytes of the first prefix and the four
    // bytes 0a 04 22 02.
    EXPECT_EQ(shared.prefix.ipv6_addr.data, in.data() + 10);
}

TEST(WireSchemas, RepeatedEncapKeyIsRefusedOnlyWhenTheFirstHoldsMemory) {
    // The encap key is coded by another library; what its decode allocated is counted.
    const struct {
        const char *message;
        const char *input;
        uint32_t flags;
        int rc;
    } cases[] = {
        {"vexl_fib_ipc_msg", "92 02 00 92 02 00", 0, VEXL_OK},  // two empty adjacencies
        {"vexl_fib_ipc_msg", "92 02 00 92 02 00", VEXL_FLAG_NO_COPY, VEXL_OK},
        {"vexl_fib_ipc_msg_adj", "0a 00 0a 00", 0, VEXL_OK},  // two empty keys
        {"vexl_fib_ipc_msg_adj", "0a 02 18 05 0a 02 18 06", 0, VEXL_OK},
        {"vexl_fib_ipc_msg_adj", "0a 03 3a 01 aa 0a 03 3a 01 bb", 0, VEXL_ERR_MALFORMED},  // copied encap
        {"vexl_fib_ipc_msg_adj", "0a 03 3a 01 aa 0a 03 3a 01 bb", VEXL_FLAG_NO_COPY, VEXL_OK},
        {"vexl_fib_ipc_msg", "92 02 05 0a 03 3a 01 aa 92 02 00", 0, VEXL_ERR_MALFORMED},
        {"vexl_fib_ipc_msg", "92 02 05 0a 03 3a 01 aa 92 02 00", VEXL_FLAG_NO_COPY, VEXL_OK},
    };
    for (const auto &c : cases) {
        const MessageRow &r = *find_message(c.message);
        const Bytes in = hex(c.input);
        Heap heap;
        Record rec(*r.desc);
        // The key 92 02 is 0x12 + (2 << 7) = 274, which is field 34 with wire type 2. In the rows
        // that nest a key inside it, the memory was taken two levels down and must still count
        // against the repeated adjacency.
        EXPECT_EQ(r.fns->decode(rec.p(), in.data(), in.size(), Heap::alloc, &heap, c.flags), c.rc)
            << c.message << ": " << c.input << " flags " << c.flags;
        r.fns->free_ext(rec.p(), Heap::release, &heap, c.flags);
        EXPECT_TRUE(heap.live.empty()) << c.input;
    }
    // The later key replaces the earlier one.
    const Bytes in = hex("0a 02 18 05 0a 02 18 06");
    vexl_fib_ipc_msg_adj adj{};
    ASSERT_EQ(vexl_fib_ipc_msg_adj_decode_ext(&adj, in.data(), in.size(), nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(adj.key.type, 6u);
    EXPECT_EQ(adj.presence, 1);
}

TEST(WireSchemas, IpcAdjacencyCarriesTheEncapKeyThroughItsOwnCodec) {
    // key {type 5, ifh 0x01020304, encap bytes aa bb}, value1 7.
    const Bytes in = hex("0a 0b 18 05 2d 04 03 02 01 3a 02 aa bb 10 07");
    Heap heap;
    vexl_fib_ipc_msg_adj adj{};
    ASSERT_EQ(vexl_fib_ipc_msg_adj_decode_ext(&adj, in.data(), in.size(), Heap::alloc, &heap, 0), VEXL_OK);
    EXPECT_EQ(adj.key.type, 5u);
    EXPECT_EQ(adj.key.ifh, 0x01020304u);
    ASSERT_EQ(adj.key.encap.len, 2u);
    // The first encap byte sits at offset 11 of the input: two bytes of key and length, seven for
    // type and ifh, two for the encap header.
    EXPECT_NE(adj.key.encap.data, in.data() + 11);  // copied
    EXPECT_EQ(adj.value1, 7u);
    EXPECT_EQ(adj.presence, 3);
    Bytes out(in.size());
    EXPECT_EQ(vexl_fib_ipc_msg_adj_encode_ext(&adj, out.data(), out.size(), nullptr, nullptr, 0), in.size());
    EXPECT_EQ(to_hex(out), to_hex(in));
    // A failure inside the key is returned unchanged.
    const Bytes bad = hex("0a 02 28 01");
    vexl_fib_ipc_msg_adj adj2{};
    EXPECT_EQ(vexl_fib_ipc_msg_adj_decode_ext(&adj2, bad.data(), bad.size(), Heap::alloc, &heap, 0),
              VEXL_ERR_FIELD_TYPE);
    vexl_fib_ipc_msg top{};
    // The assignment copies pointers, so adj and top now share one encap block. It may be freed
    // through one of them, and bit 8 marks the adjacency in the outer message.
    top.adj = adj, top.presence = 1 << 8;
    vexl_fib_ipc_msg_free_ext(&top, Heap::release, &heap, 0);  // releases the key's copy
    EXPECT_TRUE(heap.live.empty());
}

TEST(WireSchemas, HeapHooks) {
    // What malloc returns for size 0 depends on the platform, so the hook is held to the same
    // answer as malloc and not to a fixed one.
    void *p = fib_upd_msg_decode_vexl_alloc(0, nullptr);
    void *q = std::malloc(0);
    EXPECT_EQ(p == nullptr, q == nullptr);  // what the heap gives for size 0
    std::free(q);
    fib_upd_msg_decode_vexl_free(p, nullptr);
    const Bytes in = hex("0a 03 72 65 64");
    vexl_fib_cofo_upd_msg_route_distinguisher rd{};
    ASSERT_EQ(vexl_fib_cofo_upd_msg_route_distinguisher_decode_ext(&rd, in.data(), in.size(),
                                                                   fib_upd_msg_decode_vexl_alloc, nullptr, 0),
              VEXL_OK);
    // The wire holds three letters and no terminator, so this comparison also relies on decode
    // having added the NUL.
    EXPECT_STREQ(rd.vrf_name, "red");
    vexl_fib_cofo_upd_msg_route_distinguisher_free_ext(&rd, fib_upd_msg_decode_vexl_free, nullptr, 0);
    EXPECT_EQ(rd.vrf_name, nullptr);
}

}  // namespace
