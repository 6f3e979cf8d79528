/*
 * These tests pin down how packet buffers, per-packet areas and feature data, interface records,
 * IP helpers and the pcap writer behave, down to exact return values and counts. Packet tests
 * share one fixture that resets the support library's process-wide state around each test and
 * compares the number of live packets. A packet made in a test must therefore end in a return call
 * or in a call that consumes it, such as the chain walker or a successful local delivery. Failures
 * are injected by service name, so the name strings must match the services called.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "plat/pak.h"
#include "plat/testing.h"
#include "plat/testing_pak.h"

namespace {

namespace pt = plat::testing;
using Bytes = std::vector<std::uint8_t>;

// Byte i holds first + i, so one look at a byte shows how far the data start has moved. The values
// wrap past 255: iota_bytes(4, 254) gives 254, 255, 0, 1.
Bytes iota_bytes(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

class PakTest : public ::testing::Test {
protected:
    // The reset comes before the snapshot so that base_ describes a clean state. Some tests
    // compare the created and returned counts with absolute numbers, which holds only because of
    // this reset.
    void SetUp() override {
        pt::reset();
        base_ = pt::pak_counts();
    }
    void TearDown() override {
        // Every test hands back what it made.
        EXPECT_EQ(pt::pak_counts().live, base_.live);
        // Comes after the live check, so the check still sees the counts the test left. It also
        // drops injected failures and scripted answers before the next test.
        pt::reset();
    }
    pt::PakCounts base_{};
};

// The network start pointer stays put while the data start moves back, so the offset between them
// grows from 0 to 16. The length goes from 40 to 56 and the 16 bytes of head room are used up,
// which is why even one more byte is refused.
TEST_F(PakTest, AddHeadUsesHeadRoomAndFailsWithoutIt) {
    pak_wirepath_type *p = pt::pak_create(iota_bytes(40), 12, 16);
    std::uint8_t *net = p->network_start;
    ASSERT_EQ(pt::pak_headroom(p), 16u);

    EXPECT_EQ(pak_wirepath_add_head(p, 16), 0);
    EXPECT_EQ(p->length, 56u);
    EXPECT_EQ(p->network_start, net);
    EXPECT_EQ(p->network_offset, 16u);
    EXPECT_EQ(pt::pak_headroom(p), 0u);
    EXPECT_EQ(pt::pak_bytes(p)[0], 0) << "added bytes are zeroed";

    EXPECT_EQ(pak_wirepath_add_head(p, 1), ENOBUFS);
    EXPECT_EQ(p->length, 56u) << "a failed add changes nothing";
    pak_wirepath_return_buffer(p);
}

// Starts with 40 bytes, 8 of head room and the network header at 10. Trimming 4 leaves 36 bytes
// and offset 6. Trimming 20 then passes the network header, so its pointer is moved up to the data
// start, with 16 bytes left.
TEST_F(PakTest, TrimHeadMovesDataStartAndPullsNetworkStartAlong) {
    pak_wirepath_type *p = pt::pak_create(iota_bytes(40), 12, 8, 10);
    EXPECT_EQ(pak_wirepath_trim_head(p, 4), 0);
    EXPECT_EQ(p->length, 36u);
    EXPECT_EQ(p->network_offset, 6u);
    EXPECT_EQ(pt::pak_bytes(p)[0], 4);

    EXPECT_EQ(pak_wirepath_trim_head(p, 20), 0);
    EXPECT_EQ(p->network_start, p->data_start) << "a network start trimmed away moves to the data start";
    // One byte more than the 16 that remain is refused as a whole, not shortened; the next trim
    // still finds all 16. Trimming to exactly empty is allowed, and the head room is then the
    // first 8 plus the 40 trimmed bytes.
    EXPECT_EQ(pak_wirepath_trim_head(p, 17), EINVAL);
    EXPECT_EQ(pak_wirepath_trim_head(p, 16), 0);
    EXPECT_EQ(p->length, 0u);
    EXPECT_EQ(pt::pak_headroom(p), 48u);
    pak_wirepath_return_buffer(p);
}

// The header write of an encapsulation: 24 header bytes, 14 bytes of room in front of the
// network header; trim the room, add 24, recompute and write right before the network header.
TEST_F(PakTest, EncapsulationHeaderWriteSequence) {
    const Bytes inner = iota_bytes(30, 100);
    Bytes frame(14, 0xEE);
    frame.insert(frame.end(), inner.begin(), inner.end());
    pak_wirepath_type *p = pt::pak_create(frame, 12, 10, 14);

    std::int32_t off = 0;
    ASSERT_EQ(pak_wirepath_calculate_offset(p, p->data_start, p->network_start, &off), 0);
    ASSERT_EQ(off, 14);
    // The trim must come before the add. It turns the 14 bytes in front of the network header into
    // head room, and 10 + 14 is exactly the 24 the header needs. With only the first 10 the add
    // would fail.
    ASSERT_EQ(pak_wirepath_trim_head(p, 14), 0);
    ASSERT_EQ(pak_wirepath_add_head(p, 24), 0);
    // The data start has moved twice, so the earlier offset of 14 is stale. The new offset of 24
    // less the 24 header bytes gives write position 0.
    ASSERT_EQ(pak_wirepath_calculate_offset(p, p->data_start, p->network_start, &off), 0);
    ASSERT_EQ(off, 24);
    const Bytes header(24, 0x45);
    ASSERT_EQ(pak_wirepath_write(p, 0, header.data(), 24), 24);

    Bytes want = header;
    want.insert(want.end(), inner.begin(), inner.end());
    EXPECT_EQ(pt::pak_bytes(p), want);
    pak_wirepath_return_buffer(p);
}

// Reads and writes return the number of bytes moved, so callers must compare it with what they
// asked for. Reading 4 bytes at offset 8 of 10 gives bytes 8 and 9 and returns 2.
TEST_F(PakTest, ReadsAndWritesStopAtThePacketEnd) {
    pak_wirepath_type *p = pt::pak_create(iota_bytes(10), 12);
    std::uint8_t buf[16] = {};
    EXPECT_EQ(pak_wirepath_read(p, 0, buf, 4), 4);
    EXPECT_EQ(pak_wirepath_read(p, 8, buf, 4), 2) << "short read at the end";
    EXPECT_EQ(buf[1], 9);
    EXPECT_EQ(pak_wirepath_read(p, 10, buf, 4), 0);
    // In 32 bits the sum wraps to 0x10, a small number, although the offset itself lies far past
    // the end. Nothing may be copied in that case.
    EXPECT_EQ(pak_wirepath_read(p, 0xFFFFFFF0u, buf, 0x20), 0) << "offset + length wrapping";
    // Errors are negative here because zero and positive results are byte counts. Trim and add
    // have no count to return and use positive errno values.
    EXPECT_EQ(pak_wirepath_read(nullptr, 0, buf, 4), -EINVAL);
    EXPECT_EQ(pak_wirepath_read(p, 0, nullptr, 4), -EINVAL);

    const std::uint8_t w[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    // Only 0xAA and 0xBB fit, at offsets 8 and 9; the other two bytes are dropped. That is why
    // offset 9 reads back as 0xBB below.
    EXPECT_EQ(pak_wirepath_write(p, 8, w, 4), 2) << "a write does not grow the packet";
    EXPECT_EQ(p->length, 10u);
    EXPECT_EQ(pak_wirepath_uint8_put(p, 0, 0x11), 1);
    std::uint8_t v = 0;
    EXPECT_EQ(pak_wirepath_uint8_get(p, 9, &v), 1);
    EXPECT_EQ(v, 0xBB);
    EXPECT_EQ(pak_wirepath_uint8_get(p, 10, &v), 0);
    EXPECT_EQ(pt::pak_bytes(p)[0], 0x11);

    // A length the caller set beyond the buffer is clipped to what the buffer holds.
    p->length = 100000;
    EXPECT_LT(pak_wirepath_read(p, 0, buf, 16), 100000);
    // This offset is inside the claimed length of 100000 but beyond the real buffer, so the read
    // gives nothing.
    EXPECT_EQ(pak_wirepath_read(p, 99990, buf, 4), 0);
    // Puts the true length back before the packet is handed in.
    p->length = 10;
    pak_wirepath_return_buffer(p);
}

// The result is the second pointer less the first, and both must lie in the packet in that order.
// With the network header 6 bytes in, the forward call gives 6 and the swapped one is refused.
TEST_F(PakTest, CalculateOffsetRefusesPointersOutsideThePacket) {
    pak_wirepath_type *p = pt::pak_create(iota_bytes(20), 12, 8, 6);
    std::int32_t off = 0;
    EXPECT_EQ(pak_wirepath_calculate_offset(p, p->data_start, p->network_start, &off), 0);
    EXPECT_EQ(off, 6);
    EXPECT_LT(pak_wirepath_calculate_offset(p, p->network_start, p->data_start, &off), 0);
    // A refused call overwrites the result with -1, so the 6 from the call before does not linger
    // and look valid.
    EXPECT_EQ(off, -1);
    std::uint8_t outside = 0;
    EXPECT_LT(pak_wirepath_calculate_offset(p, p->data_start, &outside, &off), 0);
    EXPECT_LT(pak_wirepath_calculate_offset(p, nullptr, p->data_start, &off), 0);
    EXPECT_LT(pak_wirepath_calculate_offset(p, p->data_start, p->data_start, nullptr), 0);
    pak_wirepath_return_buffer(p);
}

TEST_F(PakTest, DuplicateIsIndependentWithFieldsAreasAndFeatureData) {
    // The original is made with no head room at all, so the head room found in the duplicate later
    // cannot have been copied from it.
    pak_wirepath_type *p = pt::pak_create(iota_bytes(20), 19, 0, 4);
    p->input_ifh = 0x100;
    p->vrf_id = 7;
    p->table_id = 0xE0000000;
    void *area = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(p, *get_ipv6_hssd_id(), &area), 0);
    static_cast<std::uint8_t *>(area)[2] = 0x82;
    std::uint32_t fsv = 0;
    ASSERT_EQ(pak_wirepath_fsv_register("dup_test_fsv", &fsv), 0);
    const std::uint32_t nhid = 0x1234;
    ASSERT_EQ(pak_wirepath_fsv_set_data(p, fsv, &nhid, 4), 0);
    std::uint8_t nh[16] = {0xFE, 0x80};
    ASSERT_EQ(ipv6_sw_set_nexthop(p, nh), 0);

    pak_wirepath_type *d = nullptr;
    ASSERT_EQ(pak_wirepath_duplicate(p, &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pt::pak_bytes(d), pt::pak_bytes(p));
    EXPECT_EQ(d->network_start - d->data_start, 4);
    EXPECT_EQ(pt::pak_headroom(d), pt::kPakDefaultHeadroom) << "a duplicate has room for headers";
    EXPECT_EQ(d->input_ifh, 0x100u);
    EXPECT_EQ(d->table_id, 0xE0000000u);
    void *darea = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(d, *get_ipv6_hssd_id(), &darea), 0);
    // A different pointer with the same content shows that the area was copied, not shared. A
    // change in one packet's area therefore does not reach the other.
    EXPECT_NE(darea, area);
    EXPECT_EQ(static_cast<std::uint8_t *>(darea)[2], 0x82);
    void *data = nullptr;
    std::uint32_t len = 0;
    ASSERT_EQ(pak_wirepath_fsv_get_data(d, fsv, &data, &len), 0);
    EXPECT_EQ(len, 4u);
    std::uint8_t got[16] = {};
    EXPECT_EQ(ipv6_sw_get_nexthop(d, got), 0);
    EXPECT_EQ(got[0], 0xFE);

    ASSERT_EQ(pak_wirepath_uint8_put(d, 0, 0xFF), 1);
    EXPECT_EQ(pt::pak_bytes(p)[0], 0) << "the original keeps its bytes";
    // This add works only because the duplicate got default head room; the original, with none,
    // would refuse it.
    ASSERT_EQ(pak_wirepath_add_head(d, 8), 0);

    const auto c = pt::pak_counts();
    EXPECT_EQ(c.duplicated - base_.duplicated, 1u);
    // A duplicate counts in both totals: one duplication here, but two creations. Expected
    // creation counts elsewhere must include duplicates too.
    EXPECT_EQ(c.created - base_.created, 2u) << "the original and its duplicate";
    pak_wirepath_return_buffer(d);
    pak_wirepath_return_buffer(p);
}

TEST_F(PakTest, ReturnsAreCountedAndAReturnTwiceIsCaughtNotFreedTwice) {
    pak_wirepath_type *a = pt::pak_create(iota_bytes(4), 12);
    pak_wirepath_type *b = pt::pak_create(iota_bytes(4), 12);
    EXPECT_EQ(pt::pak_counts().live, base_.live + 2);
    pak_wirepath_return_buffer(a);
    pak_wirepath_return_buffer(b);
    // The second return of this packet is counted as bad and leaves the returned and live counts
    // alone. Since b went back in between, the repeat is caught even when it is not the latest
    // return. The null return adds to none of the counts checked below.
    pak_wirepath_return_buffer(a);
    pak_wirepath_return_buffer(nullptr);
    const auto c = pt::pak_counts();
    EXPECT_EQ(c.created, 2u);
    EXPECT_EQ(c.returned, 2u);
    EXPECT_EQ(c.bad_returns, 1u);
    EXPECT_EQ(c.live, base_.live);
}

TEST_F(PakTest, AreasKeepTheirIdByNameAndAreZeroedPerPacket) {
    std::uint32_t id = 0xFFFFFFFF, again = 0xFFFFFFFF;
    ASSERT_EQ(pak_wirepath_hssd_register("area_test", &id, 16), 0);
    ASSERT_EQ(pak_wirepath_hssd_register("area_test", &again, 16), 0);
    EXPECT_EQ(again, id);
    // The size belongs to the registration: the same name with the same size gives the same id,
    // while another size is refused.
    EXPECT_EQ(pak_wirepath_hssd_register("area_test", &again, 32), EINVAL);
    EXPECT_EQ(pak_wirepath_hssd_register(nullptr, &again, 16), EINVAL);

    const std::uint32_t platform_ids[] = {*get_ipv4_hssd_id(), *get_ipv6_hssd_id(), *get_mpls_hssd_id()};
    EXPECT_NE(platform_ids[0], platform_ids[1]);
    EXPECT_NE(platform_ids[1], platform_ids[2]);
    for (std::uint32_t pid : platform_ids) {
        EXPECT_NE(pid, id);
    }
    EXPECT_EQ(pt::pak_hssd_names().at(id), "area_test");

    pak_wirepath_type *p = pt::pak_create(iota_bytes(8), 12);
    pak_wirepath_type *q = pt::pak_create(iota_bytes(8), 12);
    void *pa = nullptr, *qa = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(p, id, &pa), 0);
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(q, id, &qa), 0);
    EXPECT_NE(pa, qa);
    // Filling one packet's area and then finding zeros in the other's shows both that areas are
    // separate and that they start zeroed.
    std::memset(pa, 0xFF, 16);
    EXPECT_EQ(Bytes(static_cast<std::uint8_t *>(qa), static_cast<std::uint8_t *>(qa) + 16), Bytes(16, 0));
    void *again_ptr = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(p, id, &again_ptr), 0);
    EXPECT_EQ(again_ptr, pa) << "one area per packet and id";
    void *mpls = nullptr;
    ASSERT_EQ(pak_wirepath_hssd_get_ptr(p, *get_mpls_hssd_id(), &mpls), 0);
    std::memset(mpls, 0x5A, 64) /* the MPLS area holds 64 bytes */;

    pt::pak_hssd_set_missing(*get_mpls_hssd_id(), true);
    // Starts as a non-null pointer so the test can tell that the call cleared it. An absent area
    // still gives status 0, so callers must check the pointer as well as the status.
    void *missing = &pa;
    EXPECT_EQ(pak_wirepath_hssd_get_ptr(p, *get_mpls_hssd_id(), &missing), 0);
    EXPECT_EQ(missing, nullptr) << "a packet without that area";
    pt::pak_hssd_set_missing(*get_mpls_hssd_id(), false);
    EXPECT_EQ(pak_wirepath_hssd_get_ptr(p, *get_mpls_hssd_id(), &missing), 0);
    // Marking the area missing only hid it; the same area comes back once the mark is lifted.
    EXPECT_EQ(missing, mpls);

    void *none = &pa;
    EXPECT_EQ(pak_wirepath_hssd_get_ptr(p, 0xFFFFFFFF, &none), EINVAL);
    EXPECT_EQ(none, nullptr);
    pak_wirepath_return_buffer(p);
    pak_wirepath_return_buffer(q);
}

TEST_F(PakTest, FeatureDataSetGetAndAbsence) {
    // The two start values differ, so the ids can be equal only if the calls wrote them.
    std::uint32_t id = 0, again = 1;
    ASSERT_EQ(pak_wirepath_fsv_register("fsv_test", &id), 0);
    ASSERT_EQ(pak_wirepath_fsv_register("fsv_test", &again), 0);
    EXPECT_EQ(again, id);
    EXPECT_NE(id, *get_mpls_fsv_id());

    pak_wirepath_type *p = pt::pak_create(iota_bytes(8), 12);
    void *data = nullptr;
    std::uint32_t len = 99;
    // ENOENT means a registered slot with nothing set in this packet. An id that was not
    // registered gives EINVAL, as the check near the end shows.
    EXPECT_EQ(pak_wirepath_fsv_data_is_set(p, id), ENOENT);
    EXPECT_EQ(pak_wirepath_fsv_get_data(p, id, &data, &len), ENOENT);
    // The failed get replaces the 99, so a caller does not read an old length.
    EXPECT_EQ(len, 0u);

    const std::uint32_t value = 0xCAFE;
    ASSERT_EQ(pak_wirepath_fsv_set_data(p, id, &value, 4), 0);
    EXPECT_EQ(pak_wirepath_fsv_data_is_set(p, id), 0);
    ASSERT_EQ(pak_wirepath_fsv_get_data(p, id, &data, &len), 0);
    EXPECT_EQ(len, 4u);
    // Touching a slot registered later leaves the pointer good.
    std::uint32_t later = 0;
    ASSERT_EQ(pak_wirepath_fsv_register("fsv_test_later", &later), 0);
    EXPECT_EQ(pak_wirepath_fsv_data_is_set(p, later), ENOENT);
    std::uint32_t read = 0;
    std::memcpy(&read, data, 4);
    EXPECT_EQ(read, value);

    const Bytes block(65, 1);
    EXPECT_EQ(pak_wirepath_fsv_set_data(p, id, block.data(), 65), EINVAL) << "more than a slot holds";
    // 64 bytes is the most a slot takes: 65 was refused just above, and 64 fits.
    EXPECT_EQ(pak_wirepath_fsv_set_data(p, *get_mpls_fsv_id(), block.data(), 64), 0);
    // Setting zero bytes replaces the earlier 4-byte value but does not unset the slot. A reader
    // must look at the length before using the data pointer.
    ASSERT_EQ(pak_wirepath_fsv_set_data(p, id, nullptr, 0), 0);
    ASSERT_EQ(pak_wirepath_fsv_get_data(p, id, &data, &len), 0);
    EXPECT_EQ(len, 0u) << "set with no bytes: set, length 0";
    EXPECT_EQ(pak_wirepath_fsv_data_is_set(p, 0xFFFF), EINVAL);
    pak_wirepath_return_buffer(p);
}

TEST_F(PakTest, PacketTypeAndInterfaceNumber) {
    pak_wirepath_type *p = pt::pak_create(iota_bytes(8), 12);
    EXPECT_EQ(vdq_get_pkt_type(p), 0u);
    EXPECT_EQ(vdq_set_pkt_type(p, 3), 0);
    EXPECT_EQ(vdq_get_pkt_type(p), 3u);
    vdq_wirepath_set_if_number(p, 42);
    EXPECT_EQ(p->if_number, 42u);
    EXPECT_EQ(vdq_set_pkt_type(nullptr, 1), EINVAL);
    pak_wirepath_return_buffer(p);
}

// Each failing service answers the injected status in its own form, changes nothing, and the
// next call passes again.
TEST_F(PakTest, InjectedFailures) {
    std::uint32_t id = 0;
    // The set and get cases below need a registered id. It is obtained before any failure is
    // armed.
    ASSERT_EQ(pak_wirepath_fsv_register("fail_test", &id), 0);
    std::uint8_t buf[4] = {};
    void *area = nullptr;
    void *data = nullptr;
    std::uint32_t len = 0;
    std::int32_t off = 0;
    pak_wirepath_type *dup = nullptr;
    const std::uint8_t nh[16] = {};
    struct Case {
        const char *service;
        std::function<int(pak_wirepath_type *)> call;
        // Services that answer with a count or an offset status report the injected 77 as -77; the
        // errno-style ones report it as 77.
        int want;
    };
    // The order matters: the second call of the area registration case leaves an area id in the
    // shared id variable, and the feature registration case after it puts a feature id back before
    // the set and get cases use it.
    const std::vector<Case> cases = {
        {"pak_wirepath_read", [&](auto *p) { return pak_wirepath_read(p, 0, buf, 4); }, -77},
        {"pak_wirepath_write", [&](auto *p) { return pak_wirepath_write(p, 0, buf, 4); }, -77},
        {"pak_wirepath_calculate_offset",
         [&](auto *p) { return pak_wirepath_calculate_offset(p, p->data_start, p->network_start, &off); },
         -77},
        {"pak_wirepath_trim_head", [&](auto *p) { return pak_wirepath_trim_head(p, 1); }, 77},
        {"pak_wirepath_add_head", [&](auto *p) { return pak_wirepath_add_head(p, 1); }, 77},
        {"pak_wirepath_duplicate", [&](auto *p) { return pak_wirepath_duplicate(p, &dup); }, 77},
        {"pak_wirepath_hssd_register", [&](auto *) { return pak_wirepath_hssd_register("x", &id, 4); }, 77},
        {"pak_wirepath_hssd_get_ptr",
         [&](auto *p) { return pak_wirepath_hssd_get_ptr(p, *get_ipv4_hssd_id(), &area); }, 77},
        {"pak_wirepath_fsv_register", [&](auto *) { return pak_wirepath_fsv_register("y", &id); }, 77},
        {"pak_wirepath_fsv_set_data", [&](auto *p) { return pak_wirepath_fsv_set_data(p, id, buf, 4); }, 77},
        {"pak_wirepath_fsv_get_data", [&](auto *p) { return pak_wirepath_fsv_get_data(p, id, &data, &len); },
         77},
        {"vdq_set_pkt_type", [&](auto *p) { return vdq_set_pkt_type(p, 2); }, 77},
        {"ipv6_sw_set_nexthop", [&](auto *p) { return ipv6_sw_set_nexthop(p, nh); }, 77},
    };
    const Bytes bytes = iota_bytes(16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        // A fresh packet for each case, because the second call may trim, extend or overwrite it.
        // The content and head room checks therefore sit between the two calls.
        pak_wirepath_type *p = pt::pak_create(bytes, 12, 32);
        pt::fail_call(c.service, 1, 77);
        EXPECT_EQ(c.call(p), c.want);
        EXPECT_EQ(pt::pak_bytes(p), bytes);
        EXPECT_EQ(pt::pak_headroom(p), 32u);
        EXPECT_EQ(dup, nullptr);
        // Compares with the injected value and not with 0, since the second call need not succeed:
        // feature data was not set in this packet, so that get answers ENOENT.
        EXPECT_NE(c.call(p), c.want) << "one failure per injection";
        // Only the second call of the duplicate case fills this. It is returned to keep the live
        // count level and cleared so the null check holds for the next case.
        if (dup != nullptr) {
            pak_wirepath_return_buffer(dup);
            dup = nullptr;
        }
        pak_wirepath_return_buffer(p);
    }

    // The nth call fails, the ones before pass.
    pak_wirepath_type *p = pt::pak_create(bytes, 12);
    // Counting starts at the next call: the first read passes with 4 bytes, and the second fails
    // with 5, reported as -5.
    pt::fail_call("pak_wirepath_read", 2, 5);
    EXPECT_EQ(pak_wirepath_read(p, 0, buf, 4), 4);
    EXPECT_EQ(pak_wirepath_read(p, 0, buf, 4), -5);
    pak_wirepath_return_buffer(p);
}

TEST(IpLib, ChecksumAgainstKnownHeaders) {
    // A header whose checksum field holds b8 61, the right value.
    Bytes h = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
               0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The 16-bit words without the checksum add up to 0x479E after folding the carries. Adding the
    // stored 0xB861 gives 0xFFFF, whose complement is 0.
    EXPECT_EQ(ipv4_checksum(h.data(), 20), 0) << "over a right header the checksum gives 0";
    // The field must be zero while the checksum is computed, or its old value would be summed in.
    h[10] = h[11] = 0;
    const std::uint16_t sum = ipv4_checksum(h.data(), 20);
    std::memcpy(&h[10], &sum, 2);  // stored as the machine holds it
    EXPECT_EQ(h[10], 0xb8);
    EXPECT_EQ(h[11], 0x61);

    // With options (IHL 6), and an odd count padded with a zero byte.
    Bytes o = {0x46, 0xc0, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,
               0x0a, 0x00, 0x00, 0x01, 0xe0, 0x00, 0x00, 0x16, 0x94, 0x04, 0x00, 0x00};
    const std::uint16_t osum = ipv4_checksum(o.data(), 24);
    std::memcpy(&o[10], &osum, 2);
    EXPECT_EQ(ipv4_checksum(o.data(), 24), 0);
    const std::uint8_t odd[3] = {0x01, 0x02, 0x03};
    const std::uint8_t even[4] = {0x01, 0x02, 0x03, 0x00};
    // The last byte counts as the high half of a word: 0x0102 + 0x0300, just as with the zero byte
    // written out.
    EXPECT_EQ(ipv4_checksum(odd, 3), ipv4_checksum(even, 4));
    // With no bytes the sum is 0, and its complement is 0xFFFF.
    EXPECT_EQ(ipv4_checksum(odd, 0), 0xFFFF);
}

TEST(IpLib, BadClassTextAndAddressRecord) {
    struct Case {
        const char *addr;
        int bad;
    };
    for (const Case &c : {Case{"10.1.2.3", 0}, Case{"0.0.0.0", 0}, Case{"224.0.0.5", 0}, Case{"127.0.0.1", 1},
                          Case{"240.0.0.1", 1}, Case{"255.255.255.254", 1}, Case{"255.255.255.255", 0}}) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, c.addr, &a), 1);
        EXPECT_EQ(ipv4_is_bad_class(a.s_addr) != 0, c.bad != 0) << c.addr;
    }
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.254", &a), 1);
    char text[16];
    EXPECT_STREQ(inet_ntoa_r(a.s_addr, text, sizeof text), "192.0.2.254");
    // The text has 11 characters and needs a twelfth byte for the terminator. One byte short gives
    // a null result and an empty string, not a cut-off address.
    char small[11];
    EXPECT_EQ(inet_ntoa_r(a.s_addr, small, sizeof small), nullptr);
    EXPECT_EQ(small[0], 0);

    ip_addr_t ip;
    const std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    ip_addr_set(&ip, 10, v6);
    EXPECT_EQ(ip.family, 10);
    EXPECT_EQ(ip.length, 16);
    // The address bytes start 4 bytes into the record, after the family and length. Callers may
    // depend on this layout.
    EXPECT_EQ(ip_addr_ptr(&ip), static_cast<void *>(reinterpret_cast<std::uint8_t *>(&ip) + 4));
    EXPECT_EQ(std::memcmp(ip_addr_ptr(&ip), v6, 16), 0);
    EXPECT_EQ(ip_addr_ptr(nullptr), nullptr);
}

TEST_F(PakTest, InterfaceRecordsAndTheEgressChain) {
    wirepath_idb_st *gi = pt::wirepath_idb_define(0x1000, "Gi0/0/0/0", {12, 19, 13});
    ASSERT_EQ(platform_wirepath_idb_map(0x1000), gi);
    EXPECT_EQ(wirepath_dll_idb_lookup(0x1000), gi);
    EXPECT_EQ(platform_wirepath_idb_map(0x2000), nullptr);
    EXPECT_EQ(platform_wirepath_get_fint_idb(), nullptr);
    // node_index maps a protocol number to a position in nodes, in the order given at definition:
    // 19 is second in the list, so it maps to 1. A protocol without a node maps to -1, which must
    // be checked before indexing.
    EXPECT_EQ(gi->node_index[19], 1);
    EXPECT_EQ(gi->node_index[30], -1);
    // Nodes are exactly 64 bytes apart, so a change to the node type that alters its size fails
    // here.
    EXPECT_EQ(reinterpret_cast<char *>(&gi->nodes[1]) - reinterpret_cast<char *>(&gi->nodes[0]), 64);
    EXPECT_EQ(gi->nodes[gi->node_index[13]].proto_id, 13u);
    EXPECT_NE(gi->ipv4_counters, nullptr);
    EXPECT_EQ(gi->ipv4_counter_count, 1u);
    // The delete-in-progress mark is bit 0 of byte 649.
    gi->state |= WIREPATH_IDB_DELETE_IN_PROGRESS;
    EXPECT_EQ(reinterpret_cast<std::uint8_t *>(gi)[649] & 1, 1);
    wirepath_idb_st *fint = pt::wirepath_idb_define(0x7, "FINT", {12}, false);
    EXPECT_EQ(fint->nodes, nullptr);
    // Defining the record does not make it the one returned by platform_wirepath_get_fint_idb;
    // that takes this separate call.
    pt::wirepath_set_fint_idb(fint);
    EXPECT_EQ(platform_wirepath_get_fint_idb(), fint);
    wirepath_dll_ifoutput_drop_count(gi, 3);
    EXPECT_EQ(gi->out_drops, 3u);

    Bytes frame(6, 0xEE);
    const Bytes l3 = iota_bytes(20, 0x45);
    frame.insert(frame.end(), l3.begin(), l3.end());
    pak_wirepath_type *p = pt::pak_create(frame, 12, 16, 6);
    p->output_ifh = 0x1000;
    p->vrf_id = 1;
    p->table_id = 2;
    // The walker takes the packet over, so there is no return call in this test and the packet is
    // counted as consumed. Its fields are checked through the capture and not through p.
    wirepath_dll_chain_walker(p, pt::wirepath_node_for(gi, 12));
    const auto caps = pt::pak_captures();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].kind, pt::PakCapture::kChain);
    EXPECT_EQ(caps[0].node, "Gi0/0/0/0/12");
    EXPECT_EQ(caps[0].ifhandle, 0x1000u);
    EXPECT_EQ(caps[0].bytes, l3) << "what leaves starts at the network header";
    EXPECT_EQ(caps[0].network_offset, 6u);
    EXPECT_EQ(caps[0].table_id, 2u);
    EXPECT_EQ(pt::pak_counts().consumed, 1u);

    // Unmapping only removes the handle from lookup. Pointers already held, such as gi, still
    // reach the record.
    pt::wirepath_idb_unmap(0x1000);
    EXPECT_EQ(platform_wirepath_idb_map(0x1000), nullptr);
    EXPECT_EQ(gi->ifhandle, 0x1000u) << "an unmapped record stays readable";
}

TEST_F(PakTest, LocalDeliveryTakesThePacketOnlyOnSuccess) {
    pak_wirepath_type *p = pt::pak_create(iota_bytes(20, 0x45), 12);
    pt::fail_call("mirt_deliver_o", 1, 9);
    // After a failed delivery the caller still owns the packet, which is why the same one can be
    // delivered again. After the success it must be neither used nor returned, and the third call
    // does not add to the consumed count.
    EXPECT_EQ(mirt_deliver_o(p, 1), 9);
    EXPECT_TRUE(pt::pak_captures().empty());
    EXPECT_EQ(mirt_deliver_o(p, 1), 0);
    const auto caps = pt::pak_captures();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].kind, pt::PakCapture::kDeliver);
    EXPECT_EQ(caps[0].deliver_flags, 1);
    EXPECT_EQ(mirt_deliver_o(p, 1), EINVAL) << "a packet already delivered is not followed";
    EXPECT_EQ(pt::pak_counts().consumed, 1u);
}

TEST_F(PakTest, ScriptedIpv6Library) {
    // The third bytes, 1 and 2, tell source and destination apart in the recorded calls, so
    // swapped arguments would show.
    std::uint8_t src[16] = {0xFE, 0x80, 1}, dst[16] = {0x20, 0x01, 2};
    EXPECT_NE(ipv6_wirepath_scope_check(1, src, 2, dst), 0);
    // The check answers nonzero until told otherwise. Both calls are recorded in order, whatever
    // the answer.
    pt::ipv6_scope_check_answer(false);
    EXPECT_EQ(ipv6_wirepath_scope_check(3, src, 4, dst), 0);
    const auto calls = pt::ipv6_scope_check_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].in_ifh, 3u);
    EXPECT_EQ(calls[1].out_ifh, 4u);
    EXPECT_EQ(calls[1].src[2], 1);
    EXPECT_EQ(calls[1].dst[2], 2);

    pak_wirepath_type *p = pt::pak_create(iota_bytes(40), 19);
    std::uint8_t got[16];
    EXPECT_EQ(ipv6_sw_get_nexthop(p, got), ENOENT);
    EXPECT_EQ(ipv6_sw_set_nexthop(p, src), 0);
    EXPECT_EQ(ipv6_sw_get_nexthop(p, got), 0);
    EXPECT_EQ(std::memcmp(got, src, 16), 0);
    pak_wirepath_return_buffer(p);
}

TEST(Pcap, FileLayoutAndEtherTypes) {
    EXPECT_EQ(pt::pcap_ethertype(12, {}), 0x0800);
    EXPECT_EQ(pt::pcap_ethertype(32, {}), 0x86DD);
    EXPECT_EQ(pt::pcap_ethertype(35, {}), 0x8847);
    // For protocol 0 the payload decides: a first byte of 0x60 carries version 6 in its high half
    // and gives the IPv6 type, while 0x00 gets the fallback 0x88B5. The known protocols above need
    // no payload bytes.
    EXPECT_EQ(pt::pcap_ethertype(0, {0x60}), 0x86DD);
    EXPECT_EQ(pt::pcap_ethertype(0, {0x00}), 0x88B5);

    // The process id keeps test runs at the same time from writing over each other's file.
    const std::string path = ::testing::TempDir() + "pak_buf_test_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(pt::pcap_write(path, std::vector<pt::PcapFrame>{{13, {1, 2, 3, 4}}, {19, {0x60}}}));
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 24-byte file header, then for each frame a 16-byte record header, a 14-byte Ethernet
    // header and the payload: 24 + 34 + 31 = 89 bytes.
    ASSERT_EQ(file.size(), 24u + 16 + 14 + 4 + 16 + 14 + 1);
    std::uint32_t magic = 0, link = 0, caplen = 0;
    std::memcpy(&magic, &file[0], 4);
    std::memcpy(&link, &file[20], 4);
    std::memcpy(&caplen, &file[24 + 8], 4);
    EXPECT_EQ(magic, 0xA1B2C3D4u);
    EXPECT_EQ(link, 1u);
    // The captured length includes the added Ethernet header: 14 + 4 = 18.
    EXPECT_EQ(caplen, 18u);
    EXPECT_EQ(file[24 + 16 + 12], 0x88);
    EXPECT_EQ(file[24 + 16 + 13], 0x47);
    EXPECT_EQ(file[24 + 16 + 14], 1);
    std::remove(path.c_str());
    EXPECT_FALSE(pt::pcap_write("/nonexistent-dir/x.pcap", std::vector<pt::PcapFrame>{}));
}

// Packet threads work on their own packets at once; registration may happen meanwhile.
TEST_F(PakTest, PacketThreadsRunTogether) {
    std::uint32_t area = 0;
    ASSERT_EQ(pak_wirepath_hssd_register("threads_area", &area, 16), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([area, t] {
            for (int i = 0; i < 500; ++i) {
                pak_wirepath_type *p = pt::pak_create(iota_bytes(40), 12, 16);
                void *a = nullptr;
                std::uint8_t hdr[20];
                if (pak_wirepath_hssd_get_ptr(p, area, &a) != 0 || pak_wirepath_read(p, 0, hdr, 20) != 20 ||
                    pak_wirepath_add_head(p, 4) != 0) {
                    // Records the failure without leaving the lambda, so the packet is still
                    // returned below and the counts stay right.
                    ADD_FAILURE() << "thread " << t;
                }
                // All four threads register the same two names again and again, so new and
                // repeated registrations meet at once.
                std::uint32_t id = 0;
                (void)pak_wirepath_fsv_register(i % 2 ? "threads_a" : "threads_b", &id);
                (void)pak_wirepath_fsv_set_data(p, id, &i, 4);
                pak_wirepath_type *d = nullptr;
                if (i % 50 == 0 && pak_wirepath_duplicate(p, &d) == 0) {
                    pak_wirepath_return_buffer(d);
                }
                pak_wirepath_return_buffer(p);
            }
        });
    }
    // The counts are final only once every thread has ended, so joining must come before reading
    // them.
    for (auto &th : threads) {
        th.join();
    }
    const auto c = pt::pak_counts();
    // Each thread makes 500 packets plus a duplicate whenever i is a multiple of 50, from 0 to
    // 450, which is 10 more. That gives 510 per thread, all returned.
    EXPECT_EQ(c.created, 4u * 510);
    EXPECT_EQ(c.returned, 4u * 510);
    EXPECT_EQ(c.bad_returns, 0u);
}

}  // namespace
