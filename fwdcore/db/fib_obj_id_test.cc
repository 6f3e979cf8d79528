/*
 * Exercises the object-id allocator through its public calls: creating domains, giving out,
 * renewing, freeing and looking up ids, and copying a domain's state into bags. Params supplies
 * callbacks that write to one process-wide report log, Domain creates a domain from them and
 * releases it in its destructor, and the fixture clears the log before each test. Many tests use
 * the geometry of small(), so that the last slot, table, version or instance is reached in a few
 * calls. A filled bag holds an allocated table array and has to be given back with
 * fib_obj_id_free_bag_indirections.
 */
#include "fib_obj_id.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plat/bag.h"
#include "plat/testing.h"
#include "plat/testing_sysctl.h"

namespace {

// Serves both as the largest count for the bitmask test and as the starting value that makes
// fib_obj_id_get_next begin at the first id in use.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// What the allocator reported through the caller's functions, and the tables it freed.
struct Reports {
    // Held by record while it appends and by reported while it searches.
    std::mutex mu;
    std::vector<std::string> lines;
    int table_frees = 0;
};
// The object is built on first use and lives until the process ends, so reports would carry over
// from one test to the next if SetUp did not clear them.
Reports &reports() {
    static Reports r;
    return r;
}

void record(const char *, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer report to 255 characters and still terminates it, so a test can only
    // look for text within that length.
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(reports().mu);
    reports().lines.emplace_back(text);
}

// Finds text anywhere in a line recorded since the last clear. The two arguments that record
// ignores are not part of the line, so they cannot be matched here.
bool reported(const std::string &text) {
    std::lock_guard lock(reports().mu);
    for (const auto &l : reports().lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void *table_alloc(size_t count, size_t size) { return std::calloc(count, size); }
// Counts table blocks only: the domain record is released through std::free directly, so freeing a
// domain record does not change the count.
void table_free(void *p) {
    ++reports().table_frees;
    std::free(p);
}
// Unlike the calloc used for tables, malloc leaves the bytes unset, so creating a domain cannot
// rely on a zeroed record.
void *domain_alloc(size_t size) { return std::malloc(size); }

// Parameters with every function set and the default counts, adjusted by a test.
struct Params {
    fib_obj_id_params_t p{};
    fib_obj_id_domain_params_t dp{domain_alloc, std::free};
    // Copies the library's default parameters by value and gives the allocated original back, then
    // puts in the callbacks. A test can then write any field directly, which also gets past the
    // lower bounds that the setters enforce.
    Params() {
        fib_obj_id_params_t *defaults = nullptr;
        EXPECT_EQ(fib_obj_id_params_init(&defaults), 0);
        p = *defaults;
        fib_obj_id_params_free(defaults);
        p.dbg_fn = record;
        p.dbg_err_fn = record;
        p.mem_alloc_fn = table_alloc;
        p.mem_free_fn = table_free;
    }
};

// A domain created from parameters and freed at the end.
struct Domain {
    // Stays null when creation fails, since fib_obj_id_domain_init leaves its output alone then;
    // the destructor tests for that.
    fib_obj_id_domain_t *d = nullptr;
    explicit Domain(const Params &params = Params()) {
        EXPECT_EQ(fib_obj_id_domain_init(&params.dp, &params.p, &d), 0);
    }
    ~Domain() {
        if (d != nullptr) {
            fib_obj_id_domain_free(d);
        }
    }
    // Returns a snapshot that does not follow later changes of the domain. The caller owns the
    // array behind Tables_val and has to release it.
    fib_obj_id_domain_bag bag() const {
        fib_obj_id_domain_bag b{};
        EXPECT_EQ(fib_obj_id_fill_bag(&b, sizeof b, d), 0);
        return b;
    }
    struct Parts {
        uint32_t reserved;
        uint64_t user_data, instance, version, table, offset, base;
    };
    // Splits an id by this domain's carve. The base part names the entry, that is table and slot,
    // so it stays equal when the entry is given out again under another instance.
    Parts parts(fib_obj_id_t id) const {
        Parts p{};
        EXPECT_EQ(fib_obj_id_decode(d, id, &p.reserved, &p.user_data, &p.instance, &p.version, &p.table,
                                    &p.offset, &p.base),
                  0);
        return p;
    }
    // A failed allocation is recorded as a test failure but does not stop the test; the caller
    // then gets 0.
    fib_obj_id_t alloc(void *obj, uint32_t ud = 0) {
        fib_obj_id_t id = 0;
        EXPECT_EQ(fib_obj_id_alloc(d, &id, obj, ud), 0);
        return id;
    }
};

// Small tables: 16 slots, 16 tables, versions and instances 0 to 15.
Params small() {
    Params p;
    // The counts are one below a power of two and become the masks: 15 gives slot numbers 0 to 15
    // in bits 0 to 3, and 255 ids leave bits 4 to 7 for the table. Table 9, slot 4 is therefore 9
    // * 16 + 4 = 148 in the low bits.
    p.p.id_table_size = 15;
    p.p.id_cnt = 255;
    p.p.id_version_cnt = 15;
    p.p.id_instance_cnt = 15;
    return p;
}

class ObjIdTest : public ::testing::Test {
protected:
    // The report log and the platform's test state, such as recorded bag calls and planned
    // failures, outlive a single test, so both are reset before each one.
    void SetUp() override {
        plat::testing::reset();
        std::lock_guard lock(reports().mu);
        reports().lines.clear();
        reports().table_frees = 0;
    }
    // Only the addresses matter: they stand for distinct objects, and the integers are never read.
    int objs[64] = {};
};

// The mask is the smallest run of one bits that holds count - 1, but never less than one bit. So
// 4096 needs 4095, which is 0xfff, while 4097 needs 4096 and one more bit, 0x1fff; a count of 1
// still gives 1.
TEST_F(ObjIdTest, BitmaskCoversCountMinusOne) {
    const struct {
        uint64_t count, mask;
    } cases[] = {{1, 1},
                 {2, 1},
                 {3, 3},
                 {4, 3},
                 {5, 7},
                 {8, 7},
                 {9, 15},
                 {4095, 0xfff},
                 {4096, 0xfff},
                 {4097, 0x1fff},
                 {65535, 0xffff},
                 {65536, 0xffff},
                 {kAllOnes, kAllOnes}};
    for (const auto &c : cases) {
        EXPECT_EQ(get_bitmask_from_count(c.count), c.mask) << c.count;
    }
    // Zero has no last index to cover and ends the process with an assertion. EXPECT_DEATH runs
    // the call in a child process, so the test itself goes on.
    EXPECT_DEATH(get_bitmask_from_count(0), "count > 0");
}

TEST_F(ObjIdTest, SettersKeepTheirLowerBounds) {
    Params params;
    fib_obj_id_params_t *p = &params.p;
    const struct {
        int (*set)(fib_obj_id_params_t *, uint32_t);
        uint32_t bound;
    } cases[] = {{fib_obj_id_params_set_id_table_size, 15},
                 {fib_obj_id_params_set_id_instance_cnt, 15},
                 {fib_obj_id_params_set_id_userdata_cnt, 8},
                 {fib_obj_id_params_set_id_version_cnt, 15}};
    // Each bound is tried from both sides: one below it is refused, the bound itself is accepted,
    // and a null parameter block is refused even with an acceptable value.
    for (const auto &c : cases) {
        EXPECT_EQ(c.set(p, c.bound - 1), EINVAL);
        EXPECT_EQ(c.set(p, c.bound), 0);
        EXPECT_EQ(c.set(nullptr, c.bound), EINVAL);
    }
    // The id count is a 64-bit field, checked apart from the table of uint32_t setters. Its bound
    // is 255.
    EXPECT_EQ(fib_obj_id_params_set_id_cnt(p, 254), EINVAL);
    EXPECT_EQ(fib_obj_id_params_set_id_cnt(p, 255), 0);
    EXPECT_EQ(p->id_cnt, 255u);
    EXPECT_EQ(fib_obj_id_params_set_mem_alloc_fn(p, nullptr), EINVAL);
    EXPECT_EQ(fib_obj_id_params_set_mem_free_fn(p, nullptr), EINVAL);

    fib_obj_id_domain_params_t *dp = nullptr;
    // Both callbacks are required: with no free function nothing is created, and the next call
    // makes the block that is released below.
    EXPECT_EQ(fib_obj_id_domain_params_init(&dp, domain_alloc, nullptr), EINVAL);
    ASSERT_EQ(fib_obj_id_domain_params_init(&dp, domain_alloc, std::free), 0);
    EXPECT_EQ(plat::testing::named_allocations().back(), "fib_obj_id_domain_params");
    EXPECT_EQ(fib_obj_id_domain_params_free(dp), 0);
}

TEST_F(ObjIdTest, DefaultCarve) {
    fib_obj_id_params_t *defaults = nullptr;
    ASSERT_EQ(fib_obj_id_params_init(&defaults), 0);
    EXPECT_EQ(defaults->id_cnt, 65535u);
    EXPECT_EQ(defaults->id_min_free, 0u);
    EXPECT_EQ(defaults->id_userdata_cnt, 8u);
    fib_obj_id_params_free(defaults);

    Domain dom;
    const fib_obj_id_domain_bag b = dom.bag();
    const fib_obj_id_carve_info_bag &c = b.CarveInfo;
    // The fields are packed upwards from bit 0 without gaps: 16 slot bits, 1 table bit at 16, 12
    // version bits at 17, 12 instance bits at 29 and 3 user-data bits at 41. They end at bit 44,
    // well below the reserved bits that start at 60.
    EXPECT_EQ(c.IDtableOffsetMask, 0xffffu);
    EXPECT_EQ(c.IDtableOffsetShift, 0u);
    EXPECT_EQ(c.IDtableMask, 1u);
    EXPECT_EQ(c.IDtableShift, 16u);
    EXPECT_EQ(c.IDversionMask, 0xfffu);
    EXPECT_EQ(c.IDversionShift, 17u);
    EXPECT_EQ(c.IDinstanceMask, 0xfffu);
    EXPECT_EQ(c.IDinstanceShift, 29u);
    EXPECT_EQ(c.IDuserdataMask, 7u);
    EXPECT_EQ(c.IDuserdataShift, 41u);
    // The parameter id_min_free is 0 by default, yet the domain reports a tenth of the id count:
    // 655350 / 100, rounded down to 6553.
    EXPECT_EQ(b.MinimumFreeIDs, 65535u * 10 / 100);
    EXPECT_EQ(b.Tables_len, 2u);
    fib_obj_id_free_bag_indirections(const_cast<fib_obj_id_domain_bag *>(&b));
    EXPECT_TRUE(reported("Initialized"));
}

// The default table size gives 65,536 slots per table: a fresh table must not look full.
TEST_F(ObjIdTest, FreshDefaultTableGivesIds) {
    Domain dom;
    // A set drops duplicates, so its size of 3 shows that the ids differ.
    std::set<fib_obj_id_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.insert(dom.alloc(&objs[i]));
    }
    EXPECT_EQ(ids.size(), 3u);
    fib_obj_id_domain_bag b = dom.bag();
    // Free ids are counted over the tables made so far. Only the first exists here, so the total
    // is its 65,536 slots less the three given out.
    EXPECT_EQ(b.FreeIDs, 65536u - 3);
    EXPECT_EQ(b.Tables_val[0].IDsInuse, 3u);
    EXPECT_EQ(b.Counters.InUse, 3u);
    fib_obj_id_free_bag_indirections(&b);
    // Whichever of the three sorts first will do, because an entry of a fresh table is first given
    // out with instance 1 and version 1.
    const auto first = dom.parts(*ids.begin());
    EXPECT_EQ(first.reserved, FIB_OBJ_ID_RSVD_INUSE);
    EXPECT_EQ(first.version, 1u);
    EXPECT_EQ(first.instance, 1u);
}

TEST_F(ObjIdTest, DomainCreationRefusals) {
    struct Case {
        const char *what;
        void (*change)(Params &);
        int rc;
        const char *report;
    };
    // Each case spoils one thing in otherwise valid parameters and names the error code and the
    // report it must cause. The last one asks for 2^32 slots in a table, more than the 2^31 a
    // table can hold.
    const Case cases[] = {
        {"no debug-error function", [](Params &p) { p.p.dbg_err_fn = nullptr; }, EINVAL, nullptr},
        {"no debug function", [](Params &p) { p.p.dbg_fn = nullptr; }, EINVAL,
         "debug function not supplied by caller"},
        {"no domain allocate", [](Params &p) { p.dp.mem_alloc_fn = nullptr; }, EINVAL,
         "Memory allocate callback function for domain not supplied by caller"},
        {"no id free", [](Params &p) { p.p.mem_free_fn = nullptr; }, EINVAL,
         "Memory free callback function for ID not supplied by caller"},
        {"domain allocation fails",
         [](Params &p) { p.dp.mem_alloc_fn = [](size_t) -> void * { return nullptr; }; }, ENOMEM,
         "Domain Memory allocation failure"},
        {"more than 60 bits",
         [](Params &p) {
             // The 84 bits in the expected report are 40 for slot and table together, 20 for user
             // data, and 12 each for the default version and instance counts.
             p.p.id_cnt = uint64_t{1} << 40;
             p.p.id_userdata_cnt = 1u << 20;
         },
         EINVAL, "Invalid parameters, ID encoding requires too many bits: 84 > 60"},
        {"slots beyond 32-bit links", [](Params &p) { p.p.id_table_size = 0xffffffffu; }, EINVAL,
         "ID encoding requires too many bits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        c.change(p);
        reports().lines.clear();
        // An address that is never followed, used as a marker: if it is still there after the
        // call, the refused creation did not touch its output.
        fib_obj_id_domain_t *d = reinterpret_cast<fib_obj_id_domain_t *>(1);
        EXPECT_EQ(fib_obj_id_domain_init(&p.dp, &p.p, &d), c.rc);
        EXPECT_EQ(d, reinterpret_cast<fib_obj_id_domain_t *>(1));
        if (c.report != nullptr) {
            EXPECT_TRUE(reported(c.report));
        } else {
            // Without an error function the refusal stays silent; it is not sent to the ordinary
            // debug function, which is still set in this case.
            EXPECT_TRUE(reports().lines.empty());
        }
    }
}

TEST_F(ObjIdTest, AllocFreeAllocGivesNextInstanceAndVersionOne) {
    Domain dom(small());
    // Keeps one entry of the table in use. Otherwise freeing the second id would leave every entry
    // free, the table would be released, and the instance would start again at 1 instead of going
    // on to 2.
    const fib_obj_id_t keep = dom.alloc(&objs[0]);
    const fib_obj_id_t a = dom.alloc(&objs[1], 5);
    ASSERT_EQ(fib_obj_id_free(dom.d, a), 0);
    fib_obj_id_t b = 0;
    // The old id serves as the key, but only its table and slot choose the entry. The new id gets
    // the next instance, version 1 and the user data passed here, 6, not the 5 stored in the key.
    ASSERT_EQ(fib_obj_id_alloc_with_object_key(dom.d, a, 6, &objs[2], &b), 0);
    const auto pa = dom.parts(a);
    const auto pb = dom.parts(b);
    EXPECT_EQ(pb.base, pa.base);
    EXPECT_EQ(pb.instance, pa.instance + 1);
    EXPECT_EQ(pb.version, 1u);
    EXPECT_EQ(pb.user_data, 6u);
    void *obj = nullptr;
    EXPECT_EQ(fib_obj_id_get_object_from_id(dom.d, b, &obj, nullptr), 0);
    EXPECT_EQ(obj, &objs[2]);
    EXPECT_EQ(fib_obj_id_get_object_from_id(dom.d, a, &obj, nullptr), ENOENT);  // the old instance
    EXPECT_NE(keep, b);
}

// Entries are taken from the head of a table's free list and freed to its tail; the
// instance wraps after its last value.
TEST_F(ObjIdTest, InstanceWrapsAfterTheLast) {
    Domain dom(small());
    const fib_obj_id_t keep = dom.alloc(&objs[0]);
    fib_obj_id_t id = dom.alloc(&objs[1]);
    // The first instance is 1, so step n expects n % 16: 15 at step 15, 0 at step 16 and 1 again
    // at step 17. The entry is asked for by key because a freed entry goes to the tail, and a
    // plain allocation would take another slot from the head.
    for (uint64_t n = 2; n <= 17; ++n) {
        ASSERT_EQ(fib_obj_id_free(dom.d, id), 0);
        ASSERT_EQ(fib_obj_id_alloc_with_object_key(dom.d, id, 0, &objs[1], &id), 0);
        EXPECT_EQ(dom.parts(id).instance, n % 16) << n;
    }
    EXPECT_NE(keep, id);
}

TEST_F(ObjIdTest, UpdateCountsVersionsAndWraps) {
    Domain dom(small());
    fib_obj_id_t id = dom.alloc(&objs[0]);
    std::vector<uint64_t> versions;
    // The id is both input and output, so each round renews the result of the one before. From
    // version 1, round 0 gives 2, round 13 gives 15, round 14 wraps to 0 and round 15 gives 1.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(fib_obj_id_update(dom.d, id, &id), 0);
        versions.push_back(dom.parts(id).version);
    }
    EXPECT_EQ(versions[0], 2u);
    EXPECT_EQ(versions[1], 3u);
    EXPECT_EQ(versions[13], 15u);
    EXPECT_EQ(versions[14], 0u);  // after the last version
    EXPECT_EQ(versions[15], 1u);

    // A stale version is renewed from the current id, with a warning.
    fib_obj_id_t stale = 0;
    // Version 7 was current earlier but is now 1, while table, slot and instance still match. The
    // renewal therefore gives 1 + 1 = 2, counted from the entry, and not 8, counted from the id
    // passed in.
    ASSERT_EQ(fib_obj_id_encode(dom.d, &stale, FIB_OBJ_ID_RSVD_INUSE, 0, 0, dom.parts(id).instance, 7, 0), 0);
    fib_obj_id_t renewed = 0;
    EXPECT_EQ(fib_obj_id_update(dom.d, stale, &renewed), 0);
    EXPECT_EQ(dom.parts(renewed).version, 2u);
    EXPECT_TRUE(reported("Warning: updating non-current ID"));

    // An id without the in-use bit, or of a free entry, is not renewed.
    EXPECT_EQ(fib_obj_id_update(dom.d, id & ~(uint64_t{1} << 60), &renewed), EINVAL);
    EXPECT_TRUE(reported("Trying to update ID that is not allocated"));
    fib_obj_id_t free_entry = 0;
    // Slot 9 of table 0 was never given out. The id carries the in-use bit, so the refusal has to
    // come from the state of the entry and not from the id alone.
    ASSERT_EQ(fib_obj_id_encode(dom.d, &free_entry, FIB_OBJ_ID_RSVD_INUSE, 0, 0, 0, 1, 9), 0);
    EXPECT_EQ(fib_obj_id_update(dom.d, free_entry, &renewed), EINVAL);
    EXPECT_EQ(fib_obj_id_update_ptr(dom.d, free_entry, nullptr, &objs[3]), EINVAL);

    fib_obj_id_domain_bag b = dom.bag();
    // Sixteen rounds of the loop and the renewal of the stale id; the refused calls are not
    // counted.
    EXPECT_EQ(b.Counters.Updated, 17u);
    fib_obj_id_free_bag_indirections(&b);
}

TEST_F(ObjIdTest, WrongInstanceFreeChangesNothing) {
    Domain dom(small());
    const fib_obj_id_t id = dom.alloc(&objs[0]);
    const auto p = dom.parts(id);
    fib_obj_id_t other = 0;
    // Everything but the instance is copied from the real id, so this names the same entry but
    // another object.
    ASSERT_EQ(fib_obj_id_encode(dom.d, &other, p.reserved, p.user_data, p.table, p.instance + 1, p.version,
                                p.offset),
              0);
    // Taken before the refused frees, so that the free count can be compared with a second
    // snapshot afterwards. Both bags own an array and both are released at the end.
    fib_obj_id_domain_bag before = dom.bag();
    EXPECT_EQ(fib_obj_id_free(dom.d, other), EINVAL);
    EXPECT_EQ(fib_obj_id_free(dom.d, id & ~(uint64_t{1} << 60)), EINVAL);  // not allocated
    fib_obj_id_domain_bag after = dom.bag();
    EXPECT_EQ(after.FreeIDs, before.FreeIDs);
    EXPECT_EQ(after.Counters.Freed, 0u);
    EXPECT_EQ(after.Counters.InUse, 1u);
    void *obj = nullptr;
    EXPECT_EQ(fib_obj_id_get_object_from_id(dom.d, id, &obj, nullptr), 0);
    EXPECT_EQ(obj, &objs[0]);
    // A version of the same object is the same object: it frees.
    fib_obj_id_t newer = 0;
    ASSERT_EQ(fib_obj_id_update(dom.d, id, &newer), 0);
    EXPECT_EQ(fib_obj_id_free(dom.d, id), 0);
    fib_obj_id_free_bag_indirections(&before);
    fib_obj_id_free_bag_indirections(&after);
}

TEST_F(ObjIdTest, GetNextWalksIdsInUseInOrder) {
    Domain dom(small());
    fib_obj_id_t none = kAllOnes;
    EXPECT_EQ(fib_obj_id_get_next(dom.d, &none), ENOENT);  // no table yet
    std::vector<fib_obj_id_t> ids;
    // Sixteen ids fill table 0 and four go to table 1, so the walk has to cross from one table to
    // the next.
    for (int i = 0; i < 20; ++i) {  // tables 0 and 1
        ids.push_back(dom.alloc(&objs[i]));
    }
    ASSERT_EQ(fib_obj_id_free(dom.d, ids[3]), 0);
    std::vector<fib_obj_id_t> walked;
    fib_obj_id_t id = kAllOnes;
    while (fib_obj_id_get_next(dom.d, &id) == 0) {
        walked.push_back(id);
        // Bounds the loop: a walk that failed to advance would otherwise never end.
        ASSERT_LE(walked.size(), 20u);
    }
    ids.erase(ids.begin() + 3);
    // Comparing whole sequences also checks the order: fresh tables hand out slots upwards from 0,
    // so the order of allocation equals the order of table and slot. The freed id must be missing,
    // which leaves 19.
    EXPECT_EQ(walked, ids);
    // Past the end, and from an id whose table is beyond the domain.
    id = walked.back();
    EXPECT_EQ(fib_obj_id_get_next(dom.d, &id), ENOENT);
    id = uint64_t{0xff} << 4;
    EXPECT_EQ(fib_obj_id_get_next(dom.d, &id), ENOENT);
}

TEST_F(ObjIdTest, AllocWithKey) {
    Domain dom(small());
    fib_obj_id_t key = 0;
    ASSERT_EQ(fib_obj_id_encode(dom.d, &key, 0, 0, 9, 0, 0, 4), 0);  // table 9, slot 4: made on demand
    fib_obj_id_t id = 0;
    // Only the table and slot of the key count here; its reserved bits, version and instance are
    // all zero. Table 9 is made although no lower table exists.
    ASSERT_EQ(fib_obj_id_alloc_with_object_key(dom.d, key, 1, &objs[0], &id), 0);
    EXPECT_EQ(dom.parts(id).table, 9u);
    EXPECT_EQ(dom.parts(id).offset, 4u);
    EXPECT_EQ(fib_obj_id_alloc_with_object_key(dom.d, key, 1, &objs[1], &id), EBUSY);
    // The entry is still taken, yet the answer is EINVAL and not EBUSY: the user data is checked
    // before the entry is looked at.
    EXPECT_EQ(fib_obj_id_alloc_with_object_key(dom.d, key, 8, &objs[1], &id),
              EINVAL);  // user data above its mask
    // The keyed entry left the middle of its table's free list: the others are given out.
    std::set<uint64_t> offsets;
    // Table 9 is the only table with free entries, 16 - 1 = 15 of them, so each of these
    // allocations must come from it before another table is made.
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(fib_obj_id_alloc(dom.d, &id, &objs[2], 0), 0) << i;
        EXPECT_EQ(dom.parts(id).table, 9u);
        offsets.insert(dom.parts(id).offset);
    }
    EXPECT_EQ(offsets.size(), 15u);
    EXPECT_EQ(offsets.count(4), 0u);
    void *obj = nullptr;
    fib_obj_id_t cur = 0;
    EXPECT_EQ(fib_obj_id_get_object_from_base_id(dom.d, dom.parts(key).base, &obj, &cur), 0);
    EXPECT_EQ(obj, &objs[0]);
    // The value 3 << 4 is table 3, slot 0. That table was never made, so the lookup reports it and
    // answers ENOENT.
    EXPECT_EQ(fib_obj_id_get_object_from_base_id(dom.d, 3 << 4, &obj, &cur), ENOENT);
    EXPECT_TRUE(reported("id table not alloc'd"));
}

// A table whose entries are all free is released; made again, it starts at instance 1.
TEST_F(ObjIdTest, TableReleasedWhenAllFree) {
    Domain dom(small());
    const fib_obj_id_t id = dom.alloc(&objs[0]);
    // This was the only id in use, so the free leaves all 16 entries free and the table block goes
    // back through table_free.
    ASSERT_EQ(fib_obj_id_free(dom.d, id), 0);
    EXPECT_EQ(reports().table_frees, 1);
    EXPECT_TRUE(reported("De-Alloc ID table: 0"));
    fib_obj_id_domain_bag b = dom.bag();
    // The entries of a released table no longer count as free: the total is 0, not 16.
    EXPECT_EQ(b.FreeIDs, 0u);
    EXPECT_EQ(b.Tables_val[0].IDsInuse, 0u);
    fib_obj_id_free_bag_indirections(&b);
    fib_obj_id_t again = 0;
    ASSERT_EQ(fib_obj_id_alloc_with_object_key(dom.d, id, 0, &objs[1], &again), 0);
    EXPECT_EQ(dom.parts(again).base, dom.parts(id).base);
    // The last instance of an entry is kept in the table block, so it is lost when the block is
    // released and counting starts again.
    EXPECT_EQ(dom.parts(again).instance, 1u);
}

TEST_F(ObjIdTest, RunsOutOfIds) {
    Params p = small();
    p.p.id_cnt = 32;  // below the setter's bound: two tables of 16
    Domain dom(p);
    std::set<fib_obj_id_t> ids;
    fib_obj_id_t id = 0;
    // Both tables are used up here. The set shows that no id was given out twice across them.
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(fib_obj_id_alloc(dom.d, &id, &objs[i], 0), 0) << i;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 32u);
    EXPECT_EQ(fib_obj_id_alloc(dom.d, &id, &objs[0], 0), ENOMEM);
    EXPECT_TRUE(reported("No free ID's"));
    EXPECT_TRUE(reported("All tables already allocated"));
    // User data above the mask of 7 is refused with EINVAL even though no id is left, so this
    // check comes before the search for a free entry.
    EXPECT_EQ(fib_obj_id_alloc(dom.d, &id, &objs[0], 8), EINVAL);
}

TEST_F(ObjIdTest, CompareAndReservedBits) {
    Domain dom(small());
    // Builds ids that differ only in instance and version. Nothing is allocated in this domain:
    // the comparisons work on the bits of the ids and the domain's carve alone.
    auto make = [&](uint64_t instance, uint64_t version) {
        fib_obj_id_t id = 0;
        EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 1, 2, 3, instance, version, 4), 0);
        return id;
    };
    uint32_t r = 9;
    // The same-object comparison ignores the version, so versions 1 and 9 match and a different
    // instance does not. The equality check further down compares the version as well.
    EXPECT_EQ(fib_obj_id_are_ids_same_object(dom.d, make(1, 1), make(1, 9), &r), 0);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(fib_obj_id_are_ids_same_object(dom.d, make(1, 1), make(2, 1), &r), 0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(fib_obj_id_are_ids_equal(dom.d, make(1, 1), make(1, 9), &r), 0);
    EXPECT_EQ(r, 0u);
    // Serial-number order over versions 0 to 15 (half = 7).
    const struct {
        uint64_t a, b;
        uint32_t ge;
    } cases[] = {{5, 5, 1},  {6, 5, 1}, {5, 6, 0}, {12, 5, 1}, {13, 5, 0},
                 {0, 15, 1}, {1, 8, 1}, {1, 7, 0}, {15, 0, 0}};
    // A larger a counts as newer while a - b is at most 7, so 12 passes against 5 and 13 does not.
    // A smaller a is taken to have wrapped once b - a reaches 7, so 1 passes against 8 but not
    // against 7.
    for (const auto &c : cases) {
        r = 9;
        EXPECT_EQ(fib_obj_id_is_id_version_greater_than_or_equal(dom.d, make(1, c.a), make(1, c.b), &r), 0);
        EXPECT_EQ(r, c.ge) << c.a << " >= " << c.b;
    }
    r = 9;
    // Versions are only comparable between ids of one object. With different instances the call
    // fails and leaves the result at 9.
    EXPECT_EQ(fib_obj_id_is_id_version_greater_than_or_equal(dom.d, make(1, 1), make(2, 1), &r), EINVAL);
    EXPECT_EQ(r, 9u);
    // The result is the reserved bits that the mask selects, not just 0 or 1: 0xa & 0x3 is 0x2.
    // Without a domain the answer is 0, even for an id with all bits set.
    EXPECT_EQ(fib_obj_id_is_reserved_bit_set(dom.d, uint64_t{0xa} << 60, 0x3), 0x2u);
    EXPECT_EQ(fib_obj_id_is_reserved_bit_set(nullptr, kAllOnes, 0xf), 0u);
    fib_obj_id_t id = 0;
    // Each call puts one field just above its largest value, 7 for user data and 15 for the
    // others. Encoding refuses it rather than cutting it off, which would name another id.
    EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 16, 0, 0, 0, 0, 0), EINVAL);
    EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 0, 8, 0, 0, 0, 0), EINVAL);
    EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 0, 0, 16, 0, 0, 0), EINVAL);
    EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 0, 0, 0, 16, 0, 0), EINVAL);
    EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 0, 0, 0, 0, 16, 0), EINVAL);
    EXPECT_EQ(fib_obj_id_encode(dom.d, &id, 0, 0, 0, 0, 0, 16), EINVAL);
}

TEST_F(ObjIdTest, UpdatePointer) {
    Domain dom(small());
    const fib_obj_id_t id = dom.alloc(&objs[0]);
    // The third argument is the pointer the entry is expected to hold, and the exchange happens
    // only if it matches. Passing null, as on the next line, skips that comparison.
    EXPECT_EQ(fib_obj_id_update_ptr(dom.d, id, &objs[0], &objs[1]), 0);
    EXPECT_EQ(fib_obj_id_update_ptr(dom.d, id, nullptr, &objs[2]), 0);
    void *obj = nullptr;
    EXPECT_EQ(fib_obj_id_get_object_from_id(dom.d, id, &obj, nullptr), 0);
    EXPECT_EQ(obj, &objs[2]);
    // The entry's object may sit in shared memory another process wrote: a mismatch is
    // answered, and changes nothing.
    EXPECT_EQ(fib_obj_id_update_ptr(dom.d, id, &objs[0], &objs[3]), EINVAL);
    EXPECT_EQ(fib_obj_id_get_object_from_id(dom.d, id, &obj, nullptr), 0);
    EXPECT_EQ(obj, &objs[2]);
    fib_obj_id_domain_bag b = dom.bag();
    // Only the two successful exchanges count; the mismatch does not.
    EXPECT_EQ(b.Counters.PointerUpdated, 2u);
    fib_obj_id_free_bag_indirections(&b);
}

TEST_F(ObjIdTest, BagsRegisterInOrderAndAbortOnFailure) {
    EXPECT_EQ(bag_register_all_fib_object_id_bags(), 0);
    const std::vector<std::string> names = {"fib_obj_id_params",   "fib_obj_id_carve_info",
                                            "fib_obj_id_counters", "fib_obj_id_table_entry",
                                            "fib_obj_id_table",    "fib_obj_id_domain"};
    EXPECT_EQ(plat::testing::bags_registered(), names);
    for (const bag_desc_st *d : {fib_obj_id_params_bag_getfn(), fib_obj_id_domain_bag_getfn()}) {
        EXPECT_STREQ(d->desc_library, "libfwdobjid_bagdesc.dll");
    }
    // The first field record describes the whole structure, so its size has to follow the type.
    EXPECT_EQ(fib_obj_id_domain_bag_getfn()->field_info[0].size, sizeof(fib_obj_id_domain_bag));

    plat::testing::reset();
    // Makes the third registration fail. Its error code must come back unchanged, the two earlier
    // registrations must be undone by an abort, and the remaining three must not be tried.
    plat::testing::fail_call("bag_register", 3, 0x1234);
    EXPECT_EQ(bag_register_all_fib_object_id_bags(), 0x1234u);
    EXPECT_TRUE(plat::testing::bags_registered().empty());
    const std::vector<std::string> calls = {"start", "register fib_obj_id_params",
                                            "register fib_obj_id_carve_info", "register fib_obj_id_counters",
                                            "abort"};
    EXPECT_EQ(plat::testing::bag_calls(), calls);
}

TEST_F(ObjIdTest, BagFillAndPrint) {
    Domain dom(small());
    // Eighteen ids fill table 0 and take two slots of table 1. That leaves 32 - 18 = 14 free, the
    // number looked for in the printed text.
    for (int i = 0; i < 18; ++i) {
        dom.alloc(&objs[i]);
    }
    EXPECT_EQ(fib_obj_id_fill_bag(nullptr, sizeof(fib_obj_id_domain_bag), dom.d), EINVAL);
    fib_obj_id_domain_bag b = dom.bag();
    // The array has one element for each possible table, made or not. Printing leaves out tables
    // without ids in use, which is why Table 2 must not appear below.
    EXPECT_EQ(b.Tables_len, 16u);
    EXPECT_EQ(b.Tables_val[0].IDsInuse, 16u);
    EXPECT_EQ(b.Tables_val[1].IDsInuse, 2u);
    EXPECT_EQ(b.Counters.Allocated, 18u);
    EXPECT_EQ(b.Counters.InUseHighWater, 18u);
    EXPECT_EQ(plat::testing::named_allocations().back(), "SR Bag ID Table");
    ::testing::internal::CaptureStdout();
    fib_obj_id_print_bag(&b, ">");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">  ID on FreeList: 14\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">  id_table_size:    15\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">  table slot: mask 0x000f, shift  0 [0x000000000000000f]"), std::string::npos)
        << out;
    EXPECT_NE(out.find(">  table: mask 0x000f, shift  4 [0x00000000000000f0]"), std::string::npos) << out;
    EXPECT_NE(out.find(">Counters: Total\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Alloc 18"), std::string::npos) << out;
    EXPECT_NE(out.find(">Table 1, id_inuse_count: 2"), std::string::npos) << out;
    EXPECT_EQ(out.find(">Table 2,"), std::string::npos) << out;
    fib_obj_id_free_bag_indirections(&b);
    // Releasing the array also clears the pointer in the bag.
    EXPECT_EQ(b.Tables_val, nullptr);

    // Makes the allocation of the bag's table array fail, which must come back as ENOMEM.
    plat::testing::fail_call("calloc_named");
    fib_obj_id_domain_bag failed{};
    EXPECT_EQ(fib_obj_id_fill_bag(&failed, sizeof failed, dom.d), ENOMEM);
}

TEST_F(ObjIdTest, ReinitInstallsCallbacks) {
    Params p = small();
    Domain dom(p);
    // Missing domain parameters end the process here instead of returning an error. The call runs
    // in a child process, so the domain used below is unaffected.
    EXPECT_DEATH(fib_obj_id_domain_reinit(nullptr, &p.p, dom.d), "FALSE");
    fib_obj_id_domain_reinit(&p.dp, &p.p, dom.d);
    const fib_obj_id_t id = dom.alloc(&objs[0]);
    EXPECT_EQ(fib_obj_id_free(dom.d, id), 0);
    // Freeing the only id releases its table, and the count shows that this went through the free
    // callback passed to the reinit.
    EXPECT_EQ(reports().table_frees, 1);
}

}  // namespace
