// Processes that die while they hold an object-id domain of the common window: the next
// locker gets the domain, sound, without waiting for ever.
//   - Dead holders: a child dies at a chosen point inside an operation (a reader in a lookup,
//     writers before, inside and after making or releasing a table); the parent's next
//     operation succeeds and finds the domain sound. A child that takes the lock and leaves an
//     operation half done (a table noted but not published, a table unpublished but not freed,
//     an entry given out but not unlinked, lists with cycles and wrong counts): the parent
//     settles it, with no block leaked or freed twice.
//   - Kill points: an allocation and a free of each kind, killed after every few instructions.
//   - Kill stress: a child churns allocations (plain and by key), updates and frees on one
//     domain and is SIGKILLed at random moments; after each kill the parent's first operation
//     takes the domain over, then the parent checks every table and count and allocates more.
//     OBJ_ID_KILL_ROUNDS sets the number of kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../fwdcore/db/fib_obj_id_internal.h"
#include "fibdb/fibdb.h"
#include "killpoint_gtest.h"
#include "plat/pagebay.h"
#include "plat/testing.h"
#include "plat/testing_shm.h"

namespace {

using fib::objid::entries;
using fib::testing::FibDb;

// Unoptimised and sanitizer builds are many times slower: fewer kills there.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowBuild = 10;
#elif defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
constexpr int kSlowBuild = 1;
#else
constexpr int kSlowBuild = 4;
#endif

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint32_t kSlots = 16;   // table size 15
constexpr uint32_t kTables = 16;  // 256 ids
constexpr size_t kMaxLive = 160;  // the churn leaves at least 96 ids free

bool in_use(uint64_t id) { return (id >> FIB_OBJ_ID_RSVD_SHIFT & FIB_OBJ_ID_RSVD_INUSE) != 0; }

uint64_t base_of(const fib_obj_id_domain_t *d, uint64_t id) {
    uint64_t base = 0;
    fib_obj_id_decode(d, id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &base);
    return base;
}

uint64_t key_of(const fib_obj_id_domain_t *d, uint64_t table, uint64_t slot) {
    uint64_t key = 0;
    fib_obj_id_encode(d, &key, 0, 0, table, 0, 0, slot);
    return key;
}

// What is wrong with the domain, "" when it is sound: every entry of every table is in use or
// on its table's free list exactly once, the lists are linked both ways, and the counts are
// those of the entries. Reads the domain as it stands (no other process may hold it); every
// walk is bounded.
std::string check_domain(const fib_obj_id_domain_t *d) {
    char why[256];
    const uint64_t slots = uint64_t{d->carve.offset_mask} + 1;
    uint32_t tables = 0, with_free = 0;
    uint64_t free_ids = 0, inuse = 0;
    for (uint32_t i = 0; i < d->table_cnt; ++i) {
        fib_obj_id_table_st *t = d->tables[i];
        if (t == nullptr) {
            continue;
        }
        ++tables;
        const fib_obj_id_entry_st *e = entries(t);
        std::vector<bool> listed(slots);
        uint64_t n = 0;
        uint32_t prev = FIB_OBJ_ID_LIST_NULL;
        for (uint32_t s = t->head; s != FIB_OBJ_ID_LIST_NULL; s = e[s].links.next) {
            if (s >= slots || listed[s] || in_use(e[s].id) || e[s].links.prev != prev || ++n > slots) {
                std::snprintf(why, sizeof why, "table %u: bad free list at slot %u (after %u)", i, s, prev);
                return why;
            }
            listed[s] = true;
            prev = s;
        }
        if (t->tail != prev || t->free_cnt != n || t->index != i) {
            std::snprintf(why, sizeof why, "table %u: tail %u (last %u), free count %u (listed %lu)", i,
                          t->tail, prev, t->free_cnt, static_cast<unsigned long>(n));
            return why;
        }
        for (uint64_t s = 0; s < slots; ++s) {
            if (!in_use(e[s].id) && !listed[s]) {
                std::snprintf(why, sizeof why, "table %u: free slot %lu not on the free list", i,
                              static_cast<unsigned long>(s));
                return why;
            }
            if (base_of(d, e[s].id) != key_of(d, i, s)) {
                std::snprintf(why, sizeof why, "table %u: slot %lu holds a foreign id", i,
                              static_cast<unsigned long>(s));
                return why;
            }
        }
        free_ids += n;
        inuse += slots - n;
        with_free += n != 0 ? 1 : 0;
    }
    // The list of tables with free entries: each such table once, linked both ways.
    std::set<const void *> on_list;
    const fib_obj_id_list_node_st *head = &d->free_tables;
    const fib_obj_id_list_node_st *prev = head;
    for (const fib_obj_id_list_node_st *p = head->next; p != head; prev = p, p = p->next) {
        bool known = false;
        for (uint32_t i = 0; i < d->table_cnt && !known; ++i) {
            known = d->tables[i] != nullptr && &d->tables[i]->node == p && p->owner == d;
        }
        if (!known || p->prev != prev || !on_list.insert(p).second || on_list.size() > d->table_cnt ||
            reinterpret_cast<const fib_obj_id_table_st *>(p)->free_cnt == 0) {
            return "bad list of tables with free entries";
        }
    }
    if (head->prev != prev) {
        return "list of tables with free entries: bad tail";
    }
    if (on_list.size() != with_free || d->free_table_cnt != with_free || d->tables_created != tables ||
        d->free_id_cnt != free_ids || d->inuse != inuse || d->inuse_high_water < inuse ||
        d->allocated - d->freed != inuse) {
        std::snprintf(
            why, sizeof why,
            "counts: tables %u/%u, with free %u/%u/%zu, free ids %u/%lu, in use %u/%lu, allocated %lu "
            "freed %lu",
            d->tables_created, tables, d->free_table_cnt, with_free, on_list.size(), d->free_id_cnt,
            static_cast<unsigned long>(free_ids), d->inuse, static_cast<unsigned long>(inuse),
            static_cast<unsigned long>(d->allocated), static_cast<unsigned long>(d->freed));
        return why;
    }
    return "";
}

// Domains taken over from a dead holder since the last call (from the allocator's reports).
size_t repairs_reported() {
    size_t n = 0;
    for (const auto &line : plat::testing::syslog_lines()) {
        n += line.text.find("repaired") != std::string::npos ? 1 : 0;
    }
    plat::testing::reset();
    return n;
}

// The ids in use, by a walk through the interface.
std::vector<uint64_t> ids_in_use(fib_obj_id_domain_t *d) {
    std::vector<uint64_t> ids;
    uint64_t id = kAllOnes;
    while (fib_obj_id_get_next(d, &id) == 0 && ids.size() <= kSlots * kTables) {
        ids.push_back(id);
    }
    return ids;
}

// After a holder died: the next operation takes the domain over (an alarm ends a wait for
// ever), the domain is sound, and new ids are given, distinct from those in use.
std::string take_over(fib_obj_id_domain_t *d, int new_ids) {
    struct Alarm {
        Alarm() { alarm(20); }
        ~Alarm() { alarm(0); }
    } alarm_on_a_wait;
    std::set<uint64_t> used;
    for (uint64_t id : ids_in_use(d)) {
        used.insert(base_of(d, id));
    }
    std::string why = check_domain(d);
    if (!why.empty()) {
        return why;
    }
    static int object;
    std::vector<uint64_t> mine;
    std::set<uint64_t> bases;
    for (int i = 0; i < new_ids; ++i) {
        uint64_t id = 0;
        if (const int rc = fib_obj_id_alloc(d, &id, &object, 1); rc != 0) {
            return "allocation failed: " + std::to_string(rc);
        }
        void *found = nullptr;
        if (!in_use(id) || used.count(base_of(d, id)) != 0 || !bases.insert(base_of(d, id)).second ||
            fib_obj_id_get_object_from_id(d, id, &found, nullptr) != 0 || found != &object) {
            return "a new id is not new";
        }
        mine.push_back(id);
    }
    for (uint64_t id : mine) {
        if (fib_obj_id_free(d, id) != 0) {
            return "free of a new id failed";
        }
    }
    return check_domain(d);
}

class ObjIdCrash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db_.status(), 0u);
        fib_obj_id_params_t *defaults = nullptr;
        ASSERT_EQ(fib_obj_id_params_init(&defaults), 0);
        fib_obj_id_params_t p = *defaults;
        fib_obj_id_params_free(defaults);
        p.id_table_size = kSlots - 1;
        p.id_cnt = kSlots * kTables;
        ASSERT_EQ(db_.obj_id_domains(&p), 0u);
        domain_ = db_.obj_id_domain(0);
        window_ = db_.window_id(FIB_SHM_COMMON);
        repairs_reported();
    }
    // 40 ids of `object`, every third freed again: used and free entries in both tables.
    static inline int object = 0;
    void populate(std::vector<uint64_t> *ids) {
        for (int i = 0; i < 40; ++i) {
            uint64_t id = 0;
            ASSERT_EQ(fib_obj_id_alloc(domain_, &id, &object, 0), 0);
            ids->push_back(id);
        }
        for (size_t i = 0; i < ids->size(); i += 3) {
            ASSERT_EQ(fib_obj_id_free(domain_, (*ids)[i]), 0);
        }
        ASSERT_EQ(check_domain(domain_), "");
    }
    FibDb db_;
    fib_obj_id_domain_t *domain_ = nullptr;
    static inline uint32_t window_ = 0;
};

// ---- Dead holders ----

class DeadHolder : public ObjIdCrash {
protected:
    static inline const char *die_at_ = nullptr;  // report text at which the child dies

    static void report(const char *, int, const char *format, ...) {
        if (die_at_ != nullptr && std::strstr(format, die_at_) != nullptr) {
            _exit(0);
        }
    }
    static void *table_alloc(size_t count, size_t size) {
        void *p = pagebay_malloc(window_, count * size);
        if (p != nullptr) {
            std::memset(p, 0, count * size);
        }
        return p;
    }
    static void table_free(void *p) { pagebay_free(p); }
    static void *die_in_table_alloc(size_t, size_t) { _exit(0); }
    static void die_in_table_free(void *p) {
        pagebay_free(p);
        _exit(0);
    }
};

TEST_F(DeadHolder, NextOperationSucceedsOnASoundDomain) {
    // The script of the child: allocate until a table is made, or allocate two tables' worth
    // and free it all (a table is released); it dies on the way.
    enum Script { kLookup, kAllocate, kAllocateAndFree };
    struct Case {
        const char *name;
        const char *die_at;  // report text; null: a memory function dies
        fib_obj_id_mem_alloc_fn_t alloc;
        fib_obj_id_mem_free_fn_t free;
        Script script;
    };
    const Case cases[] = {
        {"reader in a lookup", "id table not alloc'd", table_alloc, table_free, kLookup},
        {"writer before making a table", "need to alloc new id table", table_alloc, table_free, kAllocate},
        {"writer making a table", "Alloc new id table", table_alloc, table_free, kAllocate},
        {"writer in the table's allocation", nullptr, die_in_table_alloc, table_free, kAllocate},
        {"writer releasing a table", "De-Alloc ID table", table_alloc, table_free, kAllocateAndFree},
        {"writer after a table's memory went back", nullptr, table_alloc, die_in_table_free,
         kAllocateAndFree},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            die_at_ = c.die_at;
            fib_obj_id_params_t p{};
            p.dbg_fn = report;
            p.dbg_err_fn = report;
            p.mem_alloc_fn = c.alloc;
            p.mem_free_fn = c.free;
            const fib_obj_id_domain_params_t dp{[](size_t size) { return table_alloc(1, size); }, table_free};
            fib_obj_id_domain_reinit(&dp, &p, domain_);
            static int object;
            if (c.script == kLookup) {
                fib_obj_id_get_object_from_base_id(domain_, key_of(domain_, kTables - 1, 0), nullptr,
                                                   nullptr);
            }
            std::vector<uint64_t> ids(c.script == kAllocate ? kSlots * kTables : 2 * kSlots + 1);
            for (uint64_t &id : ids) {
                if (fib_obj_id_alloc(domain_, &id, &object, 0) != 0) {
                    _exit(2);
                }
            }
            for (uint64_t id : ids) {
                fib_obj_id_free(domain_, id);
            }
            _exit(3);  // did not die where asked
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child: " << status;
        EXPECT_EQ(take_over(domain_, 2 * kSlots), "");
        EXPECT_EQ(repairs_reported(), 1u);
    }
}

// Window bytes that are neither the tables of the domain nor there before: 0 while nothing
// leaks.
int64_t unaccounted_bytes(uint32_t window, const fib_obj_id_domain_t *d) {
    plat::testing::ShmWindowInfo info{};
    plat::testing::shm_window_info(window, &info);
    const uint64_t before_block = info.bytes_in_use;
    void *block = pagebay_malloc(window, fib::objid::table_bytes(kSlots));
    plat::testing::shm_window_info(window, &info);
    pagebay_free(block);
    const auto block_bytes =
        static_cast<int64_t>(info.bytes_in_use - before_block);  // with the heap's header
    return static_cast<int64_t>(before_block) - int64_t{d->tables_created} * block_bytes;
}

fib_obj_id_table_st *table_with_free(fib_obj_id_domain_t *d, uint32_t at_least) {
    for (uint32_t i = 0; i < d->table_cnt; ++i) {
        if (d->tables[i] != nullptr && d->tables[i]->free_cnt >= at_least) {
            return d->tables[i];
        }
    }
    _exit(4);  // the cases before leave such a table
}

// A holder that dies with an operation half done, at the points a random kill seldom hits:
// the child takes the lock, leaves the state as the operation would, and dies.
TEST_F(DeadHolder, HalfDoneOperationsAreSettled) {
    struct Case {
        const char *name;
        void (*leave)(fib_obj_id_domain_t *d);
    };
    static int object;
    const Case cases[] = {
        {"a new table noted, not in the array yet",
         [](fib_obj_id_domain_t *d) {
             d->lock.pending =
                 static_cast<fib_obj_id_table_st *>(table_alloc(1, fib::objid::table_bytes(kSlots)));
         }},
        {"a new table in the array, the note not cleared",
         [](fib_obj_id_domain_t *d) { d->lock.pending = table_with_free(d, 1); }},
        {"a released table out of the array, its memory not freed",
         [](fib_obj_id_domain_t *d) {
             fib_obj_id_table_st *t = table_with_free(d, kSlots);
             d->lock.pending = t;
             d->tables[t->index] = nullptr;
         }},
        {"an entry given out, still on the free list, nothing counted",
         [](fib_obj_id_domain_t *d) {
             fib_obj_id_table_st *t = table_with_free(d, 2);
             fib_obj_id_entry_st &e = entries(t)[entries(t)[t->head].links.next];
             e.object = &object;
             e.id |= uint64_t{FIB_OBJ_ID_RSVD_INUSE} << FIB_OBJ_ID_RSVD_SHIFT;
         }},
        {"lists with cycles and wrong counts",
         [](fib_obj_id_domain_t *d) {
             fib_obj_id_table_st *t = table_with_free(d, 3);
             entries(t)[t->tail].links.next = t->head;
             entries(t)[t->head].links.prev = t->tail;
             t->free_cnt = 1;
             t->node.next = &t->node;
             d->free_tables.next = &t->node;
             d->free_id_cnt = 12345;
             d->inuse += 7;
             d->tables_created = 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = unaccounted_bytes(window_, domain_);
        const std::vector<uint64_t> ids_before = ids_in_use(domain_);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            if (pthread_mutex_lock(&domain_->lock.mutex) != 0) {
                _exit(2);
            }
            c.leave(domain_);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child: " << status;
        EXPECT_EQ(take_over(domain_, 2 * kSlots), "");
        EXPECT_EQ(repairs_reported(), 1u);
        EXPECT_EQ(domain_->lock.pending, nullptr);
        EXPECT_EQ(unaccounted_bytes(window_, domain_), before);  // nothing leaked, nothing freed twice
        // Ids in use stay in use; a given-out entry counts as one more.
        const size_t in_use_now = ids_in_use(domain_).size();
        EXPECT_GE(in_use_now, ids_before.size());
        EXPECT_LE(in_use_now, ids_before.size() + 1);
    }
}

// ---- Kill points ----

// An allocation and a free, killed after every few instructions: the taker-over gets the
// domain lock back from the dead writer, finds the domain sound and the operation wholly done
// or not at all, and goes on allocating.
TEST_F(ObjIdCrash, EveryKillPointLeavesADomainTheNextHolderTakesOver) {
    static int object;
    struct Case {
        const char *name;
        uint32_t tables;  // ids allocated until this many tables exist (and one more id)
        bool alloc;       // the operation: an allocation, else a free of the last id
    };
    const Case cases[] = {
        {"allocation from a table with free ids", 1, true},
        {"free of an id", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> ids = ids_in_use(domain_);
        for (uint64_t id : ids) {
            ASSERT_EQ(fib_obj_id_free(domain_, id), 0);
        }
        ids.clear();
        // Full tables only ("makes a table"), or ids until the last table holds just one.
        const uint32_t want = c.tables == 0 ? 1 : c.tables;
        while (domain_->tables_created < want || (c.tables == 0 && domain_->free_id_cnt != 0) ||
               (c.tables != 0 && ids.empty())) {
            uint64_t id = 0;
            ASSERT_EQ(fib_obj_id_alloc(domain_, &id, &object, 0), 0);
            ids.push_back(id);
        }
        ASSERT_EQ(check_domain(domain_), "");
        const uint32_t inuse = domain_->inuse;
        const uint64_t last = ids.back();
        const auto op = [&] {
            uint64_t id = 0;
            c.alloc ? fib_obj_id_alloc(domain_, &id, &object, 0) : fib_obj_id_free(domain_, last);
        };
        const killpoint::KillPointReport r = killpoint::kill_points(
            op,
            [&](bool finished) {
                killpoint::Found f;
                f.fault = take_over(domain_, 4);
                const uint32_t now = domain_->inuse;
                f.applied = c.alloc ? now == inuse + 1 : now + 1 == inuse;
                if (f.fault.empty() && now != inuse && !f.applied) {
                    f.fault = "ids in use " + std::to_string(now) + " for " + std::to_string(inuse);
                }
                if (f.fault.empty() && finished && !f.applied) {
                    f.fault = "the operation returned but is not there";
                }
                return f;
            },
            (c.alloc ? 1 : 8) * killpoint::slow_build_factor());
        KILLPOINT_EXPECT_SOUND(r, std::string("object-id kill points: ") + c.name);
    }
}

// ---- Damage ----

// Named damage, each in a child on a private copy of the window: a reader answers a code (the
// entry's object when the damage is not on its way); the next writer answers a code for its id,
// then allocates through every list the damage may sit on, rebuilding what it finds wrong, and
// leaves a sound domain. The other domain of the window, whose table a damaged word may name,
// is left as it was: its ids still answer its objects.
TEST_F(ObjIdCrash, NamedDamageIsAnsweredAndRebuilt) {
    std::vector<uint64_t> ids;
    ASSERT_NO_FATAL_FAILURE(populate(&ids));
    const uint64_t in_table_1 = ids[kSlots + 1];  // in use, in the second table
    static fib_obj_id_domain_t *other;
    other = db_.obj_id_domain(1);
    static int other_object = 0;
    std::vector<uint64_t> other_ids(kSlots + 4);  // through its second table
    for (uint64_t &id : other_ids) {
        ASSERT_EQ(fib_obj_id_alloc(other, &id, &other_object, 0), 0);
    }
    ASSERT_NE(other->tables[1], nullptr);
    struct Case {
        const char *name;
        void (*damage)(fib_obj_id_domain_t *d);
        int reader;  // fib_obj_id_get_object_from_id of an id in the second table
        int writer;  // fib_obj_id_free of that id
    };
    const auto wild = reinterpret_cast<fib_obj_id_table_st *>(uintptr_t{0x00007fff00001000});
    static fib_obj_id_table_st *wild_table = wild;
    const Case cases[] = {
        {"wild table pointer", [](fib_obj_id_domain_t *d) { d->tables[1] = wild_table; }, EINVAL, EINVAL},
        {"misaligned table pointer",
         [](fib_obj_id_domain_t *d) { d->tables[1] = reinterpret_cast<fib_obj_id_table_st *>(
                                          reinterpret_cast<uintptr_t>(d->tables[1]) + 4); },
         EINVAL, EINVAL},
        {"table pointer at the domain record",
         [](fib_obj_id_domain_t *d) { d->tables[1] = reinterpret_cast<fib_obj_id_table_st *>(d); }, EINVAL, EINVAL},
        // Of its index, in the window, clear of both domains' records and arrays: only the
        // owner it names tells it from the domain's own.
        {"table pointer at the other domain's table", [](fib_obj_id_domain_t *d) { d->tables[1] = other->tables[1]; },
         EINVAL, EINVAL},
        {"table pointer at another table", [](fib_obj_id_domain_t *d) { d->tables[1] = d->tables[0]; }, ENOENT,
         EINVAL},
        {"wild table array", [](fib_obj_id_domain_t *d) { d->tables = reinterpret_cast<fib_obj_id_table_st **>(0x10); },
         EINVAL, 0},
        {"huge slot mask", [](fib_obj_id_domain_t *d) { d->carve.offset_mask = 0xffffffffu; }, 0, 0},
        {"huge table count", [](fib_obj_id_domain_t *d) { d->table_cnt = 0xffffffffu; }, 0, 0},
        {"cyclic free list",
         [](fib_obj_id_domain_t *d) {
             fib_obj_id_table_st *t = d->tables[0];
             entries(t)[t->tail].links.next = t->head;
             entries(t)[t->head].links.prev = t->tail;
         },
         0, 0},
        {"free-list link out of range",
         [](fib_obj_id_domain_t *d) { entries(d->tables[1])[d->tables[1]->tail].links.prev = 0x7fffffffu; }, 0, 0},
        {"head and tail out of range",
         [](fib_obj_id_domain_t *d) { d->tables[1]->head = d->tables[1]->tail = 0xfffffff0u; }, 0, 0},
        {"huge free count", [](fib_obj_id_domain_t *d) { d->tables[1]->free_cnt = 0xffffffffu; }, 0, 0},
        {"free count of a full table",
         [](fib_obj_id_domain_t *d) { d->tables[1]->free_cnt = kSlots - 1; }, 0, 0},
        {"list of free tables at the domain record",
         [](fib_obj_id_domain_t *d) {
             d->free_tables.next = reinterpret_cast<fib_obj_id_list_node_st *>(d);
             d->free_tables.prev = &d->free_tables;
         },
         0, 0},
        {"list of free tables in a cycle",
         [](fib_obj_id_domain_t *d) { d->tables[1]->node.prev = d->tables[1]->node.next = &d->tables[1]->node; }, 0,
         0},
        {"table count above the array", [](fib_obj_id_domain_t *d) { d->tables_created = 0xffffffffu; }, 0, 0},
        {"pending table at the domain record",
         [](fib_obj_id_domain_t *d) { d->lock.pending = reinterpret_cast<fib_obj_id_table_st *>(d); }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            killpoint::privatise_shared_memory();
            c.damage(domain_);
            void *found = nullptr;
            const int reader = fib_obj_id_get_object_from_id(domain_, in_table_1, &found, nullptr);
            if (reader != c.reader || (reader == 0 && found != &object)) {
                _exit(10 + reader);
            }
            const int writer = fib_obj_id_free(domain_, in_table_1);
            if (writer != c.writer) {
                _exit(40 + writer);
            }
            // Through every free list and the list of tables with free entries, into new tables.
            for (int i = 0; i < 30; ++i) {
                uint64_t id = 0;
                if (fib_obj_id_alloc(domain_, &id, &object, 0) != 0) {
                    _exit(70);
                }
            }
            const std::string why = check_domain(domain_);
            if (!why.empty()) {
                std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
                _exit(71);
            }
            if (const std::string other_why = check_domain(other); !other_why.empty()) {
                std::fprintf(stderr, "%s: the other domain: %s\n", c.name, other_why.c_str());
                _exit(72);
            }
            for (uint64_t id : other_ids) {
                if (fib_obj_id_get_object_from_id(other, id, &found, nullptr) != 0 || found != &other_object) {
                    _exit(73);
                }
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child: " << (WIFEXITED(status) ? "exit " : "signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
}

void quiet(const char *, int, const char *, ...) {}

// A domain this process made and used (its memo of table blocks warm), in a window that is then
// closed and made again at the same address, smaller, with the old window's first bytes in it:
// the domain record, and table pointers (or the table array) past the new window's end. What the
// process learned of the old window ends with it: it reads the domain as any process would, and
// a reader and a writer answer damage, never following a pointer out of every window; the writer
// rebuilds, and a domain whose array is gone stays refused.
TEST(ObjIdWindowMadeAgain, RecordAndMemoEndWithTheWindow) {
    struct Case {
        const char *name;
        bool array_far;  // the table array past the new end too, not only the last table
        int reader;      // fib_obj_id_get_object_from_id of an id in the far table
        int walk;        // fib_obj_id_get_next through it
        int writer;      // fib_obj_id_free of that id
        int alloc;       // fib_obj_id_alloc after it
    };
    const Case cases[] = {
        {"a table past the end", false, EINVAL, EINVAL, EINVAL, 0},
        {"the table array past the end", true, EINVAL, EINVAL, EINVAL, EINVAL},
    };
    constexpr size_t kOld = size_t{4} << 20, kNew = size_t{1} << 20, kPad = size_t{2} << 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "child: " << (WIFEXITED(status) ? "exit " : "signal ")
                << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            continue;
        }
        alarm(20);
        static uint32_t win;
        static bool pad_before_array;
        const std::string name = std::string("objid_again") + (c.array_far ? "1" : "0");
        plat::testing::shm_window_remove(name);  // left by an earlier run that crashed
        if (plat::testing::shm_window_create(name, kOld) != 0) {
            _exit(2);
        }
        void *start = nullptr;
        if (pagebay_open(name.c_str(), 0, 0, 0, 4096, &start, &win) != 0) {
            _exit(3);
        }
        auto zeroed = [](size_t bytes) -> void * {
            void *p = pagebay_malloc(win, bytes);
            return p != nullptr ? std::memset(p, 0, bytes) : nullptr;
        };
        static void *(*zeroed_fn)(size_t) = +zeroed;
        zeroed_fn = +zeroed;
        pad_before_array = c.array_far;
        const fib_obj_id_domain_params_t dp{[](size_t n) { return zeroed_fn(n); },
                                            [](void *p) { pagebay_free(p); }};
        fib_obj_id_params_t *p = nullptr;
        if (fib_obj_id_params_init(&p) != 0) {
            _exit(4);
        }
        p->dbg_fn = p->dbg_err_fn = quiet;
        p->mem_alloc_fn = [](size_t count, size_t size) {
            if (pad_before_array) {  // the first block asked for is the table array
                pad_before_array = false;
                zeroed_fn(kPad);
            }
            return zeroed_fn(count * size);
        };
        p->mem_free_fn = [](void *b) { pagebay_free(b); };
        p->id_table_size = kSlots - 1;
        p->id_cnt = kSlots * kTables;
        fib_obj_id_domain_t *d = nullptr;
        if (fib_obj_id_domain_init(&dp, p, &d) != 0 || reinterpret_cast<uintptr_t>(d) >= reinterpret_cast<uintptr_t>(start) + kNew) {
            _exit(5);
        }
        fib_obj_id_params_free(p);
        // Two tables near the start, a third past the new end; every id looked up (the memo
        // holds all three tables), a few of the first table's freed again.
        static int object;
        std::vector<uint64_t> ids;
        auto alloc = [&](int n) {
            for (int i = 0; i < n; ++i) {
                uint64_t id = 0;
                if (fib_obj_id_alloc(d, &id, &object, 0) != 0) {
                    _exit(6);
                }
                ids.push_back(id);
            }
        };
        alloc(2 * kSlots - 2);
        if (!c.array_far) {
            zeroed_fn(kPad);
        }
        alloc(4);
        const uint64_t far = ids.back();
        if (d->tables[2] == nullptr ||
            reinterpret_cast<uintptr_t>(d->tables[2]) < reinterpret_cast<uintptr_t>(start) + kNew) {
            _exit(7);
        }
        for (uint64_t id : ids) {
            void *found = nullptr;
            if (fib_obj_id_get_object_from_id(d, id, &found, nullptr) != 0 || found != &object) {
                _exit(8);
            }
        }
        for (int i = 0; i < 4; ++i) {
            if (fib_obj_id_free(d, ids[i]) != 0) {
                _exit(9);
            }
        }
        // Closed and made again, smaller, holding the old window's first bytes.
        std::vector<uint8_t> old(static_cast<uint8_t *>(start), static_cast<uint8_t *>(start) + kNew);
        if (pagebay_close(win, 0) != 0 || plat::testing::shm_window_remove(name) != 0 ||
            plat::testing::shm_window_create(name, kNew) != 0) {
            _exit(10);
        }
        void *again = nullptr;
        if (pagebay_open(name.c_str(), 0, 0, 0, 4096, &again, &win) != 0 || again != start) {
            _exit(11);
        }
        std::memcpy(again, old.data(), old.size());
        void *found = nullptr;
        if (const int rc = fib_obj_id_get_object_from_id(d, far, &found, nullptr); rc != c.reader) {
            _exit(20 + rc);
        }
        uint64_t walk = ~uint64_t{0};
        int rc = 0;
        for (size_t n = 0; n <= ids.size() && (rc = fib_obj_id_get_next(d, &walk)) == 0; ++n) {
        }
        if (rc != c.walk) {
            _exit(40 + rc);
        }
        if (rc = fib_obj_id_free(d, far); rc != c.writer) {
            _exit(60 + rc);
        }
        uint64_t id = 0;
        if (rc = fib_obj_id_alloc(d, &id, &object, 0); rc != c.alloc) {
            _exit(80 + rc);
        }
        if (c.alloc == 0) {
            if (const std::string why = check_domain(d); !why.empty()) {
                std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
                _exit(100);
            }
        }
        pagebay_close(win, 0);
        plat::testing::shm_window_remove(name);
        _exit(0);
    }
}

// The domain's count of free ids written wrong (none, too few to stay above the minimum, huge)
// while ids are free: the next writer answers as for a sound domain (an entry in use is busy,
// not "no free id"; a plain allocation takes a free id rather than making a table) and leaves
// the count true, as the statistics bag shows.
TEST_F(ObjIdCrash, WrongFreeIdCountIsCheckedAndMended) {
    std::vector<uint64_t> ids;
    ASSERT_NO_FATAL_FAILURE(populate(&ids));
    constexpr uint32_t kMinFree = 4;
    ASSERT_EQ(fib_obj_id_domain_set_min_free_id_cnt(domain_, kMinFree), 0);
    const uint32_t free_ids = domain_->free_id_cnt;
    const uint32_t tables = domain_->tables_created;
    ASSERT_GT(free_ids, kMinFree + 1);
    const uint64_t busy = ids[1];  // in use (every third id from the first was freed)
    struct Case {
        const char *name;
        uint32_t count;
    };
    const Case cases[] = {
        {"no free id", 0},
        {"short, at the minimum", kMinFree - 2},
        {"huge", 0xfffffff0u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(20);
            killpoint::privatise_shared_memory();
            domain_->free_id_cnt = c.count;
            uint64_t id = 0;
            if (const int rc = fib_obj_id_alloc_with_object_key(domain_, base_of(domain_, busy), 0, &object, &id);
                rc != EBUSY) {
                _exit(10 + rc);
            }
            if (const int rc = fib_obj_id_alloc(domain_, &id, &object, 0); rc != 0) {
                _exit(40 + rc);
            }
            if (domain_->tables_created != tables) {
                _exit(70);  // a table made while ids were free
            }
            fib_obj_id_domain_bag bag{};
            if (fib_obj_id_fill_bag(&bag, sizeof bag, domain_) != 0 || bag.FreeIDs != free_ids - 1) {
                std::fprintf(stderr, "%s: the bag shows %u free ids, %u are\n", c.name, bag.FreeIDs, free_ids - 1);
                _exit(71);
            }
            fib_obj_id_free_bag_indirections(&bag);
            if (const std::string why = check_domain(domain_); !why.empty()) {
                std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
                _exit(72);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child: " << (WIFEXITED(status) ? "exit " : "signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
}

// Random words of the domain record (its lock's mutex and the callbacks this process installs
// spared), its table array and its tables (headers, free-list links, ids, objects) overwritten
// with node addresses, misaligned, wild and self addresses and huge counts: every reader and the
// next writer end with one of the allocator's codes, never a crash or a hang. Twice: in this
// process (which recorded the domain's shape when it made it), and in a process that attaches
// to the damaged domain (reinit reads the shape from the domain).
TEST_F(ObjIdCrash, DamagedDomainsNeitherCrashNorHang) {
    std::vector<uint64_t> ids;
    ASSERT_NO_FATAL_FAILURE(populate(&ids));
    auto *bytes = reinterpret_cast<uint8_t *>(domain_);
    const size_t counts = offsetof(fib_obj_id_domain_t, carve);  // after the callbacks and parameters
    std::vector<killpoint::Block> blocks = {
        {bytes + offsetof(fib_obj_id_domain_t, lock.pending), 16},
        {bytes + counts, sizeof(fib_obj_id_domain_t) - counts},
        {domain_->tables, domain_->table_cnt * sizeof(void *)},
    };
    std::vector<uintptr_t> addresses = {reinterpret_cast<uintptr_t>(domain_)};
    for (uint32_t i = 0; i < domain_->table_cnt; ++i) {
        if (fib_obj_id_table_st *t = domain_->tables[i]) {
            blocks.push_back({t, fib::objid::table_bytes(kSlots)});
            addresses.push_back(reinterpret_cast<uintptr_t>(t));
        }
    }
    // A code outside the allocator's (0, not found, no memory, busy, invalid) ends the child
    // with 100 + the code: counted as a fault.
    const auto code = [](int rc) {
        if (rc != 0 && rc != ENOENT && rc != ENOMEM && rc != EBUSY && rc != EINVAL) {
            _exit(100 + (rc & 0x7f));
        }
    };
    const auto use = [&](bool attach) {
        if (attach) {
            db_.obj_id_domains_reinit();
        }
        for (uint64_t id : ids) {
            void *o = nullptr;
            uint64_t now = 0;
            code(fib_obj_id_get_object_from_id(domain_, id, &o, &now));
            code(fib_obj_id_get_object_from_base_id(domain_, base_of(domain_, id), &o, &now));
            uint64_t next = id;
            code(fib_obj_id_get_next(domain_, &next));
        }
        fib_obj_id_domain_bag bag{};
        code(fib_obj_id_fill_bag(&bag, sizeof bag, domain_));
        fib_obj_id_free_bag_indirections(&bag);
        for (int i = 0; i < 24; ++i) {
            uint64_t id = 0;
            code(fib_obj_id_alloc(domain_, &id, &object, 0));
            code(fib_obj_id_alloc_with_object_key(domain_, key_of(domain_, i % kTables, i % kSlots), 0, &object,
                                                  &id));
        }
        for (uint64_t id : ids) {
            uint64_t fresh = 0;
            code(fib_obj_id_update(domain_, id, &fresh));
            code(fib_obj_id_update_ptr(domain_, id, nullptr, &object));
            code(fib_obj_id_free(domain_, id));
        }
    };
    for (const bool attach : {false, true}) {
        SCOPED_TRACE(attach ? "a process that attaches after the damage" : "the process that made the domain");
        const int trials = (attach ? 300 : 1000) / killpoint::slow_build_factor();
        const killpoint::DamageReport r =
            killpoint::damage(blocks, addresses, [&] { use(attach); }, trials, 3, attach ? 11 : 7);
        std::printf("object-id damage%s: %ld trials, %ld crashed, %ld hung\n", attach ? " (attached)" : "", r.trials,
                    r.crashed, r.hung);
        EXPECT_EQ(r.crashed + r.hung, 0) << r.first_fault;
    }
}

// ---- Kill stress ----

// A child churns allocations (plain and by key), updates and frees, each between begin() and
// end(): it starts from the ids the churns before left in use.
[[noreturn]] void churn(FibDb &db, fib_obj_id_domain_t *d, killpoint::Churn &progress, unsigned seed) {
    db.obj_id_domains_reinit();
    std::mt19937 rng(seed);
    std::vector<uint64_t> live = ids_in_use(d);
    size_t target = rng() % kMaxLive;
    static int objects[2];
    for (long n = 0;; ++n) {
        if (n % 64 == 0) {
            target = rng() % kMaxLive;
        }
        const uint32_t r = rng() % 100;
        const size_t i = live.empty() ? 0 : rng() % live.size();
        uint64_t id = 0;
        int rc = 0;
        if (!(live.size() < target && r < 50) && live.empty()) {
            continue;
        }
        progress.begin();
        if (live.size() < target && r < 50) {
            if (r < 35) {
                rc = fib_obj_id_alloc(d, &id, &objects[0], r % 8);
            } else {
                rc = fib_obj_id_alloc_with_object_key(d, key_of(d, rng() % kTables, rng() % kSlots), r % 8,
                                                      &objects[0], &id);
                rc = rc == EBUSY ? 0 : rc;
            }
            if (id != 0) {
                live.push_back(id);
            }
        } else if (r < 70) {
            rc = fib_obj_id_free(d, live[i]);
            live[i] = live.back();
            live.pop_back();
        } else if (r < 90) {
            rc = fib_obj_id_update(d, live[i], &live[i]);
        } else {
            rc = fib_obj_id_update_ptr(d, live[i], nullptr, &objects[n % 2]);
        }
        if (rc != 0) {
            _exit(10 + rc);
        }
        progress.end();
    }
}

// Kills are counted from the moment the child is inside its loop and land after a random number
// of its operations: no sleep, no time budget, so a loaded machine changes nothing but the time
// it takes. OBJ_ID_KILL_ROUNDS sets the number of kills.
TEST_F(ObjIdCrash, KillStress) {
    int rounds = 600 / kSlowBuild;
    if (const char *env = std::getenv("OBJ_ID_KILL_ROUNDS"); env != nullptr && std::atoi(env) > 0) {
        rounds = std::atoi(env);
    }
    // Size of a table's block in the window, to count what the kills leaked.
    plat::testing::ShmWindowInfo info{};
    ASSERT_TRUE(plat::testing::shm_window_info(window_, &info));
    const uint64_t bytes_before_block = info.bytes_in_use;
    void *block = pagebay_malloc(window_, fib::objid::table_bytes(kSlots));
    ASSERT_TRUE(plat::testing::shm_window_info(window_, &info));
    const uint64_t table_block = info.bytes_in_use - bytes_before_block;
    pagebay_free(block);
    ASSERT_TRUE(plat::testing::shm_window_info(window_, &info));
    const uint64_t bytes_at_start = info.bytes_in_use;
    const uint32_t tables_at_start = domain_->tables_created;

    int recoveries = 0, tables_in_flight = 0;
    unsigned round = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const killpoint::StressReport r = killpoint::random_kills(
        rounds, [&](killpoint::Churn &progress) { churn(db_, domain_, progress, round); },
        [&](killpoint::Churn &, bool) {
            ++round;
            // The dead churn was making or releasing a table.
            tables_in_flight += domain_->lock.pending != nullptr ? 1 : 0;
            const std::string why = take_over(domain_, 24);
            recoveries += repairs_reported() != 0 ? 1 : 0;
            return why;
        },
        40, 7);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(plat::testing::shm_window_info(window_, &info));
    const int64_t unaccounted =
        static_cast<int64_t>(info.bytes_in_use - bytes_at_start) -
        (int64_t{domain_->tables_created} - tables_at_start) * static_cast<int64_t>(table_block);
    std::printf("object-id kill stress: %ld kills, %ld inside an operation, %d recoveries, %ld broken\n", r.kills,
                r.in_op, recoveries, r.broken);
    std::printf(
        "object-id kill stress: %ld operations, %d in a table's making or release, %u ids in use, window bytes "
        "not accounted for %ld (a table block is %lu), %.1f s\n",
        r.ops, tables_in_flight, domain_->inuse, static_cast<long>(unaccounted),
        static_cast<unsigned long>(table_block), secs);
    EXPECT_EQ(r.broken, 0) << r.first_fault;
    EXPECT_GT(r.in_op, 0);
    EXPECT_GT(recoveries, 0);
}

}  // namespace
