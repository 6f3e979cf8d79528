// Every opaque-object message, by property over the schema list: all fields set survive encode
// and decode (with and without copies) and deep copy, scatter-gather entries concatenate to the
// plain encoding, a short buffer gets the encoding up to the payload that does not fit, and an
// allocation that fails at any step leaves a record that releases cleanly. Then the record
// layout that the FIB library's opaque-object decoding relies on.
#include <gtest/gtest.h>

#include "opaque_wire_testing.h"

namespace {

using namespace opaque_wire_testing;

// A message filled in every field (two elements per repeated member), and its plain encoding.
class OpaqueEveryMessage : public ::testing::TestWithParam<OpaqueRow> {
protected:
    void SetUp() override {
        fill(desc(), src.p(), heap);
        plain = encode(row(), src.p());
        ASSERT_FALSE(plain.empty());
    }
    void TearDown() override {
        row().fns->free_ext(src.p(), Heap::release, &heap, 0);
        EXPECT_TRUE(heap.live.empty());
    }
    const OpaqueRow &row() const { return GetParam(); }
    const vexl::Message &desc() const { return *GetParam().desc; }
    int decode(Record &rec, const Bytes &in, Heap &h, uint32_t flags) const {
        return row().fns->decode(rec.p(), in.data(), in.size(), Heap::alloc, &h, flags);
    }

    Heap heap;
    Record src{*GetParam().desc};
    Bytes plain;
};

std::string row_name(const ::testing::TestParamInfo<OpaqueRow> &i) { return i.param.name; }

TEST_P(OpaqueEveryMessage, AllFieldsSurviveDecodeAndDeepCopy) {
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        Heap h;
        Record back(desc());
        ASSERT_EQ(decode(back, plain, h, flags), VEXL_OK);
        EXPECT_EQ(vexl::detail::load_presence(desc(), back.p()), desc().mask) << "flags " << flags;
        EXPECT_EQ(to_hex(encode(row(), back.p())), to_hex(plain)) << "flags " << flags;
        row().fns->free_ext(back.p(), Heap::release, &h, flags);
        EXPECT_TRUE(h.live.empty()) << "flags " << flags;
    }
    Heap h;
    Record copy(desc());
    ASSERT_EQ(row().fns->duplicate(copy.p(), src.p(), Heap::alloc, &h), VEXL_OK);
    EXPECT_EQ(to_hex(encode(row(), copy.p())), to_hex(plain));
    row().fns->free_ext(copy.p(), Heap::release, &h, 0);
    EXPECT_TRUE(h.live.empty());
}

TEST_P(OpaqueEveryMessage, ShortBufferHoldsTheEncodingUpToThePayloadThatDoesNotFit) {
    EXPECT_EQ(short_buffer_faults(desc(), *row().fns, src.p()), "");
}

TEST_P(OpaqueEveryMessage, ScatterGatherEntriesAreThePlainEncoding) {
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        uint32_t need = 0;  // dry run: buffer size and entry count
        const size_t inbuf = row().fns->encode(src.p(), nullptr, 0, nullptr, &need, flags);
        Bytes buf(inbuf);
        std::vector<vexl_iovec> iov(need + 1);
        uint32_t n = uint32_t(iov.size());
        ASSERT_EQ(row().fns->encode(src.p(), buf.data(), buf.size(), iov.data(), &n, flags), inbuf);
        ASSERT_EQ(n, need);
        Bytes joined;
        size_t from_buffer = 0;
        for (uint32_t i = 0; i < n; i++) {
            joined.insert(joined.end(), iov[i].base, iov[i].base + iov[i].len);
            if (iov[i].base >= buf.data() && iov[i].base < buf.data() + buf.size()) from_buffer += iov[i].len;
        }
        EXPECT_EQ(to_hex(joined), to_hex(plain)) << "flags " << flags;
        EXPECT_EQ(from_buffer, inbuf) << "flags " << flags;  // the rest went out by reference
    }
}

TEST_P(OpaqueEveryMessage, FailedAllocationAtEveryStepReleasesCleanly) {
    for (uint32_t flags : {0u, VEXL_FLAG_NO_COPY}) {
        Heap probe;
        Record rec(desc());
        ASSERT_EQ(decode(rec, plain, probe, flags), VEXL_OK);
        row().fns->free_ext(rec.p(), Heap::release, &probe, flags);
        for (long k = 0; k < long(probe.sizes.size()); k++) {
            Heap h;
            h.fail_at = k;
            Record part(desc());
            EXPECT_EQ(decode(part, plain, h, flags), VEXL_ERR_NO_MEMORY) << "allocation " << k;
            row().fns->free_ext(part.p(), Heap::release, &h, flags);
            EXPECT_TRUE(h.live.empty()) << "allocation " << k;
        }
    }
    Heap probe;
    Record copy(desc());
    ASSERT_EQ(row().fns->duplicate(copy.p(), src.p(), Heap::alloc, &probe), VEXL_OK);
    row().fns->free_ext(copy.p(), Heap::release, &probe, 0);
    for (long k = 0; k < long(probe.sizes.size()); k++) {
        Heap h;
        h.fail_at = k;
        Record part(desc());
        EXPECT_EQ(row().fns->duplicate(part.p(), src.p(), Heap::alloc, &h), VEXL_ERR_NO_MEMORY)
            << "allocation " << k;
        // What could be copied was: the partial copy encodes shorter and decodes again.
        const Bytes partial = encode(row(), part.p());
        EXPECT_LT(partial.size(), plain.size()) << "allocation " << k;
        Record again(desc());
        EXPECT_EQ(decode(again, partial, h, 0), VEXL_OK) << "allocation " << k;
        row().fns->free_ext(again.p(), Heap::release, &h, 0);
        row().fns->free_ext(part.p(), Heap::release, &h, 0);
        EXPECT_TRUE(h.live.empty()) << "allocation " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Opaque, OpaqueEveryMessage, ::testing::ValuesIn(kOpaqueMessages), row_name);

TEST(OpaqueSchema, MessagesAndPresenceWords) {
    EXPECT_EQ(std::size(kOpaqueMessages), 18u);
    for (const OpaqueRow &r : kOpaqueMessages) {
        const unsigned n = r.desc->nfields;
        EXPECT_EQ(r.desc->presence_width, n <= 8 ? 1u : 2u) << r.name;
    }
    EXPECT_EQ(sizeof(vexl_fib_opaque_ltep_data::presence), 2u);
    EXPECT_EQ(sizeof(vexl_fib_opaque_gribi_nh_data::presence), 1u);
    // Messages that own nothing have nothing to release, whatever the hook.
    for (const char *name :
         {"vexl_fib_opaque_sfi_key", "vexl_fib_opaque_ltep_key", "vexl_fib_opaque_rate_limit",
          "vexl_fib_opaque_policy_rate_limit_data", "vexl_fib_opaque_policy_udp_port_data"})
        EXPECT_FALSE(opaque_row(name).desc->owns) << name;
    // Layout the FIB library reads: bytes as pointer and 64-bit length, arrays with a u32 count.
    EXPECT_EQ(sizeof(vexl_fib_ip_addr::ipv6_addr.len), 8u);
    EXPECT_EQ(sizeof(vexl_fib_opaque_policy_pfx_list_data::prefixes_count), 4u);
    EXPECT_LT(offsetof(vexl_fib_opaque_policy_pfx_list_data, prefixes),
              offsetof(vexl_fib_opaque_policy_pfx_list_data, prefixes_count));
}

TEST(OpaqueSchema, ServiceHandleOfLtepDataTakesATwoByteKeyAndComesLast) {
    vexl_fib_opaque_ltep_data d{};
    d.ltep_type = 3;
    d.svc_ifh = 0x04030201;
    d.presence = 1 | 1 << 9;
    uint8_t buf[16];
    const size_t n = vexl_fib_opaque_ltep_data_encode_ext(&d, buf, sizeof buf, nullptr, nullptr, 0);
    EXPECT_EQ(to_hex(buf, n), "08 03 ad 06 01 02 03 04");
    vexl_fib_opaque_ltep_data back{};
    ASSERT_EQ(vexl_fib_opaque_ltep_data_decode_ext(&back, buf, n, nullptr, nullptr, 0), VEXL_OK);
    EXPECT_EQ(back.svc_ifh, 0x04030201u);
    EXPECT_EQ(back.presence, 1 | 1 << 9);
}

}  // namespace
