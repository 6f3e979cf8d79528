// Decodes, limits, marking rules and accessors of the cofo-update messages.
#include <gtest/gtest.h>

#include <memory>

#include "fib_cofo_upd_testing.h"

using namespace fib_cofo_upd_testing;

namespace {

// These tests encode messages, decode them into records, read the records through the accessors
// and release them with the matching cleanup. They fix the limits (1024 paths, 64 addresses, 64
// bundle members), the defaults for absent fields and the mark each decode leaves in the record.
// The order is decode, accessors, cleanup; after a cleanup the same record may be decoded again,
// which several tests do. Cleanup is also run after failed or refused decodes, since a record must
// be releasable in those states too.
class CofoDecode : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
};

// Gives a zeroed record on the heap. The deleter frees only the record itself, so a test has to
// run the matching cleanup first to release what the decode attached to it.
template <class R>
std::unique_ptr<R, void (*)(R *)> heap_rec() {
    return {static_cast<R *>(std::calloc(1, sizeof(R))), [](R *r) { std::free(r); }};
}

TEST_F(CofoDecode, RouteDataKeeps1024PathsWithReport) {
    // One path more than the record keeps.
    RouteData msg(1025);
    const Bytes blob = msg.encode();
    auto rec = heap_rec<fcurd>();
    // Going over the limit is not a failure: the surplus path is dropped and reported, and the
    // first 1024 stay usable.
    ASSERT_EQ(fib_cofo_upd_msg_decode_route_data(blob.data(), uint32_t(blob.size()), rec.get()), ZERK_OK);
    EXPECT_TRUE(reported("Received 1025 paths for maximum 1024 of paths"));
    // Only the flag bit is compared, so the test says nothing about the other bits of decoded.
    EXPECT_EQ(rec->decoded & FIB_COFO_UPD_DECODED, 1u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_data_get_path_num(rec.get()), 1024u);

    // Path 300 has ifindex 100 + 300 = 400 and next hop 0xc0a80001 + 300 = 0xc0a8012d. An index
    // above 255 also shows that paths are not indexed by the low byte alone, as bundle members
    // are.
    const fcup *p = fib_cofo_upd_msg_decode_route_get_path(rec.get(), 300);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fib_cofo_upd_msg_decode_path_get_ifindex(p), 400u);
    EXPECT_STREQ(fib_cofo_upd_msg_decode_path_get_vrf_name(p), "red");
    const uint8_t *rd = nullptr;
    EXPECT_EQ(fib_cofo_upd_msg_decode_path_get_rd(p, &rd), 8u);
    EXPECT_EQ(hexs(rd, 8), "00 00 00 64 00 00 00 05");
    const fib_prefix_st *nh = fib_cofo_upd_msg_decode_path_get_next_hop_prefix(p);
    ASSERT_NE(nh, nullptr);
    EXPECT_EQ(nh->length, 32);
    EXPECT_EQ(hexs(nh->addr, 4), "c0 a8 01 2d");  // 192.168.0.1 + 300

    // The index counts its low 16 bits; beyond the count it is reported.
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_get_path(rec.get(), 0x10000 + 300), p);
    // Indexes 0 to 1023 are valid, so 1024 is the first one past the end even though the message
    // carried a path there.
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_get_path(rec.get(), 1024), nullptr);
    EXPECT_TRUE(reported("idx 1024 < 1024 num_paths"));
    fib_cofo_upd_msg_decode_route_data_cleanup(rec.get());
    fib_cofo_upd_msg_decode_route_data_cleanup(rec.get());  // a second cleanup frees nothing twice
}

TEST_F(CofoDecode, RouteDataEdges) {
    auto rec = heap_rec<fcurd>();
    const uint8_t one = 0;
    // A null blob, a zero length and a null record are each refused on their own.
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_data(nullptr, 4, rec.get()), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_data(&one, 0, rec.get()), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_data(&one, 1, nullptr), FIB_ZERK_BAD_ARG);

    // No paths (an unknown varint field only): marked, 0.
    const Bytes empty = {0x10, 0x01};
    // 0x10 is the tag of field 2 as a varint. A zero-length blob would be refused, so an unknown
    // field is used to get a message that is valid yet has no paths.
    ASSERT_EQ(fib_cofo_upd_msg_decode_route_data(empty.data(), 2, rec.get()), ZERK_OK);
    EXPECT_EQ(rec->decoded & FIB_COFO_UPD_DECODED, 1u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_data_get_path_num(rec.get()), 0u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_get_path(rec.get(), 0), nullptr);
    fib_cofo_upd_msg_decode_route_data_cleanup(rec.get());

    // A path without next hop, RD or interface.
    Arena a;
    vexl_fib_cofo_upd_msg_route_data m{};
    // The array element exists but has no field set. It still counts as a path after decoding, and
    // each accessor must then fall back to its default.
    m.path = a.array<vexl_fib_cofo_upd_msg_path>(1);
    m.path_count = 1;
    set_has<1>(m, true);
    const Bytes bare = ENCODE(vexl_fib_cofo_upd_msg_route_data, m);
    ASSERT_EQ(fib_cofo_upd_msg_decode_route_data(bare.data(), uint32_t(bare.size()), rec.get()), ZERK_OK);
    const fcup *p = fib_cofo_upd_msg_decode_route_get_path(rec.get(), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fib_cofo_upd_msg_decode_path_get_next_hop_prefix(p), nullptr);
    EXPECT_EQ(fib_cofo_upd_msg_decode_path_get_vrf_name(p), nullptr);
    EXPECT_FALSE(fib_cofo_upd_msg_decode_path_has_rd(p));
    EXPECT_EQ(fib_cofo_upd_msg_decode_path_get_rd(p, nullptr), 0u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_path_get_ifindex(p), 0u);
    fib_cofo_upd_msg_decode_route_data_cleanup(rec.get());
}

// A failed decode is reported and gives 0x4ff47200; route key and data stay unmarked, the
// other three are marked. Cleanups release what the failed decode left.
TEST_F(CofoDecode, FailedDecodeMarking) {
    // Field 1 (bytes or message) whose length runs past the end.
    const Bytes bad = {0x0a, 0x05, 0x01};
    const uint32_t n = uint32_t(bad.size());
    // The records start zeroed, so a mark of 1 found below was set by the failing decode itself.
    auto rk = heap_rec<fcurk>();
    auto rd = heap_rec<fcurd>();
    auto nk = heap_rec<fcunk>();
    auto nd = heap_rec<fcund>();
    auto lk = heap_rec<fculk>();
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key(bad.data(), n, rk.get()), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(rk->decoded, 0);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_data(bad.data(), n, rd.get()), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(rd->decoded, 0);
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_data(bad.data(), n, nd.get()), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(nd->decoded & FIB_COFO_UPD_DECODED, 1u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_local_key(bad.data(), n, lk.get()), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(lk->decoded, 1);
    // Field 1 of the nnh key is a varint: a truncated one.
    const Bytes bad_varint = {0x08, 0x80};
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_key(bad_varint.data(), 2, nk.get()), FIB_ZERK_INCONSISTENT);
    EXPECT_EQ(nk->decoded, 1);
    EXPECT_TRUE(reported("rc -1 unexpected"));
    // Cleanup has to accept both the marked and the unmarked records, each holding whatever the
    // decode had built before it failed.
    fib_cofo_upd_msg_decode_route_key_cleanup(rk.get());
    fib_cofo_upd_msg_decode_route_data_cleanup(rd.get());
    fib_cofo_upd_msg_decode_nnh_info_key_cleanup(nk.get());
    fib_cofo_upd_msg_decode_nnh_info_data_cleanup(nd.get());
    fib_cofo_upd_msg_decode_local_key_cleanup(lk.get());
    // Cleanup also takes the mark back, so the record no longer counts as decoded.
    EXPECT_EQ(lk->decoded, 0);
}

// Records the caller never zeroed: an empty data blob (it comes from the wire) is refused and
// leaves a record whose cleanup frees nothing; a route key without prefix has none.
TEST_F(CofoDecode, UnzeroedRecords) {
    // The 0xa5 pattern makes every pointer, count and mark non-zero. Anything a decode forgets to
    // initialise then shows up as a wrong value or as a bad pointer in cleanup.
    auto unzeroed = [](auto *r) {
        std::memset(static_cast<void *>(r), 0xa5, sizeof *r);
        return r;
    };
    auto data = heap_rec<fcurd>();
    const uint8_t one = 0;
    // Two ways of having no data: a null pointer with length 4, and a valid pointer with length 0.
    for (const uint8_t *blob : {static_cast<const uint8_t *>(nullptr), &one}) {
        unzeroed(data.get());
        EXPECT_EQ(fib_cofo_upd_msg_decode_route_data(blob, blob == nullptr ? 4 : 0, data.get()),
                  FIB_ZERK_BAD_ARG);
        EXPECT_EQ(data->decoded, 0);
        // The refusal must have reset the path count too, since 0xa5 bytes would otherwise be read
        // as a large number of paths.
        EXPECT_EQ(fib_cofo_upd_msg_decode_route_data_get_path_num(data.get()), 0u);
        fib_cofo_upd_msg_decode_route_data_cleanup(data.get());
    }

    Arena a;
    vexl_fib_cofo_upd_msg_route_key m{};
    SET(m, 1, route_distinguisher, rd(a, "blue", rd100_5()));
    const Bytes kb = ENCODE(vexl_fib_cofo_upd_msg_route_key, m);
    auto key = heap_rec<fcurk>();
    unzeroed(key.get());
    ASSERT_EQ(fib_cofo_upd_msg_decode_route_key(kb.data(), uint32_t(kb.size()), key.get()), ZERK_OK);
    // With the record filled with 0xa5, a false answer here means that the decode cleared the old
    // contents before filling in the fields it found.
    EXPECT_FALSE(fib_cofo_upd_msg_decode_route_key_has_prefix(key.get()));
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_prefix(key.get()), nullptr);
    EXPECT_STREQ(fib_cofo_upd_msg_decode_route_key_get_vrf_name(key.get()), "blue");
    fib_cofo_upd_msg_decode_route_key_cleanup(key.get());
}

TEST_F(CofoDecode, RouteKeyAccessors) {
    Arena a;
    vexl_fib_cofo_upd_msg_route_key m{};
    SET(m, 1, route_distinguisher, rd(a, "blue", rd100_5()));
    SET(m, 2, prefix, v4(0x0a000000u, 8));
    SET(m, 3, local_label, 16000u);
    const Bytes full = ENCODE(vexl_fib_cofo_upd_msg_route_key, m);
    fcurk rec{};
    ASSERT_EQ(fib_cofo_upd_msg_decode_route_key(full.data(), uint32_t(full.size()), &rec), ZERK_OK);
    EXPECT_EQ(rec.decoded, 1);
    const fib_prefix_st *p = fib_cofo_upd_msg_decode_route_key_get_prefix(&rec);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(fib_dbg_fmt_prefix(p), "10.0.0.0/8");
    EXPECT_STREQ(fib_cofo_upd_msg_decode_route_key_get_vrf_name(&rec), "blue");
    const uint8_t *bytes = nullptr;
    // The RD is present, but without a place for the pointer the getter answers 0 and not the
    // length 8. The member PIC getter differs: it gives its count for a null pointer as well.
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_rd(&rec, nullptr), 0u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_rd(&rec, &bytes), 8u);
    EXPECT_EQ(hexs(bytes, 8), "00 00 00 64 00 00 00 05");
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_local_label(&rec), 16000u);
    fib_cofo_upd_msg_decode_route_key_cleanup(&rec);

    // Empty key: defaults. An RD with only its VRF name has no RD bytes.
    vexl_fib_cofo_upd_msg_route_key e{};
    // The distinguisher itself is present here, so the VRF name and the RD bytes must be tracked
    // separately inside it.
    SET(e, 1, route_distinguisher, rd(a, "v", {}));
    const Bytes some = ENCODE(vexl_fib_cofo_upd_msg_route_key, e);
    // The record used above is decoded again after its cleanup. Prefix, RD bytes and label of the
    // first message must not show through.
    ASSERT_EQ(fib_cofo_upd_msg_decode_route_key(some.data(), uint32_t(some.size()), &rec), ZERK_OK);
    EXPECT_FALSE(fib_cofo_upd_msg_decode_route_key_has_prefix(&rec));
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_prefix(&rec), nullptr);
    EXPECT_TRUE(fib_cofo_upd_msg_decode_route_key_has_vrf_name(&rec));
    EXPECT_FALSE(fib_cofo_upd_msg_decode_route_key_has_rd(&rec));
    // Preset to a valid pointer, so that the null checked below must have been stored by the
    // getter.
    bytes = full.data();
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_rd(&rec, &bytes), 0u);
    EXPECT_EQ(bytes, nullptr);
    // An absent label reads as FIB_UPD_MSG_LABEL_NONE here, whereas the route key printer shows 0
    // for it.
    EXPECT_EQ(fib_cofo_upd_msg_decode_route_key_get_local_label(&rec), FIB_UPD_MSG_LABEL_NONE);
    fib_cofo_upd_msg_decode_route_key_cleanup(&rec);
}

TEST_F(CofoDecode, NnhDataLimits) {
    // Both lists go past their limit of 64, by six addresses and by one member.
    NnhData msg(70, 65);
    const Bytes blob = msg.encode();
    auto rec = heap_rec<fcund>();
    ASSERT_EQ(fib_cofo_upd_msg_decode_nnh_info_data(blob.data(), uint32_t(blob.size()), rec.get()), ZERK_OK);
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_data_get_num_of_address(rec.get()), 64u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_data_get_bmi_num(rec.get()), 64u);
    EXPECT_EQ(report_count(), 1u);  // the members only, the addresses are cut silently
    EXPECT_TRUE(reported("Received 65 bundle members for maximum 64"));

    EXPECT_STREQ(fib_dbg_fmt_prefix(fib_cofo_upd_msg_decode_nnh_info_data_get_address(rec.get(), 63)),
                 "10.0.0.63/32");
    // An address index out of range gives null without a report, so the count stays at 1. The same
    // mistake with a member index is reported, as checked further down.
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_data_get_address(rec.get(), 64), nullptr);
    EXPECT_EQ(report_count(), 1u);
    // Member indexes count by their low byte: 0x13f & 0xff is 63, the last member kept.
    fcubmi *b = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(rec.get(), 0x100 + 63);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fib_cofo_upd_msg_decode_bmi_get_ifindex(b), 0x200u + 63);
    EXPECT_EQ(fib_cofo_upd_msg_decode_bmi_get_ul_id(b), 0x40);  // low byte of 0x140
    EXPECT_EQ(fib_cofo_upd_msg_decode_bmi_get_weight(b), 7);
    EXPECT_EQ(fib_cofo_upd_msg_decode_bmi_get_order_num(b), 63u);
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(rec.get(), 64), nullptr);
    EXPECT_EQ(report_count(), 2u);
    fib_cofo_upd_msg_decode_nnh_info_data_cleanup(rec.get());
}

// Every call of a PIC getter hands out host-order words: the words are converted once.
TEST_F(CofoDecode, PicGettersConvertOnce) {
    NnhData msg(0, 1);
    SET(msg.m, 3, pic, msg.arena.bytes(pic_bytes({0x0102030405060708ull, 0xa0b0c0d0e0f00010ull})));
    const Bytes blob = msg.encode();
    auto rec = heap_rec<fcund>();
    ASSERT_EQ(fib_cofo_upd_msg_decode_nnh_info_data(blob.data(), uint32_t(blob.size()), rec.get()), ZERK_OK);
    // A second swap would undo the first, so on a little-endian host the second round would read
    // 0x0807060504030201 if the getter converted the stored words on every call.
    for (int call = 0; call < 2; call++) {
        SCOPED_TRACE(call);
        const uint64_t *w = nullptr;
        ASSERT_EQ(fib_cofo_upd_msg_decode_nnh_info_data_get_pic(rec.get(), &w), 2u);
        EXPECT_EQ(w[0], 0x0102030405060708ull);
        EXPECT_EQ(w[1], 0xa0b0c0d0e0f00010ull);
        // The member keeps its own PIC list, which must be converted once independently of the
        // message's list.
        fcubmi *b = fib_cofo_upd_msg_decode_nnh_info_data_get_bmi(rec.get(), 0);
        ASSERT_EQ(fib_cofo_upd_msg_decode_bmi_get_pic(b, &w), 1u);
        EXPECT_EQ(w[0], 0x1122334455667700ull);
        EXPECT_EQ(fib_cofo_upd_msg_decode_bmi_get_pic(b, nullptr), 1u);
    }
    fib_cofo_upd_msg_decode_nnh_info_data_cleanup(rec.get());

    // Without a PIC list: no words, out cleared.
    NnhData none(0, 0);
    const Bytes nb = none.encode();
    const uint8_t dummy = 0;
    // With nothing set the encoding may be empty, and data() of an empty buffer may be null, so a
    // dummy byte provides a valid pointer. This decode accepts a length of 0, unlike the route
    // data decode, which refuses it.
    ASSERT_EQ(fib_cofo_upd_msg_decode_nnh_info_data(nb.empty() ? &dummy : nb.data(), uint32_t(nb.size()),
                                                    rec.get()),
              ZERK_OK);
    // Only a non-null starting value, so that the clearing below is visible; it is never
    // dereferenced.
    const uint64_t *w = reinterpret_cast<const uint64_t *>(&dummy);
    EXPECT_EQ(fib_cofo_upd_msg_decode_nnh_info_data_get_pic(rec.get(), &w), 0u);
    EXPECT_EQ(w, nullptr);
    fib_cofo_upd_msg_decode_nnh_info_data_cleanup(rec.get());
}

TEST_F(CofoDecode, LocalKeyRecord) {
    EXPECT_EQ(fib_cofo_upd_msg_decode_local_key_alloc(nullptr), FIB_ZERK_BAD_ARG);
    fculk *lk = nullptr;
    ASSERT_EQ(fib_cofo_upd_msg_decode_local_key_alloc(&lk), ZERK_OK);
    ASSERT_NE(lk, nullptr);
    EXPECT_EQ(lk->decoded, 0);
    const Bytes remote = {1, 2, 3};
    const Bytes blob = local_key(&remote, 9);
    ASSERT_EQ(fib_cofo_upd_msg_decode_local_key(blob.data(), uint32_t(blob.size()), lk), ZERK_OK);
    EXPECT_EQ(fib_cofo_upd_msg_decode_local_key_get_sdr_id(lk), 9u);
    const uint8_t *r = nullptr;
    EXPECT_EQ(fib_cofo_upd_msg_decode_local_key_get_remote_key(lk, &r), 3u);
    EXPECT_EQ(hexs(r, 3), "01 02 03");
    // In the blob the remote key starts at offset 2, after one tag byte and one length byte. A
    // pointer elsewhere means that the record does not depend on the blob staying alive.
    EXPECT_NE(r, blob.data() + 2);  // copied
    fib_cofo_upd_msg_decode_local_key_cleanup(lk);
    // Cleanup empties the record but keeps its memory, so accessors still work on it; free is what
    // gives up the record itself.
    EXPECT_FALSE(fib_cofo_upd_msg_decode_local_key_has_remote_key(lk));
    fib_cofo_upd_msg_decode_local_key_free(&lk);
    EXPECT_EQ(lk, nullptr);
    // Free has set the pointer to null, so repeating it does nothing, and a null argument is
    // accepted as well.
    fib_cofo_upd_msg_decode_local_key_free(&lk);
    fib_cofo_upd_msg_decode_local_key_free(nullptr);
}

}  // namespace
