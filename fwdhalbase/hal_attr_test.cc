// Attribute-buffer accessors without the engine library (no PLAT_PLUGIN_PATH in this program).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fwdhalbase.h"
#include "plat/testing.h"

namespace {

// Scans the captured debug lines for the event "halerrors" and matches by substring, so a test can
// name the start of a message and leave out the part that varies.
bool has_line(const std::string &text) {
    for (const auto &l : plat::testing::debug_lines()) {
        if (l.event_name == "halerrors" && l.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// An engine's attribute buffer with object buffers of 64 elements at chosen positions.
class AttrBuf : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PLAT_PLUGIN_PATH");
        plat::testing::reset();
        // The index limit has to be 64 before a buffer is built, because add() sizes both arrays
        // for 64 elements. ASSERT stops the test if it differs.
        ASSERT_EQ(fib_hal_init_max_indexes(), 64u);
        // Bit 0 of flags marks the attribute buffer as in use. A value of 0xFE, with that bit
        // clear, is refused in a later test.
        attr_.flags = 1;
    }
    // Puts a buffer into the slot for a 1-based position, as fib_hal_object_in_list reports it, so
    // position 1 goes to obj_buf[0]. Adding at a taken position replaces the slot's pointer, while
    // the earlier Buf stays alive in bufs_.
    fib_hal_obj_buf_st *add(uint32_t position, uint32_t type, uint32_t element_size) {
        auto &b = bufs_.emplace_back(std::make_unique<Buf>());
        b->in_use.assign(64, 1);
        b->elements.assign(static_cast<size_t>(element_size) * 64, 0);
        b->obj.type = type;
        b->obj.in_use = b->in_use.data();
        b->obj.elements = b->elements.data();
        attr_.obj_buf[position - 1] = &b->obj;
        return &b->obj;
    }
    // Owns the arrays that obj points into. The vectors must not be resized after add(), or
    // obj.in_use and obj.elements would dangle.
    struct Buf {
        fib_hal_obj_buf_st obj{};
        std::vector<uint8_t> in_use;
        std::vector<uint8_t> elements;
    };
    // Held through unique_ptr so that each obj keeps its address when this vector grows; attr_
    // stores those addresses.
    std::vector<std::unique_ptr<Buf>> bufs_;
    fib_hal_attr_t attr_{};
};

TEST_F(AttrBuf, ElementsByTypeAndIndex) {
    struct Case {
        std::vector<uint32_t> list;
        uint32_t request;
        uint32_t buffer_type;  // the object buffer's own type word
        uint32_t size;         // 0: unexpected type
    };
    const Case cases[] = {
        {{8, 0}, 8, 8, 1752},
        {{8, 0}, FIB_HAL_OBJECT_NHINFO_TX, FIB_HAL_OBJECT_NHINFO_TX, 360},
        {{3, 5, 0}, FIB_HAL_OBJECT_IDB, FIB_HAL_OBJECT_IDB, 104},
        {{2, 0}, 2, FIB_HAL_OBJECT_TABLE, 80},  // TABLE resolves through the buffer's word
        {{5, 0}, 5, FIB_HAL_OBJECT_LEAF, 10432},
        {{6, 0}, 6, FIB_HAL_OBJECT_COLL_LDI, 366672},
        {{18, 0}, 18, FIB_HAL_OBJECT_NRLWLDI, 2680},
        {{FIB_HAL_OBJECT_TEP, 0}, FIB_HAL_OBJECT_TEP, FIB_HAL_OBJECT_TEP, 128},
        {{FIB_HAL_OBJECT_P2MP_FRR_BACKUP_NH, 0}, FIB_HAL_OBJECT_P2MP_FRR_BACKUP_NH, 0, 56},
        {{FIB_HAL_OBJECT_ECDLDI, 0}, FIB_HAL_OBJECT_ECDLDI, FIB_HAL_OBJECT_ECDLDI, 0},
        {{3, 0}, 3, 3, 0},
        {{6, 0}, 6, 5, 0},  // the word names a type of the same family again
        {{6, 0}, 6, 6, 0},
        {{6, 0}, 6, 2, 0},
        {{6, 0}, 6, 18, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.request << " in buffer of type " << c.buffer_type);
        plat::testing::reset();
        fib_hal_attr_t clean{};
        // The slots filled by the previous case are dropped, so a lookup that went to a wrong
        // position would find null there. This clears flags too, hence the next line.
        attr_ = clean;
        attr_.flags = 1;
        uint32_t pos = 0;
        ASSERT_EQ(fib_hal_object_in_list(c.list.data(), c.request, &pos), 1);
        // Refused types still get a buffer, with 8-byte elements, so that a null result comes from
        // the type and not from an empty slot.
        fib_hal_obj_buf_st *buf = add(pos, c.buffer_type, c.size != 0 ? c.size : 8);
        // 99 is a marker: the checks for 0 below prove that the function writes the output on
        // refusal too.
        uint32_t type_out = 99;
        void *e = fib_hal_get_object_buffer(c.list.data(), c.request, 5, &type_out, &attr_);
        if (c.size == 0) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(type_out, 0u);
            EXPECT_TRUE(has_line("Unexpected hal obj: "));
            continue;
        }
        // Element 5 starts five element sizes into the array, for instance at byte 5 x 1752 = 8760
        // in the first case.
        EXPECT_EQ(e, buf->elements + 5 * c.size);
        // The reported type is the buffer's own word, not the request: the P2MP case expects 0
        // here.
        EXPECT_EQ(type_out, c.buffer_type);
        const_cast<uint8_t *>(buf->in_use)[5] = 0;
        type_out = 99;
        EXPECT_EQ(fib_hal_get_object_buffer(c.list.data(), c.request, 5, &type_out, &attr_), nullptr);
        EXPECT_EQ(type_out, 0u);
        // With 64 elements the last index is 63, so 64 is the first one refused.
        EXPECT_EQ(fib_hal_get_object_buffer(c.list.data(), c.request, 64, &type_out, &attr_), nullptr);
        EXPECT_TRUE(has_line("Index out of range"));
    }
}

TEST_F(AttrBuf, UnexpectedTypesAreNamed) {
    const uint32_t list[] = {6, 0};
    add(1, 6, 8);
    EXPECT_EQ(fib_hal_get_object_buffer(list, 6, 0, nullptr, &attr_), nullptr);
    EXPECT_TRUE(has_line("Unexpected hal obj: FIB_DATA_TYPE_LOADINFO(6)"));
    const uint32_t hal_list[] = {FIB_HAL_OBJECT_SAF_POLICY, 0};
    // Takes over slot 0 from the buffer above. The two lookups cover a name from each type family,
    // and both pass null for the type output, which is accepted.
    add(1, FIB_HAL_OBJECT_SAF_POLICY, 8);
    EXPECT_EQ(fib_hal_get_object_buffer(hal_list, FIB_HAL_OBJECT_SAF_POLICY, 0, nullptr, &attr_), nullptr);
    EXPECT_TRUE(has_line("Unexpected hal obj: FIB_HAL_OBJECT_SAF_POLICY(152)"));
}

TEST_F(AttrBuf, BufferNotInUseOrMissingGivesNull) {
    const uint32_t list[] = {8, 0};
    add(1, 8, 1752);
    attr_.flags = 0xFE;
    uint32_t type_out = 99;
    // With the in-use bit clear the result is null and type 0, both for type 8, which the list
    // holds, and for type 5, which it does not.
    for (uint32_t type : {8u, 102u, 5u}) {
        EXPECT_EQ(fib_hal_get_object_buffer(list, type, 0, &type_out, &attr_), nullptr);
        EXPECT_EQ(type_out, 0u);
    }
    EXPECT_EQ(fib_hal_get_helper_te_nh_object_buffer(0, &type_out, &attr_), nullptr);
    EXPECT_TRUE(has_line("Attrinute buffer not in use"));
    attr_.flags = 1;
    attr_.obj_buf[0] = nullptr;
    EXPECT_EQ(fib_hal_get_object_buffer(list, 8, 0, &type_out, &attr_), nullptr);
    EXPECT_EQ(fib_hal_get_object_buffer(list, 8, 0, &type_out, nullptr), nullptr);
}

TEST_F(AttrBuf, HelperBuffers) {
    // An unrelated buffer at another position; the helper lookups below must not pick it up.
    add(7, 1, 8);
    // The helper accessors take no type list. They find their buffers at fixed positions, 40 and
    // 41, which are obj_buf[39] and obj_buf[40].
    fib_hal_obj_buf_st *te = add(40, FIB_HAL_OBJECT_HELPER_NHINFO_TE_NH, 432);
    fib_hal_obj_buf_st *all = add(41, FIB_HAL_OBJECT_HELPER_NHINFO_ALL, 1752);
    uint32_t type_out = 0;
    EXPECT_EQ(fib_hal_get_helper_te_nh_object_buffer(3, &type_out, &attr_), te->elements + 3 * 432);
    EXPECT_EQ(type_out, 132u);
    EXPECT_EQ(fib_hal_get_helper_nh_all_object_buffer(63, &type_out, &attr_), all->elements + 63 * 1752);
    EXPECT_EQ(type_out, 133u);
    EXPECT_EQ(fib_hal_get_helper_nh_all_object_buffer(64, &type_out, &attr_), nullptr);
    const_cast<uint8_t *>(all->in_use)[2] = 0;
    type_out = 9;
    EXPECT_EQ(fib_hal_get_helper_nh_all_object_buffer(2, &type_out, &attr_), nullptr);
    EXPECT_EQ(type_out, 0u);
    attr_.obj_buf[39] = nullptr;
    EXPECT_EQ(fib_hal_get_helper_te_nh_object_buffer(3, &type_out, &attr_), nullptr);
}

TEST_F(AttrBuf, ProtocolOfTheBuffer) {
    fib_hal_obj_buf_st *first = add(1, 8, 1752);
    // Pairs of the word stored in the element and the protocol expected from it. Both 30 and 0,
    // which match none of the first three words, give 3.
    const std::pair<uint32_t, uint32_t> cases[] = {{12, 0}, {19, 1}, {13, 2}, {30, 3}, {0, 3}};
    for (const auto &[packet_proto, want] : cases) {
        // The word lies at byte 8 of the first element. It is copied in with memcpy because the
        // storage is a byte array.
        std::memcpy(first->elements + 8, &packet_proto, 4);
        uint32_t proto = 99;
        EXPECT_EQ(fib_hal_get_proto_from_attr_buf(&attr_, &proto), 0u);
        EXPECT_EQ(proto, want);
    }
    uint32_t proto = 0;
    EXPECT_EQ(fib_hal_get_proto_from_attr_buf(&attr_, nullptr), 22u);
    attr_.flags = 0;
    EXPECT_EQ(fib_hal_get_proto_from_attr_buf(&attr_, &proto), 22u);
    attr_.flags = 1;
    // The pointers are removed from the inside out, first the element array and then the slot
    // itself, so that each null check is reached on its own.
    first->elements = nullptr;
    EXPECT_EQ(fib_hal_get_proto_from_attr_buf(&attr_, &proto), 22u);
    attr_.obj_buf[0] = nullptr;
    EXPECT_EQ(fib_hal_get_proto_from_attr_buf(&attr_, &proto), 22u);
}

TEST_F(AttrBuf, MaxIndexesWithoutTheEngine) {
    EXPECT_EQ(fib_hal_get_max_indexes(), 64u);
    EXPECT_EQ(fib_hal_max_indexes, 64u);
}

}  // namespace
