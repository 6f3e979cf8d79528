// The CPU-less inventory: built once from the platform's list with the caller's allocator,
// looked up and walked in the platform's order; a build that runs out of memory leaves an
// unbuilt inventory that a later call builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fib_ifh.h"
#include "plat/testing.h"
#include "plat/testing_cardinfo.h"
#include "plat/testing_fault.h"
#include "plat/testing_platform.h"

namespace {

// The caller's allocator: hands out records filled with garbage, fails the nth call when asked,
// and keeps what it handed out (the inventory has no free hook).
struct Allocator {
    // These are statics because the library takes a plain function pointer and no context
    // argument, so the state is process-wide and outlives a test unless reset() clears it.
    static inline std::vector<void *> given;
    static inline int fail_at = 0;  // 0: never
    static inline int calls = 0;

    // The counter goes up before the comparison and includes the call that fails. With fail_at 2
    // the first call succeeds and the second returns null. With fail_at 0 nothing fails, since the
    // counter is already 1 at the first comparison.
    static void *alloc(size_t size) {
        if (++calls == fail_at) {
            return nullptr;
        }
        void *p = std::malloc(size);
        // A non-zero fill exposes any byte the library leaves unwritten; zeroed memory would hide
        // it.
        std::memset(p, 0xab, size);
        given.push_back(p);
        return p;
    }
    // Frees every record handed out so far, so an inventory built from them must not be looked up
    // or walked afterwards. Without an argument it also disarms a pending failure.
    static void reset(int fail = 0) {
        for (void *p : given) {
            std::free(p);
        }
        given.clear();
        calls = 0;
        fail_at = fail;
    }
};

// Platform and allocator state are shared by all tests in the process, so both are reset before
// and after each test.
class Cpuless : public ::testing::Test {
protected:
    void SetUp() override {
        plat::testing::reset();
        Allocator::reset();
    }
    void TearDown() override {
        Allocator::reset();
        plat::testing::reset();
    }
};

// Collects the ids in visiting order. The lambda captures nothing, so that it converts to a
// function pointer, and the vector travels through ctx. Its constant 0 keeps the walk going to the
// end.
std::vector<nodeid_td> walk_order(const fib_cpuless_node_inventory_t *inv) {
    std::vector<nodeid_td> seen;
    fib_cpuless_node_walk(inv, &seen, [](fib_cpuless_node_st *node, void *ctx) {
        static_cast<std::vector<nodeid_td> *>(ctx)->push_back(node->nodeid);
        return 0;
    });
    return seen;
}

TEST_F(Cpuless, DistributedPlatformHasAnEmptyInventory) {
    fib_cpuless_node_inventory_t inv{};
    EXPECT_EQ(fib_cpuless_node_inventory_init(nullptr, Allocator::alloc), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_cpuless_node_inventory_init(&inv, nullptr), FIB_ZERK_BAD_ARG);
    // A card is configured, yet the count stays 0 and the list is never requested: the inventory
    // is marked built without asking the platform.
    plat::testing::set_cpuless_cards({0x210});
    EXPECT_EQ(fib_cpuless_node_inventory_init(&inv, Allocator::alloc), 0u);
    EXPECT_EQ(inv.initialised, 1u);
    EXPECT_EQ(inv.count, 0u);
    EXPECT_EQ(plat::testing::cpuless_list_calls(), 0);
    EXPECT_EQ(fib_cpuless_node_lookup(0x210, &inv), nullptr);
    EXPECT_TRUE(walk_order(&inv).empty());
    // Built once: a later call on a centralized platform changes nothing.
    plat::testing::set_centralized(true);
    EXPECT_EQ(fib_cpuless_node_inventory_init(&inv, Allocator::alloc), 0u);
    EXPECT_EQ(inv.count, 0u);
    EXPECT_EQ(Allocator::calls, 0);
}

TEST_F(Cpuless, AllocatorFailingOnTheSecondRecordThenBuilt) {
    plat::testing::set_centralized(true);
    plat::testing::set_cpuless_cards({0x210, 0xFFFFFFFF, 0x230});
    fib_cpuless_node_inventory_t inv{};
    // Three cards need three records, so failing the second call leaves one record already made
    // when the build gives up.
    Allocator::fail_at = 2;
    EXPECT_EQ(fib_cpuless_node_inventory_init(&inv, Allocator::alloc), FIB_ZERK_NO_MEMORY);
    EXPECT_EQ(inv.initialised, 0u);
    EXPECT_EQ(inv.count, 0u);
    EXPECT_EQ(fib_cpuless_node_lookup(0x210, &inv), nullptr);
    EXPECT_TRUE(walk_order(&inv).empty());
    EXPECT_EQ(Allocator::given.size(), 1u) << "the record made before the failure is the caller's";
    Allocator::reset();  // frees it: the library has no hook to

    ASSERT_EQ(fib_cpuless_node_inventory_init(&inv, Allocator::alloc), 0u);
    EXPECT_EQ(inv.initialised, 1u);
    // The card with id 0xFFFFFFFF is counted and walked like the others, although a lookup by that
    // id finds nothing.
    EXPECT_EQ(inv.count, 3u);
    EXPECT_EQ(walk_order(&inv), (std::vector<nodeid_td>{0x210, 0xFFFFFFFF, 0x230}));
    for (const nodeid_td id : {0x210u, 0x230u}) {
        fib_cpuless_node_st *node = fib_cpuless_node_lookup(id, &inv);
        // The assertion stops the test here because the lines below dereference the node.
        ASSERT_NE(node, nullptr) << std::hex << id;
        EXPECT_EQ(node->nodeid, id);
        EXPECT_EQ(fib_cpuless_get_idb_head(id, &inv), &node->idb_head);
        // The allocator's garbage is cleared: the caller's part too.
        const auto *bytes = reinterpret_cast<const uint8_t *>(node);
        // Starts at 4 to step over the id, which is non-zero and was compared above. Bytes 4 to
        // 607 must all have lost the 0xab fill.
        for (size_t i = 4; i < 608; ++i) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
    // The no-node id never matches, even the card that carries it.
    EXPECT_EQ(fib_cpuless_node_lookup(0xFFFFFFFF, &inv), nullptr);
    EXPECT_EQ(fib_cpuless_get_idb_head(0xFFFFFFFF, &inv), nullptr);
    EXPECT_EQ(fib_cpuless_node_lookup(0x220, &inv), nullptr);
    EXPECT_EQ(fib_cpuless_node_lookup(0x210, nullptr), nullptr);

    // A walk ends at the first non-zero answer, which it returns.
    int visits = 0;
    // The first visit makes the counter 1 and answers 0, the second makes it 2 and answers 7, and
    // the third card is never reached.
    EXPECT_EQ(fib_cpuless_node_walk(
                  &inv, &visits,
                  [](fib_cpuless_node_st *, void *ctx) { return ++*static_cast<int *>(ctx) == 2 ? 7 : 0; }),
              7);
    EXPECT_EQ(visits, 2);
}

TEST_F(Cpuless, PlatformListFailures) {
    plat::testing::set_centralized(true);
    // A case arms at most one failure. Call 1 of the platform list function is the count query and
    // call 2 is the fill.
    struct Case {
        const char *name;
        std::vector<uint32_t> cards;
        int fail_list_call;  // 0: none
        bool fail_list_alloc;
        zerkno rc;
        uint32_t count;
    };
    const Case cases[] = {
        {"count query fails", {0x210}, 1, false, 0x55, 0},
        {"fill fails", {0x210, 0x220}, 2, false, 0x55, 0},
        {"no memory for the list", {0x210}, 0, true, FIB_ZERK_NO_MEMORY, 0},
        {"no cards", {}, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the failure and the cards of the previous case, which would otherwise still be in
        // force.
        plat::testing::reset();
        plat::testing::set_centralized(true);
        plat::testing::set_cpuless_cards(c.cards);
        if (c.fail_list_call != 0) {
            plat::testing::fail_call("platform_get_static_list_of_cpuless_cards", c.fail_list_call, 0x55);
        }
        if (c.fail_list_alloc) {
            plat::testing::fail_fault("fib_cpuless_node_list");
        }
        fib_cpuless_node_inventory_t inv{};
        EXPECT_EQ(fib_cpuless_node_inventory_init(&inv, Allocator::alloc), c.rc);
        EXPECT_EQ(inv.initialised, c.rc == 0 ? 1u : 0u);
        EXPECT_EQ(inv.count, c.count);
        // In none of these cases does the build get as far as asking for a record: it fails on the
        // list, or there is no card to make one for.
        EXPECT_EQ(Allocator::calls, 0);
    }
}

TEST_F(Cpuless, WalkOverACountLongerThanTheChainEndsTheProcess) {
    fib_cpuless_node_st node{};
    node.nodeid = 0x210;
    // The count says 2 while the chain holds one node, whose remaining fields are zero, so the
    // walk runs out of nodes early.
    const fib_cpuless_node_inventory_t inv{2, 1, &node};
    // The walk runs in a child process, whose error output must match the pattern; the test
    // process itself carries on.
    EXPECT_DEATH(walk_order(&inv), "node_ctx");
}

// Interface records of 128 bytes, linked through their link at 80 (forward pointer at 88).
struct IdbRecord {
    uint8_t bytes[128] = {};
    void link_to(IdbRecord *next) {
        // The stored pointer leads to the next record's link, not to its start, so a walk has to
        // subtract the link offset to get the record back.
        void *target = next == nullptr ? nullptr : next->bytes + FIB_CPULESS_IDB_LINK_OFFSET;
        std::memcpy(bytes + FIB_CPULESS_IDB_LINK_OFFSET + 8, &target, sizeof target);
    }
};

TEST_F(Cpuless, InterfaceWalkFollowsTheLinksAndStopsOnAResultOrAnError) {
    IdbRecord records[3];
    records[0].link_to(&records[1]);
    records[1].link_to(&records[2]);
    records[2].link_to(nullptr);
    struct Ctx {
        std::vector<void *> seen;
        int stop_at;  // 1-based; 0 never
        bool by_error;
    };
    // Stops at the chosen visit in one of two ways: through the error output with a return of 0,
    // or through a return of 5 with the error untouched.
    const auto callback = [](void *idb, void *p, zerkno *err) {
        auto *ctx = static_cast<Ctx *>(p);
        ctx->seen.push_back(idb);
        if (static_cast<int>(ctx->seen.size()) == ctx->stop_at) {
            if (ctx->by_error) {
                *err = 0x99;
                return 0;
            }
            return 5;
        }
        return 0;
    };
    // The last case sets the error but returns 0, so the walk returns 0 as well; only the visit
    // count of 2 shows that it stopped early.
    const struct {
        int stop_at;
        bool by_error;
        int rc;
        size_t visited;
    } cases[] = {{0, false, 0, 3}, {2, false, 5, 2}, {2, true, 0, 2}};
    for (const auto &c : cases) {
        Ctx ctx{{}, c.stop_at, c.by_error};
        EXPECT_EQ(fib_cpuless_idb_walk(&records[0], &ctx, callback), c.rc);
        ASSERT_EQ(ctx.seen.size(), c.visited);
        for (size_t i = 0; i < c.visited; ++i) {
            // The callback must be given the start of each record and not the address of its link.
            EXPECT_EQ(ctx.seen[i], &records[i]);
        }
    }
    Ctx none{{}, 0, false};
    EXPECT_EQ(fib_cpuless_idb_walk(nullptr, &none, callback), 0);
    EXPECT_TRUE(none.seen.empty());
}

}  // namespace
