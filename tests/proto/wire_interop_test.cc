// Interoperability with protoc-generated code (libprotobuf), for every message of the three
// families: bytes that libprotobuf writes decode here to the same values, and bytes that this
// codec writes parse in libprotobuf to the same values. Where the codec's contract departs
// from standard protocol buffers, the contract's answer is shown beside libprotobuf's.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "encapwire.pb.h"
#include "fib_cofo_upd_msg.pb.h"
#include "fib_ipc_msg.pb.h"
#include "fib_upd_msg.pb.h"
#include "fib_upd_msg_testing.h"

namespace {

namespace pb = google::protobuf;
using namespace fib_upd_msg_schema;
using namespace fib_upd_msg_testing;
using vexl::Kind;
using vexl::detail::ld;

// Reflection and the codec's descriptors are walked side by side, so one comparison and one fill
// routine serve every message in the table. A libprotobuf message is filled, serialized, decoded
// into a record and compared field by field, then encoded and parsed back; the opposite test
// starts from a filled record. The remaining tests feed fixed byte sequences to both decoders, or
// one record through both, where their answers differ. Every record is released with free_ext
// while its Heap and input are still alive.
std::unique_ptr<pb::Message> new_pb(const char *name) {
    // Referencing one class per file keeps the generated descriptors in the program.
    (void)wire::vexl_fib_upd_msg_route::default_instance();
    (void)wire::vexl_fib_cofo_upd_msg_path::default_instance();
    (void)wire::vexl_fib_ipc_msg::default_instance();
    (void)wire::vexl_fib_encap_key_adj::default_instance();
    const pb::Descriptor *d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string("wire.") + name);
    if (!d) return nullptr;
    return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Built from pointer and length, so zero bytes inside the value survive the comparison.
std::string str(vexl_bytes b) { return std::string(reinterpret_cast<const char *>(b.data), b.len); }

// Our record against libprotobuf's message, field by field over our descriptor.
void expect_same(const vexl::Message &d, const uint8_t *rec, const pb::Message &m, const std::string &where) {
    // The first encode call, with no buffer, only measures; the second fills the buffer. Comparing
    // bytes relies on that codec writing fields in libprotobuf's order.
    if (d.foreign) {  // another library's message: compare its encoding
        Bytes ours(d.foreign->encode(rec, nullptr, 0, nullptr, nullptr, 0));
        d.foreign->encode(rec, ours.data(), ours.size(), nullptr, nullptr, 0);
        EXPECT_EQ(std::string(ours.begin(), ours.end()), m.SerializeAsString()) << where;
        return;
    }
    const pb::Reflection *rf = m.GetReflection();
    const uint64_t pres = vexl::detail::load_presence(d, rec);
    for (unsigned i = 0; i < d.nfields; i++) {
        const vexl::Field &f = d.fields[i];
        // Fields are matched by number, since the position in our descriptor need not be the
        // position in the .proto.
        const pb::FieldDescriptor *fd = m.GetDescriptor()->FindFieldByNumber(f.number);
        const std::string at = where + "." + (fd ? fd->name() : "?");
        // A fatal assertion leaves only this call; a caller comparing the parent message carries
        // on with its next field.
        ASSERT_NE(fd, nullptr) << at;
        const uint8_t *p = rec + f.offset;
        // The presence bit is the field's index in the descriptor, not its field number.
        const bool present = pres & (uint64_t(1) << i);
        // Repeated fields are compared by count, because libprotobuf keeps no presence for them
        // and HasField must not be called on one.
        if (fd->is_repeated()) {
            const vexl::detail::Array a = vexl::detail::load_array(f, rec);
            ASSERT_EQ(rf->FieldSize(m, fd), int(a.count)) << at;
            for (uint32_t j = 0; j < a.count; j++) {
                const uint8_t *e = a.ptr + j * vexl::detail::element_size(f);
                if (f.kind == Kind::PACKED_U32) EXPECT_EQ(rf->GetRepeatedUInt32(m, fd, j), ld<uint32_t>(e)) << at;
                else if (f.kind == Kind::REP_BYTES) EXPECT_EQ(rf->GetRepeatedString(m, fd, j), str(ld<vexl_bytes>(e))) << at;
                else expect_same(*f.child, e, rf->GetRepeatedMessage(m, fd, j), at + "[" + std::to_string(j) + "]");
            }
            continue;
        }
        // Checked in both directions: a field missing on either side fails. Absent fields are then
        // skipped, as their slots hold no value to compare.
        ASSERT_EQ(rf->HasField(m, fd), present) << at;
        if (!present) continue;
        switch (f.kind) {
        // Varint and fixed-width kinds differ only on the wire; in the record both are plain
        // integers of the same size.
        case Kind::U32: case Kind::FIXED32: EXPECT_EQ(rf->GetUInt32(m, fd), ld<uint32_t>(p)) << at; break;
        case Kind::U64: case Kind::FIXED64: EXPECT_EQ(rf->GetUInt64(m, fd), ld<uint64_t>(p)) << at; break;
        case Kind::BOOL: EXPECT_EQ(rf->GetBool(m, fd), *p != 0) << at; break;
        case Kind::BYTES: EXPECT_EQ(rf->GetString(m, fd), str(ld<vexl_bytes>(p))) << at; break;
        // A STRING member is a bare pointer without a length, so the comparison depends on its
        // terminating zero.
        case Kind::STRING: EXPECT_EQ(rf->GetString(m, fd), std::string(ld<const char *>(p))) << at; break;
        case Kind::MSG: expect_same(*f.child, p, rf->GetMessage(m, fd), at); break;
        // Repeated kinds were dealt with above, so reaching this point means a kind the comparison
        // does not know.
        default: ADD_FAILURE() << at; break;
        }
    }
}

// Sets every field of a libprotobuf message (two elements per repeated field).
void fill_pb(pb::Message &m, unsigned seed) {
    const pb::Reflection *rf = m.GetReflection();
    const pb::Descriptor *d = m.GetDescriptor();
    for (int i = 0; i < d->field_count(); i++) {
        const pb::FieldDescriptor *fd = d->field(i);
        // The values vary the varint length. With seed 3, field 0 gets 0x81 * 3 = 0x183, two bytes
        // on the wire, and field 1 gets 0x81 * 4 + 0x4000 = 0x4204, three bytes.
        const uint32_t v = 0x81u * (seed + i) + 0x4000u * i;
        // Lengths vary too: with seed 3, field 0 is "v3.0", 4 characters, and field 1 is "v3.1"
        // with 16 more, 20 in all.
        const std::string s = "v" + std::to_string(seed) + "." + std::to_string(i) + std::string(i % 3 ? 16 : 0, 'x');
        for (int j = 0; j < (fd->is_repeated() ? 2 : 1); j++) {
            using T = pb::FieldDescriptor;
            switch (fd->cpp_type()) {
            case T::CPPTYPE_UINT32: fd->is_repeated() ? rf->AddUInt32(&m, fd, v + j) : rf->SetUInt32(&m, fd, v); break;
            // The shift puts the value above bit 32 and the 7 stays in the low half, so losing
            // either half shows.
            case T::CPPTYPE_UINT64: rf->SetUInt64(&m, fd, (uint64_t(v) << 35) | 7); break;
            case T::CPPTYPE_BOOL: rf->SetBool(&m, fd, true); break;
            case T::CPPTYPE_STRING: fd->is_repeated() ? rf->AddString(&m, fd, s + char('a' + j)) : rf->SetString(&m, fd, s); break;
            case T::CPPTYPE_MESSAGE:
                // The changed seed gives sibling messages and elements different contents, so a
                // mix-up between them is noticed. The recursion ends only as long as no message
                // type contains itself.
                fill_pb(fd->is_repeated() ? *rf->AddMessage(&m, fd) : *rf->MutableMessage(&m, fd), seed + i + j);
                break;
            default: ADD_FAILURE() << fd->full_name(); break;
            }
        }
    }
}

class Interop : public ::testing::TestWithParam<MessageRow> {};
std::string row_name(const ::testing::TestParamInfo<MessageRow> &i) { return i.param.name; }

TEST_P(Interop, LibprotobufBytesDecodeToTheSameValues) {
    const MessageRow &r = GetParam();
    std::unique_ptr<pb::Message> m = new_pb(r.name);
    ASSERT_TRUE(m) << r.name;
    fill_pb(*m, 3);
    const std::string wire = m->SerializeAsString();
    const auto *in = reinterpret_cast<const uint8_t *>(wire.data());
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        Heap heap;
        Record rec(*r.desc);
        ASSERT_EQ(r.fns->decode(rec.p(), in, wire.size(), Heap::alloc, &heap, flags), VEXL_OK) << r.name;
        expect_same(*r.desc, rec.p(), *m, r.name);
        // And back: our bytes (fields in declaration order) parse to an equal message.
        const Bytes ours = encode(r, rec.p());
        std::unique_ptr<pb::Message> back = new_pb(r.name);
        ASSERT_TRUE(back->ParseFromArray(ours.data(), int(ours.size())));
        // Values are compared, not bytes, so a different field order in our encoding does not
        // count as a difference.
        EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*m, *back)) << r.name;
        r.fns->free_ext(rec.p(), Heap::release, &heap, flags);
        EXPECT_TRUE(heap.live.empty());
    }
}

TEST_P(Interop, OurBytesParseInLibprotobufToTheSameValues) {
    const MessageRow &r = GetParam();
    Heap heap;
    Record rec(*r.desc);
    fill(*r.desc, rec.p(), heap);
    const Bytes ours = encode(r, rec.p());
    std::unique_ptr<pb::Message> m = new_pb(r.name);
    ASSERT_TRUE(m->ParseFromArray(ours.data(), int(ours.size()))) << r.name;
    expect_same(*r.desc, rec.p(), *m, r.name);
    // fill allocated the record's contents from this heap, so they are released with flags 0, not
    // as a no-copy decode.
    r.fns->free_ext(rec.p(), Heap::release, &heap, 0);
}

INSTANTIATE_TEST_SUITE_P(Wire, Interop, ::testing::ValuesIn(kMessages), row_name);

// Inputs that libprotobuf accepts and the contract refuses or reads differently.
TEST(InteropDepartures, ContractAnswersBesideLibprotobuf) {
    // The tags read as field number * 8 + wire type. 22 is field 4 with a length, and 28 01 is
    // another field between its two runs. 8a 01 is 10 + 128 = 138, field 17 with a length. 0d is
    // field 1 as four fixed bytes. In the last input, 32 09 announces nine bytes for field 6 but
    // one follows: libprotobuf refuses it, the codec answers VEXL_OK.
    struct Case {
        const char *what;
        const char *message;
        const char *input;
        bool pb_parses;
        int rc;
    } const cases[] = {
        {"a second run of a repeated field", "vexl_fib_upd_msg_route", "22 00 28 01 22 00", true, VEXL_ERR_MALFORMED},
        {"a second run of a packed field", "vexl_fib_upd_msg_path", "8a 01 01 05 20 01 8a 01 01 06", true, VEXL_ERR_MALFORMED},
        {"a bytes field twice", "vexl_fib_upd_msg_attribute", "12 01 61 12 01 62", true, VEXL_ERR_MALFORMED},
        {"a declared field with another wire type", "vexl_fib_upd_msg_prefix", "0d 00 00 00 00", true, VEXL_ERR_FIELD_TYPE},
        {"an unknown field running past the end", "vexl_fib_upd_msg_prefix", "08 01 32 09 01", false, VEXL_OK},
    };
    for (const Case &c : cases) {
        const Bytes in = hex(c.input);
        std::unique_ptr<pb::Message> m = new_pb(c.message);
        EXPECT_EQ(m->ParseFromArray(in.data(), int(in.size())), c.pb_parses) << c.what;
        // The lookup result is dereferenced at once, so each message name above must also be in
        // the codec's table.
        const MessageRow &r = *find_message(c.message);
        Heap heap;
        Record rec(*r.desc);
        EXPECT_EQ(r.fns->decode(rec.p(), in.data(), in.size(), Heap::alloc, &heap, 0), c.rc) << c.what;
        // This runs after refused inputs as well, so a failed decode must leave the record in a
        // state that free_ext accepts.
        r.fns->free_ext(rec.p(), Heap::release, &heap, 0);
    }
}

TEST(InteropDepartures, EmptyPackedFieldIsWrittenAndKeepsItsPresence) {
    vexl_fib_upd_msg_path path{};
    // Bit 9 is the position of labels in the descriptor, although its field number is 17. The
    // count stays 0 from the initialization above.
    path.presence = 1ull << 9;  // labels present, none
    uint8_t buf[8];
    const size_t n = vexl_fib_upd_msg_path_encode_ext(&path, buf, sizeof buf, nullptr, nullptr, 0);
    // The two tag bytes for field 17, then a length of 0.
    EXPECT_EQ(to_hex(buf, n), "8a 01 00");
    wire::vexl_fib_upd_msg_path theirs;
    ASSERT_TRUE(theirs.ParseFromArray(buf, int(n)));
    EXPECT_EQ(theirs.labels_size(), 0);
    EXPECT_EQ(theirs.SerializeAsString(), "");  // libprotobuf writes nothing for it
    Heap heap;
    vexl_fib_upd_msg_path back{};
    ASSERT_EQ(vexl_fib_upd_msg_path_decode_ext(&back, buf, n, Heap::alloc, &heap, 0), VEXL_OK);
    // The zero-length field on the wire is enough to set the bit again, so "present but empty"
    // survives a round trip through this codec.
    EXPECT_EQ(back.presence, 1ull << 9);
    EXPECT_EQ(back.labels_count, 0u);
    vexl_fib_upd_msg_path_free_ext(&back, Heap::release, &heap, 0);
}

}  // namespace
