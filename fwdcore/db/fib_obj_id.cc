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
//
// Damage: a domain in shared memory can hold any word another process wrote. The fields fixed
// at creation (carve, number of tables, table array) are taken from what this process recorded
// at init or reinit (the Shape), or checked against each other; a table pointer is followed
// only when it lies in a window (aligned, whole) and, by a writer, when it is not the domain
// or its array and names its own index; an entry counts only when its id names its own table
// and slot. A writer checks every link, count and list node it is about to use; when one is
// wrong it rebuilds the domain as after a dead holder and tries once more. Damage that cannot
// be rebuilt answers EINVAL, reported as "Domain %p damaged: ...": never a crash, never a walk
// without end (every walk is bounded by the number of slots or tables).
//
// What the checks cost: an operation finds this process's callbacks and recorded shape without
// a lock and trusts the shape while the domain names the same table array (one compare); a
// writer compares the carve and table count word by word and restores them only when they
// differ. Each check is made once per operation, on the values it follows: a table address is
// checked against the windows once per process and remembered (TableMemo), and the free-id
// count is checked against the ids in use and the tables made (one sum) before a writer uses
// it, so a wrong count is rebuilt from the tables like any other damaged count.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "db/fib_obj_id_internal.h"
#include "diag/report.h"
#include "plat/alloc.h"
#include "plat/robust_lock.h"

FIB_DEFINE_PATH_COPY();

namespace {

// A set of addresses, keyed by a type private to this file so that none of its template code
// joins the library's exports.
enum class Address : std::uintptr_t {};
struct AddressHash {
    size_t operator()(Address a) const noexcept { return std::hash<std::uintptr_t>{}(std::uintptr_t(a)); }
};
struct AddressSet {
    // True when `p` was not in the set yet.
    bool insert(const void *p) { return set.insert(Address(reinterpret_cast<std::uintptr_t>(p))).second; }
    std::unordered_set<Address, AddressHash> set;
};

using fib::objid::entries;
using fib::objid::overlaps;
using fib::objid::Shape;
using fib::objid::table_bytes;
using fib::objid::table_known;
using fib::objid::table_readable;

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kDefaultIdCnt = 65535;
constexpr uint32_t kDefaultTableSize = 65535;
constexpr uint32_t kDefaultInstances = 4095;
constexpr uint32_t kDefaultUserdata = 8;
constexpr uint32_t kDefaultVersions = 4095;

// A writer's step found a link, count or list node it cannot use: rebuild, then once more.
constexpr int kDamaged = -1;

// ---- What this process keeps per domain: its callbacks and the domain's shape ----

struct Callbacks {
    fib_obj_id_dbg_fn_t dbg = nullptr;
    fib_obj_id_dbg_fn_t err = nullptr;
    fib_obj_id_mem_alloc_fn_t alloc = nullptr;
    fib_obj_id_mem_free_fn_t free = nullptr;
    fib_obj_id_domain_mem_alloc_fn_t domain_alloc = nullptr;
    fib_obj_id_domain_mem_free_fn_t domain_free = nullptr;
    bool has_shape = false;  // the shape below was recorded at init or reinit
    Shape shape;
};

// The registry is read by every operation: a reader scans a few slots with atomic loads and
// takes no lock. A slot names a domain and the callbacks installed for it; callbacks are never
// changed or freed once published (a new install publishes a new record and keeps the old one,
// which a thread may still be using), so a reader holds a plain reference for its operation.
// Domains beyond the slots go to a list under the registry's mutex.
constexpr size_t kFastSlots = 32;

struct Registry {
    struct Slot {
        std::atomic<const fib_obj_id_domain_t *> domain{nullptr};
        std::atomic<const Callbacks *> cb{nullptr};
    };
    Slot slots[kFastSlots];
    std::atomic<size_t> slots_used{0};  // slots at or above this were never used
    std::mutex mu;                      // writers, and readers of the list below
    std::vector<std::pair<const fib_obj_id_domain_t *, const Callbacks *>> more;
    std::vector<std::unique_ptr<Callbacks>> all;  // every record ever published
    std::vector<std::unique_ptr<fib::objid::TableMemo>> memos;  // and their memos
};

// Made before any code runs and never destroyed: calls may come while the process exits.
union RegistryStorage {
    Registry r;
    constexpr RegistryStorage() : r() {}
    ~RegistryStorage() {}
};
constinit RegistryStorage g_registry;

Registry &registry() { return g_registry.r; }

const Callbacks kNoCallbacks{};

void install(const fib_obj_id_domain_t *d, const Callbacks &cb) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    Callbacks *record = r.all.emplace_back(std::make_unique<Callbacks>(cb)).get();
    // A memo of its own: the record may come from another domain's at the same address.
    record->shape.memo = nullptr;
    if (record->has_shape && record->shape.shared) {
        fib::objid::TableMemo *memo = r.memos.emplace_back(std::make_unique<fib::objid::TableMemo>()).get();
        memo->domain = d;
        memo->domain_bytes = sizeof *d;
        record->shape.memo = memo;
    }
    const size_t used = r.slots_used.load(std::memory_order_relaxed);
    for (size_t i = 0; i < used; ++i) {
        if (r.slots[i].domain.load(std::memory_order_relaxed) == d) {
            r.slots[i].cb.store(record, std::memory_order_release);
            return;
        }
    }
    for (auto &e : r.more) {
        if (e.first == d) {
            e.second = record;
            return;
        }
    }
    for (size_t i = 0; i < kFastSlots; ++i) {
        if (r.slots[i].domain.load(std::memory_order_relaxed) == nullptr) {
            // The record before the domain: a reader that finds the domain finds its record.
            r.slots[i].cb.store(record, std::memory_order_release);
            r.slots[i].domain.store(d, std::memory_order_release);
            if (i >= used) {
                r.slots_used.store(i + 1, std::memory_order_release);
            }
            return;
        }
    }
    r.more.emplace_back(d, record);
}

void uninstall(const fib_obj_id_domain_t *d) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    const size_t used = r.slots_used.load(std::memory_order_relaxed);
    for (size_t i = 0; i < used; ++i) {
        if (r.slots[i].domain.load(std::memory_order_relaxed) == d) {
            r.slots[i].domain.store(nullptr, std::memory_order_release);
            r.slots[i].cb.store(nullptr, std::memory_order_release);
        }
    }
    std::erase_if(r.more, [d](const auto &e) { return e.first == d; });
}

const Callbacks &callbacks_of_more(const fib_obj_id_domain_t *d);

// What this process installed for the domain; empty callbacks when nothing. The record stays
// valid for the life of the process.
[[gnu::always_inline]] inline const Callbacks &callbacks_of(const fib_obj_id_domain_t *d) {
    Registry &r = registry();
    const size_t used = r.slots_used.load(std::memory_order_acquire);
    for (size_t i = 0; i < used; ++i) {
        if (r.slots[i].domain.load(std::memory_order_acquire) == d) {
            if (const Callbacks *cb = r.slots[i].cb.load(std::memory_order_acquire); cb != nullptr) {
                return *cb;
            }
        }
    }
    return callbacks_of_more(d);
}

// A domain beyond the registry's slots.
const Callbacks &callbacks_of_more(const fib_obj_id_domain_t *d) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    for (const auto &e : r.more) {
        if (e.first == d) {
            return *e.second;
        }
    }
    return kNoCallbacks;
}

Callbacks callbacks_from(const fib_obj_id_domain_params_t *dp, const fib_obj_id_params_t *p) {
    Callbacks cb;
    cb.dbg = p->dbg_fn;
    cb.err = p->dbg_err_fn;
    cb.alloc = p->mem_alloc_fn;
    cb.free = p->mem_free_fn;
    cb.domain_alloc = dp->mem_alloc_fn;
    cb.domain_free = dp->mem_free_fn;
    return cb;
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

// The bits of an id that name its entry: table and slot.
uint64_t base_bits(const fib_obj_id_carve_st &c) {
    return uint64_t{c.table_mask} << c.table_shift | uint64_t{c.offset_mask} << c.offset_shift;
}

// Whether the entry at (table, slot) holds an id of its own table and slot: every entry does
// from its table's making on, so one that does not was overwritten.
bool entry_is_own(const fib_obj_id_carve_st &c, uint64_t id, uint64_t table, uint64_t slot) {
    return (id & base_bits(c)) == (table << c.table_shift | slot << c.offset_shift);
}

// A carve as `carve` below makes it: masks all ones, each field where the one before ends, the
// five within 60 bits, slots and tables within their 32-bit counts.
bool carve_ok(const fib_obj_id_carve_st &c) {
    const uint32_t masks[] = {c.offset_mask, c.table_mask, c.version_mask, c.instance_mask, c.userdata_mask};
    const uint32_t shifts[] = {c.offset_shift, c.table_shift, c.version_shift, c.instance_shift,
                               c.userdata_shift};
    uint32_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const uint64_t m = masks[i];
        if (m == 0 || (m & (m + 1)) != 0 || shifts[i] != at) {
            return false;
        }
        at += width(m);
    }
    return at <= FIB_OBJ_ID_MAX_BITS && c.offset_mask < 0x7fffffffu && c.table_mask < 0xffffffffu;
}

// A store the next locker sees whole, after every store before it and before every store
// after it: the compiler keeps program order around it, and a holder that dies stops between
// two instructions.
template <class T>
void publish(T &field, T value) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The shape as the domain holds it, when its fields agree: a valid carve, as many tables as
// the carve names, an aligned table array that is not the domain record and, for a domain in
// a window, lies in one too.
bool shape_of_domain(const fib_obj_id_domain_t *d, Shape *s) {
    Shape r;
    r.carve = d->carve;
    r.table_cnt = d->table_cnt;
    r.tables = d->tables;
    r.domain = d;
    r.shared = rt_window_holds(d, sizeof *d) != 0;
    const size_t array_bytes = size_t{r.table_cnt} * sizeof(fib_obj_id_table_st *);
    if (!carve_ok(r.carve) || uint64_t{r.table_cnt} != uint64_t{r.carve.table_mask} + 1 || r.tables == nullptr ||
        (reinterpret_cast<uintptr_t>(r.tables) & 7) != 0 || overlaps(r.tables, array_bytes, d, sizeof *d) ||
        (r.shared && rt_window_holds(r.tables, array_bytes) == 0)) {
        return false;
    }
    r.set_masks();
    *s = r;
    return true;
}

// Whether this process's record of the domain's shape holds: it has one, and for a domain in a
// window, that window's mapping is the one it was recorded under (a window closed and made again
// holds whatever its maker put there: the domain is then read like any process reads it).
[[gnu::always_inline]] inline bool record_holds(const Callbacks &cb) {
    return cb.has_shape &&
           (!cb.shape.shared || __atomic_load_n(cb.shape.window_gen_word, __ATOMIC_ACQUIRE) == cb.shape.window_gen);
}

// Records `s` as the domain's shape in `cb`, under the generation of the domain's window; not
// when the domain and its table array lie in different windows.
void record_shape(const fib_obj_id_domain_t *d, const Shape &s, Callbacks *cb) {
    const uint64_t *word = pagebay_window_generation(d);
    if (s.shared && (word == nullptr || rt_window_holds(d, sizeof *d) == 0 || pagebay_window_generation(s.tables) != word)) {
        cb->has_shape = false;
        return;
    }
    cb->has_shape = true;
    cb->shape = s;
    cb->shape.domain = d;
    cb->shape.window_gen_word = s.shared ? word : nullptr;
    cb->shape.window_gen = s.shared ? __atomic_load_n(word, __ATOMIC_ACQUIRE) : 0;
}

// The shape an operation works with: what this process recorded while the record holds and the
// domain still names the same table array (one compare; the record itself, not a copy), else
// the domain's own fields, checked, in `own`.
bool shape_for(const fib_obj_id_domain_t *d, const Callbacks &cb, bool record, const Shape **s, Shape *own) {
    if (record) {
        *s = &cb.shape;
        // A process with a record whose array the domain no longer names reads damage (a
        // domain made again at the same address is attached again with reinit).
        return d->tables == cb.shape.tables;
    }
    *s = own;
    return shape_of_domain(d, own);
}

// Whether the domain's carve and table count are those of `s`: word by word, no call.
bool shape_fields_match(const fib_obj_id_domain_t *d, const Shape &s) {
    static_assert(sizeof(fib_obj_id_carve_st) == 5 * sizeof(uint64_t));
    uint64_t a[5];
    uint64_t b[5];
    std::memcpy(a, &d->carve, sizeof a);
    std::memcpy(b, &s.carve, sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4]) |
            (d->table_cnt ^ s.table_cnt)) == 0;
}

void repair(fib_obj_id_domain_t *d, const Callbacks &cb, const Shape &s, bool dead_holder);

// ---- Locks: a lock that cannot be taken refuses the operation ----

// Readers and writers take the same mutex: a reader-writer lock cannot tell that a holder died.
enum class Mode { kRead, kWrite };

class Locked {
public:
    Locked(fib_obj_id_domain_t *d, Mode mode, const Callbacks &cb) : d_(d), cb_(cb) {
        int rc = plat::robust_lock(&d->lock.mutex);
        record_ = record_holds(cb_);
        if (rc != 0 && rc != EOWNERDEAD) {
            // Not taken (not recoverable, damaged, or held by this thread): the operation is
            // refused (EINVAL), never run without the lock.
            OBJID_ERR(cb_, mode == Mode::kWrite ? "Write lock failed: %s" : "Read lock failed: %s",
                      strerror(rc));
            return;
        }
        held_ = true;
        shape_ok_ = shape_for(d, cb_, record_, &shape_, &own_);
        if (!shape_ok_ && (mode == Mode::kWrite || rc == EOWNERDEAD)) {
            shape_ok_ = recover_shape();
        }
        if (rc == EOWNERDEAD) {
            // The holder died: the domain is ours as it left it. A locker that dies while it
            // repairs leaves EOWNERDEAD to the next one, which repairs again.
            if (shape_ok_) {
                repair(d, cb_, *shape_, true);
                OBJID_ERR(cb_, "Lock holder died: domain %p repaired", static_cast<void *>(d));
            }
            rc = pthread_mutex_consistent(&d->lock.mutex);
        }
        if (rc != 0) {
            OBJID_ERR(cb_, mode == Mode::kWrite ? "Write lock failed: %s" : "Read lock failed: %s",
                      strerror(rc));
            plat::robust_unlock(&d->lock.mutex);  // never made consistent: given back unusable
            held_ = false;
            shape_ok_ = false;
            return;
        }
        if (!shape_ok_) {
            damaged("carve, table count or table array");
        } else if (mode == Mode::kWrite && record_) {
            restore_shape();
        }
    }
    ~Locked() {
        if (!held_) {
            return;
        }
        if (const int rc = plat::robust_unlock(&d_->lock.mutex); rc != 0) {
            OBJID_ERR(cb_, "Unlock failed: %s", strerror(rc));
        }
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

    // Whether the lock is held and the domain's shape could be trusted; when not, the operation
    // answers EINVAL.
    bool ok() const { return shape_ok_; }
    // Whether the lock is held (an operation that needs no shape checks this alone).
    bool held() const { return held_; }
    const Shape &shape() const { return *shape_; }

    // Reports damage the operation cannot get past; the answer for it.
    int damaged(const char *what) const {
        OBJID_ERR(cb_, "Domain %p damaged: %s", static_cast<void *>(d_), what);
        return EINVAL;
    }

    // A writer's step: `step` answers kDamaged when a link, count or list node it was about to
    // use is wrong; the domain is rebuilt and the step runs once more.
    template <class Step>
    int write(Step step) {
        int rc = step();
        if (rc == kDamaged) {
            OBJID_ERR(cb_, "Domain %p inconsistent: rebuilt", static_cast<void *>(d_));
            repair(d_, cb_, *shape_, false);
            rc = step();
        }
        return rc == kDamaged ? damaged("not rebuilt") : rc;
    }

private:
    // A writer whose recorded shape the domain's fields no longer match puts them back (they
    // never change after creation), when the domain's own fields do not agree among themselves.
    bool recover_shape() {
        if (!record_ || shape_of_domain(d_, &own_)) {
            return false;
        }
        shape_ = &cb_.shape;
        d_->carve = shape_->carve;
        d_->table_cnt = shape_->table_cnt;
        publish(d_->tables, shape_->tables);
        return true;
    }

    // A writer puts back a carve or table count that differs from the one recorded (they never
    // change after creation), for the processes that read them from the domain.
    void restore_shape() {
        if (!shape_fields_match(d_, *shape_)) {
            OBJID_ERR(cb_, "Domain %p damaged: carve or table count restored", static_cast<void *>(d_));
            d_->carve = shape_->carve;
            d_->table_cnt = shape_->table_cnt;
        }
    }

    fib_obj_id_domain_t *d_;
    const Callbacks &cb_;
    const Shape *shape_ = nullptr;  // the recorded shape, or own_
    // The domain's own fields, for a process without a record; written only then.
    union {
        Shape own_;
    };
    bool shape_ok_ = false;
    bool held_ = false;
    bool record_ = false;  // this process's record of the shape holds (record_holds)
};

// ---- Checks a writer makes before it follows or changes anything ----

// A table a writer may change: readable, not overlapping the domain record or its table array
// (known so from an earlier operation, or checked), the array's entry at its own index, and of
// this domain (a table of another domain in the same window passes every other check).
// `table_placed` is the part after readability, for a table this operation found readable.
bool table_placed(const fib_obj_id_domain_t *d, const Shape &s, const fib_obj_id_table_st *t) {
    const size_t bytes = table_bytes(s.slots());
    return (table_known(s, t) || (!overlaps(t, bytes, d, sizeof *d) &&
                                  !overlaps(t, bytes, s.tables, size_t{s.table_cnt} * sizeof(fib_obj_id_table_st *)))) &&
           t->index < s.table_cnt && s.tables[t->index] == t && t->node.owner == d;
}

bool table_sound(const fib_obj_id_domain_t *d, const Shape &s, const fib_obj_id_table_st *t) {
    if (t == nullptr) {
        return false;
    }
    if (table_known(s, t)) {  // one look at the memo for both
        return t->index < s.table_cnt && s.tables[t->index] == t && t->node.owner == d;
    }
    return table_readable(s, t) && table_placed(d, s, t);
}

// A node of the list of tables with free entries: the domain's head or a sound table's node.
bool node_sound(const fib_obj_id_domain_t *d, const Shape &s, const fib_obj_id_list_node_st *n) {
    if (n == &d->free_tables) {
        return true;
    }
    const auto *t = reinterpret_cast<const fib_obj_id_table_st *>(n);  // the node comes first
    return table_sound(d, s, t);
}

// Whether `t` can leave the list: its neighbours are sound and link to it.
bool can_remove(const fib_obj_id_domain_t *d, const Shape &s, const fib_obj_id_table_st *t) {
    const fib_obj_id_list_node_st *n = &t->node;
    return n->prev != n && n->next != n && node_sound(d, s, n->prev) && node_sound(d, s, n->next) && n->prev->next == n && n->next->prev == n;
}

// Whether a table can join the list at its tail.
bool can_append(const fib_obj_id_domain_t *d, const Shape &s) {
    const fib_obj_id_list_node_st *tail = d->free_tables.prev;
    return node_sound(d, s, tail) && tail->next == &d->free_tables;
}

// Whether slot `s` of `t` is a free entry of its own (so on the table's free list).
bool free_entry(const Shape &s, const fib_obj_id_table_st *t, uint32_t slot) {
    if (slot >= s.slots()) {
        return false;
    }
    const uint64_t id = entries(t)[slot].id;
    return !in_use(id) && (id & s.base_mask) == (uint64_t{t->index} << s.carve.table_shift | slot);
}

// Whether the free entry `slot` is linked as its neighbours (or the head and tail) say.
bool can_unlink(const Shape &s, const fib_obj_id_table_st *t, uint32_t slot) {
    const fib_obj_id_entry_st *e = entries(t);
    const uint32_t prev = e[slot].links.prev;
    const uint32_t next = e[slot].links.next;
    const bool prev_ok = prev == FIB_OBJ_ID_LIST_NULL ? t->head == slot
                                                      : prev != slot && free_entry(s, t, prev) && e[prev].links.next == slot;
    const bool next_ok = next == FIB_OBJ_ID_LIST_NULL ? t->tail == slot
                                                      : next != slot && free_entry(s, t, next) && e[next].links.prev == slot;
    return prev_ok && next_ok && t->free_cnt != 0 && t->free_cnt <= s.slots();
}

// Whether an entry can join the table's free list at its tail.
bool can_append_entry(const Shape &s, const fib_obj_id_table_st *t, uint32_t slot) {
    const uint32_t tail = t->tail;
    const bool tail_ok = tail == FIB_OBJ_ID_LIST_NULL
                             ? t->head == FIB_OBJ_ID_LIST_NULL
                             : tail != slot && free_entry(s, t, tail) && entries(t)[tail].links.next == FIB_OBJ_ID_LIST_NULL;
    return tail_ok && t->free_cnt < s.slots();
}

// ---- Lists (their links checked before) ----

void list_append(fib_obj_id_domain_t *d, fib_obj_id_table_st *t) {
    fib_obj_id_list_node_st *head = &d->free_tables;
    t->node.owner = d;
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

void unlink_entry(fib_obj_id_table_st *t, uint32_t slot) {
    fib_obj_id_entry_st *e = entries(t);
    const uint32_t prev = e[slot].links.prev;
    const uint32_t next = e[slot].links.next;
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

void append_entry(fib_obj_id_table_st *t, uint32_t slot) {
    fib_obj_id_entry_st *e = entries(t);
    const uint32_t tail = t->tail;
    e[slot].links.prev = tail;
    e[slot].links.next = FIB_OBJ_ID_LIST_NULL;
    if (tail != FIB_OBJ_ID_LIST_NULL) {
        e[tail].links.next = slot;
    } else {
        t->head = slot;
    }
    t->tail = slot;
}

// The table an id's table number names for a reader: null when not made; `*bad` when the
// array holds a pointer that cannot be followed or a table of another domain.
[[gnu::always_inline]] inline fib_obj_id_table_st *table_at(const Shape &s, uint64_t index, bool *bad) {
    if (index >= s.table_cnt) {
        return nullptr;
    }
    fib_obj_id_table_st *t = s.tables[index];
    if (t != nullptr && (!table_readable(s, t) || t->node.owner != s.domain)) {
        *bad = true;
        return nullptr;
    }
    return t;
}

// ---- Tables ----

int create_table(fib_obj_id_domain_t *d, const Callbacks &cb, const Shape &s, uint32_t index) {
    OBJID_DBG(cb, "Alloc new id table: %u", index);
    if (s.tables[index] != nullptr) {
        OBJID_DBG(cb, "table exists...");
        return 0;
    }
    if (d->tables_created >= s.table_cnt) {
        // The array has room: the count is wrong (a wrong count of fewer tables is harmless).
        return kDamaged;
    }
    if (cb.alloc == nullptr) {
        OBJID_ERR(cb, "Memory allocate callback function not supplied by caller");
        return EINVAL;
    }
    if (!can_append(d, s) || d->lock.pending != nullptr) {
        return kDamaged;
    }
    const uint64_t slots = s.slots();
    auto *t = static_cast<fib_obj_id_table_st *>(cb.alloc(1, table_bytes(slots)));
    if (t == nullptr) {
        OBJID_ERR(cb, "Memory allocation for table failed");
        return ENOMEM;
    }
    // Noted first, so that a locker after a death here frees it; built whole before it is
    // published in the table array, and kept from then on.
    publish(d->lock.pending, t);
    t->node = {&t->node, &t->node, d};
    t->index = index;
    t->reserved28 = 0;
    t->free_cnt = static_cast<uint32_t>(slots);
    t->head = 0;
    t->tail = static_cast<uint32_t>(slots - 1);
    t->reserved44 = 0;
    fib_obj_id_entry_st *e = entries(t);
    for (uint64_t n = 0; n < slots; ++n) {
        e[n].id = join(s.carve, {0, 0, index, 0, 0, n});
        e[n].links.prev = n == 0 ? FIB_OBJ_ID_LIST_NULL : static_cast<uint32_t>(n - 1);
        e[n].links.next = n + 1 == slots ? FIB_OBJ_ID_LIST_NULL : static_cast<uint32_t>(n + 1);
    }
    publish(s.tables[index], t);
    publish(d->lock.pending, static_cast<fib_obj_id_table_st *>(nullptr));
    ++d->tables_created;
    list_append(d, t);
    d->free_id_cnt += static_cast<uint32_t>(slots);
    d->next_table = index + 1 == s.table_cnt ? 0 : index + 1;
    return 0;
}

// A released table takes its entries' instances with it: made again, its ids start at
// instance 1. Its free count said every entry is free: the entries are asked first.
int release_table(fib_obj_id_domain_t *d, const Callbacks &cb, const Shape &s, fib_obj_id_table_st *t) {
    const uint32_t index = t->index;
    if (index >= s.table_cnt) {
        OBJID_ERR(cb, "Invalid ID Table: %u", index);
        return 0;
    }
    if (s.tables[index] != t) {
        OBJID_ERR(cb, "Table does not exist: %u", index);
        return 0;
    }
    if (cb.free == nullptr) {
        OBJID_ERR(cb, "Memory free callback function not supplied by caller");
        return 0;
    }
    for (uint32_t slot = 0; slot < s.slots(); ++slot) {
        if (!free_entry(s, t, slot)) {
            return kDamaged;
        }
    }
    if (!can_remove(d, s, t) || d->lock.pending != nullptr) {
        return kDamaged;
    }
    OBJID_DBG(cb, "De-Alloc ID table: %u", index);
    // Noted while the array still holds it (a death before the next store keeps the table,
    // after it frees the table). The note goes before the memory: a death between the two
    // leaks the block, where the other order could free it twice.
    list_remove(d, t);
    publish(d->lock.pending, t);
    publish(s.tables[index], static_cast<fib_obj_id_table_st *>(nullptr));
    --d->tables_created;
    d->free_id_cnt -= static_cast<uint32_t>(s.slots());
    publish(d->lock.pending, static_cast<fib_obj_id_table_st *>(nullptr));
    cb.free(t);
    return 0;
}

// Whether the domain's free ids, ids in use and tables made agree: each table made holds its
// slots, every one free or in use (32-bit counts, compared as such). A writer checks this
// before it uses the free count (to make a table, to answer that no id is free, to count an
// id out or in): a count that another process wrote wrong (0, short, huge) is rebuilt from the
// tables before it decides anything.
bool counts_agree(const fib_obj_id_domain_t *d, const Shape &s) {
    return static_cast<uint32_t>(d->free_id_cnt + d->inuse) ==
           static_cast<uint32_t>(uint64_t{d->tables_created} * s.slots());
}

// Gives out the free entry `slot` of the sound table `t` (the caller found it free and of its
// own slot): instance + 1, version 1, in use. kDamaged when its links are not what the lists
// say.
int give_out(fib_obj_id_domain_t *d, const Shape &s, fib_obj_id_table_st *t, uint32_t slot, void *object,
             uint32_t user_data, fib_obj_id_t *id) {
    fib_obj_id_entry_st *e = &entries(t)[slot];
    if (!can_unlink(s, t, slot) || (t->free_cnt == 1 && !can_remove(d, s, t))) {
        return kDamaged;
    }
    // The entry's own table and slot (checked by the caller), its instance plus 1 (0 after the
    // last: the mask is all ones), version 1.
    const uint64_t instance_bits = uint64_t{s.carve.instance_mask} << s.carve.instance_shift;
    const uint64_t new_id = uint64_t{FIB_OBJ_ID_RSVD_INUSE} << FIB_OBJ_ID_RSVD_SHIFT |
                            uint64_t{user_data} << s.carve.userdata_shift |
                            ((e->id + (uint64_t{1} << s.carve.instance_shift)) & instance_bits) |
                            uint64_t{1} << s.carve.version_shift | (e->id & s.base_mask);
    unlink_entry(t, slot);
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
    return 0;
}

// The entry an id names (by table and slot), or null when its table is not made or the entry
// holds another entry's id (a table pointer overwritten with another table's); `*bad` when the
// array holds a pointer that cannot be followed.
[[gnu::always_inline]] inline fib_obj_id_entry_st *entry_of(const Shape &s, uint64_t id, bool *bad,
                                                            fib_obj_id_table_st **table = nullptr) {
    fib_obj_id_table_st *t = table_at(s, s.table_of(id), bad);
    if (table != nullptr) {
        *table = t;
    }
    if (t == nullptr) {
        return nullptr;
    }
    fib_obj_id_entry_st *e = &entries(t)[s.slot_of(id)];
    return ((e->id ^ id) & s.base_mask) == 0 ? e : nullptr;
}

// Whether two ids name the same object (all but the version agree), as `same_object` does.
bool same_object(const Shape &s, uint64_t a, uint64_t b) { return ((a ^ b) & s.object_mask) == 0; }

// ---- Taking a domain over from a holder that died, or rebuilding a damaged one ----

// Rebuilds the free list of `t` from its entries' in-use bits: first the old list from its
// head, in its order, as far as it holds free entries not met before (at most one step per
// slot: a damaged list cannot loop), then the free entries it missed, in slot order. An entry
// whose id names another entry is left off (counted in use: its state is unknown). `seen`
// holds a bit per slot, or is null (slot order only). Returns the free entries.
uint32_t rebuild_free_list(const Shape &s, fib_obj_id_table_st *t, uint64_t *seen) {
    fib_obj_id_entry_st *e = entries(t);
    const uint64_t slots = s.slots();
    uint32_t head = FIB_OBJ_ID_LIST_NULL;
    uint32_t tail = FIB_OBJ_ID_LIST_NULL;
    uint32_t n = 0;
    auto append = [&](uint32_t slot) {
        e[slot].links.prev = tail;
        e[slot].links.next = FIB_OBJ_ID_LIST_NULL;
        if (tail != FIB_OBJ_ID_LIST_NULL) {
            e[tail].links.next = slot;
        } else {
            head = slot;
        }
        tail = slot;
        ++n;
    };
    auto met = [&](uint64_t slot) { return seen != nullptr && (seen[slot / 64] >> (slot % 64) & 1) != 0; };
    if (seen != nullptr) {
        std::fill(seen, seen + (slots + 63) / 64, uint64_t{0});
        uint32_t slot = t->head;
        for (uint64_t steps = 0; steps < slots && free_entry(s, t, slot) && !met(slot); ++steps) {
            const uint32_t next = e[slot].links.next;  // read before append rewrites it
            seen[slot / 64] |= uint64_t{1} << (slot % 64);
            append(slot);
            slot = next;
        }
    }
    for (uint32_t slot = 0; slot < slots; ++slot) {
        if (free_entry(s, t, slot) && !met(slot)) {
            append(slot);
        }
    }
    t->head = head;
    t->tail = tail;
    t->free_cnt = n;
    return n;
}

// Whether most entries of `t` hold ids of table `index`: a table made for that index (a
// pointer to another table, or to anything else, fails).
bool owns_index(const Shape &s, const fib_obj_id_table_st *t, uint32_t index) {
    const uint64_t slots = s.slots();
    uint64_t own = 0;
    for (uint64_t slot = 0; slot < slots; ++slot) {
        own += entry_is_own(s.carve, entries(t)[slot].id, index, slot) ? 1 : 0;
    }
    return own * 2 > slots;
}

// What a dead holder can leave half done, and what this does about it:
// - the table being made or released (lock.pending): kept when the table array holds it
//   (made and published; or not yet unpublished), freed otherwise (never published; or
//   unpublished, its release not finished). The note goes first, then the memory: a death
//   here leaks the block rather than freeing it twice. A note no dead holder left, or one
//   that cannot be a table of the domain, is damage: cleared, nothing freed;
// - an entry between its free list and in use (or back): its id's in-use bit decides; each
//   table's free list and free count are rebuilt from the bits;
// - the list of tables with free entries: rebuilt from the table array in index order (the
//   old list is not walked: it may name a table whose memory is gone);
// - the counts: tables made, free ids, ids in use (and its high-water mark) recounted; the
//   allocation or free that was published but not counted is counted (allocated - freed is
//   the number in use); an update or pointer update may be left uncounted.
// Damage is rebuilt the same way; a table pointer that cannot be followed, or that names no
// table of its index (another table, the domain), leaves the array: what it held is lost.
void repair(fib_obj_id_domain_t *d, const Callbacks &cb, const Shape &s, bool dead_holder) {
    const uint64_t slots = s.slots();
    const size_t array_bytes = size_t{s.table_cnt} * sizeof(fib_obj_id_table_st *);
    if (fib_obj_id_table_st *t = d->lock.pending; t != nullptr) {
        bool published = false;
        for (uint32_t i = 0; i < s.table_cnt && !published; ++i) {
            published = s.tables[i] == t;
        }
        publish(d->lock.pending, static_cast<fib_obj_id_table_st *>(nullptr));
        const bool a_block = table_readable(s, t) && !overlaps(t, table_bytes(slots), d, sizeof *d) &&
                             !overlaps(t, table_bytes(slots), s.tables, array_bytes);
        if (!published && dead_holder && a_block) {
            if (cb.free != nullptr) {
                cb.free(t);
            } else {
                OBJID_ERR(cb, "Memory free callback function not supplied by caller");
            }
        }
    }
    std::unique_ptr<uint64_t[]> seen(new (std::nothrow) uint64_t[(slots + 63) / 64]);
    AddressSet kept;
    d->free_tables = {&d->free_tables, &d->free_tables, d};
    d->free_table_cnt = 0;
    uint32_t created = 0;
    uint64_t free_ids = 0;
    uint64_t inuse = 0;
    for (uint32_t i = 0; i < s.table_cnt; ++i) {
        fib_obj_id_table_st *t = s.tables[i];
        if (t == nullptr) {
            continue;
        }
        if (!table_readable(s, t) || overlaps(t, table_bytes(slots), d, sizeof *d) ||
            overlaps(t, table_bytes(slots), s.tables, array_bytes) || t->node.owner != d || !owns_index(s, t, i) ||
            !kept.insert(t)) {
            OBJID_ERR(cb, "Domain %p damaged: table %u dropped", static_cast<void *>(d), i);
            publish(s.tables[i], static_cast<fib_obj_id_table_st *>(nullptr));
            continue;
        }
        t->index = i;
        const uint32_t n = rebuild_free_list(s, t, seen.get());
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
    if (d->next_table >= s.table_cnt) {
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

// A change to the entry of `id` under the domain's write lock: `change` (callbacks, shape,
// entry or null) runs again after a rebuild when the entry's table could not be read.
template <class Change>
int change_entry(fib_obj_id_domain_t *domain, fib_obj_id_t id, Change change) {
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    const Shape &s = lock.shape();
    return lock.write([&]() __attribute__((always_inline)) -> int {
        bool bad = false;
        fib_obj_id_entry_st *e = entry_of(s, id, &bad);
        return bad ? kDamaged : change(cb, s, e);
    });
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
    Callbacks cb = callbacks_from(domain_params, params);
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
    // The shape as made here; tables come from the same allocator as their array.
    Shape made;
    made.carve = d->carve;
    made.table_cnt = d->table_cnt;
    made.tables = d->tables;
    made.shared = rt_window_holds(d->tables, d->table_cnt * sizeof(fib_obj_id_table_st *)) != 0;
    made.set_masks();
    record_shape(d, made, &cb);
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
    Callbacks cb = callbacks_from(domain_params, params);
    // The shape as the domain holds it now, when it agrees; else what this process had.
    Shape s;
    if (shape_of_domain(domain, &s)) {
        record_shape(domain, s, &cb);
    } else if (const Callbacks &before = callbacks_of(domain); record_holds(before)) {
        cb.has_shape = true;
        cb.shape = before.shape;
    }
    install(domain, cb);
    Locked lock(domain, Mode::kWrite, cb);
    if (!lock.held()) {
        return;
    }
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
    const Callbacks &cb = callbacks_of(domain);
    if (cb.free == nullptr || cb.domain_free == nullptr) {
        OBJID_ERR(cb, "Memory free callback function not supplied by caller");
        return EINVAL;
    }
    {
        Locked lock(domain, Mode::kWrite, cb);
        if (!lock.ok()) {
            return EINVAL;
        }
        const Shape &s = lock.shape();
        const size_t array_bytes = size_t{s.table_cnt} * sizeof(fib_obj_id_table_st *);
        OBJID_DBG(cb, "Freeing %p", static_cast<void *>(domain));
        // Each table leaves the array before its memory goes (a death in between leaks it
        // rather than freeing it twice); so does the array. A pointer that cannot be a table
        // of the domain is left, not freed.
        AddressSet freed;
        for (uint32_t i = 0; i < s.table_cnt; ++i) {
            if (fib_obj_id_table_st *t = s.tables[i]; t != nullptr) {
                publish(s.tables[i], static_cast<fib_obj_id_table_st *>(nullptr));
                const size_t bytes = table_bytes(s.slots());
                if (table_readable(s, t) && !overlaps(t, bytes, domain, sizeof *domain) &&
                    !overlaps(t, bytes, s.tables, array_bytes) && freed.insert(t)) {
                    cb.free(t);
                }
            }
        }
        publish(domain->table_cnt, 0u);
        publish(domain->tables, static_cast<fib_obj_id_table_st **>(nullptr));
        cb.free(s.tables);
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
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    if (!lock.held()) {
        return EINVAL;
    }
    domain->min_free_id_cnt = count;
    return 0;
}

// ---- Ids ----

int fib_obj_id_alloc(fib_obj_id_domain_t *domain, fib_obj_id_t *id, void *object, uint32_t user_data) {
    if (domain == nullptr || id == nullptr) {
        return EINVAL;
    }
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    fib_obj_id_domain_t *d = domain;
    const Shape &s = lock.shape();
    if (user_data > s.carve.userdata_mask) {
        return EINVAL;
    }
    return lock.write([&]() __attribute__((always_inline)) -> int {
        if (!counts_agree(d, s)) {
            return kDamaged;
        }
        if (d->free_id_cnt <= d->min_free_id_cnt) {
            OBJID_DBG(cb, "need to alloc new id table: domain->min_free_id %u domain->foid_free_id_count %u",
                      d->min_free_id_cnt, d->free_id_cnt);
            bool made = false;
            for (uint32_t n = 0; n < s.table_cnt && !made; ++n) {
                const auto index = static_cast<uint32_t>((uint64_t{d->next_table} + n) % s.table_cnt);
                if (s.tables[index] == nullptr) {
                    if (create_table(d, cb, s, index) == kDamaged) {
                        return kDamaged;
                    }
                    made = true;
                }
            }
            if (!made) {
                OBJID_DBG(cb, "All tables already allocated");
            }
        }
        // The first table with free entries; its count and the domain's agree with the list.
        fib_obj_id_list_node_st *first = d->free_tables.next;
        if (first == &d->free_tables || d->free_id_cnt == 0) {
            if (first != &d->free_tables || d->free_id_cnt != 0) {
                return kDamaged;
            }
            OBJID_ERR(cb, "No free ID's");
            return ENOMEM;
        }
        if (!node_sound(d, s, first)) {
            return kDamaged;
        }
        auto *t = reinterpret_cast<fib_obj_id_table_st *>(first);
        const uint32_t slot = t->head;
        if (!free_entry(s, t, slot) || entries(t)[slot].links.prev != FIB_OBJ_ID_LIST_NULL) {
            return kDamaged;
        }
        return give_out(d, s, t, slot, object, user_data, id);
    });
}

int fib_obj_id_alloc_with_object_key(fib_obj_id_domain_t *domain, fib_obj_id_t key, uint32_t user_data,
                                     void *object, fib_obj_id_t *id) {
    if (domain == nullptr || id == nullptr) {
        return EINVAL;
    }
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    fib_obj_id_domain_t *d = domain;
    const Shape &s = lock.shape();
    const Fields k = split(s.carve, key);
    if (user_data > s.carve.userdata_mask || k.table >= s.table_cnt) {
        return EINVAL;
    }
    const auto index = static_cast<uint32_t>(k.table);
    const auto slot = static_cast<uint32_t>(k.offset);
    return lock.write([&]() __attribute__((always_inline)) -> int {
        if (!counts_agree(d, s)) {
            return kDamaged;
        }
        if (s.tables[index] == nullptr) {
            if (const int rc = create_table(d, cb, s, index); rc != 0) {
                return rc;
            }
        }
        fib_obj_id_table_st *t = s.tables[index];
        if (!table_sound(d, s, t)) {
            return kDamaged;
        }
        const uint64_t current = entries(t)[slot].id;
        if (!entry_is_own(s.carve, current, index, slot)) {
            return kDamaged;
        }
        if (d->free_id_cnt == 0) {
            if (!in_use(current)) {
                return kDamaged;  // a free entry, and the domain counts none
            }
            OBJID_ERR(cb, "No free ID's");
            return ENOMEM;
        }
        if (in_use(current)) {
            return EBUSY;
        }
        return give_out(d, s, t, slot, object, user_data, id);
    });
}

int fib_obj_id_update(fib_obj_id_domain_t *domain, fib_obj_id_t id, fib_obj_id_t *new_id) {
    if (domain == nullptr || new_id == nullptr) {
        return EINVAL;
    }
    return change_entry(domain, id, [&](const Callbacks &cb, const Shape &s, fib_obj_id_entry_st *e) -> int {
        // An entry that is not in use holds free-list links, not an object: not renewed.
        if (!in_use(id) || e == nullptr || !in_use(e->id)) {
            OBJID_ERR(cb, "Trying to update ID that is not allocated");
            return EINVAL;
        }
        if (e->id != id) {
            OBJID_DBG(cb, "Warning: updating non-current ID: current %lx != %lx",
                      static_cast<unsigned long>(e->id), static_cast<unsigned long>(id));
        }
        // The version plus 1, 0 after the last (the mask is all ones).
        const uint64_t version_bits = uint64_t{s.carve.version_mask} << s.carve.version_shift;
        const uint64_t next = (e->id + (uint64_t{1} << s.carve.version_shift)) & version_bits;
        publish(e->id, (e->id & s.object_mask) | next);
        ++domain->updated;
        *new_id = e->id;
        return 0;
    });
}

int fib_obj_id_update_ptr(fib_obj_id_domain_t *domain, fib_obj_id_t id, void *old_object, void *new_object) {
    if (domain == nullptr) {
        return EINVAL;
    }
    return change_entry(domain, id, [&](const Callbacks &cb, const Shape &, fib_obj_id_entry_st *e) -> int {
        if (e == nullptr || !in_use(e->id)) {
            OBJID_ERR(cb, "Trying to update ID that is not allocated");
            return EINVAL;
        }
        // The entry's object is in the domain's memory, which another process may have
        // written: a mismatch is answered, not taken for a broken precondition of this caller.
        if (old_object != nullptr && e->object != old_object) {
            OBJID_ERR(cb, "old_obj == e->foite_obj");
            return EINVAL;
        }
        if (e->id != id) {
            OBJID_DBG(cb, "Warning: updating object for non-current ID: current %lx != %lx",
                      static_cast<unsigned long>(e->id), static_cast<unsigned long>(id));
        }
        publish(e->object, new_object);
        ++domain->ptr_updated;
        return 0;
    });
}

int fib_obj_id_free(fib_obj_id_domain_t *domain, fib_obj_id_t id) {
    if (domain == nullptr) {
        return EINVAL;
    }
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kWrite, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    fib_obj_id_domain_t *d = domain;
    const Shape &s = lock.shape();
    fib_obj_id_table_st *t = nullptr;
    const int rc = lock.write([&]() __attribute__((always_inline)) -> int {
        bool bad = false;
        fib_obj_id_entry_st *e = entry_of(s, id, &bad, &t);
        if (bad) {
            return kDamaged;
        }
        if (!in_use(id) || e == nullptr || !same_object(s, e->id, id)) {
            return EINVAL;
        }
        if (!counts_agree(d, s)) {
            return kDamaged;
        }
        const auto slot = static_cast<uint32_t>(e - entries(t));
        // Found readable by entry_of.
        if (!table_placed(d, s, t) || !can_append_entry(s, t, slot) || (t->free_cnt == 0 && !can_append(d, s))) {
            return kDamaged;
        }
        // Free from this store on; its links overwrite the object only after it.
        publish(e->id, e->id & ~(uint64_t{FIB_OBJ_ID_RSVD_INUSE} << FIB_OBJ_ID_RSVD_SHIFT));
        ++d->freed;
        --d->inuse;
        append_entry(t, slot);
        ++t->free_cnt;
        ++d->free_id_cnt;
        if (t->free_cnt == 1) {
            list_append(d, t);
        }
        return 0;
    });
    // A separate step: the free is done whatever the release finds. Entered only when the
    // table the free left sound has every entry free.
    const auto index = static_cast<uint32_t>(s.table_of(id));
    if (rc == 0 && (s.tables[index] != t || t->free_cnt == s.slots())) {
        lock.write([&]() -> int {
            // The table the free found sound, unless a rebuild dropped it.
            if (fib_obj_id_table_st *now = s.tables[index]; now != t) {
                t = now;
                if (!table_sound(d, s, t)) {
                    return 0;
                }
            }
            return t->free_cnt == s.slots() ? release_table(d, cb, s, t) : 0;
        });
    }
    return rc;
}

int fib_obj_id_encode(const fib_obj_id_domain_t *domain, fib_obj_id_t *id, uint32_t reserved,
                      uint64_t user_data, uint64_t table, uint64_t instance, uint64_t version,
                      uint64_t table_offset) {
    if (domain == nullptr || id == nullptr || !carve_ok(domain->carve)) {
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
    if (domain == nullptr || !carve_ok(domain->carve)) {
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
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kRead, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    const Shape &s = lock.shape();
    uint64_t table = 0;
    uint64_t slot = 0;
    if (*id != kAllOnes) {
        const Fields f = split(s.carve, *id);
        table = f.table;
        slot = f.offset + 1;
    }
    const uint64_t slots = s.slots();
    for (; table < s.table_cnt; ++table, slot = 0) {
        bool bad = false;
        const fib_obj_id_table_st *t = table_at(s, table, &bad);
        if (bad) {
            return lock.damaged("table pointer");
        }
        if (t == nullptr) {
            continue;
        }
        const fib_obj_id_entry_st *e = entries(t);
        for (; slot < slots; ++slot) {
            const uint64_t current = e[slot].id;
            if (in_use(current) && entry_is_own(s.carve, current, table, slot)) {
                *id = current;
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
    const Callbacks &cb = callbacks_of(domain);
    if (!in_use(id)) {
        OBJID_ERR(cb, "id reserved check failed");
        return EINVAL;
    }
    Locked lock(domain, Mode::kRead, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    bool bad = false;
    const fib_obj_id_entry_st *e = entry_of(lock.shape(), id, &bad);
    if (bad) {
        return lock.damaged("table pointer");
    }
    if (e == nullptr || !same_object(lock.shape(), e->id, id)) {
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
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kRead, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    bool bad = false;
    fib_obj_id_table_st *t = nullptr;
    const fib_obj_id_entry_st *e = entry_of(lock.shape(), base_id, &bad, &t);
    if (bad) {
        return lock.damaged("table pointer");
    }
    if (t == nullptr) {
        OBJID_DBG(cb, "id table not alloc'd");
        return ENOENT;
    }
    if (e == nullptr || !in_use(e->id)) {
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
    if (domain == nullptr || result == nullptr || !carve_ok(domain->carve)) {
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
    if (domain == nullptr || result == nullptr || !carve_ok(domain->carve) || !same_object(domain->carve, a, b)) {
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

// Bag filling reads the domain under its lock with this process's callbacks, through the
// shape the operations trust; EINVAL when there is none.
int with_read_lock(fib_obj_id_domain_t *domain, int (*fn)(fib_obj_id_domain_t *, const Shape &, void *),
                   void *arg) {
    const Callbacks &cb = callbacks_of(domain);
    Locked lock(domain, Mode::kRead, cb);
    if (!lock.ok()) {
        return EINVAL;
    }
    return fn(domain, lock.shape(), arg);
}

}  // namespace fib::objid
