/*
 * Runs the shim against a recording fake of the platform's grid clients. Each test builds objects
 * and entries, calls the shim, then compares the recorded call names, their order and their
 * arguments with what is expected. The fixture clears the record before each test and checks
 * afterwards that no request is still live, so a missed free on any path fails the test.
 */
#include "gridshim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/testing.h"
#include "plat/testing_grid.h"

namespace {

using plat::testing::grid_calls;

// An object as the caller lays it out: only the key index at byte 176 is read.
struct Object {
    // Zeroed, and long enough to hold the two index bytes at 176 and 177.
    unsigned char bytes[192] = {};
    explicit Object(uint16_t k) { std::memcpy(bytes + ZOL_EVINH_OBJ_KEY_INDEX_OFFSET, &k, sizeof k); }
};

// Reduces the record to function names in call order, so a whole sequence can be compared in one
// expectation.
std::vector<std::string> fns() {
    std::vector<std::string> out;
    for (const auto &c : grid_calls()) {
        out.push_back(c.fn);
    }
    return out;
}

class GridShim : public ::testing::Test {
protected:
    void SetUp() override { plat::testing::reset(); }
    // Runs after every test of the fixture, so the tests need no leak check of their own unless
    // they reset midway.
    void TearDown() override { EXPECT_EQ(plat::testing::grid_requests_live(), 0); }
};

TEST_F(GridShim, EncodeAndTheAcceptedNoOps) {
    EXPECT_EQ(zol_evinh_grid_encode(5, 7), 0x0000000700000005ull);
    EXPECT_EQ(zol_evinh_grid_encode(0xffffffff, 0), 0xffffffffull);
    uint32_t low = 1, high = 2;
    // The outputs start at 1 and 2, values that differ from the halves 5 and 7, so a decode that
    // wrote anything would show.
    zol_evinh_grid_decode(0x0000000700000005ull, &low, &high);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 2u);
    EXPECT_EQ(zol_evinh_grid_register_req(3, nullptr), 0u);
    EXPECT_EQ(zol_evinh_grid_alloc_req(3, nullptr, nullptr), 0u);
    EXPECT_EQ(zol_evinh_grid_free_req(3, 9, nullptr), 0u);
    EXPECT_TRUE(grid_calls().empty());
}

TEST_F(GridShim, BulkAddsEveryEntryInOrderThenSendsAndFrees) {
    // 0 and 263 are the two ends of the 264-byte key area; 17 lies between them.
    Object a(0), b(263), c(17);
    plat::testing::grid_set_gid(&a, 0x100);
    plat::testing::grid_set_gid(&b, 0x200);
    plat::testing::grid_set_gid(&c, 0x300);
    zol_evinh_bulk_entry_st entries[3] = {{&a, {}}, {&b, {}}, {&c, {}}};
    int ctx = 0;
    ASSERT_EQ(zol_evinh_grid_alloc_req_bulk(0x12345, 3, entries, &ctx), 0u);

    EXPECT_EQ(fns(),
              (std::vector<std::string>{
                  "rud_srv_evinh_get_gid", "grid_client_res_id_alloc", "grid_client_res_id_add",
                  "rud_srv_evinh_get_gid", "grid_client_res_id_add", "rud_srv_evinh_get_gid",
                  "grid_client_res_id_add", "grid_client_res_id_alloc_req_bulk", "grid_client_res_id_free"}));
    const auto calls = grid_calls();
    EXPECT_EQ(calls[1].res_type, 0x2345);  // 16 bits of the resource type
    EXPECT_EQ(calls[1].count, 3u);
    // The handle from the allocation; the adds, the send and the free must all carry this same
    // one.
    const void *req = calls[1].req;
    const uint16_t ks[3] = {0, 263, 17};
    const uint64_t gids[3] = {0x100, 0x200, 0x300};
    // Counts only the add calls, so it is both the expected entry index and the position in ks and
    // gids.
    int i = 0;
    for (const auto &call : calls) {
        if (call.fn != "grid_client_res_id_add") {
            continue;
        }
        SCOPED_TRACE(i);
        EXPECT_EQ(call.req, req);
        EXPECT_EQ(call.index, static_cast<uint32_t>(i));
        EXPECT_EQ(call.grid_id, gids[i]);
        EXPECT_EQ(call.flags, 1u);
        EXPECT_EQ(call.kind, 2u);
        EXPECT_EQ(call.options, 0u);
        // Compares all 264 bytes: the mark stands at the key index and the rest stay zero.
        std::vector<uint8_t> want(ZOL_EVINH_KEY_AREA_SIZE, 0);
        want[ks[i]] = 4;
        EXPECT_EQ(call.key, want);
        ++i;
    }
    EXPECT_EQ(i, 3);
    // Calls 0 to 6 are the allocation and three lookup and add pairs, so 7 is the send and 8 the
    // free.
    EXPECT_EQ(calls[7].flags, 0u);
    EXPECT_EQ(calls[7].res_type, 0x2345);
    EXPECT_EQ(calls[7].count, 3u);
    EXPECT_EQ(calls[7].req, req);
    EXPECT_EQ(calls[7].ctx, &ctx);
    EXPECT_EQ(calls[8].req, req);
}

// Each refusal leaves no request behind (checked in TearDown) and says what was reached.
TEST_F(GridShim, BulkRefusalsAndFailures) {
    struct Case {
        const char *name;
        uint16_t second_key;         // key index of the second entry
        bool second_null = false;    // second entry without object
        const char *fail = nullptr;  // platform call made to fail
        // Which call of that function fails, counted from 1; unused when fail is null.
        int nth = 1;
        zerkno want;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"key index 264 refused",
         264,
         false,
         nullptr,
         0,
         22,
         {"rud_srv_evinh_get_gid", "grid_client_res_id_alloc", "grid_client_res_id_add",
          "grid_client_res_id_free"}},
        {"key index 65535 refused",
         65535,
         false,
         nullptr,
         0,
         22,
         {"rud_srv_evinh_get_gid", "grid_client_res_id_alloc", "grid_client_res_id_add",
          "grid_client_res_id_free"}},
        {"null object",
         1,
         true,
         nullptr,
         0,
         22,
         {"rud_srv_evinh_get_gid", "grid_client_res_id_alloc", "grid_client_res_id_add",
          "grid_client_res_id_free"}},
        {"no request",
         1,
         false,
         "grid_client_res_id_alloc",
         1,
         12,
         {"rud_srv_evinh_get_gid", "grid_client_res_id_alloc"}},
        {"second add fails",
         1,
         false,
         "grid_client_res_id_add",
         2,
         0x1234,
         {"rud_srv_evinh_get_gid", "grid_client_res_id_alloc", "grid_client_res_id_add",
          "rud_srv_evinh_get_gid", "grid_client_res_id_add", "grid_client_res_id_free"}},
        {"send fails",
         1,
         false,
         "grid_client_res_id_alloc_req_bulk",
         1,
         0x5678,
         {"rud_srv_evinh_get_gid", "grid_client_res_id_alloc", "grid_client_res_id_add",
          "rud_srv_evinh_get_gid", "grid_client_res_id_add", "grid_client_res_id_alloc_req_bulk",
          "grid_client_res_id_free"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case clears the calls and planned failures
        // of the one before.
        plat::testing::reset();
        if (c.fail != nullptr) {
            plat::testing::fail_call(c.fail, c.nth, c.want);
        }
        // The first entry is valid, so the trouble with the second is met with a request already
        // made. Only the failing allocation stops earlier, at the first entry.
        Object first(3), second(c.second_key);
        zol_evinh_bulk_entry_st entries[2] = {{&first, {}}, {c.second_null ? nullptr : &second, {}}};
        EXPECT_EQ(zol_evinh_grid_alloc_req_bulk(1, 2, entries, nullptr), c.want);
        EXPECT_EQ(fns(), c.calls);
        // Checked per case, because the next reset comes before TearDown could look.
        EXPECT_EQ(plat::testing::grid_requests_live(), 0);
        // The refused entry's key area is untouched.
        if (c.want == 22) {
            EXPECT_EQ(std::memcmp(entries[1].key_area, std::vector<uint8_t>(264, 0).data(), 264), 0);
        }
    }
}

TEST_F(GridShim, NothingToDoOrNothingGiven) {
    // The count is tested before the pointer: a null array is accepted with count 0 and refused
    // with count 2.
    EXPECT_EQ(zol_evinh_grid_alloc_req_bulk(1, 0, nullptr, nullptr), 0u);
    EXPECT_TRUE(grid_calls().empty());  // count 0 makes no handle
    EXPECT_EQ(zol_evinh_grid_alloc_req_bulk(1, 2, nullptr, nullptr), 22u);
    EXPECT_TRUE(grid_calls().empty());
}

}  // namespace
