/*
 * Checks the per-type function tables of FIB objects and the code that goes through them: the ring
 * of extensions on an owner, tracker walks, typed extension getters, header text and the side-band
 * lookup of a next hop's ancestor. Objects are zeroed byte buffers, so a test sets up a case by
 * writing a type byte, flags and pointers at fixed offsets. A ring call takes the owner's type
 * byte to its table entry, and that entry's accessors to the field holding the first extension.
 * The fixture makes the process tables, points the next-hop and leaf entries at real accessors
 * before each test and puts the entries back after it. Table entries, captured log lines and the
 * thread's protocol are shared by the tests, so whatever a test changes there has to be undone.
 */
#include "fib_obj_api.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "beside_writer.h"
#include "db_common.h"
#include "thread_protocol_testing.h"
#include "plat/avl.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

// A FIB object in plain memory: the header, then room for the fields the functions read.
struct Obj {
    // Zeroed, so a pointer field that a test hasn't written reads as null. The alignment lets
    // headers and pointers be reached through casts, and the highest field used, the path list's
    // at byte 192, ends at 200, well inside the 256.
    alignas(8) unsigned char bytes[256] = {};

    explicit Obj(uint8_t type = 0, uint32_t flags = 0) {
        base()->fb_type = type;
        base()->flags = flags;
    }
    fib_base_st *base() { return reinterpret_cast<fib_base_st *>(bytes); }
    // An extension begins with the same header as any object, so one buffer can serve as owner or
    // extension, and a type set through base() is the type the ring functions see.
    fib_ext_base_st *ext() { return reinterpret_cast<fib_ext_base_st *>(bytes); }
    // T decides how many bytes are written, so callers name it: put<void *>(88, &owner) stores a
    // pointer, put<uint32_t>(96, ...) four bytes. The offset isn't checked; offset plus size must
    // stay within the buffer.
    template <class T>
    void put(size_t offset, T value) {
        std::memcpy(bytes + offset, &value, sizeof value);
    }
    template <class T>
    T get(size_t offset) const {
        T value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    }
};

constexpr uint8_t kNoApiType = 200;  // a type byte beyond every table

// Matches a part of any line captured since the last reset, so a test that looks for the same text
// in several cases has to reset between them, or an earlier case would satisfy a later one.
bool reported(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ObjApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The tables belong to the process and may have been made by an earlier suite; 17 is the
        // answer when they already exist, so it counts as success here.
        const int rc = fib_obj_api_tables_init();
        ASSERT_TRUE(rc == 0 || rc == 17) << rc;
    }
    void SetUp() override {
        plat::testing::reset();
        // The whole entry is copied, so a test may replace whichever slot it likes in these two
        // entries and TearDown still brings them back.
        nh_saved_ = *fib_get_obj_api(FIB_DATA_TYPE_NHINFO);
        leaf_saved_ = *fib_get_obj_api(FIB_DATA_TYPE_LEAF);
        // Next hops keep their first extension at byte 64, leaves (here) at byte 56.
        fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_first = fib_nh_trkr_get_first;
        // A default entry gives no first extension and refuses to set one, so without these
        // accessors nothing could be attached to a next hop or a leaf.
        fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_set_first = fib_nh_trkr_set_first;
        fib_get_obj_api(FIB_DATA_TYPE_LEAF)->foa_ext_first = fib_leaf_trkr_get_first;
        fib_get_obj_api(FIB_DATA_TYPE_LEAF)->foa_ext_set_first = fib_leaf_trkr_set_first;
    }
    void TearDown() override {
        *fib_get_obj_api(FIB_DATA_TYPE_NHINFO) = nh_saved_;
        *fib_get_obj_api(FIB_DATA_TYPE_LEAF) = leaf_saved_;
        // Some tests change the thread's protocol; each test therefore ends by leaving the value 3
        // for the next.
        fib::db::set_thread_protocol_for_test(3);
    }

    // The owner's extensions in ring order, through the owner's API.
    static std::vector<fib_ext_base_st *> ring(fib_base_st *owner) {
        // get_next answers null when the following link would be the first extension again. The
        // limit of 16 turns a ring that doesn't close into a failed comparison instead of an
        // endless loop.
        std::vector<fib_ext_base_st *> out;
        for (fib_ext_base_st *e = fib_get_obj_api(owner->fb_type)->foa_ext_first(owner);
             e != nullptr && out.size() < 16; e = fib_ext_base_get_next(owner, e)) {
            out.push_back(e);
        }
        return out;
    }

    fib_obj_api_st nh_saved_{};
    fib_obj_api_st leaf_saved_{};
};

// ---- Tables ----

// A table made by a test; the process tables are never freed, these are.
struct LocalTable {
    // Must start as null, because creation refuses a pointer that is already set.
    fib_obj_api_table_st *table = nullptr;
    ~LocalTable() {
        if (table != nullptr) {
            // Record and entries are two allocations, and the entries pointer is read out of the
            // record, so the record goes last.
            std::free(table->entries);
            std::free(table);
        }
    }
};

TEST(ObjApiTables, NewEntriesHoldTheDefaults) {
    LocalTable local;
    // A reference to the holder's pointer, so the table that creation stores is the one freed at
    // the end of the test, even when an assertion returns early.
    fib_obj_api_table_st *&table = local.table;
    ASSERT_EQ(fib_obj_api_table_init_cmn(&table, 2), 0);
    // Of two entries this is the last valid index, so defaults that were filled in for the first
    // entry only would show up here.
    const fib_obj_api_st *e = fib_get_obj_api_cmn(table, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(fib_get_obj_api_cmn(table, 2), nullptr);
    EXPECT_EQ(fib_get_obj_api_cmn(nullptr, 0), nullptr);

    struct Answer {
        // A pointer to member, so that one loop can go through slots of the same signature.
        fib_obj_api_rc_fn fib_obj_api_st::*slot;
        uint32_t value;
    };
    const Answer answers[] = {
        {&fib_obj_api_st::foa_slot_2, 22},
        {&fib_obj_api_st::foa_slot_3, 22},
        {&fib_obj_api_st::foa_slot_4, 1},
        {&fib_obj_api_st::foa_slot_5, 22},
        {&fib_obj_api_st::foa_slot_7, 0},
        {&fib_obj_api_st::foa_slot_8, 0},
        {&fib_obj_api_st::foa_slot_9, 1},
        {&fib_obj_api_st::foa_slot_12, 0},
        {&fib_obj_api_st::foa_slot_13, 0},
        {&fib_obj_api_st::foa_slot_27, 0},
        {&fib_obj_api_st::foa_slot_31, 0},
        {&fib_obj_api_st::foa_slot_32, 1},
        {&fib_obj_api_st::foa_slot_33, 0},
        {&fib_obj_api_st::foa_slot_36, 0},
        {&fib_obj_api_st::foa_slot_38, FIB_ZERK_UNSUPPORTED},
    };
    for (const Answer &a : answers) {
        ASSERT_NE(e->*a.slot, nullptr);
        // Called with a null object: a default has to give its answer without reading its
        // argument.
        EXPECT_EQ((e->*a.slot)(nullptr), a.value);
    }
    // These slots have no default and stay null, so a caller has to test them before the call.
    for (fib_obj_api_none_fn fib_obj_api_st::*slot :
         {&fib_obj_api_st::foa_slot_22, &fib_obj_api_st::foa_slot_34, &fib_obj_api_st::foa_slot_35,
          &fib_obj_api_st::foa_slot_39, &fib_obj_api_st::foa_slot_40, &fib_obj_api_st::foa_slot_42,
          &fib_obj_api_st::foa_slot_45}) {
        EXPECT_EQ(e->*slot, nullptr);
    }

    // Starts as 7, a value neither default gives, so 22 and then 0 prove that the slots wrote to
    // it. The last call shows that slot 24 also accepts having nowhere to write.
    uint32_t out = 7;
    EXPECT_EQ(e->foa_slot_0(nullptr, &out), 0u);
    EXPECT_EQ(out, 22u);
    EXPECT_EQ(e->foa_slot_24(nullptr, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(e->foa_slot_24(nullptr, nullptr), 0u);

    // Eight bytes longer than the record, and filled with a non-zero pattern: cleared bytes show
    // how far the default wrote, and byte 104 keeping 0xab shows that it stopped in time. The
    // 64-bit argument lands at bytes 88 to 95.
    unsigned char record[112];
    std::memset(record, 0xab, sizeof record);
    EXPECT_EQ(e->foa_slot_25(nullptr, 0x1122334455667788ull, record), 0u);
    uint64_t word = 0;
    std::memcpy(&word, record + 88, sizeof word);
    EXPECT_EQ(word, 0x1122334455667788ull);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[103], 0);
    EXPECT_EQ(record[104], 0xab);  // the record is 104 bytes
    std::memset(record, 0xab, sizeof record);
    EXPECT_EQ(e->foa_slot_26(record), 0u);
    EXPECT_EQ(record[103], 0);
    EXPECT_EQ(record[104], 0xab);

    Obj owner(FIB_DATA_TYPE_NHINFO);
    // The default visit answers 1, which tells a tracker walk that nothing was collected.
    EXPECT_EQ(e->foa_ext_walk_visit(owner.base(), nullptr, nullptr), 1);
    EXPECT_EQ(e->foa_ext_first(owner.base()), nullptr);
    EXPECT_EQ(e->foa_ext_set_first(owner.base(), nullptr), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(e->foa_ext_next, &fib_ext_base_get_next);
    EXPECT_EQ(e->foa_ext_find_by_type, &fib_ext_base_find_by_type);
    EXPECT_EQ(e->foa_ext_unlink, &fib_ext_base_unlink_def);
    EXPECT_EQ(e->foa_ext_attach, &fib_ext_base_attach_def);
    EXPECT_EQ(e->foa_ext_detach, &fib_ext_base_detach_def);
    EXPECT_NE(e->foa_handle_stale, nullptr);

    // Static because the slot takes a plain function pointer, and a lambda that captures can't
    // become one.
    static int stale_calls;
    fib_api_set_handle_stale(const_cast<fib_obj_api_st *>(e), [](void *) { ++stale_calls; });
    e->foa_handle_stale(nullptr);
    EXPECT_EQ(stale_calls, 1);
    fib_api_set_handle_stale(nullptr, nullptr);  // ignored
}

// Three failures have three codes: 22 for no place to store the table, 17 for a pointer already
// set, 12 for a failed allocation.
TEST(ObjApiTables, CreationErrors) {
    EXPECT_EQ(fib_obj_api_table_init_cmn(nullptr, 4), 22);

    LocalTable local;
    fib_obj_api_table_st *&table = local.table;
    ASSERT_EQ(fib_obj_api_table_init_cmn(&table, 4), 0);
    fib_obj_api_table_st *const first = table;
    EXPECT_EQ(fib_obj_api_table_init_cmn(&table, 9), 17);
    // The refused call asked for 9 entries; pointer and count must still be those of the first
    // table with 4.
    EXPECT_EQ(table, first);
    EXPECT_EQ(table->count, 4u);

    for (int nth : {1, 2}) {  // the record, then its entries
        plat::testing::reset();
        plat::testing::fail_call("calloc_named", nth);
        fib_obj_api_table_st *fresh = nullptr;
        EXPECT_EQ(fib_obj_api_table_init_cmn(&fresh, 4), 12) << nth;
        // With nth 2 the record already exists when its entries can't be had, yet the caller must
        // not see a half-made table.
        EXPECT_EQ(fresh, nullptr);
    }
    // These tests don't use the fixture, so the forced allocation failure is cleared by hand
    // before the next test.
    plat::testing::reset();
}

TEST(ObjApiTables, ProcessTablesAreMadeOnceAndKept) {
    const int rc = fib_obj_api_tables_init();
    ASSERT_TRUE(rc == 0 || rc == 17);
    fib_obj_api_st *entry = fib_get_obj_api(100);
    // Type 100 is the last entry of the process table and 5 the last of the sub-type table; one
    // beyond gives null instead of a stray entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(fib_get_obj_api(101), nullptr);
    EXPECT_NE(fib_get_sub_type_obj_api(5), nullptr);
    EXPECT_EQ(fib_get_sub_type_obj_api(6), nullptr);

    const auto saved = entry->foa_slot_2;
    // The changed slot is a marker: had the second initialisation built or filled the table anew,
    // it would answer 22 again, not 99. It is put back afterwards because other tests share the
    // entry.
    entry->foa_slot_2 = [](void *) -> uint32_t { return 99; };
    EXPECT_EQ(fib_obj_api_tables_init(), 17);
    EXPECT_EQ(fib_get_obj_api(100), entry);
    EXPECT_EQ(entry->foa_slot_2(nullptr), 99u);
    entry->foa_slot_2 = saved;
}

// ---- The extension ring ----

TEST_F(ObjApiTest, OneExtensionAttachAndDetach) {
    Obj owner(FIB_DATA_TYPE_NHINFO), a(60);
    // The last argument chooses the place: 0 leaves the new extension at the tail, 1 makes it the
    // first. In an empty ring it becomes the first either way.
    ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), a.ext(), 0), 0u);
    EXPECT_EQ(owner.get<fib_ext_base_st *>(64), a.ext());
    EXPECT_EQ(fib_ext_base_get_back_obj(a.ext()), owner.base());
    // The only extension is also the last, so the walk ends at once.
    EXPECT_EQ(fib_ext_base_get_next(owner.base(), a.ext()), nullptr);

    fib_ext_base_remove_from_obj(a.ext());
    EXPECT_EQ(owner.get<fib_ext_base_st *>(64), nullptr);
    EXPECT_EQ(fib_ext_base_get_back_obj(a.ext()), nullptr);
    fib_ext_base_remove_from_obj(a.ext());  // without an owner: left alone
    // Detaching something that has no owner is a quiet no-op, not an error that gets logged.
    EXPECT_TRUE(plat::testing::syslog_lines().empty());
}

TEST_F(ObjApiTest, AttachAppendsAndMakeFirstPutsTheNewOneFirst) {
    Obj owner(FIB_DATA_TYPE_NHINFO), a(60), b(61), c(62), d(63);
    for (Obj *e : {&a, &b, &c}) {
        // Attach goes through the table slot here and detach does so below, while other calls use
        // the functions directly; both ways have to work on the same ring.
        ASSERT_EQ(fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_attach(owner.base(), e->ext()), 0u);
    }
    EXPECT_EQ(ring(owner.base()), (std::vector{a.ext(), b.ext(), c.ext()}));

    // At the tail of the ring, then made first: the old order follows it.
    ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), d.ext(), 1), 0u);
    EXPECT_EQ(ring(owner.base()), (std::vector{d.ext(), a.ext(), b.ext(), c.ext()}));
    EXPECT_EQ(fib_ext_base_get_back_obj(d.ext()), owner.base());

    fib_ext_base_remove_from_obj(b.ext());  // middle
    EXPECT_EQ(ring(owner.base()), (std::vector{d.ext(), a.ext(), c.ext()}));
    // Taking out the first extension has to move the owner's field on to the next one: d, a, c
    // becomes a, c.
    fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_detach(owner.base(), d.ext());  // first
    EXPECT_EQ(ring(owner.base()), (std::vector{a.ext(), c.ext()}));
    EXPECT_EQ(fib_ext_base_get_back_obj(d.ext()), nullptr);

    EXPECT_EQ(fib_ext_base_find_by_type(owner.base(), 62), c.ext());
    EXPECT_EQ(fib_ext_base_find_by_type(owner.base(), 61), nullptr);
    EXPECT_EQ(fib_ext_base_add_to_obj(owner.base(), a.ext(), 0), FIB_ZERK_BAD_ARG);  // already first
}

// An owner that refuses to change its first extension loses nothing.
TEST_F(ObjApiTest, RefusedFirstChangeLeavesTheRingWhole) {
    static bool refuse;
    // A static keeps its value when the test is repeated in one process, so it is set again before
    // the ring is built.
    refuse = false;
    fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_set_first = [](fib_base_st *o,
                                                                  fib_ext_base_st *e) -> zerkno {
        return refuse ? FIB_ZERK_INCONSISTENT : fib_nh_trkr_set_first(o, e);
    };
    Obj owner(FIB_DATA_TYPE_NHINFO), a(60), b(61), c(62);
    ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), a.ext(), 0), 0u);
    ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), b.ext(), 0), 0u);
    refuse = true;

    // Making c first needs the owner's consent. When that is refused, c has to leave the ring
    // again and stay without an owner, or it would be linked in while the caller was told the
    // attach failed.
    EXPECT_EQ(fib_ext_base_add_to_obj(owner.base(), c.ext(), 1), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(ring(owner.base()), (std::vector{a.ext(), b.ext()}));
    // ring() shows only the forward order; this checks that the first extension's backward link
    // leads to the tail b again, not to c.
    EXPECT_EQ(a.ext()->link.prev, &b.ext()->link);
    EXPECT_EQ(fib_ext_base_get_back_obj(c.ext()), nullptr);

    // Detaching the first extension would make b the first, which the owner refuses. The function
    // returns nothing, so the caller learns of it only from the log and from a still being
    // attached.
    fib_ext_base_remove_from_obj(a.ext());
    EXPECT_EQ(ring(owner.base()), (std::vector{a.ext(), b.ext()}));
    EXPECT_EQ(fib_ext_base_get_back_obj(a.ext()), owner.base());
    EXPECT_TRUE(reported("failed: 0x4ff47200"));
}

TEST_F(ObjApiTest, OwnerWithoutApiIsReported) {
    Obj owner(kNoApiType), a(60);
    // Linked to itself like a ring of one, so a missing next link can't be the cause of the null
    // answers below.
    a.ext()->link.next = &a.ext()->link;
    EXPECT_EQ(fib_ext_base_add_to_obj(owner.base(), a.ext(), 0), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_ext_base_get_next(owner.base(), a.ext()), nullptr);
    EXPECT_EQ(fib_ext_base_find_by_type(owner.base(), 60), nullptr);
    EXPECT_EQ(fib_trkr_get_next(owner.base(), a.ext()), nullptr);
    // One report for each of the four calls above. The calls with a null owner come after the
    // count and are checked for their answers only.
    EXPECT_EQ(plat::testing::syslog_lines().size(), 4u);
    EXPECT_EQ(fib_ext_base_add_to_obj(nullptr, a.ext(), 0), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_ext_base_get_next(nullptr, a.ext()), nullptr);
}

TEST_F(ObjApiTest, DamagedRingsEndTheWalk) {
    Obj owner(FIB_DATA_TYPE_NHINFO), a(60), b(61), c(62);
    for (Obj *e : {&a, &b, &c}) {
        ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), e->ext(), 0), 0u);
    }
    // Rings that never come back to the first: the walk is bounded and says so.
    struct Damage {
        const char *name;
        // Address of the next link to spoil, so that one loop can damage, check and repair in
        // turn.
        fib_dlq_link_st **link;
        fib_dlq_link_st *to;
    };
    // From a, the first case goes a, b, b, b and the second a, b, c, b, c: neither comes back to
    // a, which is the usual end of a walk.
    const Damage damages[] = {
        {"link to itself", &b.ext()->link.next, &b.ext()->link},
        {"two-node cycle", &c.ext()->link.next, &b.ext()->link},
    };
    for (const Damage &d : damages) {
        plat::testing::reset();
        // Each case starts from a whole ring; without the repair, the second would run on the
        // damage of the first.
        fib_dlq_link_st *const saved = *d.link;
        *d.link = d.to;
        // No extension has type 99, so the search can't end on a match and has to run into its
        // step limit.
        EXPECT_EQ(fib_ext_base_find_by_type(owner.base(), 99), nullptr) << d.name;
        EXPECT_TRUE(reported("not closed after 1048576 steps")) << d.name;
        *d.link = saved;
    }

    // A null link is found at the first step and has its own message, unlike a cycle, which shows
    // only through the step limit.
    b.ext()->link.next = nullptr;
    EXPECT_EQ(fib_ext_base_get_next(owner.base(), b.ext()), nullptr);
    EXPECT_TRUE(reported("has no next link"));
}

// Readers in other processes walk the ring while the FIB manager attaches and detaches
// extensions beside the ones that stay: every one that stays is found, each walk meets them all
// and ends within a few times the ring's size, and no reader turns round on an extension taken
// out. Extensions taken out are not put back (the manager frees them later, as every object).
TEST_F(ObjApiTest, ReadersInOtherProcessesFindEveryHeldExtensionWhileOthersComeAndGo) {
    constexpr int kHeld = 8;
    // Outside the held types 60 to 67, so that an extension which comes and goes is never counted
    // as a held one.
    constexpr uint8_t kChurnType = 90;
    constexpr size_t kArena = size_t{96} << 20;
    constexpr uint64_t kMaxChanges = 1500000;
    // Eight held plus at most 16 others make 24. The bound leaves room for a walk that meets
    // changes on its way, and is still small enough to catch one that goes round.
    constexpr uint32_t kWalkBound = 200;  // the ring never holds more than 24
    struct Board {
        fwd::testing::ReaderSync sync;
        // Counters live in the shared mapping and are atomic, since several processes add to them
        // and the test reads the totals at the end.
        std::atomic<uint64_t> changes, finds, walks, missed, short_walks, looped;
    };
    struct alignas(64) Ext {
        fib_ext_base_st ext;
    };
    // Shared, and mapped before the readers start, so the ring's raw pointers mean the same in
    // each process. Anonymous memory begins as zeros, so the extensions in the pool need no
    // construction.
    void *arena = mmap(nullptr, kArena, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(arena, MAP_FAILED);
    auto *board = new (arena) Board{};
    // The arena is divided by hand: the board has to fit below byte 256, the owner takes 256 to
    // 511, and the pool starts at 1024, a multiple of the 64 bytes its elements are aligned to.
    auto *owner = new (static_cast<char *>(arena) + 256) Obj(FIB_DATA_TYPE_NHINFO);
    Ext *pool = reinterpret_cast<Ext *>(static_cast<char *>(arena) + 1024);
    const size_t pool_size = (kArena - 1024) / sizeof(Ext);
    size_t used = 0;
    // Ordinary memory is enough: the list is complete before the readers start and isn't changed
    // later.
    std::vector<fib_ext_base_st *> held;
    for (int i = 0; i < kHeld; ++i) {
        fib_ext_base_st *e = &pool[used++].ext;
        e->base.fb_type = static_cast<uint8_t>(60 + i);
        ASSERT_EQ(fib_ext_base_add_to_obj(owner->base(), e, 0), 0u);
        held.push_back(e);
    }

    // One round of a reader: a search for a random held type, then a full walk from the first
    // extension. Results go into counters, which the test compares after the run.
    const auto read = [&](std::mt19937 &rng) {
        const int t = static_cast<int>(rng() % kHeld);
        board->missed.fetch_add(fib_ext_base_find_by_type(owner->base(), 60 + t) == held[t] ? 0 : 1);
        board->finds.fetch_add(1);
        uint32_t seen = 0;
        uint32_t steps = 0;
        for (fib_ext_base_st *e = fib_nh_trkr_get_first(owner->base()); e != nullptr && steps <= kWalkBound;
             e = fib_ext_base_get_next(owner->base(), e), ++steps) {
            if (e->base.fb_type >= 60 && e->base.fb_type < 60 + kHeld) {
                // One bit for each held type, so 63 sets bit 3. A walk that met all eight ends
                // with 0xff, however often it saw each of them.
                seen |= 1u << (e->base.fb_type - 60);
            }
        }
        // A walk cut off by the bound leaves the loop with 201 steps, one that ended by itself
        // with 200 or fewer.
        board->looped.fetch_add(steps > kWalkBound ? 1 : 0);
        board->short_walks.fetch_add(seen == (1u << kHeld) - 1 ? 0 : 1);
        board->walks.fetch_add(1);
    };
    // The writer: extensions of the churn type attached at the tail or made first, and detached
    // from anywhere in the ring (the first included), at most 16 at a time.
    const auto write = [&] {
        // The fixed seed repeats the same choices of attach and detach; only their timing against
        // the readers varies.
        std::mt19937 rng(3);
        std::vector<fib_ext_base_st *> attached;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        // Ends at whichever comes first: the number of changes, an empty pool or four seconds. The
        // clock is looked at once per hundred changes.
        while (board->changes.load() < kMaxChanges && used < pool_size && std::chrono::steady_clock::now() < end) {
            for (int i = 0; i < 100 && used < pool_size; ++i) {
                // With nothing attached an attach is forced, so the detach branch never takes a
                // remainder by zero; with 16 attached a detach is forced, which keeps the ring
                // within its 24.
                if (attached.size() < 16 && (attached.empty() || rng() % 2 == 0)) {
                    // The index only grows, so a reader still standing on a detached extension
                    // never finds it reused at another place in the ring.
                    fib_ext_base_st *e = &pool[used++].ext;
                    // Set before the attach, because a reader may reach the extension as soon as
                    // it is linked.
                    e->base.fb_type = kChurnType;
                    // About one attach in four also changes the owner's first extension. That is
                    // the hard case for readers, whose walk ends on meeting the first again.
                    ASSERT_EQ(fib_ext_base_add_to_obj(owner->base(), e, rng() % 4 == 0 ? 1 : 0), 0u);
                    attached.push_back(e);
                } else {
                    const size_t k = rng() % attached.size();
                    fib_ext_base_remove_from_obj(attached[k]);
                    // The last element fills the gap, which saves shifting; the list's order
                    // doesn't matter because the choice is random.
                    attached[k] = attached.back();
                    attached.pop_back();
                }
            }
            board->changes.fetch_add(100);
        }
    };
    fwd::testing::readers_beside_writer(&board->sync, 2, read, write);
    EXPECT_EQ(board->missed.load(), 0u) << "finds that missed an extension held the whole time";
    EXPECT_EQ(board->short_walks.load(), 0u) << "walks that missed a held extension";
    EXPECT_EQ(board->looped.load(), 0u) << "walks still going after " << kWalkBound << " steps";
    // The zero counts above would also hold if no reader had run, so some finds and walks must
    // have taken place.
    EXPECT_GT(board->finds.load(), 0u);
    EXPECT_GT(board->walks.load(), 0u);
    std::printf("%llu changes, %llu finds, %llu walks\n", static_cast<unsigned long long>(board->changes.load()),
                static_cast<unsigned long long>(board->finds.load()),
                static_cast<unsigned long long>(board->walks.load()));
    munmap(arena, kArena);
}

// ---- Trackers ----

TEST_F(ObjApiTest, TrackersAreTheExtensionsWithBit3) {
    Obj owner(FIB_DATA_TYPE_NHINFO), plain(60), trkr(50, FIB_BASE_FLAG_TRKR), plain2(61);
    trkr.put<void *>(88, &owner);
    // The plain extension has a pointer at byte 88 too, so its null parent below comes from the
    // missing tracker flag and not from an empty field.
    plain.put<void *>(88, &owner);
    for (Obj *e : {&plain, &trkr, &plain2}) {
        ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), e->ext(), 0), 0u);
    }
    EXPECT_EQ(fib_ext_base_is_trkr(trkr.ext()), 1);
    EXPECT_EQ(fib_ext_base_is_ext_base(trkr.ext()), 0);
    EXPECT_EQ(fib_ext_base_is_ext_base(plain.ext()), 1);
    auto *as_trkr = fib_ext_base2_trkr(trkr.ext());
    EXPECT_EQ(fib_trkr_get_parent(as_trkr), &owner);
    EXPECT_EQ(fib_trkr_get_parent(fib_ext_base2_trkr(plain.ext())), nullptr);
    EXPECT_EQ(fib_trkr_get_back_obj(as_trkr), owner.base());

    // Starting from a plain extension, the next tracker is found. Starting from the tracker,
    // plain2 is passed over and the ring ends.
    EXPECT_EQ(fib_trkr_get_next(owner.base(), plain.ext()), as_trkr);
    EXPECT_EQ(fib_trkr_get_next(owner.base(), trkr.ext()), nullptr);
}

struct WalkLog {
    std::vector<int> visited;
    int collect_at = -1;  // type whose visit answers 0
    uint32_t leave = 0;   // value it leaves in the context
};
// The visit slot is a plain function pointer, so the log reaches it through this global. It has to
// be set before each walk and points to a local of the running test.
WalkLog *g_walk;

// Answers 0 for collected and 1 for not collected. It collects at two neighbouring types, so that
// a walk which goes on has two values to choose from.
int record_visit(fib_base_st *, fib_ext_base_st *ext, fib_trkr_walk_ctx_st *ctx) {
    g_walk->visited.push_back(ext->base.fb_type);
    if (ext->base.fb_type == g_walk->collect_at || ext->base.fb_type == g_walk->collect_at + 1) {
        ctx->collected = g_walk->leave + ext->base.fb_type;
        return 0;
    }
    ctx->collected = 555;  // not collected: overwritten by the walk's answer
    return 1;
}

TEST_F(ObjApiTest, TrackerWalkCollects) {
    fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_walk_visit = record_visit;
    Obj owner(FIB_DATA_TYPE_NHINFO), a(60), b(61), c(62), d(63);
    for (Obj *e : {&a, &b, &c, &d}) {
        ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), e->ext(), 0), 0u);
    }
    struct Case {
        int stop;
        int collect_at;
        std::vector<int> visited;
        uint32_t result;
    };
    // With collect_at 61, type 61 leaves 1061 and type 62 leaves 1062. Without stop both are
    // visited and 1062 remains, although type 63 writes 555 afterwards; with stop the walk ends at
    // 61 with 1061.
    const Case cases[] = {
        {0, -1, {60, 61, 62, 63}, 0},     // nothing collected
        {0, 61, {60, 61, 62, 63}, 1062},  // the last collected value wins
        {1, 61, {60, 61}, 1061},          // stops at the first collect
    };
    for (const Case &c : cases) {
        WalkLog log{{}, c.collect_at, 1000};
        g_walk = &log;
        // Starts with values that aren't answers: the collected field has to be overwritten even
        // when the result is 0, while user must come through as 7.
        fib_trkr_walk_ctx_st ctx{7, 9};
        fib_trkr_walk(owner.base(), c.stop, &ctx);
        EXPECT_EQ(log.visited, c.visited) << c.stop << " " << c.collect_at;
        EXPECT_EQ(ctx.collected, c.result);
        EXPECT_EQ(ctx.user, 7u);
    }

    fib_trkr_walk(owner.base(), 0, nullptr);
    EXPECT_TRUE(reported("NULL != walk_ctx"));
}

TEST_F(ObjApiTest, TrackerWalkVisitMayDetachTheVisitedExtension) {
    fib_get_obj_api(FIB_DATA_TYPE_NHINFO)->foa_ext_walk_visit = [](fib_base_st *, fib_ext_base_st *ext,
                                                                   fib_trkr_walk_ctx_st *) {
        g_walk->visited.push_back(ext->base.fb_type);
        // Each visited extension is the first of the ring at that moment, so the owner's first
        // changes under the walk at every step. The walk must not rely on the visited extension
        // still being linked.
        fib_ext_base_remove_from_obj(ext);
        return 1;
    };
    Obj owner(FIB_DATA_TYPE_NHINFO), a(60), b(61), c(62);
    for (Obj *e : {&a, &b, &c}) {
        ASSERT_EQ(fib_ext_base_add_to_obj(owner.base(), e->ext(), 0), 0u);
    }
    WalkLog log;
    g_walk = &log;
    fib_trkr_walk_ctx_st ctx{};
    fib_trkr_walk(owner.base(), 0, &ctx);
    EXPECT_EQ(log.visited, (std::vector{60, 61, 62}));
    EXPECT_EQ(owner.get<fib_ext_base_st *>(64), nullptr);
}

TEST_F(ObjApiTest, TrackerWalkWithoutApiEndsTheProcess) {
    Obj owner(kNoApiType);
    fib_trkr_walk_ctx_st ctx{};
    // Other ring functions report an owner without API and return; the walk asserts instead. The
    // call runs in a child process, so the test itself goes on.
    EXPECT_DEATH(fib_trkr_walk(owner.base(), 0, &ctx), "Assertion");
}

// Entries of a path-list tracker: node at byte 24 of each entry.
struct PlEntry {
    unsigned char head[24];
    avl_node_t node;
    int key;
};

// The tree hands over node addresses, so each is moved back 24 bytes to its entry; the number has
// to follow the size of head. The answer is 0 for less, 1 for equal and 2 for greater, not a
// signed difference.
int compare_entries(const void *first, const void *second) {
    const int a = reinterpret_cast<const PlEntry *>(static_cast<const char *>(first) - 24)->key;
    const int b = reinterpret_cast<const PlEntry *>(static_cast<const char *>(second) - 24)->key;
    return a < b ? 0 : (a == b ? 1 : 2);
}

TEST_F(ObjApiTest, PathListTrackerWalkGivesEntriesInOrder) {
    PlEntry entries[5] = {};
    avl_node_t *root = nullptr;
    for (int i = 0; i < 5; ++i) {
        // Gives the keys 0, 3, 1, 4, 2: distinct and out of order, so the sorted result comes from
        // the tree and not from the order of insertion.
        entries[i].key = (i * 3) % 5;
        ASSERT_EQ(plat::testing::avl_insert(&root, &entries[i].node, compare_entries), nullptr);
    }
    fib_pl_trkr_st trkr{};
    trkr.entry_root = root;
    std::vector<int> keys;
    // The walk passes the start of the entry, not its node, so the key can be read without
    // stepping back.
    auto collect = [](void *entry, void *ctx) {
        static_cast<std::vector<int> *>(ctx)->push_back(static_cast<PlEntry *>(entry)->key);
    };
    EXPECT_EQ(fib_pl_trkr_walk(&trkr, collect, &keys), 0u);
    EXPECT_EQ(keys, (std::vector{0, 1, 2, 3, 4}));

    // An empty tree is a success without a single call, whereas a missing tracker is an error.
    keys.clear();
    trkr.entry_root = nullptr;
    EXPECT_EQ(fib_pl_trkr_walk(&trkr, collect, &keys), 0u);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(fib_pl_trkr_walk(nullptr, collect, &keys), FIB_ZERK_BAD_ARG);

    // A node that leads back to itself: the walk gives up and says so.
    PlEntry loop{};
    // The search for the leftmost node would go down this link for ever.
    loop.node.left = &loop.node;
    trkr.entry_root = &loop.node;
    EXPECT_NE(fib_pl_trkr_walk(&trkr, collect, &keys), 0u);
    EXPECT_TRUE(reported("walk failed"));
}

// The entry tree is written by the FIB manager: damage ends the walk with the tree's error after
// at most the entries there are, never a walk that goes round.
TEST_F(ObjApiTest, PathListTrackerWalkOfADamagedTreeFails) {
    alarm(60);  // a walk that goes round ends the program instead of the test run
    PlEntry e[5] = {};
    avl_node_t *root = nullptr;
    for (int i = 0; i < 5; ++i) {
        e[i].key = i;
        ASSERT_EQ(plat::testing::avl_insert(&root, &e[i].node, compare_entries), nullptr);
    }
    ASSERT_EQ(root, &e[1].node);  // 1 over 0 and 3; 3 over 2 and 4
    struct Damage {
        const char *name;
        avl_node_t **link;
        avl_node_t *to;
    };
    // The spoiled links all belong to the leaves 0, 2 and 4 and are null in the whole tree, so
    // writing null at the end of each round restores it for the next.
    const Damage damages[] = {
        {"right link to itself", &e[4].node.right, &e[4].node},
        {"left link to itself", &e[2].node.left, &e[2].node},
        {"two-node cycle", &e[4].node.right, &e[3].node},
        {"link back to the root", &e[0].node.right, &e[1].node},
    };
    fib_pl_trkr_st trkr{};
    trkr.entry_root = root;
    for (const Damage &d : damages) {
        plat::testing::reset();
        *d.link = d.to;
        int visits = 0;
        EXPECT_EQ(fib_pl_trkr_walk(&trkr, [](void *, void *n) { ++*static_cast<int *>(n); }, &visits),
                  AVL_E_CORRUPT)
            << d.name;
        // Entries reached before the damage may already have been passed on, so a caller can get
        // part of the list along with the error.
        EXPECT_LE(visits, 5) << d.name;
        EXPECT_TRUE(reported("walk failed")) << d.name;
        *d.link = nullptr;
    }
    // Without this the pending alarm would end a later test.
    alarm(0);
}

// ---- First-extension fields of fixed owner types ----

TEST_F(ObjApiTest, FirstExtensionFieldsCheckTheOwnerType) {
    Obj pl(FIB_DATA_TYPE_PATH_LIST), nh(FIB_DATA_TYPE_NHINFO), other(FIB_DATA_TYPE_LEAF), ext(60);
    // Each owner type keeps its first extension at its own offset: 192 in a path list, 64 in a
    // next hop, 56 in a leaf. The type check keeps one type's offset from being used on another.
    EXPECT_EQ(fib_pl_trkr_set_first(pl.base(), ext.ext()), 0u);
    EXPECT_EQ(pl.get<fib_ext_base_st *>(192), ext.ext());
    EXPECT_EQ(fib_pl_trkr_get_first(pl.base()), ext.ext());
    EXPECT_EQ(fib_nh_trkr_set_first(nh.base(), ext.ext()), 0u);
    EXPECT_EQ(fib_nh_trkr_get_first(nh.base()), ext.ext());
    EXPECT_EQ(fib_leaf_trkr_set_first(other.base(), ext.ext()), 0u);
    EXPECT_EQ(other.get<fib_ext_base_st *>(56), ext.ext());
    EXPECT_EQ(fib_leaf_trkr_get_first(other.base()), ext.ext());
    EXPECT_TRUE(plat::testing::syslog_lines().empty());

    EXPECT_EQ(fib_pl_trkr_get_first(other.base()), nullptr);
    EXPECT_EQ(fib_nh_trkr_get_first(other.base()), nullptr);
    EXPECT_EQ(fib_nh_trkr_set_first(other.base(), nullptr), FIB_ZERK_BAD_ARG);
    // One report for each of the three calls on the wrong type; the null owners follow after the
    // count.
    EXPECT_EQ(plat::testing::syslog_lines().size(), 3u);
    EXPECT_TRUE(reported("Unexpected type LEAF(5)"));
    EXPECT_EQ(other.get<fib_ext_base_st *>(64), nullptr);

    EXPECT_EQ(fib_pl_trkr_get_first(nullptr), nullptr);
    EXPECT_EQ(fib_nh_trkr_set_first(nullptr, nullptr), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_pl_trkr_set_first(nullptr, nullptr), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_leaf_trkr_get_first(nullptr), nullptr);
    // The leaf setter differs from the other two: for a null owner it answers 0 instead of an
    // error.
    EXPECT_EQ(fib_leaf_trkr_set_first(nullptr, nullptr), 0u);

    // The path-list setter asserts on a wrong type, where the next-hop setter returns an error.
    EXPECT_DEATH(fib_pl_trkr_set_first(nh.base(), nullptr), "Assertion");
}

// ---- Typed extension getters ----

TEST_F(ObjApiTest, TypedExtensionsOfALeaf) {
    Obj leaf(FIB_DATA_TYPE_LEAF), lwldi(FIB_DATA_TYPE_LEAF_EXT_LWLDI), bak(FIB_DATA_TYPE_BAK_GRP_EXT),
        lw_target;
    lwldi.put<void *>(48, &lw_target);
    bak.base()->obj_id = 0x1234;
    // The backup-group extension goes in first, so the other one is second in the ring and has to
    // be found by its type, not by its position.
    ASSERT_EQ(fib_ext_base_add_to_obj(leaf.base(), bak.ext(), 0), 0u);
    ASSERT_EQ(fib_ext_base_add_to_obj(leaf.base(), lwldi.ext(), 0), 0u);

    EXPECT_EQ(fib_leaf_ext_lwldi_extension_get(leaf.base()), lwldi.ext());
    // The extension getter gives the extension itself; this one follows the pointer at its byte
    // 48.
    EXPECT_EQ(fib_leaf_ext_lwldi_get(leaf.base()), &lw_target);
    EXPECT_EQ(fib_bak_grp_ext_get(leaf.base()), bak.ext());
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get(leaf.base()), nullptr);
    EXPECT_EQ(fib_frr_nh_ext_get(leaf.base()), nullptr);

    // The backup-group id is read only when the owner says it has one.
    EXPECT_EQ(fib_bak_grp_id_get(leaf.base()), FIB_OBJ_ID_NONE);
    leaf.base()->flags |= FIB_BASE_FLAG_HAS_BAK_GRP;
    EXPECT_EQ(fib_bak_grp_id_get(leaf.base()), 0x1234u);
    // The owner's flag is still set, but with the extension gone there is no id to read, so the
    // answer is again none.
    fib_ext_base_remove_from_obj(bak.ext());
    EXPECT_EQ(fib_bak_grp_id_get(leaf.base()), FIB_OBJ_ID_NONE);
    EXPECT_EQ(fib_bak_grp_id_get(nullptr), FIB_OBJ_ID_NONE);
    EXPECT_EQ(fib_leaf_ext_lwldi_get(nullptr), nullptr);
}

TEST_F(ObjApiTest, FrrNextHopsOfALeaf) {
    Obj leaf(FIB_DATA_TYPE_LEAF), bgp_frr(FIB_DATA_TYPE_LEAF_EXT_BGP_FRR), nh1(FIB_DATA_TYPE_NHINFO),
        nh2(FIB_DATA_TYPE_NHINFO), frr1(FIB_DATA_TYPE_FRR_NH_EXT), frr2(FIB_DATA_TYPE_FRR_NH_EXT);
    ASSERT_EQ(fib_ext_base_add_to_obj(leaf.base(), bgp_frr.ext(), 0), 0u);
    ASSERT_EQ(fib_ext_base_add_to_obj(nh1.base(), frr1.ext(), 0), 0u);
    ASSERT_EQ(fib_ext_base_add_to_obj(nh2.base(), frr2.ext(), 0), 0u);
    // Declared before head because head points to it; the list runs frr1, then frr2. An element
    // names an extension, and the next hop returned is that extension's owner.
    fib_bgp_frr_nh_elem_st second{frr2.ext(), nullptr};
    fib_bgp_frr_nh_elem_st head{frr1.ext(), &second};
    bgp_frr.put<void *>(48, &head);

    // A null cursor means start at the head. Each call moves it to the element it answers for;
    // past the last it is null again, so one more call would start over.
    const fib_bgp_frr_nh_elem_st *cursor = nullptr;
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get_next_frr_nh(leaf.base(), &cursor), nh1.base());
    EXPECT_EQ(cursor, &head);
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get_next_frr_nh(leaf.base(), &cursor), nh2.base());
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get_next_frr_nh(leaf.base(), &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);

    // Each FRR next-hop extension leads back to its leaf.
    frr1.put<void *>(48, bgp_frr.ext());
    EXPECT_EQ(fib_frr_nh_ext_get(nh1.base()), frr1.ext());
    EXPECT_EQ(fib_frr_nh_ext_get_leaf(frr1.ext()), leaf.base());
    EXPECT_EQ(fib_frr_nh_ext_get_leaf(frr2.ext()), nullptr);  // refers to nothing
    frr2.put<void *>(48, frr1.ext());                         // whose owner is a next hop
    EXPECT_EQ(fib_frr_nh_ext_get_leaf(frr2.ext()), nullptr);
    EXPECT_TRUE(reported("Unexpected type NHINFO(8)"));

    // An element whose extension has another type is reported; the cursor stays on it.
    plat::testing::reset();
    Obj wrong(60);
    second.frr_nh_ext = wrong.ext();
    // Set back to the head, so the next step lands on the element that has just been spoiled.
    cursor = &head;
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get_next_frr_nh(leaf.base(), &cursor), nullptr);
    EXPECT_EQ(cursor, &second);
    EXPECT_TRUE(reported("Unexpected type"));
    // Asking again neither passes the bad element nor starts over. The cursor also tells this end
    // from the normal one, where it is null.
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get_next_frr_nh(leaf.base(), &cursor), nullptr);
    EXPECT_EQ(cursor, &second);
    EXPECT_EQ(fib_leaf_ext_bgp_frr_get_next_frr_nh(nullptr, &cursor), nullptr);
}

TEST_F(ObjApiTest, LeafExtensionContextLabel) {
    fib_ti_leaf_ext_st ext{};
    ext.ctx_label = 16001;
    uint32_t label = 0;
    EXPECT_EQ(fib_ti_leaf_ext_ctx_get_lbl_with_ctx(&ext, &label), 0u);
    EXPECT_EQ(label, 16001u);
    EXPECT_EQ(fib_ti_leaf_ext_ctx_get_lbl_with_ctx(&ext, nullptr), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(fib_ti_leaf_ext_ctx_get_lbl_with_ctx(nullptr, &label), FIB_ZERK_BAD_ARG);
    // The text (nil) is how glibc prints a null pointer with %p, so this match depends on that
    // library.
    EXPECT_TRUE(reported("context label address:(nil) can't be NULL"));
}

// ---- Header text ----

TEST_F(ObjApiTest, HeaderText) {
    Obj obj(FIB_DATA_TYPE_LEAF, 0x41);
    obj.base()->refcount = 3;
    const auto print = fib_get_obj_api(FIB_DATA_TYPE_LEAF)->foa_print_base;
    char buf[160];
    char expected[160];
    // Flags are printed in hexadecimal without a prefix, so 0x41 shows as 41. The address differs
    // from run to run, which is why the expected text is built here.
    std::snprintf(expected, sizeof expected, "ptr:%p type:LEAF flags:41 refcnt:3 ",
                  static_cast<void *>(obj.bytes));

    ASSERT_EQ(print(obj.base(), 0, buf, sizeof buf), 0u);
    EXPECT_EQ(std::string(buf), std::string(expected) + "Not Yet Recorded");
    obj.base()->age_lo = 1000;  // one second after the reset: today's date and time
    ASSERT_EQ(print(obj.base(), 0, buf, sizeof buf), 0u);
    const std::string text(buf);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    ASSERT_EQ(text.rfind(expected, 0), 0u) << text;
    const std::string when = text.substr(std::strlen(expected));
    // The time depends on the clock and the zone, so only its form is checked, and the pattern has
    // to cover the rest of the text completely.
    EXPECT_TRUE(::testing::internal::RE::FullMatch(when, "[A-Z][a-z][a-z] [ 0-9][0-9], [0-9]+ [0-9:]+")) << when;

    char small[12];
    ASSERT_EQ(print(obj.base(), 0, small, sizeof small), 0u);
    // Twelve bytes hold 11 characters and the terminator. A text that is cut short still counts as
    // success, so the return value doesn't tell a caller about it.
    EXPECT_EQ(std::string(small), std::string(expected).substr(0, 11));
    EXPECT_EQ(print(nullptr, 0, buf, sizeof buf), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(print(obj.base(), 0, nullptr, sizeof buf), FIB_ZERK_BAD_ARG);
    EXPECT_EQ(print(obj.base(), 0, buf, 0), FIB_ZERK_BAD_ARG);
}

// ---- Next-hop ancestor side-band ----

TEST_F(ObjApiTest, AncestorThroughTheSideBand) {
    fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV4);
    // The setter takes the protocol from the calling thread, so the thread is switched before each
    // call; the getter takes it as an argument.
    fib_nh_anc_set_sb_id(1);
    fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_IPV6);
    fib_nh_anc_set_sb_id(2);
    EXPECT_EQ(fib_nh_anc_get_sb_id(FIB_PROTOCOL_IPV4), 1);
    EXPECT_EQ(fib_nh_anc_get_sb_id(FIB_PROTOCOL_IPV6), 2);

    // The lookup goes from the next hop's protocol to the side-band id set for it, from there to
    // the block's slot of that number, to the record in the slot, and to the ancestor at the
    // record's byte 64.
    Obj ancestor_v4, ancestor_v6, rec_v4, rec_v6, block;
    rec_v4.put<void *>(64, &ancestor_v4);
    rec_v6.put<void *>(64, &ancestor_v6);
    const gsb_desc_st desc{3};  // slots 0 to 2
    block.put<const void *>(8, &desc);
    // Slots are 8 bytes each from byte 32 on, so id 1 is at 40 and id 2 at 48. Slot 0 stays null.
    block.put<void *>(32 + 8 * 1, &rec_v4);
    block.put<void *>(32 + 8 * 2, &rec_v6);

    Obj nh(FIB_DATA_TYPE_NHINFO);
    auto *as_nh = reinterpret_cast<fib_nh_base_st *>(nh.bytes);
    EXPECT_EQ(fib_nh_get_ancestor(as_nh), nullptr);  // no side-band block yet
    *fib_nh_get_sb_linkage(as_nh) = reinterpret_cast<gsb_block_st *>(block.bytes);
    EXPECT_EQ(fib_nh_get_const_sb_linkage(as_nh), fib_nh_get_sb_linkage(as_nh));
    EXPECT_EQ(reinterpret_cast<unsigned char *>(fib_nh_get_sb_linkage(as_nh)), nh.bytes + 56);

    // The protocol sits from bit 5 upwards in the word at byte 96: the values written are 0, 0x20
    // and 0x40. The first two select ids 1 and 2; the third is reported and gives no ancestor.
    nh.put<uint32_t>(96, 0x0u << 5);
    EXPECT_EQ(fib_nh_get_ancestor(as_nh), &ancestor_v4);
    nh.put<uint32_t>(96, 0x1u << 5);
    EXPECT_EQ(fib_nh_get_ancestor(as_nh), &ancestor_v6);
    nh.put<uint32_t>(96, 0x2u << 5);
    EXPECT_EQ(fib_nh_get_ancestor(as_nh), nullptr);
    EXPECT_TRUE(reported("address protocol 2"));

    // Ids at or beyond the slot count give nothing.
    struct Case {
        uint8_t id;
        int valid;
    };
    // With three slots, 2 is the last valid id and 3 the first invalid one. Id 0 is valid but its
    // slot is empty, so validity alone doesn't promise a record.
    for (const Case c : {Case{0, 1}, Case{2, 1}, Case{3, 0}, Case{255, 0}}) {
        EXPECT_EQ(gsb_id_is_valid(&desc, c.id), c.valid) << int(c.id);
        EXPECT_EQ(gsb_get(fib_nh_get_const_sb_linkage(as_nh), c.id) != 0, c.id != 0 && c.valid) << int(c.id);
    }
    EXPECT_EQ(gsb_id_is_valid(nullptr, 0), 0);
    EXPECT_EQ(gsb_get(nullptr, 1), 0u);
    // MPLS gets 255 as its id, which the bound check above turns down for this block.
    EXPECT_EQ(fib_nh_anc_get_sb_id(FIB_PROTOCOL_MPLS), UINT8_MAX);
}

TEST_F(ObjApiTest, SideBandIdFromAThreadWithoutIpProtocolEndsTheProcess) {
    fib::db::set_thread_protocol_for_test(FIB_PROTOCOL_MPLS);
    // Only the child process dies, so the ids in the test process stay as they were.
    EXPECT_DEATH(fib_nh_anc_set_sb_id(1), "Assertion");
}

}  // namespace
