// Object-id allocator. A domain carves the 60 low bits of an id into table offset, table,
// version, instance and user data (from bit 0 up); bits 60 to 63 are reserved, bit 60 marks an
// allocated id. Tables are made on demand and released when all their entries are free
// again; each keeps its free entries on a list in slot order (freed entries go to the tail),
// and the domain keeps the tables that have free entries on a circular list.
//
// The domain record holds copies of the caller's callbacks because that is its format, but a
// domain may sit in shared memory and a function pointer stored by one process means nothing
// in another: the callbacks that are called are the ones this process installed (init or
// reinit), kept in a process-local registry by domain address.
//
// Crash safety: every process that uses a domain takes its one lock, a process-shared robust
// mutex (readers too). A holder can die at any instruction; the next locker gets EOWNERDEAD
// and takes the domain over (repair, below) before it goes on. What tells the state is what
// each operation publishes with one store after building it fully: an entry's id (its in-use
// bit says whether the entry is given out; its object is stored before, its free-list links
// after), a table's slot in the table array, and the table being made or released in the
// lock record. Everything else (free lists, free counts, the list of tables with free
// entries, the domain's counts) is rebuilt from those.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "db/fib_obj_id_internal.h"
#include "diag/report.h"
#include "plat/alloc.h"

FIB_DEFINE_PATH_COPY();

namespace {

using fib::objid::entries;
using fib::objid::table_bytes;

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kDefaultIdCnt = 65535;
constexpr uint32_t kDefaultTableSize = 65535;
constexpr uint32_t kDefaultInstances = 4095;
constexpr uint32_t kDefaultUserdata = 8;
constexpr uint32_t kDefaultVersions = 4095;

// ---- The callbacks of this process, by domain ----

struct Callbacks {
    fib_obj_id_dbg_fn_t dbg = nullptr;
    fib_obj_id_dbg_fn_t err = nullptr;
    fib_obj_id_mem_alloc_fn_t alloc = nullptr;
    fib_obj_id_mem_free_fn_t free = nullptr;
    fib_obj_id_domain_mem_alloc_fn_t domain_alloc = nullptr;
    fib_obj_id_domain_mem_free_fn_t domain_free = nullptr;
};

struct Registry {
    std::mutex mu;
    std::vector<std::pair<const fib_obj_id_domain_t *, Callbacks>> entries;
};

Registry &registry() {
    static Registry *r = new Registry;  // never destroyed: calls may come while the process exits
    return *r;
}

void install(const fib_obj_id_domain_t *d, const Callbacks &cb) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    for (auto &e : r.entries) {
        if (e.first == d) {
            e.second = cb;
            return;
        }
    }
    r.entries.emplace_back(d, cb);
}

void uninstall(const fib_obj_id_domain_t *d) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    std::erase_if(r.entries, [d](const auto &e) { return e.first == d; });
}

// What this process installed for the domain; empty callbacks when nothing.
Callbacks callbacks_of(const fib_obj_id_domain_t *d) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    for (const auto &e : r.entries) {
        if (e.first == d) {
            return e.second;
        }
    }
    return {};
}

Callbacks callbacks_from(const fib_obj_id_domain_params_t *dp, const fib_obj_id_params_t *p) {
    return {p->dbg_fn, p->dbg_err_fn, p->mem_alloc_fn, p->mem_free_fn, dp->mem_alloc_fn, dp->mem_free_fn};
}

#define OBJID_DBG(cb, ...)                             \
    do {                                               \
        if ((cb).dbg != nullptr) {                     \
            (cb).dbg(__func__, __LINE__, __VA_ARGS__); \
        }                                              \
    } while (0)
#define OBJID_ERR(cb, ...)                             \
    do {                                               \
        if ((cb).err != nullptr) {                     \
            (cb).err(__func__, __LINE__, __VA_ARGS__); \
        }                                              \
    } while (0)

// ---- Fields ----

struct Fields {
    uint64_t reserved, user_data, table, instance, version, offset;
};

Fields split(const fib_obj_id_carve_st &c, uint64_t id) {
    return {id >> FIB_OBJ_ID_RSVD_SHIFT,
            (id >> c.userdata_shift) & c.userdata_mask,
            (id >> c.table_shift) & c.table_mask,
            (id >> c.instance_shift) & c.instance_mask,
            (id >> c.version_shift) & c.version_mask,
            (id >> c.offset_shift) & c.offset_mask};
}

uint64_t join(const fib_obj_id_carve_st &c, const Fields &f) {
    return f.reserved << FIB_OBJ_ID_RSVD_SHIFT | f.user_data << c.userdata_shift | f.table << c.table_shift |
           f.instance << c.instance_shift | f.version << c.version_shift | f.offset << c.offset_shift;
}

bool same_object(const fib_obj_id_carve_st &c, uint64_t a, uint64_t b) {
    const Fields x = split(c, a);
    const Fields y = split(c, b);
    return x.reserved == y.reserved && x.offset == y.offset && x.instance == y.instance &&
           x.user_data == y.user_data && x.table == y.table;
}

uint32_t width(uint64_t mask) { return 64 - static_cast<uint32_t>(__builtin_clzll(mask)); }

bool in_use(uint64_t id) { return ((id >> FIB_OBJ_ID_RSVD_SHIFT) & FIB_OBJ_ID_RSVD_INUSE) != 0; }

uint64_t slots_of(const fib_obj_id_domain_t *d) { return uint64_t{d->carve.offset_mask} + 1; }

// A store the next locker sees whole, after every store before it and before every store
// after it: the compiler keeps program order around it, and a holder that dies stops between
// two instructions.
template <class T>
void publish(T &field, T value) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void repair(fib_obj_id_domain_t *d, const Callbacks &cb);

// ---- Locks: a failure is a broken precondition ----

// Readers and writers take the same mutex: a reader-writer lock cannot tell that a holder died.
enum class Mode { kRead, kWrite };

class Locked {
public:
    Locked(fib_obj_id_domain_t *d, Mode mode, const Callbacks &cb) : d_(d), cb_(cb) {
        int rc = pthread_mutex_lock(&d->lock.mutex);
        if (rc == EOWNERDEAD) {
            // The holder died: the domain is ours as it left it. A locker that dies while it
            // repairs leaves EOWNERDEAD to the next one, which repairs again.
            repair(d, cb_);
            OBJID_ERR(cb_, "Lock holder died: domain %p repaired", static_cast<void *>(d));
            rc = pthread_mutex_consistent(&d->lock.mutex);
        }
        if (rc != 0) {
            OBJID_ERR(cb_, mode == Mode::kWrite ? "Write lock failed: %s" : "Read lock failed: %s",
                      strerror(rc));
            FIB_FATAL("EOK == rc");
        }
    }
    ~Locked() {
        if (const int rc = pthread_mutex_unlock(&d_->lock.mutex); rc != 0) {
            OBJID_ERR(cb_, "Unlock failed: %s", strerror(rc));
            FIB_FATAL("EOK == rc");
        }
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    fib_obj_id_domain_t *d_;
    const Callbacks &cb_;
};

// ---- Lists ----

void list_append(fib_obj_id_domain_t *d, fib_obj_id_table_st *t) {
    fib_obj_id_list_node_st *head = &d->free_tables;
    t->node.owner = t;
    t->node.next = head;
    t->node.prev = head->prev;
    head->prev->next = &t->node;
    head->prev = &t->node;
    ++d->free_table_cnt;
}

void list_remove(fib_obj_id_domain_t *d, fib_obj_id_table_st *t) {
    t->node.prev->next = t->node.next;
    t->node.next->prev = t->node.prev;
    t->node.next = t->node.prev = &t->node;
    --d->free_table_cnt;
}

// A slot link read from the table: within the table or the end of the list.
uint32_t checked_link(const fib_obj_id_domain_t *d, uint32_t link) {
    if (link != FIB_OBJ_ID_LIST_NULL && link >= slots_of(d)) {
        FIB_FATAL("link < slots");
    }
    return link;
}

void unlink_entry(const fib_obj_id_domain_t *d, fib_obj_id_table_st *t, uint32_t slot) {
    fib_obj_id_entry_st *e = entries(t);
    const uint32_t prev = checked_link(d, e[slot].links.prev);
    const uint32_t next = checked_link(d, e[slot].links.next);
    if (prev != FIB_OBJ_ID_LIST_NULL) {
        e[prev].links.next = next;
    } else {
        t->head = next;
    }
    if (next != FIB_OBJ_ID_LIST_NULL) {
        e[next].links.prev = prev;
    } else {
        t->tail = prev;
    }
}

void append_entry(const fib_obj_id_domain_t *d, fib_obj_id_table_st *t, uint32_t slot) {
    fib_obj_id_entry_st *e = entries(t);
    const uint32_t tail = checked_link(d, t->tail);
    e[slot].links.prev = tail;
    e[slot].links.next = FIB_OBJ_ID_LIST_NULL;
    if (tail != FIB_OBJ_ID_LIST_NULL) {
        e[tail].links.next = slot;
    } else {
        t->head = slot;
    }
    t->tail = slot;
}

// The table of an id's table number, or null when out of range or not made.
fib_obj_id_table_st *table_at(const fib_obj_id_domain_t *d, uint64_t index) {
    return index < d->table_cnt && d->tables != nullptr ? d->tables[index] : nullptr;
}

// ---- Tables ----

int create_table(fib_obj_id_domain_t *d, const Callbacks &cb, uint32_t index) {
    OBJID_DBG(cb, "Alloc new id table: %u", index);
    if (d->tables_created >= d->table_cnt) {
        OBJID_ERR(cb, "All foid_tbls already allocated");
        return ENOMEM;
    }
    if (d->tables[index] != nullptr) {
        OBJID_DBG(cb, "table exists...");
        return 0;
    }
    if (cb.alloc == nullptr) {
        OBJID_ERR(cb, "Memory allocate callback function not supplied by caller");
        return EINVAL;
    }
    const uint64_t slots = slots_of(d);
    auto *t = static_cast<fib_obj_id_table_st *>(cb.alloc(1, table_bytes(slots)));
    if (t == nullptr) {
        OBJID_ERR(cb, "Memory allocation for table failed");
        return ENOMEM;
    }
    // Noted first, so that a locker after a death here frees it; built whole before it is
    // published in the table array, and kept from then on.
    publish(d->lock.pending, t);
    t->node = {&t->node, &t->node, t};
    t->index = index;
    t->reserved28 = 0;
    t->free_cnt = static_cast<uint32_t>(slots);
    t->head = 0;
    t->tail = static_cast<uint32_t>(slots - 1);
    t->reserved44 = 0;
    fib_obj_id_entry_st *e = entries(t);
    for (uint64_t s = 0; s < slots; ++s) {
        e[s].id = join(d->carve, {0, 0, index, 0, 0, s});
        e[s].links.prev = s == 0 ? FIB_OBJ_ID_LIST_NULL : static_cast<uint32_t>(s - 1);
        e[s].links.next = s + 1 == slots ? FIB_OBJ_ID_LIST_NULL : static_cast<uint32_t>(s + 1);
    }
    publish(d->tables[index], t);
    publish(d->lock.pending, static_cast<fib_obj_id_table_st *>(nullptr));
    ++d->tables_created;
    list_append(d, t);
    d->free_id_cnt += static_cast<uint32_t>(slots);
    d->next_table = index + 1 == d->table_cnt ? 0 : index + 1;
    return 0;
}

// A released table takes its entries' instances with it: made again, its ids start at
// instance 1.
void release_table(fib_obj_id_domain_t *d, const Callbacks &cb, fib_obj_id_table_st *t) {
    const uint32_t index = t->index;
    if (index >= d->table_cnt) {
        OBJID_ERR(cb, "Invalid ID Table: %u", index);
        return;
    }
    if (d->tables[index] != t) {
        OBJID_ERR(cb, "Table does not exist: %u", index);
        return;
    }
    if (cb.free == nullptr) {
        OBJID_ERR(cb, "Memory free callback function not supplied by caller");
        return;
    }
    OBJID_DBG(cb, "De-Alloc ID table: %u", index);
    // Noted while the array still holds it (a death before the next store keeps the table,
    // after it frees the table). The note goes before the memory: a death between the two
    // leaks the block, where the other order could free it twice.
    list_remove(d, t);
    publish(d->lock.pending, t);
    publish(d->tables[index], static_cast<fib_obj_id_table_st *>(nullptr));
    --d->tables_created;
    d->free_id_cnt -= static_cast<uint32_t>(slots_of(d));
    publish(d->lock.pending, static_cast<fib_obj_id_table_st *>(nullptr));
    cb.free(t);
}

// Gives out the free entry `slot` of `t`: instance + 1, version 1, in use.
void give_out(fib_obj_id_domain_t *d, fib_obj_id_table_st *t, uint32_t slot, void *object, uint32_t user_data,
              fib_obj_id_t *id) {
    fib_obj_id_entry_st *e = &entries(t)[slot];
    const Fields old = split(d->carve, e->id);
    if ((old.reserved & FIB_OBJ_ID_RSVD_INUSE) != 0) {
        FIB_FATAL("!(id_res & FIB_OBJ_ID_RSVD_INUSE)");
    }
    const uint64_t instance = old.instance == d->carve.instance_mask ? 0 : old.instance + 1;
    const uint64_t new_id = join(d->carve, {FIB_OBJ_ID_RSVD_INUSE, user_data, t->index, instance, 1, slot});
    if (e->id == new_id) {
        FIB_FATAL("e->foite_id != *new_id");
    }
    unlink_entry(d, t, slot);
    --t->free_cnt;
    --d->free_id_cnt;
    e->object = object;
    publish(e->id, new_id);  // given out from here on
    ++d->allocated;
    ++d->inuse;
    d->inuse_high_water = std::max(d->inuse_high_water, d->inuse);
    *id = new_id;
    if (t->free_cnt == 0) {
        list_remove(d, t);
    }
}

// The entry an id names (by table and slot), or null.
fib_obj_id_entry_st *entry_of(const fib_obj_id_domain_t *d, uint64_t id,
                              fib_obj_id_table_st **table = nullptr) {
    const Fields f = split(d->carve, id);
    fib_obj_id_table_st *t = table_at(d, f.table);
    if (table != nullptr) {
        *table = t;
    }
    return t != nullptr ? &entries(t)[f.offset] : nullptr;
}

// ---- Taking a domain over from a holder that died ----

// Rebuilds the free list of `t` from its entries' in-use bits: first the old list from its
// head, in its order, as far as it holds free entries not met before (at most one step per
// slot: a damaged list cannot loop), then the free entries it missed, in slot order. `seen`
// holds a bit per slot, or is null (slot order only). Returns the free entries.
uint32_t rebuild_free_list(const fib_obj_id_domain_t *d, fib_obj_id_table_st *t, uint64_t *seen) {
    fib_obj_id_entry_st *e = entries(t);
    const uint64_t slots = slots_of(d);
    uint32_t head = FIB_OBJ_ID_LIST_NULL;
    uint32_t tail = FIB_OBJ_ID_LIST_NULL;
    uint32_t n = 0;
    auto append = [&](uint32_t s) {
        e[s].links.prev = tail;
        e[s].links.next = FIB_OBJ_ID_LIST_NULL;
        if (tail != FIB_OBJ_ID_LIST_NULL) {
            e[tail].links.next = s;
        } else {
            head = s;
        }
        tail = s;
        ++n;
    };
    auto met = [&](uint64_t s) { return seen != nullptr && (seen[s / 64] >> (s % 64) & 1) != 0; };
    if (seen != nullptr) {
        std::fill(seen, seen + (slots + 63) / 64, uint64_t{0});
        uint32_t s = t->head;
        for (uint64_t steps = 0; steps < slots && s < slots && !in_use(e[s].id) && !met(s); ++steps) {
            const uint32_t next = e[s].links.next;  // read before append rewrites it
            seen[s / 64] |= uint64_t{1} << (s % 64);
            append(s);
            s = next;
        }
    }
    for (uint64_t s = 0; s < slots; ++s) {
        if (!in_use(e[s].id) && !met(s)) {
            append(static_cast<uint32_t>(s));
        }
    }
    t->head = head;
    t->tail = tail;
    t->free_cnt = n;
    return n;
}

// What a dead holder can leave half done, and what this does about it:
// - the table being made or released (lock.pending): kept when the table array holds it
//   (made and published; or not yet unpublished), freed otherwise (never published; or
//   unpublished, its release not finished). The note goes first, then the memory: a death
//   here leaks the block rather than freeing it twice;
// - an entry between its free list and in use (or back): its id's in-use bit decides; each
//   table's free list and free count are rebuilt from the bits;
// - the list of tables with free entries: rebuilt from the table array in index order (the
//   old list is not walked: it may name a table whose memory is gone);
// - the counts: tables made, free ids, ids in use (and its high-water mark) recounted; the
//   allocation or free that was published but not counted is counted (allocated - freed is
//   the number in use); an update or pointer update may be left uncounted.
void repair(fib_obj_id_domain_t *d, const Callbacks &cb) {
    if (d->tables == nullptr) {
        d->table_cnt = 0;
    }
    const uint32_t table_cnt =
        static_cast<uint32_t>(std::min<uint64_t>(d->table_cnt, uint64_t{d->carve.table_mask} + 1));
    if (fib_obj_id_table_st *t = d->lock.pending; t != nullptr) {
        bool published = false;
        for (uint32_t i = 0; i < table_cnt && !published; ++i) {
            published = d->tables[i] == t;
        }
        publish(d->lock.pending, static_cast<fib_obj_id_table_st *>(nullptr));
        if (!published) {
            if (cb.free != nullptr) {
                cb.free(t);
            } else {
                OBJID_ERR(cb, "Memory free callback function not supplied by caller");
            }
        }
    }
    const uint64_t slots = slots_of(d);
    std::unique_ptr<uint64_t[]> seen(new (std::nothrow) uint64_t[(slots + 63) / 64]);
    d->free_tables = {&d->free_tables, &d->free_tables, d};
    d->free_table_cnt = 0;
    uint32_t created = 0;
    uint64_t free_ids = 0;
    uint64_t inuse = 0;
    for (uint32_t i = 0; i < table_cnt; ++i) {
        fib_obj_id_table_st *t = d->tables[i];
        if (t == nullptr) {
            continue;
        }
        t->index = i;
        const uint32_t n = rebuild_free_list(d, t, seen.get());
        ++created;
        free_ids += n;
        inuse += slots - n;
        if (n != 0) {
            list_append(d, t);
        }
    }
    d->tables_created = created;
    d->free_id_cnt = static_cast<uint32_t>(free_ids);
    d->inuse = static_cast<uint32_t>(inuse);
    d->inuse_high_water = std::max(d->inuse_high_water, d->inuse);
    if (d->allocated - d->freed < inuse) {
        d->allocated = d->freed + inuse;
    } else if (d->allocated - d->freed > inuse) {
        d->freed = d->allocated - inuse;
    }
    if (d->next_table >= table_cnt) {
        d->next_table = 0;
    }
}

// ---- Carve ----

bool carve(fib_obj_id_domain_t *d, const Callbacks &cb) {
    fib_obj_id_carve_st &c = d->carve;
    const fib_obj_id_params_t &p = d->params;
    if (p.id_cnt == 0 || p.id_table_size == 0 || p.id_version_cnt == 0 || p.id_instance_cnt == 0 ||
        p.id_userdata_cnt == 0) {
        OBJID_ERR(cb, "Invalid parameters, a count of 0");
        return false;
    }
    const uint64_t offset_mask = get_bitmask_from_count(p.id_table_size);
    // (id count + offset mask) / slots, without the overflow of the sum
    const uint64_t tables = p.id_cnt / (offset_mask + 1) + (p.id_cnt % (offset_mask + 1) != 0 ? 1 : 0);
    const uint64_t table_mask = get_bitmask_from_count(tables);
    const uint64_t version_mask = get_bitmask_from_count(p.id_version_cnt);
    const uint64_t instance_mask = get_bitmask_from_count(p.id_instance_cnt);
    const uint64_t userdata_mask = get_bitmask_from_count(p.id_userdata_cnt);
    const uint32_t total = width(offset_mask) + width(table_mask) + width(version_mask) +
                           width(instance_mask) + width(userdata_mask);
    // Slot numbers and the free count are 32 bits with all ones as the end of a list, and the
    // table count is 32 bits: wider fields cannot be held whatever the total.
    if (total > FIB_OBJ_ID_MAX_BITS || offset_mask >= 0x7fffffffu || table_mask >= 0xffffffffu) {
        OBJID_ERR(cb, "Invalid parameters, ID encoding requires too many bits: %u > %u", total,
                  FIB_OBJ_ID_MAX_BITS);
        return false;
    }
    c.offset_mask = static_cast<uint32_t>(offset_mask);
    c.offset_shift = 0;
    c.table_mask = static_cast<uint32_t>(table_mask);
    c.table_shift = width(offset_mask);
    c.version_mask = static_cast<uint32_t>(version_mask);
    c.version_shift = c.table_shift + width(table_mask);
    c.instance_mask = static_cast<uint32_t>(instance_mask);
    c.instance_shift = c.version_shift + width(version_mask);
    c.userdata_mask = static_cast<uint32_t>(userdata_mask);
    c.userdata_shift = c.instance_shift + width(instance_mask);
    d->table_cnt = c.table_mask + 1;
    return true;
}

template <class P, class V>
int set_at_least(P *params, V P::*field, V value, V bound) {
    if (params == nullptr || value < bound) {
        return EINVAL;
    }
    params->*field = value;
    return 0;
}

}  // namespace

extern "C" {

uint64_t get_bitmask_from_count(uint64_t count) {
    if (count == 0) {
        FIB_FATAL("count > 0");
    }
    const uint64_t top = count - 1;
    return top <= 1 ? 1 : kAllOnes >> __builtin_clzll(top);
}

// ---- Parameters ----

int fib_obj_id_params_init(fib_obj_id_params_t **params) {
    if (params == nullptr) {
        return EINVAL;
    }
    auto *p =
        static_cast<fib_obj_id_params_t *>(calloc_named(1, sizeof(fib_obj_id_params_t), "fib_obj_id_params"));
    if (p == nullptr) {
        return ENOMEM;
    }
    p->id_cnt = kDefaultIdCnt;
    p->id_table_size = kDefaultTableSize;
    p->id_instance_cnt = kDefaultInstances;
    p->id_userdata_cnt = kDefaultUserdata;
    p->id_version_cnt = kDefaultVersions;
    *params = p;
    return 0;
}

int fib_obj_id_params_free(fib_obj_id_params_t *params) {
    if (params == nullptr) {
        return EINVAL;
    }
    std::free(params);
    return 0;
}

int fib_obj_id_params_set_dbg_fn(fib_obj_id_params_t *params, fib_obj_id_dbg_fn_t fn) {
    if (params == nullptr) {
        return EINVAL;
    }
    params->dbg_fn = fn;
    return 0;
}

int fib_obj_id_params_set_dbg_err_fn(fib_obj_id_params_t *params, fib_obj_id_dbg_fn_t fn) {
    if (params == nullptr) {
        return EINVAL;
    }
    params->dbg_err_fn = fn;
    return 0;
}

int fib_obj_id_params_set_mem_alloc_fn(fib_obj_id_params_t *params, fib_obj_id_mem_alloc_fn_t fn) {
    if (params == nullptr || fn == nullptr) {
        return EINVAL;
    }
    params->mem_alloc_fn = fn;
    return 0;
}

int fib_obj_id_params_set_mem_free_fn(fib_obj_id_params_t *params, fib_obj_id_mem_free_fn_t fn) {
    if (params == nullptr || fn == nullptr) {
        return EINVAL;
    }
    params->mem_free_fn = fn;
    return 0;
}

int fib_obj_id_params_set_id_cnt(fib_obj_id_params_t *params, uint64_t count) {
    return set_at_least(params, &fib_obj_id_params_t::id_cnt, count, uint64_t{255});
}

int fib_obj_id_params_set_id_table_size(fib_obj_id_params_t *params, uint32_t size) {
    return set_at_least(params, &fib_obj_id_params_t::id_table_size, size, 15u);
}

int fib_obj_id_params_set_id_instance_cnt(fib_obj_id_params_t *params, uint32_t count) {
    return set_at_least(params, &fib_obj_id_params_t::id_instance_cnt, count, 15u);
}

int fib_obj_id_params_set_id_userdata_cnt(fib_obj_id_params_t *params, uint32_t count) {
    return set_at_least(params, &fib_obj_id_params_t::id_userdata_cnt, count, 8u);
}

int fib_obj_id_params_set_id_version_cnt(fib_obj_id_params_t *params, uint32_t count) {
    return set_at_least(params, &fib_obj_id_params_t::id_version_cnt, count, 15u);
}

int fib_obj_id_domain_params_init(fib_obj_id_domain_params_t **params,
                                  fib_obj_id_domain_mem_alloc_fn_t alloc_fn,
                                  fib_obj_id_domain_mem_free_fn_t free_fn) {
    if (params == nullptr || alloc_fn == nullptr || free_fn == nullptr) {
        return EINVAL;
    }
    auto *p = static_cast<fib_obj_id_domain_params_t *>(
        calloc_named(1, sizeof(fib_obj_id_domain_params_t), "fib_obj_id_domain_params"));
    if (p == nullptr) {
        return ENOMEM;
    }
    p->mem_alloc_fn = alloc_fn;
    p->mem_free_fn = free_fn;
    *params = p;
    return 0;
}

int fib_obj_id_domain_params_free(fib_obj_id_domain_params_t *params) {
    if (params == nullptr) {
        return EINVAL;
    }
    std::free(params);
    return 0;
}

int fib_obj_id_domain_params_set_mem_alloc_fn(fib_obj_id_domain_params_t *params,
                                              fib_obj_id_domain_mem_alloc_fn_t fn) {
    if (params == nullptr || fn == nullptr) {
        return EINVAL;
    }
    params->mem_alloc_fn = fn;
    return 0;
}

int fib_obj_id_domain_params_set_mem_free_fn(fib_obj_id_domain_params_t *params,
                                             fib_obj_id_domain_mem_free_fn_t fn) {
    if (params == nullptr || fn == nullptr) {
        return EINVAL;
    }
    params->mem_free_fn = fn;
    return 0;
}

// ---- Domains ----

int fib_obj_id_domain_init(const fib_obj_id_domain_params_t *domain_params, const fib_obj_id_params_t *params,
                           fib_obj_id_domain_t **domain) {
    if (domain_params == nullptr || params == nullptr || domain == nullptr || params->dbg_err_fn == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_from(domain_params, params);
    const char *missing =
        cb.dbg == nullptr            ? "debug function not supplied by caller"
        : cb.domain_alloc == nullptr ? "Memory allocate callback function for domain not supplied by caller"
        : cb.domain_free == nullptr  ? "Memory free callback function for domain not supplied by caller"
        : cb.alloc == nullptr        ? "Memory allocate callback function for ID not supplied by caller"
        : cb.free == nullptr         ? "Memory free callback function for ID not supplied by caller"
                                     : nullptr;
    if (missing != nullptr) {
        OBJID_ERR(cb, "%s", missing);
        return EINVAL;
    }
    auto *d = static_cast<fib_obj_id_domain_t *>(cb.domain_alloc(sizeof(fib_obj_id_domain_t)));
    if (d == nullptr) {
        OBJID_ERR(cb, "Domain Memory allocation failure");
        return ENOMEM;
    }
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->domain_params = *domain_params;
    d->params = *params;
    d->min_free_id_cnt = params->id_min_free != 0
                             ? params->id_min_free
                             : static_cast<uint32_t>(uint64_t{params->id_table_size} * 10 / 100);
    if (!carve(d, cb)) {
        cb.domain_free(d);
        return EINVAL;
    }
    d->tables = static_cast<fib_obj_id_table_st **>(cb.alloc(d->table_cnt, sizeof(fib_obj_id_table_st *)));
    if (d->tables == nullptr) {
        OBJID_ERR(cb, "Memory allocation for table failed");
        cb.domain_free(d);
        return ENOMEM;
    }
    std::memset(static_cast<void *>(d->tables), 0, d->table_cnt * sizeof(fib_obj_id_table_st *));
    // Other processes lock the domain too when it sits in shared memory, and may die holding it.
    // Error checking: a thread that locks twice gets an error, not a wait for ever.
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        rc = rc != 0 ? rc : pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        rc = rc != 0 ? rc : pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
        rc = rc != 0 ? rc : pthread_mutex_init(&d->lock.mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) {
        OBJID_ERR(cb, "Lock initialization failed: %s", strerror(rc));
        cb.free(d->tables);
        cb.domain_free(d);
        return rc;
    }
    d->free_tables = {&d->free_tables, &d->free_tables, d};
    d->free_table_cnt = 0;
    install(d, cb);
    OBJID_DBG(cb, "Initialized %p", static_cast<void *>(d));
    *domain = d;
    return 0;
}

void fib_obj_id_domain_reinit(const fib_obj_id_domain_params_t *domain_params,
                              const fib_obj_id_params_t *params, fib_obj_id_domain_t *domain) {
    if (domain_params == nullptr || params == nullptr || domain == nullptr) {
        FIB_FATAL("FALSE");
    }
    const Callbacks cb = callbacks_from(domain_params, params);
    install(domain, cb);
    Locked lock(domain, Mode::kWrite, cb);
    domain->domain_params = *domain_params;
    domain->params.dbg_fn = params->dbg_fn;
    domain->params.dbg_err_fn = params->dbg_err_fn;
    domain->params.mem_alloc_fn = params->mem_alloc_fn;
    domain->params.mem_free_fn = params->mem_free_fn;
}

int fib_obj_id_domain_free(fib_obj_id_domain_t *domain) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    if (cb.free == nullptr || cb.domain_free == nullptr) {
        OBJID_ERR(cb, "Memory free callback function not supplied by caller");
        return EINVAL;
    }
    {
        Locked lock(domain, Mode::kWrite, cb);
        OBJID_DBG(cb, "Freeing %p", static_cast<void *>(domain));
        // Each table leaves the array before its memory goes (a death in between leaks it
        // rather than freeing it twice); so does the array.
        for (uint32_t i = 0; i < domain->table_cnt; ++i) {
            if (fib_obj_id_table_st *t = domain->tables[i]; t != nullptr) {
                publish(domain->tables[i], static_cast<fib_obj_id_table_st *>(nullptr));
                cb.free(t);
            }
        }
        fib_obj_id_table_st **tables = domain->tables;
        publish(domain->table_cnt, 0u);
        publish(domain->tables, static_cast<fib_obj_id_table_st **>(nullptr));
        cb.free(tables);
    }
    pthread_mutex_destroy(&domain->lock.mutex);
    uninstall(domain);
    cb.domain_free(domain);
    return 0;
}

int fib_obj_id_domain_set_min_free_id_cnt(fib_obj_id_domain_t *domain, uint32_t count) {
    if (domain == nullptr || count == 0) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    domain->min_free_id_cnt = count;
    return 0;
}

// ---- Ids ----

int fib_obj_id_alloc(fib_obj_id_domain_t *domain, fib_obj_id_t *id, void *object, uint32_t user_data) {
    if (domain == nullptr || id == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    fib_obj_id_domain_t *d = domain;
    if (user_data > d->carve.userdata_mask) {
        return EINVAL;
    }
    if (d->free_id_cnt <= d->min_free_id_cnt) {
        OBJID_DBG(cb, "need to alloc new id table: domain->min_free_id %u domain->foid_free_id_count %u",
                  d->min_free_id_cnt, d->free_id_cnt);
        bool made = false;
        for (uint32_t n = 0; n < d->table_cnt && !made; ++n) {
            const uint32_t index = static_cast<uint32_t>((uint64_t{d->next_table} + n) % d->table_cnt);
            if (d->tables[index] == nullptr) {
                create_table(d, cb, index);
                made = true;
            }
        }
        if (!made) {
            OBJID_DBG(cb, "All tables already allocated");
        }
    }
    if (d->free_id_cnt == 0 || d->free_table_cnt == 0) {
        OBJID_ERR(cb, "No free ID's");
        return ENOMEM;
    }
    auto *t = static_cast<fib_obj_id_table_st *>(d->free_tables.next->owner);
    if (t->free_cnt == 0 || t->index >= d->table_cnt || d->tables[t->index] != t) {
        FIB_FATAL("foid_tbl->foit_free_count");
    }
    const uint32_t slot = checked_link(d, t->head);
    if (slot == FIB_OBJ_ID_LIST_NULL) {
        FIB_FATAL("foid_tbl->foit_head != FIB_OBJ_ID_LIST_NULL");
    }
    if (entries(t)[slot].links.prev != FIB_OBJ_ID_LIST_NULL) {
        FIB_FATAL("__E_PREV(e) == FIB_OBJ_ID_LIST_NULL");
    }
    give_out(d, t, slot, object, user_data, id);
    return 0;
}

int fib_obj_id_alloc_with_object_key(fib_obj_id_domain_t *domain, fib_obj_id_t key, uint32_t user_data,
                                     void *object, fib_obj_id_t *id) {
    if (domain == nullptr || id == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    fib_obj_id_domain_t *d = domain;
    const Fields k = split(d->carve, key);
    if (user_data > d->carve.userdata_mask || k.table >= d->table_cnt) {
        return EINVAL;
    }
    const auto index = static_cast<uint32_t>(k.table);
    if (d->tables[index] == nullptr) {
        if (const int rc = create_table(d, cb, index); rc != 0) {
            return rc;
        }
    }
    if (d->free_id_cnt == 0) {
        OBJID_ERR(cb, "No free ID's");
        return ENOMEM;
    }
    fib_obj_id_table_st *t = d->tables[index];
    const auto slot = static_cast<uint32_t>(k.offset);
    if (in_use(entries(t)[slot].id)) {
        return EBUSY;
    }
    give_out(d, t, slot, object, user_data, id);
    return 0;
}

int fib_obj_id_update(fib_obj_id_domain_t *domain, fib_obj_id_t id, fib_obj_id_t *new_id) {
    if (domain == nullptr || new_id == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    fib_obj_id_domain_t *d = domain;
    fib_obj_id_entry_st *e = entry_of(d, id);
    // An entry that is not in use holds free-list links, not an object: not renewed.
    if (!in_use(id) || e == nullptr || !in_use(e->id)) {
        OBJID_ERR(cb, "Trying to update ID that is not allocated");
        return EINVAL;
    }
    if (e->id != id) {
        OBJID_DBG(cb, "Warning: updating non-current ID: current %lx != %lx",
                  static_cast<unsigned long>(e->id), static_cast<unsigned long>(id));
    }
    Fields f = split(d->carve, e->id);
    f.version = f.version == d->carve.version_mask ? 0 : f.version + 1;
    publish(e->id, join(d->carve, f));
    ++d->updated;
    *new_id = e->id;
    return 0;
}

int fib_obj_id_update_ptr(fib_obj_id_domain_t *domain, fib_obj_id_t id, void *old_object, void *new_object) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    fib_obj_id_entry_st *e = entry_of(domain, id);
    if (e == nullptr || !in_use(e->id)) {
        OBJID_ERR(cb, "Trying to update ID that is not allocated");
        return EINVAL;
    }
    if (old_object != nullptr && e->object != old_object) {
        FIB_FATAL("old_obj == e->foite_obj");
    }
    if (e->id != id) {
        OBJID_DBG(cb, "Warning: updating object for non-current ID: current %lx != %lx",
                  static_cast<unsigned long>(e->id), static_cast<unsigned long>(id));
    }
    publish(e->object, new_object);
    ++domain->ptr_updated;
    return 0;
}

int fib_obj_id_free(fib_obj_id_domain_t *domain, fib_obj_id_t id) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    fib_obj_id_domain_t *d = domain;
    fib_obj_id_table_st *t = nullptr;
    fib_obj_id_entry_st *e = entry_of(d, id, &t);
    if (!in_use(id) || e == nullptr || !same_object(d->carve, e->id, id)) {
        return EINVAL;
    }
    const auto slot = static_cast<uint32_t>(e - entries(t));
    // Free from this store on; its links overwrite the object only after it.
    publish(e->id, e->id & ~(uint64_t{FIB_OBJ_ID_RSVD_INUSE} << FIB_OBJ_ID_RSVD_SHIFT));
    ++d->freed;
    --d->inuse;
    append_entry(d, t, slot);
    ++t->free_cnt;
    ++d->free_id_cnt;
    if (t->free_cnt == 1) {
        list_append(d, t);
    }
    if (t->free_cnt == slots_of(d)) {
        release_table(d, cb, t);
    }
    return 0;
}

int fib_obj_id_encode(const fib_obj_id_domain_t *domain, fib_obj_id_t *id, uint32_t reserved,
                      uint64_t user_data, uint64_t table, uint64_t instance, uint64_t version,
                      uint64_t table_offset) {
    if (domain == nullptr || id == nullptr) {
        return EINVAL;
    }
    const fib_obj_id_carve_st &c = domain->carve;
    if (reserved > FIB_OBJ_ID_RSVD_MAX || user_data > c.userdata_mask || table > c.table_mask ||
        instance > c.instance_mask || version > c.version_mask || table_offset > c.offset_mask) {
        return EINVAL;
    }
    *id = join(c, {reserved, user_data, table, instance, version, table_offset});
    return 0;
}

int fib_obj_id_decode(const fib_obj_id_domain_t *domain, fib_obj_id_t id, uint32_t *reserved,
                      uint64_t *user_data, uint64_t *instance, uint64_t *version, uint64_t *table,
                      uint64_t *table_offset, fib_obj_id_t *base_id) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const fib_obj_id_carve_st &c = domain->carve;
    const Fields f = split(c, id);
    if (reserved != nullptr) {
        *reserved = static_cast<uint32_t>(f.reserved);
    }
    if (user_data != nullptr) {
        *user_data = f.user_data;
    }
    if (instance != nullptr) {
        *instance = f.instance;
    }
    if (version != nullptr) {
        *version = f.version;
    }
    if (table != nullptr) {
        *table = f.table;
    }
    if (table_offset != nullptr) {
        *table_offset = f.offset;
    }
    if (base_id != nullptr) {
        *base_id = join(c, {0, 0, f.table, 0, 0, f.offset});
    }
    return 0;
}

int fib_obj_id_get_next(fib_obj_id_domain_t *domain, fib_obj_id_t *id) {
    if (domain == nullptr || id == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kRead, cb);
    const fib_obj_id_domain_t *d = domain;
    uint64_t table = 0;
    uint64_t slot = 0;
    if (*id != kAllOnes) {
        const Fields f = split(d->carve, *id);
        table = f.table;
        slot = f.offset + 1;
    }
    const uint64_t slots = slots_of(d);
    for (; table < d->table_cnt; ++table, slot = 0) {
        fib_obj_id_table_st *t = d->tables[table];
        if (t == nullptr) {
            continue;
        }
        const fib_obj_id_entry_st *e = entries(t);
        for (; slot < slots; ++slot) {
            if (in_use(e[slot].id)) {
                *id = e[slot].id;
                return 0;
            }
        }
    }
    return ENOENT;
}

int fib_obj_id_get_object_from_id(fib_obj_id_domain_t *domain, fib_obj_id_t id, void **object,
                                  fib_obj_id_t *current_id) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    if (!in_use(id)) {
        OBJID_ERR(cb, "id reserved check failed");
        return EINVAL;
    }
    Locked lock(domain, Mode::kRead, cb);
    const fib_obj_id_entry_st *e = entry_of(domain, id);
    if (e == nullptr || !same_object(domain->carve, e->id, id)) {
        return ENOENT;
    }
    if (object != nullptr) {
        *object = e->object;
    }
    if (current_id != nullptr) {
        *current_id = e->id;
    }
    return 0;
}

int fib_obj_id_get_object_from_base_id(fib_obj_id_domain_t *domain, fib_obj_id_t base_id, void **object,
                                       fib_obj_id_t *current_id) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kRead, cb);
    const fib_obj_id_entry_st *e = entry_of(domain, base_id);
    if (e == nullptr) {
        OBJID_DBG(cb, "id table not alloc'd");
        return ENOENT;
    }
    if (!in_use(e->id)) {
        return ENOENT;
    }
    if (object != nullptr) {
        *object = e->object;
    }
    if (current_id != nullptr) {
        *current_id = e->id;
    }
    return 0;
}

int fib_obj_id_are_ids_same_object(const fib_obj_id_domain_t *domain, fib_obj_id_t a, fib_obj_id_t b,
                                   uint32_t *result) {
    if (domain == nullptr || result == nullptr) {
        return EINVAL;
    }
    *result = same_object(domain->carve, a, b) ? 1 : 0;
    return 0;
}

int fib_obj_id_are_ids_equal(const fib_obj_id_domain_t *domain, fib_obj_id_t a, fib_obj_id_t b,
                             uint32_t *result) {
    if (domain == nullptr || result == nullptr) {
        return EINVAL;
    }
    *result = a == b ? 1 : 0;
    return 0;
}

int fib_obj_id_is_id_version_greater_than_or_equal(const fib_obj_id_domain_t *domain, fib_obj_id_t a,
                                                   fib_obj_id_t b, uint32_t *result) {
    if (domain == nullptr || result == nullptr || !same_object(domain->carve, a, b)) {
        return EINVAL;
    }
    const uint64_t half = domain->carve.version_mask / 2;
    const uint64_t va = split(domain->carve, a).version;
    const uint64_t vb = split(domain->carve, b).version;
    *result = (va >= vb && va - vb <= half) || (va < vb && vb - va >= half) ? 1 : 0;
    return 0;
}

uint32_t fib_obj_id_is_reserved_bit_set(const fib_obj_id_domain_t *domain, fib_obj_id_t id, uint32_t mask) {
    return domain != nullptr ? static_cast<uint32_t>(id >> FIB_OBJ_ID_RSVD_SHIFT) & mask : 0;
}

}  // extern "C"

namespace fib::objid {

// Bag filling reads the domain under its read lock with this process's callbacks.
int with_read_lock(fib_obj_id_domain_t *domain, int (*fn)(fib_obj_id_domain_t *, void *), void *arg) {
    const Callbacks cb = callbacks_of(domain);
    Locked lock(domain, Mode::kRead, cb);
    return fn(domain, arg);
}

}  // namespace fib::objid
