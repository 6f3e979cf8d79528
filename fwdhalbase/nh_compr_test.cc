/*
 * Checks the next-hop compression library against a shared memory window: addresses go in, 32-bit
 * ids come out, and each id must lead back to its address. The fixture opens a window per test and
 * builds an empty table in it, which the tests then reach through the library calls or by touching
 * the lists directly. An id carries the low 16 bits of the address hash in its upper half, which
 * picks the list, and a slot within that list in its lower half. The later tests share the window
 * between processes, by spawning a reader, by killing a forked writer, and by running forked
 * readers beside a writer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fwdhalbase.h"
#include "nh_addrs.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"
#include "plat/zerk.h"

// POSIX leaves this declaration to the program; the spawn below passes it on so the reader runs
// with the same environment as the test.
extern char **environ;

namespace {

using nh_addrs::Addr;
using nh_addrs::addr;
using nh_addrs::same_list;

// The HAL window as the engine sets it up: its header names the global context, whose handle
// is the compression root.
class NhCompr : public ::testing::Test {
protected:
    // Every step is an ASSERT because the next one uses its result: the window gives the base, the
    // open gives the header and id, and the id is needed for both the root and the context.
    void SetUp() override {
        plat::testing::reset();
        ASSERT_EQ(window_.status(), 0u);
        uint64_t base = 0;
        uint64_t size = 0;
        ASSERT_EQ(pagebay_platform_info(FIB_HAL_SHM_WINDOW, &base, &size), 0u);
        void *header = nullptr;
        ASSERT_EQ(pagebay_open(FIB_HAL_SHM_WINDOW, base, size, 0, 8, &header, &id_), 0u);
        // root_ is still null here, so the library allocates a fresh root in the window instead of
        // taking over an existing one.
        ASSERT_EQ(nh_compr_lib_client_init(id_, 0, &root_), 0u);
        auto *ctx =
            static_cast<fwdhalbase_global_ctx_st *>(fib_hal_shm_alloc(id_, sizeof(fwdhalbase_global_ctx_st)));
        ASSERT_NE(ctx, nullptr);
        ctx->nhcompr_lib_hdl = root_;
        // Done last, once the context holds the root, so whoever follows the header reaches a
        // finished table.
        static_cast<fib_hal_shm_header_st *>(header)->g_context = ctx;
    }
    // Runs before the members are destroyed, so the handle is closed while window_ still exists.
    void TearDown() override { pagebay_close(id_, 0); }

    // A list of its own in the window with nodes at the given slots, in that order.
    nh_compr_list_st *list_with(const std::vector<uint32_t> &slots) {
        // Slots must be given so that each push lands at the tail. {0, 1, 3} works, but {5, 7, 9}
        // would not: with 5 and 7 in place the third push takes the gap at 6 and its node lands
        // between them.
        auto *list = static_cast<nh_compr_list_st *>(fib_hal_shm_alloc(id_, sizeof(nh_compr_list_st)));
        for (uint32_t s : slots) {
            auto *e = static_cast<nh_compr_entry_st *>(fib_hal_shm_alloc(id_, sizeof(nh_compr_entry_st)));
            uint16_t got = 0;
            EXPECT_EQ(List_push_node(root_, list, e, &got), 0u);
            // The push has already chosen a slot and a position; overwriting the slot afterwards
            // is how a list gets gaps. For {5} the push hands out 0 and the entry is then
            // renumbered to 5.
            e->slot = static_cast<uint16_t>(s);
        }
        return list;
    }
    static std::vector<uint32_t> slots_of(const nh_compr_list_st *list) {
        std::vector<uint32_t> out;
        // The cap of 100 ends the loop even if the links form a cycle, so a broken list shows up
        // as a wrong vector and not as a hang.
        for (const nh_compr_node_st *n = list->first; n != nullptr && out.size() < 100; n = n->next) {
            out.push_back(n->entry->slot);
        }
        return out;
    }

    // Constructed anew for each test, since the test framework makes one fixture object per test;
    // no table contents carry over from one test to the next.
    plat::testing::ShmWindow window_{FIB_HAL_SHM_WINDOW, std::size_t{64} << 20, 4096};
    uint32_t id_ = 0;
    nh_compr_lib_client_st *root_ = nullptr;
};

TEST(NhComprHash, ListHashIsTheSixteenBitRecurrence) {
    for (uint32_t seed = 1; seed < 2000; ++seed) {
        uint32_t w[4] = {seed * 2654435761u, seed ^ 0xdeadbeefu, seed << 7, ~seed};
        uint32_t h16 = 0;
        for (uint32_t x : w) {
            // Reducing to 16 bits at each step gives the same low half as reducing once at the
            // end, because the low bits of sums and products depend only on the low bits of their
            // operands. That is why the full hash is masked before the comparison.
            h16 = ((x >> 16) + h16 * 961u + x * 31u) & 0xFFFF;
        }
        EXPECT_EQ(hash_func(w) & 0xFFFF, h16);
    }
    // The first word gives 0 * 961 + 1 * 31 + 0 = 31, and the three zero words only multiply. The
    // product exceeds 32 bits, and unsigned arithmetic wraps it.
    const uint32_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(hash_func(one), 31u * 961u * 961u * 961u);  // 31 after the first word, x961 per zero word
}

TEST(NhComprErrors, ModuleTextsAreKnownToTheErrorService) {
    nh_compr_lib_client_st *root = nullptr;
    EXPECT_EQ(nh_compr_lib_client_init(0, 0, &root), NH_COMPR_E_INVALID);  // registers the module
    const std::map<zerkno, std::string> texts = {
        {NH_COMPR_E_INVALID, "Invalid parameter"}, {NH_COMPR_E_NOMEM, "No memory"},
        {NH_COMPR_E_NOSPACE, "No space"},          {NH_COMPR_E_NOT_FOUND, "Not found"},
        {NH_COMPR_E_AVL, "AVL tree failure"},      {NH_COMPR_E_AVL_INCONSISTENT, "AVL tree inconsistent"}};
    for (const auto &[code, text] : texts) {
        // The text must hold both the module name and the message, each in single quotes, so a
        // generic fallback text for an unknown code does not pass.
        const std::string got = zerk_strerror(code);
        EXPECT_NE(got.find("'nh_compr'"), std::string::npos) << got;
        EXPECT_NE(got.find("'" + text + "'"), std::string::npos) << got;
    }
}

// The mode argument may be 0 or 1 and 2 is refused. A non-null root passed in is kept and only has
// its mode updated, while a null one asks for a new allocation.
TEST_F(NhCompr, InitChecksItsArgumentsAndKeepsACallersRoot) {
    nh_compr_lib_client_st *none = nullptr;
    EXPECT_EQ(nh_compr_lib_client_init(id_, 2, &none), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_client_init(0, 0, &none), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_client_init(id_, 0, nullptr), NH_COMPR_E_INVALID);
    nh_compr_lib_client_st *same = root_;
    EXPECT_EQ(nh_compr_lib_client_init(id_, 1, &same), 0u);
    EXPECT_EQ(same, root_);
    EXPECT_EQ(root_->mode, 1u);
    EXPECT_EQ(root_->pagebay_id, id_);
    // With the allocation made to fail, init has to report it and leave the caller's pointer null,
    // so no half-built root can be picked up.
    plat::testing::fail_call("pagebay_malloc", 1, 12);
    EXPECT_EQ(nh_compr_lib_client_init(id_, 0, &none), NH_COMPR_E_NOMEM);
    EXPECT_EQ(none, nullptr);
}

// The last argument set to 1 means look up only: the id and count are reported but no reference is
// taken. The second argument set to 0 turns the call into a successful no-op.
TEST_F(NhCompr, CompressCountsReferencesAndLookupOnlyChangesNothing) {
    const Addr a = addr(7);
    uint32_t id = 0, id2 = 0, count = 0;
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id2, &count, 0), 0u);
    EXPECT_EQ(id2, id);
    EXPECT_EQ(count, 2u);
    uint32_t words[4];
    std::memcpy(words, a.data(), 16);
    // Ties the id layout to the hash: the upper half must be the list index, which the other tests
    // rely on when they write root_->lists[id >> 16].
    EXPECT_EQ(id >> 16, hash_func(words) & 0xFFFF);
    // Cleared so that the comparison below proves the lookup wrote the id itself.
    id2 = 0;
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id2, &count, 1), 0u);
    EXPECT_EQ(id2, id);
    EXPECT_EQ(count, 2u);
    const Addr b = addr(8);
    EXPECT_EQ(nh_compr_lib_compress_nh(root_, 1, b.data(), &id2, &count, 1), NH_COMPR_E_NOT_FOUND);
    // Disabled: nothing happens.
    EXPECT_EQ(nh_compr_lib_compress_nh(root_, 0, b.data(), &id2, &count, 0), 0u);
    // The disabled call returned success, so only this lookup shows that it stored nothing.
    EXPECT_EQ(nh_compr_lib_compress_nh(root_, 1, b.data(), &id2, &count, 1), NH_COMPR_E_NOT_FOUND);

    uint32_t found = 0;
    Addr out{};
    ASSERT_EQ(nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data()), 0u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out, a);
}

TEST_F(NhCompr, DeleteDropsOneReferenceAndFreesTheLast) {
    const Addr a = addr(9);
    uint32_t id = 0, count = 0;
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
    // Taken after both compresses. The second one only raised the count, so a single entry and a
    // single node stand behind the two references.
    plat::testing::ShmHeapReport before;
    ASSERT_EQ(plat::testing::shm_heap_check(id_, &before), 0u);
    EXPECT_EQ(nh_compr_lib_delete_nh(root_, id), 0u);
    uint32_t found = 0;
    Addr out{};
    // The first delete only took the count from 2 to 1, so the id must still resolve to its
    // address.
    ASSERT_EQ(nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data()), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(nh_compr_lib_delete_nh(root_, id), 0u);
    EXPECT_EQ(nh_compr_lib_delete_nh(root_, id), NH_COMPR_E_NOT_FOUND);
    plat::testing::ShmHeapReport after;
    ASSERT_EQ(plat::testing::shm_heap_check(id_, &after), 0u);
    EXPECT_EQ(after.used_blocks, before.used_blocks - 2);  // the entry and its node
    // The list itself outlives its last entry: it stays in the table, empty, and is not among the
    // freed blocks.
    EXPECT_EQ(root_->lists[id >> 16]->count, 0u);
}

TEST_F(NhCompr, MissingOrEmptyListIsNotFoundWithFoundCleared) {
    // Every list is empty: an id that was never handed out.
    uint32_t found = 7, count = 0;
    // found starts at 7 so that reading 0 afterwards proves the call cleared it. Id 0x12340005
    // means slot 5 of list 0x1234.
    Addr out{};
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, 0x12340005, &found, &count, out.data()),
              NH_COMPR_E_NOT_FOUND);
    EXPECT_EQ(found, 0u);
    // A null list pointer must give the same answer as an empty list, for both uncompress and
    // delete. The pointer is kept so it can be put back.
    nh_compr_list_st *saved = root_->lists[0x1234];
    root_->lists[0x1234] = nullptr;
    found = 7;
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, 0x12340005, &found, &count, out.data()),
              NH_COMPR_E_NOT_FOUND);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(nh_compr_lib_delete_nh(root_, 0x12340005), NH_COMPR_E_NOT_FOUND);
    root_->lists[0x1234] = saved;
    // A list that exists without the slot.
    const Addr a = addr(11);
    uint32_t id = 0;
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
    found = 7;
    // The new entry is alone in its list, so the next slot up is free: here the list is walked and
    // the slot is missed, unlike in the two cases above.
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, id + 1, &found, &count, out.data()), NH_COMPR_E_NOT_FOUND);
    EXPECT_EQ(found, 0u);
}

// Each call differs from a valid one by a single null, apart from the walk, so each expectation
// pins one check. Invalid is kept distinct from not found, even though id 0 was not handed out
// here.
TEST_F(NhCompr, NullArgumentsAreInvalid) {
    uint32_t id = 0, found = 0, count = 0;
    const Addr a = addr(1);
    Addr out{};
    EXPECT_EQ(nh_compr_lib_compress_nh(nullptr, 1, a.data(), &id, &count, 0), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_compress_nh(root_, 1, nullptr, &id, &count, 0), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_uncompress_nh(nullptr, 0, &found, &count, out.data()), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, 0, nullptr, &count, out.data()), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, 0, &found, &count, nullptr), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_delete_nh(nullptr, 0), NH_COMPR_E_INVALID);
    EXPECT_EQ(nh_compr_lib_index_walk(
                  nullptr, [](uint32_t, void *) { return 0; }, nullptr),
              NH_COMPR_E_INVALID);
}

// A gap between existing nodes is filled first. Without one, a list that starts above slot 0 can
// grow at the front: {2, 3} gets 1 and not 4. A lone node is the exception, as {5} gets 6 unless
// the node sits on the last slot.
TEST_F(NhCompr, PushTakesTheFirstGapInSlotOrder) {
    struct Case {
        std::vector<uint32_t> slots;
        uint32_t want;
        std::vector<uint32_t> after;
    };
    const Case cases[] = {
        {{}, 0, {0}},
        {{0}, 1, {0, 1}},
        {{5}, 6, {5, 6}},
        {{0xFFFF}, 0xFFFE, {0xFFFE, 0xFFFF}},  // one node at the last slot: the new one in front
        {{0, 1, 3}, 2, {0, 1, 2, 3}},
        {{2, 3}, 1, {1, 2, 3}},
        {{0, 1, 2}, 3, {0, 1, 2, 3}},
        {{0, 0xFFFF}, 1, {0, 1, 0xFFFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.slots));
        nh_compr_list_st *list = list_with(c.slots);
        auto *e = static_cast<nh_compr_entry_st *>(fib_hal_shm_alloc(id_, sizeof(nh_compr_entry_st)));
        uint16_t slot = 0;
        ASSERT_EQ(List_push_node(root_, list, e, &slot), 0u);
        EXPECT_EQ(slot, c.want);
        // The slot is reported twice, through the out parameter and in the entry, and both must
        // agree with the position the node took in the list.
        EXPECT_EQ(e->slot, c.want);
        EXPECT_EQ(slots_of(list), c.after);
        EXPECT_EQ(list->count, c.after.size());
        // Checked on its own because the forward walk does not use last; a push at the tail that
        // forgot to move it would pass the other checks.
        EXPECT_EQ(list->last->entry->slot, c.after.back());
    }
    EXPECT_EQ(List_push_node(root_, nullptr, nullptr, nullptr), NH_COMPR_E_AVL);
}

// The list is linked by hand, as 65536 pushes would each have to search for the gap. Slots are 16
// bits wide, so 0x10000 nodes use up every value.
TEST_F(NhCompr, PushIntoAFullListFails) {
    // Every slot taken.
    auto *nodes = static_cast<nh_compr_node_st *>(fib_hal_shm_alloc(id_, 0x10000 * sizeof(nh_compr_node_st)));
    auto *entries =
        static_cast<nh_compr_entry_st *>(fib_hal_shm_alloc(id_, 0x10000 * sizeof(nh_compr_entry_st)));
    ASSERT_NE(nodes, nullptr);
    ASSERT_NE(entries, nullptr);
    nh_compr_list_st list{};
    for (uint32_t i = 0; i < 0x10000; ++i) {
        entries[i].slot = static_cast<uint16_t>(i);
        nodes[i].entry = &entries[i];
        nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
        nodes[i].next = i + 1 < 0x10000 ? &nodes[i + 1] : nullptr;
    }
    list.first = &nodes[0];
    list.last = &nodes[0xFFFF];
    // One more than a 16-bit slot can express, so the count needs a wider type than the slot.
    list.count = 0x10000;
    nh_compr_entry_st e{};
    EXPECT_EQ(List_push_node(root_, &list, &e, nullptr), NH_COMPR_E_AVL);
    // A refused push must leave the list as it was, including its count.
    EXPECT_EQ(list.count, 0x10000u);
}

// Each removal takes a different unlink path. Starting from {0, 1, 2, 3} the list becomes {0, 2,
// 3}, {2, 3}, {2} and then empty, and first, last and count have to follow along.
TEST_F(NhCompr, RemoveUnlinksFirstLastMiddleAndOnly) {
    nh_compr_list_st *list = list_with({0, 1, 2, 3});
    List_remove(list, list->first->next);  // middle
    EXPECT_EQ(slots_of(list), (std::vector<uint32_t>{0, 2, 3}));
    List_remove(list, list->first);
    EXPECT_EQ(slots_of(list), (std::vector<uint32_t>{2, 3}));
    List_remove(list, list->last);
    EXPECT_EQ(slots_of(list), (std::vector<uint32_t>{2}));
    EXPECT_EQ(list->last, list->first);
    List_remove(list, list->first);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    EXPECT_EQ(list->count, 0u);
    // Null for the node, or for both arguments, must be tolerated; returning without a crash is
    // the whole check.
    List_remove(list, nullptr);
    List_remove(nullptr, nullptr);
}

TEST_F(NhCompr, WalksOfADamagedListEnd) {
    // Another process left a list whose last node points back at the first.
    const Addr a = addr(21);
    uint32_t id = 0, count = 0, found = 0;
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
    nh_compr_list_st *list = root_->lists[id >> 16];
    ASSERT_EQ(list->count, 1u);
    // The only node now follows itself, so a walk that waits for a null link would not end.
    list->first->next = list->first;
    // The largest possible count, so a walk limited by the stored count alone would still run for
    // billions of steps.
    list->count = 0xFFFFFFFF;
    Addr out{};
    // The entry is the first in its list and has slot 0, so asking for slot 5 forces the walk past
    // it and into the loop.
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, id + 5, &found, &count, out.data()), NH_COMPR_E_NOT_FOUND);
    EXPECT_EQ(nh_compr_lib_delete_nh(root_, id + 5), NH_COMPR_E_NOT_FOUND);
    const Addr b = addr(0x7777);  // a different address in the same list is not there
    std::memcpy(out.data(), a.data(), 16);
    out[15] ^= 1;
    uint32_t other = 0;
    EXPECT_NE(nh_compr_lib_compress_nh(root_, 1, out.data(), &other, &count, 1), 0u);
    // The callback stops the walk after 0x20000 calls, so a walk that does not end by itself fails
    // the test instead of hanging it.
    int calls = 0;
    EXPECT_EQ(
        nh_compr_lib_index_walk(
            root_, [](uint32_t, void *n) { return ++*static_cast<int *>(n) > 0x20000 ? 1 : 0; }, &calls),
        0u);
    EXPECT_EQ(calls, 1);  // the looping list ends where its slots stop rising: its one id, once
    (void)b;
    // Links that leave the window are not followed.
    for (uintptr_t bad :
         {uintptr_t{0x10}, uintptr_t{0x7fff00000000}, reinterpret_cast<uintptr_t>(list) + 1}) {
        // The values are a very low address, a very high one, and one just inside the window that
        // is a byte off the list's start, so a plain range check is not enough to reject all
        // three.
        list->first->next = reinterpret_cast<nh_compr_node_st *>(bad);
        EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, id + 5, &found, &count, out.data()),
                  NH_COMPR_E_NOT_FOUND);
        EXPECT_EQ(nh_compr_lib_delete_nh(root_, id + 5), NH_COMPR_E_NOT_FOUND);
        EXPECT_NE(List_push_node(root_, list, reinterpret_cast<nh_compr_entry_st *>(out.data()), nullptr),
                  0u);
        // The entry sits before the bad link, so it must still be readable. It also shows, in the
        // next pass, that the refused delete below left the entry in place.
        EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data()), 0u);
        EXPECT_EQ(nh_compr_lib_delete_nh(root_, id), NH_COMPR_E_AVL);  // its neighbour cannot be unlinked
    }
    // The same rule for the other pointer in a node: an entry outside the window counts as not
    // there, even though the node itself is fine.
    list->first->entry = reinterpret_cast<nh_compr_entry_st *>(0x20);
    EXPECT_EQ(nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data()), NH_COMPR_E_NOT_FOUND);
}

TEST_F(NhCompr, IndexWalkVisitsListsInHashOrderAndStops) {
    std::vector<uint32_t> ids;
    for (uint32_t n = 0; n < 50; ++n) {
        uint32_t id = 0, count = 0;
        const Addr a = addr(n * 7919);
        ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
        ids.push_back(id);
    }
    // The hash is the upper half of the id, so numeric order is list order first and slot order
    // within a list. Comparing with the walk therefore checks both, and that each id is reported
    // once.
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> seen;
    ASSERT_EQ(nh_compr_lib_index_walk(
                  root_,
                  [](uint32_t id, void *v) {
                      static_cast<std::vector<uint32_t> *>(v)->push_back(id);
                      return 0;
                  },
                  &seen),
              0u);
    EXPECT_EQ(seen, ids);
    int calls = 0;
    // A nonzero return from the callback stops the walk, and the walk reports that as an error and
    // not as success. The third call returns 1, so a fourth must not happen.
    EXPECT_EQ(nh_compr_lib_index_walk(
                  root_, [](uint32_t, void *n) { return ++*static_cast<int *>(n) == 3 ? 1 : 0; }, &calls),
              NH_COMPR_E_AVL);
    EXPECT_EQ(calls, 3);
}

// One process compresses into the window; another finds the table through the window's header
// and uncompresses the same ids to the same addresses.
TEST_F(NhCompr, AnotherProcessUncompressesTheSameIds) {
    // The first argument is the program path and the rest are the ids in hex; the reader gets no
    // addresses, so what it prints can only come from the window.
    std::vector<std::string> args = {NH_COMPR_READER};
    std::map<uint32_t, Addr> by_id;
    for (uint32_t n = 0; n < 20; ++n) {
        uint32_t id = 0, count = 0;
        const Addr a = addr(0x1000 + n);
        ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
        // Keyed by id, so two addresses sharing an id would shrink the map and break the line
        // count at the end.
        by_id[id] = a;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", id);
        args.emplace_back(hex);
    }
    std::string pipe_name = ::testing::TempDir() + "nh_compr_reader.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is the reader's standard output. Truncating matters because the file name is
    // fixed and output left by an earlier run would otherwise be mixed in.
    posix_spawn_file_actions_addopen(&fa, 1, pipe_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Filled only after args has stopped growing: a growing vector moves its strings, and pointers
    // to the characters of short ones would then dangle.
    std::vector<char *> argv;
    for (auto &s : args) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, NH_COMPR_READER, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // Waiting for the reader to exit before opening the file ensures that its output is complete.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    FILE *f = std::fopen(pipe_name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    size_t lines = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned id = 0, found = 0, count = 0, rc = 0;
        char hex[40] = {};
        // Five fields per line: id, found, count, return code and the address as 32 hex digits.
        // The width of 39 leaves room for the terminating null in hex.
        ASSERT_EQ(std::sscanf(line, "%x %u %u %x %39s", &id, &found, &count, &rc, hex), 5) << line;
        ASSERT_TRUE(by_id.count(id)) << line;
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(found, 1u);
        EXPECT_EQ(count, 1u);
        std::string want;
        for (uint8_t b : by_id[id]) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            want += h;
        }
        EXPECT_EQ(hex, want);
        ++lines;
    }
    std::fclose(f);
    std::remove(pipe_name.c_str());
    // Each line already had to name a known id; the count catches a reader that stopped early or
    // printed nothing.
    EXPECT_EQ(lines, by_id.size());
}

}  // namespace

namespace {

// Every id the walk reports uncompresses to an address of the set, and every address of the set
// that is found names an id that uncompresses back to it.
void expect_sound(nh_compr_lib_client_st *root, uint32_t addresses) {
    // Ids are collected first and resolved after the walk, so the callback does not call back into
    // the table. A failed ASSERT leaves only this helper, so the caller has to check for failures
    // itself.
    std::vector<uint32_t> ids;
    ASSERT_EQ(nh_compr_lib_index_walk(
                  root,
                  [](uint32_t id, void *v) {
                      static_cast<std::vector<uint32_t> *>(v)->push_back(id);
                      return 0;
                  },
                  &ids),
              0u);
    Addr out{};
    uint32_t found = 0;
    uint32_t count = 0;
    for (uint32_t id : ids) {
        ASSERT_EQ(nh_compr_lib_uncompress_nh(root, id, &found, &count, out.data()), 0u) << std::hex << id;
        uint32_t n = 0;
        // The last four bytes of an address hold the number it was made from, so the number can be
        // read back and the whole address rebuilt for comparison. Bytes damaged anywhere else then
        // show as a mismatch.
        std::memcpy(&n, out.data() + 12, sizeof n);
        EXPECT_EQ(out, addr(n));
        EXPECT_LT(n, addresses);
    }
    for (uint32_t n = 0; n < addresses; ++n) {
        const Addr a = addr(n);
        uint32_t id = 0;
        const zerkno rc = nh_compr_lib_compress_nh(root, 1, a.data(), &id, &count, 1);
        // Being absent is fine, since the writer may have died before adding the address or after
        // deleting it. Only a wrong answer is an error.
        if (rc == NH_COMPR_E_NOT_FOUND) {
            continue;
        }
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(nh_compr_lib_uncompress_nh(root, id, &found, &count, out.data()), 0u);
        EXPECT_EQ(out, a);
    }
}

}  // namespace

// A writer killed at any moment of a compress or a delete leaves every list walkable and every
// entry it reaches whole; the next writer goes on. NH_COMPR_KILLS=N runs more rounds by hand.
TEST_F(NhCompr, WriterKilledAtAnyMomentLeavesTheListsSound) {
    const char *env = std::getenv("NH_COMPR_KILLS");
    const int rounds = env != nullptr ? std::atoi(env) : 150;
    constexpr uint32_t kAddresses = 64;
    // A fixed seed makes the sequence of delays repeat from run to run, though the point where
    // each kill lands still depends on scheduling.
    std::srand(12345);
    for (int round = 0; round < rounds; ++round) {
        // The table is not rebuilt between rounds, so each writer starts on whatever the killed
        // ones left in the shared window, with a fresh, empty ids array of its own.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            uint32_t ids[kAddresses] = {};
            // There is no way out of this loop; the child ends only by a signal and so does not
            // return into the test framework.
            for (uint32_t i = 0;; ++i) {
                // The multiplier is odd, so 64 consecutive values of i hit each address once, in
                // scattered order: 0, 49, 34, 19 and so on. It also gives n the same parity as i,
                // so odd addresses only gain references while even ones are added and deleted.
                const uint32_t n = (i * 2654435761u) % kAddresses;
                uint32_t count = 0;
                if (ids[n] == 0 || (i & 1) != 0) {
                    const Addr a = addr(n);
                    if (nh_compr_lib_compress_nh(root_, 1, a.data(), &ids[n], &count, 0) != 0) {
                        ids[n] = 0;
                    }
                } else if (nh_compr_lib_delete_nh(root_, ids[n]) == 0) {
                    // A successful delete may have dropped just one of several references, some
                    // left by earlier rounds. The id is forgotten only once it no longer resolves;
                    // otherwise later passes go on deleting it.
                    uint32_t found = 0;
                    Addr out{};
                    if (nh_compr_lib_uncompress_nh(root_, ids[n], &found, &count, out.data()) != 0) {
                        ids[n] = 0;
                    }
                }
            }
        }
        // Between 200 and 3199 microseconds, so the kill falls at varying points of the writer's
        // work.
        usleep(static_cast<useconds_t>(200 + std::rand() % 3000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        expect_sound(root_, kAddresses);
        // Stops at the first bad round, because the damage stays in the table and would make all
        // later rounds fail as well.
        if (HasFatalFailure() || HasFailure()) {
            FAIL() << "after round " << round;
        }
    }
    // A writer of this process goes on over what the dead ones left.
    const Addr a = addr(kAddresses + 1);
    // The address is number 65, outside the set of 64, so no dead writer holds a reference to it
    // and one delete is enough to remove it.
    uint32_t id = 0;
    uint32_t count = 0;
    ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 0), 0u);
    EXPECT_EQ(nh_compr_lib_delete_nh(root_, id), 0u);
}

namespace {

// What the processes of the churn test share (a page of its own, not in the window).
struct Churn {
    // Atomics, because separate processes update and poll these fields at the same time with no
    // lock between them.
    std::atomic<int> ready;
    std::atomic<int> stop;
    std::atomic<long> rounds;  // the writer's
    struct Reader {
        std::atomic<long> rounds;
        std::atomic<long> not_found;  // an uncompress or a lookup of a held next hop not found
        std::atomic<long> failed;     // one that answered another code
        std::atomic<long> wrong;      // one that answered another address or id
        std::atomic<long> short_walks;  // index walks that missed a held id
    } readers[2];
};

}  // namespace

// Twelve next hops in one list: six held for the whole run, six compressed and deleted again and
// again by a writer process (their nodes and entries freed and taken again at once); two reader
// processes uncompress and look up the held ones and walk the table meanwhile. No reader dies,
// and every read finds each held next hop with its address and id.
TEST_F(NhCompr, ReadersBesideAChurningWriterFindEveryHeldNextHop) {
    // All twelve addresses hash to the same list, so writer and readers meet in one chain of
    // nodes.
    const std::vector<Addr> addrs = same_list(12);
    ASSERT_EQ(addrs.size(), 12u);
    // Churned next hops at the even slots, held ones at the odd: a walk to a held one passes nodes
    // that come and go.
    std::array<uint32_t, 12> ids{};
    for (size_t i = 0; i < addrs.size(); ++i) {
        uint32_t count = 0;
        ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, addrs[i].data(), &ids[i], &count, 0), 0u);
        // Twelve pushes into an empty list get slots 0 to 11 in order. The parity tests on ids
        // further down depend on this.
        ASSERT_EQ(ids[i] & 0xFFFF, i);
    }
    // Mapped as shared before the forks, so all three processes and the parent see the same
    // counters; ordinary memory would be copied for each child.
    auto *shared = static_cast<Churn *>(
        mmap(nullptr, sizeof(Churn), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    new (shared) Churn{};
    constexpr long kMinRounds = 3000;   // the writer's, each deleting and compressing six
    constexpr long kMaxRounds = 100000;
    constexpr long kMinReads = 3000;    // each reader's rounds over the six held ones

    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // If the child hangs, the alarm signal ends it after 300 seconds, so the parent's wait
        // returns and reports the signal.
        alarm(300);
        // Churning starts only when both readers are running, otherwise many of the rounds could
        // pass with nobody watching.
        while (shared->ready.load() < 2) {
            sched_yield();
        }
        std::array<uint32_t, 12> own = ids;
        long round = 0;
        for (; round < kMaxRounds; ++round) {
            // The minimum holds for all three processes, so a slow reader keeps the writer going
            // past 3000 rounds, up to the upper limit.
            if (round >= kMinRounds && shared->readers[0].rounds.load() >= kMinReads &&
                shared->readers[1].rounds.load() >= kMinReads) {
                break;
            }
            for (size_t k = 0; k < 6; ++k) {  // a different one first every round
                // Round 0 deletes slots 0, 2, 4, 6, 8, 10 and round 1 deletes 2, 4, 6, 8, 10, 0,
                // so nodes leave the list in a different order each time.
                const size_t i = 2 * ((k + static_cast<size_t>(round)) % 6);
                if (nh_compr_lib_delete_nh(root_, own[i]) != 0) {
                    _exit(3);
                }
            }
            for (size_t i = 0; i < 12; i += 2) {
                uint32_t count = 0;
                // A next hop may come back at another slot than before, so the new id replaces the
                // old one for the next round's delete.
                if (nh_compr_lib_compress_nh(root_, 1, addrs[i].data(), &own[i], &count, 0) != 0) {
                    _exit(4);
                }
            }
            shared->rounds.store(round + 1);
        }
        shared->stop.store(1);
        // Leaves at once, without the fixture's teardown or the test framework's reporting, which
        // belong to the parent.
        _exit(0);
    }
    pid_t readers[2] = {};
    for (int r = 0; r < 2; ++r) {
        readers[r] = fork();
        ASSERT_GE(readers[r], 0);
        if (readers[r] != 0) {
            continue;
        }
        alarm(300);
        Churn::Reader &me = shared->readers[r];
        shared->ready.fetch_add(1);
        for (long round = 0; shared->stop.load() == 0; ++round) {
            for (size_t i = 1; i < 12; i += 2) {
                uint32_t found = 0, count = 0, id = 0;
                Addr out{};
                // The held ids were handed out before the forks and stay valid, so not found here
                // means the walk lost its way among changing nodes. The count must be 1, since
                // each was compressed once and lookups add nothing.
                const zerkno rc = nh_compr_lib_uncompress_nh(root_, ids[i], &found, &count, out.data());
                if (rc != 0 || found != 1) {
                    (rc == NH_COMPR_E_NOT_FOUND ? me.not_found : me.failed).fetch_add(1);
                } else if (out != addrs[i] || count != 1) {
                    me.wrong.fetch_add(1);
                }
                // The opposite direction, from address to id. Lookup only keeps the reader from
                // changing the table, leaving a single writer.
                const zerkno lrc = nh_compr_lib_compress_nh(root_, 1, addrs[i].data(), &id, &count, 1);
                if (lrc != 0) {
                    (lrc == NH_COMPR_E_NOT_FOUND ? me.not_found : me.failed).fetch_add(1);
                } else if (id != ids[i]) {
                    me.wrong.fetch_add(1);
                }
            }
            // A walk covers the whole table and is costly, so it runs once in 256 rounds. Reader 0
            // walks at 0, 256 and so on, reader 1 at 128, 384 and so on, which spreads the walks
            // out.
            if (round % 256 == static_cast<long>(r) * 128) {
                int held = 0;
                const uint32_t list = ids[1] & 0xFFFF0000u;
                struct Seen {
                    uint32_t list;
                    int *held;
                } seen{list, &held};
                const zerkno wrc = nh_compr_lib_index_walk(
                    root_,
                    [](uint32_t id, void *v) {
                        auto *s = static_cast<Seen *>(v);
                        // Odd slots in this list belong to the held next hops. The even ones may
                        // be present or absent at any moment and are left out of the count.
                        if ((id & 0xFFFF0000u) == s->list && (id & 1) != 0) {
                            ++*s->held;
                        }
                        return 0;
                    },
                    &seen);
                if (wrc != 0 || held != 6) {
                    me.short_walks.fetch_add(1);
                }
            }
            me.rounds.fetch_add(1);
        }
        _exit(0);
    }
    // Turns the way a child ended into text, so a crash, an error exit and a lost child can be
    // told apart in the report.
    const auto exit_of = [](pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) {
            return std::string("lost");
        }
        if (WIFSIGNALED(status)) {
            return "killed by signal " + std::to_string(WTERMSIG(status));
        }
        return "exit " + std::to_string(WEXITSTATUS(status));
    };
    const std::string writer_end = exit_of(writer);
    if (writer_end != "exit 0") {
        shared->stop.store(1);  // the readers end on their own
    }
    // Both readers are reaped before any counter is read, so the figures printed and checked below
    // are final.
    const std::string reader_end[2] = {exit_of(readers[0]), exit_of(readers[1])};
    std::printf("nh_compr churn: %ld writer rounds (%ld changes)", shared->rounds.load(),
                shared->rounds.load() * 12);
    for (int r = 0; r < 2; ++r) {
        const Churn::Reader &me = shared->readers[r];
        std::printf("; reader %d: %s, %ld rounds, %ld not found, %ld failed, %ld wrong, %ld short walks", r,
                    reader_end[r].c_str(), me.rounds.load(), me.not_found.load(), me.failed.load(),
                    me.wrong.load(), me.short_walks.load());
    }
    std::printf("\n");
    EXPECT_EQ(writer_end, "exit 0");
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE("reader " + std::to_string(r));
        const Churn::Reader &me = shared->readers[r];
        EXPECT_EQ(reader_end[r], "exit 0");
        // Without at least one finished round, the zero error counts that follow would prove
        // nothing.
        EXPECT_GT(me.rounds.load(), 0);
        EXPECT_EQ(me.not_found.load(), 0);
        EXPECT_EQ(me.failed.load(), 0);
        EXPECT_EQ(me.wrong.load(), 0);
        EXPECT_EQ(me.short_walks.load(), 0);
    }
    munmap(shared, sizeof(Churn));
    // With the other processes gone, all twelve must be present. Ids are looked up afresh by
    // address, because the parent's copy does not know the slots the writer was given last.
    for (const Addr &a : addrs) {  // the churned ones back in place too
        uint32_t id = 0, count = 0, found = 0;
        Addr out{};
        ASSERT_EQ(nh_compr_lib_compress_nh(root_, 1, a.data(), &id, &count, 1), 0u);
        ASSERT_EQ(nh_compr_lib_uncompress_nh(root_, id, &found, &count, out.data()), 0u);
        EXPECT_EQ(out, a);
    }
}
