// The object-id allocator under an operation script: allocations (plain and by key), updates,
// pointer updates, frees, walks, lookups, encode and decode of arbitrary ids, on small
// parameter sets. A std::map model of the entries in use, the tables that exist and the
// instances they remember says what every answer must be.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fib_obj_id.h"

namespace {

// The allocator's debug output goes nowhere, so a refused call, which is common here, costs no
// printing.
void quiet(const char *, int, const char *, ...) {}
// Table memory comes zeroed from calloc while the domain block below comes from malloc with
// arbitrary content. Both can be given back with std::free.
void *table_alloc(size_t count, size_t size) { return std::calloc(count, size); }
void *domain_alloc(size_t size) { return std::malloc(size); }

// The condition is evaluated once and in every build, unlike assert. That matters because many
// conditions below contain the allocator call itself.
#define CHECK(cond)           \
    do {                      \
        if (!(cond)) {        \
            __builtin_trap(); \
        }                     \
    } while (0)

// Reads the script front to back. Past the end it yields zeros, so an operation cut short still
// runs with defined arguments.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // The first byte becomes the highest. If only 01 02 are left, the result is
    // 0x0102000000000000.
    uint64_t word() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = v << 8 | byte();
        }
        return v;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// How an id is cut into fields. The masks are not shifted: a field is read by shifting the id down
// first and masking afterwards. The offset sits at bit 0 and so has no shift.
struct Carve {
    uint64_t offset_mask, table_mask, version_mask, instance_mask, userdata_mask;
    uint32_t table_shift, version_shift, instance_shift, userdata_shift;
};

// Field values already shifted down. The member order is the one used by the brace initialisers
// below and differs from the bit order, which from the low end is offset, table, version,
// instance, user data, reserved.
struct Fields {
    uint64_t reserved, user_data, table, instance, version, offset;
};

// Number of bits up to the highest set one: 0x3f gives 6. The mask must not be zero, because the
// builtin has no defined result for it.
uint32_t width(uint64_t mask) { return 64 - static_cast<uint32_t>(__builtin_clzll(mask)); }

// What the allocator must hold.
class Model {
public:
    Model(const Carve &c, uint32_t min_free) : c_(c), min_free_(min_free) {}

    // The reserved field is the top four bits and needs no mask. Bits between the user data and
    // bit 60 belong to no field and are dropped.
    Fields split(uint64_t id) const {
        return {id >> 60,
                (id >> c_.userdata_shift) & c_.userdata_mask,
                (id >> c_.table_shift) & c_.table_mask,
                (id >> c_.instance_shift) & c_.instance_mask,
                (id >> c_.version_shift) & c_.version_mask,
                id & c_.offset_mask};
    }
    // Nothing is masked here, so each value must fit its field or it spills into the next one. For
    // an id with stray bits between user data and bit 60, join(split(id)) differs from the id.
    uint64_t join(const Fields &f) const {
        return f.reserved << 60 | f.user_data << c_.userdata_shift | f.table << c_.table_shift |
               f.instance << c_.instance_shift | f.version << c_.version_shift | f.offset;
    }
    // Compares everything but the version, so an id from before an update still names the same
    // object, while one from before a free and reuse differs in its instance.
    bool same(uint64_t a, uint64_t b) const {
        const Fields x = split(a), y = split(b);
        return x.reserved == y.reserved && x.offset == y.offset && x.instance == y.instance &&
               x.user_data == y.user_data && x.table == y.table;
    }
    // Table in the upper half, slot in the lower, so the map's order is table first and slot
    // second. The get_next check relies on this order.
    uint64_t key(const Fields &f) const { return f.table << 32 | f.offset; }
    uint64_t slots() const { return c_.offset_mask + 1; }
    uint64_t tables() const { return c_.table_mask + 1; }
    uint64_t capacity() const { return slots() * tables(); }
    // Counts free slots of existing tables only. A missing table adds nothing, which is why an
    // empty domain has 0 free ids and its first allocation must create a table.
    uint64_t free_ids() const {
        uint64_t n = 0;
        for (uint64_t t : tables_) {
            n += slots() - in_table(t);
        }
        return n;
    }
    uint64_t in_table(uint64_t t) const {
        auto it = per_table_.find(t);
        return it == per_table_.end() ? 0 : it->second;
    }
    bool table_exists(uint64_t t) const { return tables_.count(t) != 0; }

    // Also moves the starting point of the next search to the table after this one, wrapping at
    // the end. This holds for tables created through a key as well.
    void create(uint64_t t) {
        tables_.insert(t);
        next_ = (t + 1) % tables();
        for (uint64_t s = 0; s < slots(); ++s) {  // a new table forgets its instances
            last_instance_.erase(t << 32 | s);
        }
    }
    // alloc's table step: the next missing table when few ids are free.
    void before_alloc() {
        // At most one table is added per allocation, and none while more than min_free_ ids are
        // free.
        if (free_ids() > min_free_) {
            return;
        }
        // The search starts at next_ and wraps around, so table numbers are used in turn. If every
        // table exists, nothing changes.
        for (uint64_t n = 0; n < tables(); ++n) {
            const uint64_t t = (next_ + n) % tables();
            if (!table_exists(t)) {
                create(t);
                return;
            }
        }
    }
    // The entry must be free, otherwise the table's count would rise twice for one slot.
    void give(uint64_t id, void *obj) {
        const Fields f = split(id);
        in_use_[key(f)] = {id, obj};
        last_instance_[key(f)] = f.instance;
        ++per_table_[f.table];
    }
    // Instances count up per entry and wrap to 0 after the mask. An entry with no remembered
    // instance counts as 0, so its first id gets 1. With mask 15 the sequence is 1 to 15, then 0,
    // then 1 again.
    uint64_t expected_instance(const Fields &f) const {
        auto it = last_instance_.find(key(f));
        const uint64_t last = it == last_instance_.end() ? 0 : it->second;
        return last == c_.instance_mask ? 0 : last + 1;
    }
    // The entry must be in use. A table disappears with its last entry; the remembered instances
    // stay until create() makes that table again and erases them.
    void release(const Fields &f) {
        in_use_.erase(key(f));
        if (--per_table_[f.table] == 0) {
            per_table_.erase(f.table);
            tables_.erase(f.table);
        }
    }

    struct Entry {
        uint64_t id;
        void *obj;
    };
    const Carve c_;
    const uint32_t min_free_;
    std::map<uint64_t, Entry> in_use_;            // by table << 32 | slot
    std::map<uint64_t, uint64_t> last_instance_;  // instance of the last id given from an entry
    std::map<uint64_t, uint64_t> per_table_;      // entries in use per table
    std::set<uint64_t> tables_;
    // Table number at which before_alloc() starts looking for a missing table.
    uint64_t next_ = 0;
};

// Only the addresses serve as objects; nothing here reads or writes the bytes. Several ids may
// share one address.
char g_objects[64];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    static const uint32_t kTableSizes[] = {15, 16, 17, 31, 63};
    static const uint64_t kIdCounts[] = {16, 32, 40, 64, 255};
    static const uint32_t kVersions[] = {15, 16, 31, 4095};
    static const uint32_t kInstances[] = {15, 16, 33};
    static const uint32_t kUserdata[] = {8, 9, 16};
    // One byte picks three parameters as mixed-radix digits. For 137: 137 % 5 = 2 gives table size
    // 17, 27 % 5 = 2 gives 40 ids, and 5 % 4 = 1 gives 16 versions.
    const uint8_t shape = in.byte();
    fib_obj_id_params_t p{};
    p.dbg_fn = quiet;
    p.dbg_err_fn = quiet;
    p.mem_alloc_fn = table_alloc;
    p.mem_free_fn = std::free;
    p.id_table_size = kTableSizes[shape % 5];
    p.id_cnt = kIdCounts[(shape / 5) % 5];
    p.id_version_cnt = kVersions[(shape / 25) % 4];
    p.id_instance_cnt = kInstances[in.byte() % 3];
    p.id_userdata_cnt = kUserdata[in.byte() % 3];
    p.id_min_free = in.byte() % 20;
    const fib_obj_id_domain_params_t dp{domain_alloc, std::free};
    fib_obj_id_domain_t *d = nullptr;
    CHECK(fib_obj_id_domain_init(&dp, &p, &d) == 0);

    Carve c{};
    c.offset_mask = get_bitmask_from_count(p.id_table_size);
    // The table count is rounded up before it becomes a mask. With offset_mask 15 and 40 ids, (40
    // + 15) / 16 gives 3 tables.
    c.table_mask = get_bitmask_from_count((p.id_cnt + c.offset_mask) / (c.offset_mask + 1));
    c.version_mask = get_bitmask_from_count(p.id_version_cnt);
    c.instance_mask = get_bitmask_from_count(p.id_instance_cnt);
    c.userdata_mask = get_bitmask_from_count(p.id_userdata_cnt);
    // Each shift is the previous shift plus the width of the field below it, so these lines must
    // stay in order from the low end.
    c.table_shift = width(c.offset_mask);
    c.version_shift = c.table_shift + width(c.table_mask);
    c.instance_shift = c.version_shift + width(c.version_mask);
    c.userdata_shift = c.instance_shift + width(c.instance_mask);
    // A threshold of 0 stands for a tenth of the requested table size, rounded down: 31 gives 3.
    const uint32_t min_free = p.id_min_free != 0 ? p.id_min_free : p.id_table_size * 10 / 100;
    Model m(c, min_free);

    std::vector<uint64_t> seen;  // ids handed out, current or stale
    // Below 120 an id handed out earlier is used as it is, from 120 to 159 with one bit flipped.
    // From 160 to 199, or while none was handed out, it is built from a table and slot in range,
    // which lets keys reach untouched tables. From 200 it is any 64-bit value.
    auto pick_id = [&]() -> uint64_t {
        const uint8_t how = in.byte();
        if (how < 160 && !seen.empty()) {
            uint64_t id = seen[in.byte() % seen.size()];
            if (how >= 120) {
                id ^= uint64_t{1} << (in.byte() % 64);  // a near miss
            }
            return id;
        }
        return how < 200 ? m.join({1, 0, in.byte() & c.table_mask, 0, 1, in.byte() & c.offset_mask})
                         : in.word();
    };

    // The cap of 400 operations bounds the time one long input can take.
    for (int ops = 0; !in.empty() && ops < 400; ++ops) {
        void *obj = &g_objects[in.byte() % sizeof g_objects];
        switch (in.byte() % 11) {
            case 0:
            case 1: {  // alloc
                // Reaches two values above the mask, so the refusal is tried too.
                const uint32_t ud = in.byte() % (c.userdata_mask + 3);
                fib_obj_id_t id = 0;
                const int rc = fib_obj_id_alloc(d, &id, obj, ud);
                if (ud > c.userdata_mask) {
                    CHECK(rc == EINVAL);
                    break;
                }
                // Runs only after the user data was accepted: a refused call must not create a
                // table. The model has to take this step before its capacity is judged.
                m.before_alloc();
                // A missing table would just have been created, so no free id here means that
                // every table exists and is full.
                if (m.in_use_.size() == m.capacity() || m.free_ids() == 0) {
                    CHECK(rc == ENOMEM);
                    break;
                }
                CHECK(rc == 0);
                const Fields f = m.split(id);
                CHECK(f.reserved == FIB_OBJ_ID_RSVD_INUSE && f.user_data == ud && f.version == 1);
                // The allocator may choose any free slot; the model only requires that the table
                // exists and the slot was unused.
                CHECK(m.table_exists(f.table) && m.in_use_.count(m.key(f)) == 0);
                CHECK(f.instance == m.expected_instance(f));
                // The joined full masks cover every field bit, so this catches bits set outside
                // all fields.
                CHECK((id & ~m.join({0xf, c.userdata_mask, c.table_mask, c.instance_mask, c.version_mask,
                                     c.offset_mask})) == 0);
                m.give(id, obj);
                seen.push_back(id);
                break;
            }
            case 2: {  // alloc with key
                const uint64_t key = pick_id();
                const uint32_t ud = in.byte() % (c.userdata_mask + 2);
                fib_obj_id_t id = 0;
                const int rc = fib_obj_id_alloc_with_object_key(d, key, ud, obj, &id);
                // Only the table and slot of the key matter. Its reserved bits, user data,
                // instance and version have no influence on the expected answer.
                Fields f = m.split(key);
                if (ud > c.userdata_mask) {
                    CHECK(rc == EINVAL);
                    break;
                }
                if (!m.table_exists(f.table)) {
                    m.create(f.table);
                }
                // Tested before the slot itself: when all existing tables are full, the answer is
                // ENOMEM even though the wanted slot is also busy.
                if (m.free_ids() == 0) {
                    CHECK(rc == ENOMEM);
                    break;
                }
                if (m.in_use_.count(m.key(f)) != 0) {
                    CHECK(rc == EBUSY);
                    break;
                }
                CHECK(rc == 0);
                const Fields g = m.split(id);
                CHECK(g.table == f.table && g.offset == f.offset && g.version == 1 && g.user_data == ud);
                CHECK(g.instance == m.expected_instance(g) && g.reserved == FIB_OBJ_ID_RSVD_INUSE);
                m.give(id, obj);
                seen.push_back(id);
                break;
            }
            case 3: {  // update
                const uint64_t id = pick_id();
                fib_obj_id_t out = 0;
                const int rc = fib_obj_id_update(d, id, &out);
                const Fields f = m.split(id);
                auto it = m.in_use_.find(m.key(f));
                // Instance and user data are not compared, so a stale id whose table and slot are
                // in use is accepted as well.
                if ((f.reserved & FIB_OBJ_ID_RSVD_INUSE) == 0 || it == m.in_use_.end()) {
                    CHECK(rc == EINVAL);
                    break;
                }
                CHECK(rc == 0);
                // The new id derives from the stored one, not from the id passed in. Only the
                // version moves, wrapping from the mask to 0, so with mask 15 it goes 15, 0, 1.
                Fields cur = m.split(it->second.id);
                cur.version = cur.version == c.version_mask ? 0 : cur.version + 1;
                CHECK(out == m.join(cur));
                it->second.id = out;
                seen.push_back(out);
                break;
            }
            case 4: {  // update_ptr, with the right old object or none
                const uint64_t id = pick_id();
                const Fields f = m.split(id);
                auto it = m.in_use_.find(m.key(f));
                void *old = it != m.in_use_.end() && (in.byte() & 1) != 0 ? it->second.obj : nullptr;
                const int rc = fib_obj_id_update_ptr(d, id, old, obj);
                // The in-use bit of the id plays no part here, unlike in update and free.
                if (it == m.in_use_.end()) {
                    CHECK(rc == EINVAL);
                    break;
                }
                CHECK(rc == 0);
                it->second.obj = obj;
                break;
            }
            case 5:
            case 6: {  // free
                const uint64_t id = pick_id();
                const int rc = fib_obj_id_free(d, id);
                const Fields f = m.split(id);
                auto it = m.in_use_.find(m.key(f));
                // The id must match in all but the version. One from before an update still frees
                // the entry; one from an earlier instance is refused and leaves the entry alone.
                if ((f.reserved & FIB_OBJ_ID_RSVD_INUSE) == 0 || it == m.in_use_.end() ||
                    !m.same(it->second.id, id)) {
                    CHECK(rc == EINVAL);
                    break;
                }
                CHECK(rc == 0);
                m.release(f);
                break;
            }
            case 7: {  // get_next
                // All ones asks for the first entry in use.
                uint64_t id = in.byte() < 64 ? ~uint64_t{0} : pick_id();
                const uint64_t start = id;
                const int rc = fib_obj_id_get_next(d, &id);
                auto it = m.in_use_.begin();
                if (start != ~uint64_t{0}) {
                    const Fields f = m.split(start);
                    // The starting id need not be in use: the walk continues at the next higher
                    // table and slot, whatever its other fields say.
                    it = m.in_use_.upper_bound(m.key(f));
                }
                if (it == m.in_use_.end()) {
                    // At the end the caller's id must be left unchanged.
                    CHECK(rc == ENOENT && id == start);
                } else {
                    CHECK(rc == 0 && id == it->second.id);
                }
                break;
            }
            case 8: {  // lookups
                const uint64_t id = pick_id();
                void *found = nullptr;
                fib_obj_id_t cur = 0;
                const Fields f = m.split(id);
                auto it = m.in_use_.find(m.key(f));
                int rc = fib_obj_id_get_object_from_id(d, id, &found, &cur);
                if ((f.reserved & FIB_OBJ_ID_RSVD_INUSE) == 0) {
                    CHECK(rc == EINVAL);
                } else if (it == m.in_use_.end() || !m.same(it->second.id, id)) {
                    CHECK(rc == ENOENT);
                } else {
                    CHECK(rc == 0 && found == it->second.obj && cur == it->second.id);
                }
                // This lookup goes by table and slot alone, so it succeeds even for ids the one
                // above refuses.
                rc = fib_obj_id_get_object_from_base_id(d, id, &found, &cur);
                if (it == m.in_use_.end()) {
                    CHECK(rc == ENOENT);
                } else {
                    CHECK(rc == 0 && found == it->second.obj && cur == it->second.id);
                }
                break;
            }
            case 9: {  // decode and encode of arbitrary ids and fields
                const uint64_t id = in.word();
                uint32_t res = 0;
                uint64_t ud = 0, inst = 0, ver = 0, table = 0, off = 0, base = 0;
                CHECK(fib_obj_id_decode(d, id, &res, &ud, &inst, &ver, &table, &off, &base) == 0);
                const Fields f = m.split(id);
                CHECK(res == f.reserved && ud == f.user_data && inst == f.instance && ver == f.version &&
                      table == f.table && off == f.offset);
                CHECK(base == m.join({0, 0, f.table, 0, 0, f.offset}));
                fib_obj_id_t again = 0;
                // Compared with join(f) rather than with id, because an arbitrary id may have bits
                // outside the fields that encoding cannot bring back.
                CHECK(fib_obj_id_encode(d, &again, res, ud, table, inst, ver, off) == 0 &&
                      again == m.join(f));
                // Each modulus lets a value just above its field through, such as 4 for a table
                // mask of 3, and reserved values reach 19 where 15 is the limit. Brace
                // initialisers run left to right, so the input bytes are used in a fixed order.
                const Fields r = {in.byte() % 20u,
                                  in.byte() % (c.userdata_mask + 2),
                                  in.byte() % (c.table_mask + 2),
                                  in.word() % (c.instance_mask + 2),
                                  in.word() % (c.version_mask + 2),
                                  in.word() % (c.offset_mask + 2)};
                const bool fits = r.reserved <= 15 && r.user_data <= c.userdata_mask &&
                                  r.table <= c.table_mask && r.instance <= c.instance_mask &&
                                  r.version <= c.version_mask && r.offset <= c.offset_mask;
                const int rc = fib_obj_id_encode(d, &again, static_cast<uint32_t>(r.reserved), r.user_data,
                                                 r.table, r.instance, r.version, r.offset);
                CHECK(fits ? rc == 0 && again == m.join(r) : rc == EINVAL);
                break;
            }
            case 10: {  // comparisons
                const uint64_t a = pick_id(), b = pick_id();
                // Neither answer is 7, so a leftover 7 shows that the call did not write its
                // result.
                uint32_t r = 7;
                CHECK(fib_obj_id_are_ids_same_object(d, a, b, &r) == 0 && r == (m.same(a, b) ? 1u : 0u));
                CHECK(fib_obj_id_are_ids_equal(d, a, b, &r) == 0 && r == (a == b ? 1u : 0u));
                r = 7;
                const int rc = fib_obj_id_is_id_version_greater_than_or_equal(d, a, b, &r);
                if (!m.same(a, b)) {
                    CHECK(rc == EINVAL && r == 7);
                } else {
                    const uint64_t va = m.split(a).version, vb = m.split(b).version,
                                   half = c.version_mask / 2;
                    // Versions wrap, so a much smaller one counts as newer. With mask 15, half is
                    // 7: 1 against 15 gives true because 15 - 1 >= 7, while 9 against 1 gives
                    // false because 8 > 7.
                    const bool ge = (va >= vb && va - vb <= half) || (va < vb && vb - va >= half);
                    CHECK(rc == 0 && r == (ge ? 1u : 0u));
                }
                // With the mask 0xf the call returns the reserved bits themselves, not just 0 or
                // 1.
                CHECK(fib_obj_id_is_reserved_bit_set(d, a, 0xf) == (a >> 60));
                break;
            }
        }
    }

    // The walk and the counters agree with the model.
    size_t walked = 0;
    for (uint64_t id = ~uint64_t{0}; fib_obj_id_get_next(d, &id) == 0;) {
        // Stops a walk that repeats entries, which would otherwise never end.
        CHECK(walked < m.in_use_.size());
        ++walked;
    }
    CHECK(walked == m.in_use_.size());
    fib_obj_id_domain_bag bag{};
    CHECK(fib_obj_id_fill_bag(&bag, sizeof bag, d) == 0);
    CHECK(bag.Counters.InUse == m.in_use_.size());
    CHECK(bag.FreeIDs == m.free_ids());
    fib_obj_id_free_bag_indirections(&bag);
    // Must succeed even with ids still in use, since the script need not free them. It comes last
    // because the walk and the counters need the domain.
    CHECK(fib_obj_id_domain_free(d) == 0);
    return 0;
}
