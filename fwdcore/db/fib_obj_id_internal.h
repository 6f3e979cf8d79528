// Layout of an object-id domain and its tables. Both may live in shared memory: every
// process that works on a domain maps it at the same address, so the pointers inside are
// valid everywhere; the callbacks are kept per process (see fib_obj_id.cc).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fib_obj_id.h"
#include "plat/pagebay.h"
#include "plat/radix.h"

extern "C" {

// Node of the circular list of tables that have free entries; the domain holds the head.
struct fib_obj_id_list_node_st {
    fib_obj_id_list_node_st *next;
    fib_obj_id_list_node_st *prev;
    void *owner;  // the domain: of its tables and of its head alike
};

struct fib_obj_id_carve_st {
    uint32_t offset_mask, offset_shift;
    uint32_t version_mask, version_shift;
    uint32_t instance_mask, instance_shift;
    uint32_t userdata_mask, userdata_shift;
    uint32_t table_mask, table_shift;
};

// The domain's lock and what a locker needs to take the domain over from a holder that died:
// a process-shared robust mutex, and the table being made or released (null when none). A
// table named here that the table array holds is kept; one it does not hold is freed.
struct fib_obj_id_lock_st {
    pthread_mutex_t mutex;
    struct fib_obj_id_table_st *pending;
    uint64_t reserved48;
};

struct fib_obj_id_domain_t {
    fib_obj_id_lock_st lock;
    uint32_t min_free_id_cnt;
    uint32_t reserved60;
    fib_obj_id_domain_params_t domain_params;
    fib_obj_id_params_t params;
    fib_obj_id_carve_st carve;
    uint64_t allocated, updated, ptr_updated, freed;
    uint32_t inuse, inuse_high_water;
    uint32_t table_cnt;
    uint32_t tables_created;
    uint32_t next_table;
    uint32_t reserved236;
    struct fib_obj_id_table_st **tables;
    uint32_t free_id_cnt;
    uint32_t reserved252;
    fib_obj_id_list_node_st free_tables;
    uint32_t free_table_cnt;
    uint32_t reserved284;
};

// One entry per slot: its current id and, while free, its free-list links (slot numbers),
// while allocated, the object it was given to.
struct fib_obj_id_entry_st {
    uint64_t id;
    union {
        struct {
            uint32_t prev, next;
        } links;
        void *object;
    };
};

// A table: this header, then one entry per slot, in one block.
struct fib_obj_id_table_st {
    fib_obj_id_list_node_st node;
    uint32_t index;
    uint32_t reserved28;
    uint32_t free_cnt;  // 32 bits: a table holds up to 2^31 slots
    uint32_t head, tail;
    uint32_t reserved44;
};

}  // extern "C"

static_assert(sizeof(fib_obj_id_list_node_st) == 24);
// The lock takes the 56 bytes that a reader-writer lock took before it.
static_assert(sizeof(pthread_mutex_t) <= 40);
static_assert(offsetof(fib_obj_id_lock_st, pending) == 40);
static_assert(sizeof(fib_obj_id_lock_st) == 56);
static_assert(offsetof(fib_obj_id_domain_t, min_free_id_cnt) == 56);
static_assert(offsetof(fib_obj_id_domain_t, domain_params) == 64);
static_assert(offsetof(fib_obj_id_domain_t, params) == 80);
static_assert(offsetof(fib_obj_id_domain_t, carve) == 144);
static_assert(offsetof(fib_obj_id_domain_t, allocated) == 184);
static_assert(offsetof(fib_obj_id_domain_t, inuse) == 216);
static_assert(offsetof(fib_obj_id_domain_t, table_cnt) == 224);
static_assert(offsetof(fib_obj_id_domain_t, tables) == 240);
static_assert(offsetof(fib_obj_id_domain_t, free_id_cnt) == 248);
static_assert(offsetof(fib_obj_id_domain_t, free_tables) == 256);
static_assert(offsetof(fib_obj_id_domain_t, free_table_cnt) == 280);
static_assert(sizeof(fib_obj_id_domain_t) == 288);
static_assert(sizeof(fib_obj_id_entry_st) == 16);
static_assert(offsetof(fib_obj_id_table_st, index) == 24);
static_assert(offsetof(fib_obj_id_table_st, free_cnt) == 32);
static_assert(offsetof(fib_obj_id_table_st, head) == 36);
static_assert(offsetof(fib_obj_id_table_st, tail) == 40);
static_assert(sizeof(fib_obj_id_table_st) == 48);

namespace fib::objid {

inline fib_obj_id_entry_st *entries(fib_obj_id_table_st *t) {
    return reinterpret_cast<fib_obj_id_entry_st *>(t + 1);
}
inline const fib_obj_id_entry_st *entries(const fib_obj_id_table_st *t) {
    return reinterpret_cast<const fib_obj_id_entry_st *>(t + 1);
}
inline size_t table_bytes(uint64_t slots) {
    return sizeof(fib_obj_id_table_st) + slots * sizeof(fib_obj_id_entry_st);
}

// Table addresses this process has found to be table blocks of one domain it recorded: wholly
// inside the mapping of the domain's window it recorded the shape under and clear of the domain
// record and its table array (process-local, one per recorded shape). An address met again is
// not checked again while that mapping lasts: a recorded shape is trusted (and its memo used)
// only while the domain's window has the generation it was recorded in, so a window closed and
// made again (at the same address, with any contents) ends it. It says nothing of what the block
// holds. Direct-mapped by address; a clash only costs a check.
struct TableMemo {
    static constexpr size_t kSlots = 64;
    const void *domain = nullptr;  // the domain record the shape was recorded for
    size_t domain_bytes = 0;
    std::atomic<const void *> known[kSlots] = {};
    static size_t slot_of(const void *p) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9e3779b97f4a7c15ull >> 58);
    }
    bool has(const void *p) const { return known[slot_of(p)].load(std::memory_order_relaxed) == p; }
    void add(const void *p) { known[slot_of(p)].store(p, std::memory_order_relaxed); }
};

inline bool overlaps(const void *a, size_t a_bytes, const void *b, size_t b_bytes) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + b_bytes && y < x + a_bytes;
}

// What an operation trusts of a domain: the fields fixed when it was made (the carve, the
// number of tables and the table array), as this process took them at init or reinit, or
// read from the domain and checked against each other. A domain in shared memory is written
// by other processes: nothing else in it is followed without a check.
struct Shape {
    fib_obj_id_carve_st carve{};
    uint32_t table_cnt = 0;
    fib_obj_id_table_st **tables = nullptr;
    const fib_obj_id_domain_t *domain = nullptr;  // whose shape: every table names it as its owner
    bool shared = false;  // the table array lies in a window: so must every table
    // For a recorded shape of a domain in a window: the generation word of the window's slot and
    // the value it had when the shape was recorded (the shape holds only while it keeps it), and
    // the memo.
    const uint64_t *window_gen_word = nullptr;
    uint64_t window_gen = 0;
    TableMemo *memo = nullptr;
    // Taken from the carve once (see set_masks): the bits that name an entry (table and slot),
    // and those that name an object (all but the version).
    uint64_t base_mask = 0;
    uint64_t object_mask = 0;
    uint64_t slots() const { return uint64_t{carve.offset_mask} + 1; }
    // The table and slot an id names (the slot field starts at bit 0).
    uint64_t table_of(uint64_t id) const { return (id >> carve.table_shift) & carve.table_mask; }
    uint64_t slot_of(uint64_t id) const { return id & carve.offset_mask; }
    void set_masks() {
        base_mask = uint64_t{carve.table_mask} << carve.table_shift | uint64_t{carve.offset_mask};
        const uint64_t userdata = uint64_t{carve.userdata_mask} << carve.userdata_shift;
        const uint64_t fields = userdata | ((uint64_t{1} << carve.userdata_shift) - 1);
        object_mask = (uint64_t{0xf} << FIB_OBJ_ID_RSVD_SHIFT) |
                      (fields & ~(uint64_t{carve.version_mask} << carve.version_shift));
    }
};

// A table pointer a reader may follow: aligned and, for a domain in shared memory, wholly
// inside a window this process maps.
inline bool table_readable(const Shape &s, const fib_obj_id_table_st *t) {
    if (!s.shared) {
        return (reinterpret_cast<uintptr_t>(t) & 7) == 0;
    }
    if (s.memo != nullptr && s.memo->has(t)) {
        return true;
    }
    const size_t bytes = table_bytes(s.slots());
    if (rt_window_holds(t, bytes) == 0) {
        return false;
    }
    if (s.memo != nullptr && !overlaps(t, bytes, s.memo->domain, s.memo->domain_bytes) &&
        !overlaps(t, bytes, s.tables, size_t{s.table_cnt} * sizeof(fib_obj_id_table_st *)) &&
        pagebay_window_generation(t) == s.window_gen_word) {  // in the domain's window
        s.memo->add(t);
    }
    return true;
}

// Whether `t` is known to be a table block of the domain the shape was recorded for.
inline bool table_known(const Shape &s, const fib_obj_id_table_st *t) {
    return s.memo != nullptr && s.memo->has(t);
}

}  // namespace fib::objid
