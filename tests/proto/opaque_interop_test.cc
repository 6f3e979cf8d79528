// Interoperability of libopaquewire with protoc-generated code (libprotobuf), for every
// opaque-object message. The codec writes fields in declaration order, which for these
// messages is field-number order, the order libprotobuf writes: so both directions are checked
// to the byte, and libprotobuf must know every field it reads (no unknown fields).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fib_opaque.pb.h"
#include "opaque_wire_testing.h"
#include "pb_reflect.h"

namespace {

namespace pb = google::protobuf;
using pb_reflect::all_known;
using pb_reflect::set_all;
using namespace opaque_wire_testing;

// The parameterized tests take each opaque message through libprotobuf and the codec in both
// directions, with reflection filling one side and the descriptor the other. The row table,
// record, heap and encode helpers come from the shared testing header. Each record is decoded or
// filled against a Heap and released through free_ext before that Heap goes out of scope. The
// member tests then check single fields by name, including how nested messages count as present.
std::unique_ptr<pb::Message> new_pb(const char *name) {
    return pb_reflect::new_pb<wire::vexl_fib_opaque_ltep_data>(name);
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

class OpaqueInterop : public ::testing::TestWithParam<OpaqueRow> {};
std::string row_name(const ::testing::TestParamInfo<OpaqueRow> &i) { return i.param.name; }

TEST_P(OpaqueInterop, LibprotobufBytesDecodeAndEncodeAgainToTheByte) {
    const OpaqueRow &r = GetParam();
    std::unique_ptr<pb::Message> theirs = new_pb(r.name);
    ASSERT_TRUE(theirs) << r.name;
    set_all(*theirs, 1);
    const std::string wire = theirs->SerializeAsString();
    // Each pass starts with a fresh heap and record, while the input string outlives both, so a
    // record decoded without copying can still refer to it.
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        Heap heap;
        Record rec(*r.desc);
        ASSERT_EQ(r.fns->decode(rec.p(), reinterpret_cast<const uint8_t *>(wire.data()), wire.size(),
                                Heap::alloc, &heap, flags),
                  VEXL_OK);
        EXPECT_EQ(vexl::detail::load_presence(*r.desc, rec.p()), r.desc->mask);
        EXPECT_EQ(text(encode(r, rec.p())), wire) << "flags " << flags;
        // The flags must match those of the decode; the empty heap afterwards shows that nothing
        // allocated was left behind.
        r.fns->free_ext(rec.p(), Heap::release, &heap, flags);
        EXPECT_TRUE(heap.live.empty());
    }
}

TEST_P(OpaqueInterop, OurBytesParseInLibprotobufAsKnownFields) {
    const OpaqueRow &r = GetParam();
    Heap heap;
    Record rec(*r.desc);
    fill(*r.desc, rec.p(), heap);
    const Bytes ours = encode(r, rec.p());
    std::unique_ptr<pb::Message> theirs = new_pb(r.name);
    ASSERT_TRUE(theirs->ParseFromArray(ours.data(), int(ours.size()))) << r.name;
    EXPECT_TRUE(all_known(*theirs)) << r.name;
    EXPECT_EQ(theirs->SerializeAsString(), text(ours)) << r.name;
    r.fns->free_ext(rec.p(), Heap::release, &heap, 0);
}

INSTANTIATE_TEST_SUITE_P(Opaque, OpaqueInterop, ::testing::ValuesIn(kOpaqueMessages), row_name);

// The members as the FIB library reads them, against libprotobuf's named fields.
TEST(OpaqueInteropMembers, LtepDataFromLibprotobuf) {
    wire::vexl_fib_opaque_ltep_data m;
    m.set_ltep_type(7);
    m.mutable_src()->set_length(128);
    m.mutable_src()->set_ipv6_addr(std::string("\x20\x01\x0d\xb8", 4) + std::string(12, '\0'));
    m.mutable_rate_limit()->set_rate(uint64_t(1) << 63);
    m.set_udp_dport(4789);
    // The explicit length of 6 matters: the address starts with a zero byte, and a string built
    // from the literal alone would be empty.
    m.set_dst_mac(std::string("\x00\x11\x22\x33\x44\x55", 6));
    m.set_svc_ifh(0x80000123u);
    const std::string wire = m.SerializeAsString();
    Heap heap;
    vexl_fib_opaque_ltep_data d{};
    ASSERT_EQ(vexl_fib_opaque_ltep_data_decode_ext(&d, reinterpret_cast<const uint8_t *>(wire.data()),
                                                   wire.size(), Heap::alloc, &heap, 0),
              VEXL_OK);
    EXPECT_EQ(d.ltep_type, 7u);
    // The length counts bits, so 128 / 8 gives the 16 address bytes.
    EXPECT_EQ(d.src.length / 8, 16u);
    EXPECT_EQ(to_hex(d.src.ipv6_addr.data, 4), "20 01 0d b8");
    EXPECT_EQ(d.rate_limit.rate, uint64_t(1) << 63);
    EXPECT_EQ(d.rate_limit.presence, 1);
    EXPECT_EQ(d.udp_dport, 4789u);
    EXPECT_EQ(d.dst_mac.len, 6u);
    EXPECT_EQ(d.svc_ifh, 0x80000123u);
    // Six members were set, giving bits 0, 2, 4, 5, 8 and 9: 1 + 4 + 16 + 32 + 256 + 512 = 821.
    EXPECT_EQ(d.presence, 1 | 1 << 2 | 1 << 4 | 1 << 5 | 1 << 8 | 1 << 9);
    vexl_fib_opaque_ltep_data_free_ext(&d, Heap::release, &heap, 0);
    EXPECT_TRUE(heap.live.empty());
}

TEST(OpaqueInteropMembers, GribiNextHopToLibprotobuf) {
    uint8_t v6[16] = {0xfe, 0x80};
    vexl_fib_opaque_gribi_nh_data d{};
    d.intf = 0x0a000001;
    // The record only points at the local array, so v6 must live until the encode is done, and
    // there is nothing to free.
    d.nh.ipv6_addr = {v6, 16};
    d.nh.presence = 4;  // the nested next hop without its own bit
    d.decap_type = 1;
    d.encap_type = 4;
    // Only intf, decap_type and encap_type have their bits set here. The encoder still writes nh,
    // because the nested record's own presence is not zero, while dst, left all zero, is omitted.
    d.presence = 1 << 1 | 1 << 6 | 1 << 7;
    uint8_t buf[64];
    const size_t n = vexl_fib_opaque_gribi_nh_data_encode_ext(&d, buf, sizeof buf, nullptr, nullptr, 0);
    wire::vexl_fib_opaque_gribi_nh_data m;
    ASSERT_TRUE(m.ParseFromArray(buf, int(n)));
    EXPECT_EQ(m.intf(), 0x0a000001u);
    ASSERT_TRUE(m.has_nh());
    EXPECT_EQ(m.nh().ipv6_addr(), std::string(reinterpret_cast<char *>(v6), 16));
    EXPECT_FALSE(m.has_dst());
    EXPECT_EQ(m.decap_type(), 1u);
    EXPECT_EQ(m.encap_type(), 4u);
}

}  // namespace
