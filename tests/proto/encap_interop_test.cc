// Interoperability of the encap-id codec with protoc-generated code (libprotobuf), for every
// message of its schema: bytes libprotobuf writes decode here and encode again to the byte, and
// bytes this codec writes parse in libprotobuf as known fields (fields are declared in
// field-number order, the order libprotobuf writes).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "encapwire.pb.h"
#include "fib_upd_msg_testing.h"
#include "pb_reflect.h"
#include "plat/encapwire_desc.h"

namespace {

namespace pb = google::protobuf;
using pb_reflect::all_known;
using pb_reflect::set_all;
using namespace fib_upd_msg_testing;

// A table built from the schema macro gives each message a row with its name, descriptor and codec
// functions, and the parameterized tests run once per row. One direction fills a libprotobuf
// message by reflection and passes its bytes through decode and encode; the other fills a record
// from its descriptor and hands the encoded bytes to libprotobuf. Records take their memory from a
// Heap, which must outlive them and is empty again after free_ext. Two further tests set members
// by name, to pin values and presence bits that the generic comparison does not spell out.
struct EncapRow {
    const char *name;
    const vexl::Message *desc;
    const vexl::Foreign *fns;  // the exported decode, encode, duplicate, free
};

// The schema macro expands here with its field and end markers ignored, so only the message
// openers produce a row. The helper macros are undefined afterwards so that the schema can be
// expanded differently elsewhere.
constexpr EncapRow kEncapMessages[] = {
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype)                 \
    EncapRow{                                 \
        #name, &plat::encapwire::name##_desc, \
        &vexl::foreign_ops<name, name##_decode_ext, name##_encode_ext, name##_duplicate, name##_free_ext>},
    PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
};

std::unique_ptr<pb::Message> new_pb(const char *name) {
    return pb_reflect::new_pb<wire::vexl_fib_encap_key>(name);
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Encodes in two passes: a null buffer of size 0 yields the length, then the real buffer is
// written. A second length that differs ends the program, because a function that returns a value
// cannot use gtest's fatal assertions.
Bytes encode(const EncapRow &r, const void *rec) {
    Bytes out(r.fns->encode(rec, nullptr, 0, nullptr, nullptr, 0));
    if (r.fns->encode(rec, out.data(), out.size(), nullptr, nullptr, 0) != out.size()) std::abort();
    return out;
}

class EncapInterop : public ::testing::TestWithParam<EncapRow> {};
std::string row_name(const ::testing::TestParamInfo<EncapRow> &i) { return i.param.name; }

TEST_P(EncapInterop, LibprotobufBytesDecodeAndEncodeAgainToTheByte) {
    const EncapRow &r = GetParam();
    std::unique_ptr<pb::Message> theirs = new_pb(r.name);
    ASSERT_TRUE(theirs) << r.name;
    set_all(*theirs, 1);
    const std::string wire = theirs->SerializeAsString();
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        Heap heap;
        Record rec(*r.desc);
        ASSERT_EQ(r.fns->decode(rec.p(), reinterpret_cast<const uint8_t *>(wire.data()), wire.size(),
                                Heap::alloc, &heap, flags),
                  VEXL_OK);
        // set_all has set each field, so the presence word must equal the descriptor's full mask.
        EXPECT_EQ(vexl::detail::load_presence(*r.desc, rec.p()), r.desc->mask);
        EXPECT_EQ(text(encode(r, rec.p())), wire) << "flags " << flags;
        // Release gets the same flags as the decode, so that both agree on what the record owns.
        r.fns->free_ext(rec.p(), Heap::release, &heap, flags);
        EXPECT_TRUE(heap.live.empty());
    }
}

TEST_P(EncapInterop, OurBytesParseInLibprotobufAsKnownFields) {
    const EncapRow &r = GetParam();
    Heap heap;
    Record rec(*r.desc);
    fill(*r.desc, rec.p(), heap);
    const Bytes ours = encode(r, rec.p());
    std::unique_ptr<pb::Message> theirs = new_pb(r.name);
    ASSERT_TRUE(theirs->ParseFromArray(ours.data(), int(ours.size()))) << r.name;
    EXPECT_TRUE(all_known(*theirs)) << r.name;
    // Comparing the bytes as well as parsing them catches a different field order or an overlong
    // varint, which a parser would accept.
    EXPECT_EQ(theirs->SerializeAsString(), text(ours)) << r.name;
    r.fns->free_ext(rec.p(), Heap::release, &heap, 0);
}

INSTANTIATE_TEST_SUITE_P(Encap, EncapInterop, ::testing::ValuesIn(kEncapMessages), row_name);

// The members as the FIB library reads them, against libprotobuf's named fields.
TEST(EncapInteropMembers, RtepKeyFromLibprotobuf) {
    wire::vexl_fib_encap_key m;
    m.set_type(7);
    wire::vexl_fib_encap_key_rtep *rt = m.mutable_rtep();
    rt->set_tunnel_type(3);
    rt->mutable_dst()->set_len(128);
    rt->mutable_dst()->set_ipv6_addr(std::string("\x20\x01\x0d\xb8", 4) + std::string(12, '\0'));
    rt->set_overlay_table(0xe0000001u);
    rt->set_obj_id(uint64_t(1) << 63);
    rt->set_vrf_id(0x60000002u);
    const std::string wire = m.SerializeAsString();
    Heap heap;
    vexl_fib_encap_key d{};
    ASSERT_EQ(vexl_fib_encap_key_decode_ext(&d, reinterpret_cast<const uint8_t *>(wire.data()), wire.size(),
                                            Heap::alloc, &heap, 0),
              VEXL_OK);
    EXPECT_EQ(d.type, 7u);
    // Presence bits follow a field's place in the descriptor: type is bit 0 and rtep bit 3, so the
    // word is 1 + 8 = 9.
    EXPECT_EQ(d.presence, 1 | 1 << 3);
    EXPECT_EQ(d.rtep.tunnel_type, 3u);
    EXPECT_EQ(d.rtep.dst.len, 128u);
    EXPECT_EQ(to_hex(d.rtep.dst.ipv6_addr.data, 4), "20 01 0d b8");
    EXPECT_EQ(d.rtep.overlay_table, 0xe0000001u);
    EXPECT_EQ(d.rtep.obj_id, uint64_t(1) << 63);
    EXPECT_EQ(d.rtep.vrf_id, 0x60000002u);
    // Five members were set, so five bits are expected: 1 + 2 + 4 + 32 + 64 = 103. Bits 3 and 4
    // stay clear for the members left unset.
    EXPECT_EQ(d.rtep.presence, 1 | 1 << 1 | 1 << 2 | 1 << 5 | 1 << 6);
    vexl_fib_encap_key_free_ext(&d, Heap::release, &heap, 0);
    EXPECT_TRUE(heap.live.empty());
}

TEST(EncapInteropMembers, EncapDataToLibprotobuf) {
    vexl_fib_opaque_encap_data d{};
    d.encap_id = 0x8000000000000001ull;
    d.pd_alloc_ctx = 0x1234;
    // Bits 0 and 2 mark encap_id and pd_alloc_ctx; with bit 1 clear, obj_id is not written and
    // libprotobuf reports it absent.
    d.presence = 1 | 1 << 2;
    uint8_t buf[64];
    const size_t n = vexl_fib_opaque_encap_data_encode_ext(&d, buf, sizeof buf, nullptr, nullptr, 0);
    wire::vexl_fib_opaque_encap_data m;
    ASSERT_TRUE(m.ParseFromArray(buf, int(n)));
    EXPECT_EQ(m.encap_id(), 0x8000000000000001ull);
    EXPECT_FALSE(m.has_obj_id());
    EXPECT_EQ(m.pd_alloc_ctx(), 0x1234u);
}

}  // namespace
