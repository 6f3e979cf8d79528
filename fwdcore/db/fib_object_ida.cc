// FIB object ids: whether they are in use, an object's id on its first platform update, its
// renewal on each later update but a delete, its release, and the allocation statistics in
// the common window.
//
// The global root holds, per domain, three pointers: the domain, its statistics record and
// its per-type statistics (101 records). Statistics are shared by every process that assigns
// ids: they are added to with relaxed atomics so that no count is lost.
#include "fib_object_ida.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "db/db_common.h"
#include "db/pd_update_monitor.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_obj_api.h"
#include "fib_obj_id.h"
#include "fib_shm.h"
#include "fib_thread.h"
#include "plat/sysctl.h"
#include "plat/zerk.h"

// Keeps in obj->obj_id a 64-bit id made of the allocator's own id with the object's data type laid
// over it. Two reserved values steer the calls: INVALID marks an object whose id is still to be
// had, which an update tries to allocate, and NONE marks one that goes without, which update and
// free pass over as success. Allocation, renewal and release find the domain from the object's
// type, hand the allocator an id without type bits, store the result and then count the step in
// shared memory. Decoding has only the id, so it takes the domain from the type bits.
FIB_DEFINE_PATH_COPY();

namespace {

constexpr uint32_t kTypeQueueExt = 55;
constexpr uint32_t kTypeDeletedObject = 61;
constexpr uint32_t kTypeEncapId = 72;
constexpr uint32_t kTypeGenericObject = 85;
constexpr uint32_t kActionDelete = 2;
constexpr uint32_t kDlevel = 2;
constexpr const char kSysctlKey[] = "quillon.insight.enabled";
// Bits of the header id that hold the data type; the allocator's id is the rest.
constexpr uint64_t kTypeBits = uint64_t{0x3ff} << FIB_OBJECT_IDA_TYPE_SHIFT;

// ---- Enablement: computed once per process ----

bool ids_in_use() {
    // The answer is fixed at the first call: a later change of the sysctl is not seen by this
    // process. With single_stage() true the sysctl is not read at all.
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] { enabled = fib::db::single_stage() || zu_sysctl_get_bool(kSysctlKey, false); });
    return enabled;
}

// fib_object_ida_alloc gives these types NONE and reports success, so later updates and frees skip
// them.
bool excluded(uint32_t type) {
    return type == kTypeQueueExt || type == kTypeDeletedObject || type == kTypeGenericObject;
}

// Test the full id, before allocator_id(): all ones with the type bits cleared no longer equals
// INVALID.
bool special(uint64_t id) { return id == FIB_OBJ_ID_INVALID || id == FIB_OBJ_ID_NONE; }

uint64_t allocator_id(uint64_t id) { return id & ~kTypeBits; }

// The type is widened to 64 bits before the shift so that no bits fall off the top. `id` must come
// with its type bits clear, since the OR would mix an old type with the new one.
uint64_t header_id(uint32_t type, uint64_t id) {
    return (uint64_t{type} & FIB_OBJECT_IDA_TYPE_MASK) << FIB_OBJECT_IDA_TYPE_SHIFT | id;
}

// The error code is dropped; callers tell failure by the null pointer alone.
const fib_shm_global_root_st *global_root() {
    zerkno err = 0;
    return static_cast<const fib_shm_global_root_st *>(fib_shm_get_protocol_data(FIB_SHM_COMMON, &err));
}

// The domain of `d`, or null without the root or the domain.
fib_obj_id_domain_t *domain_of(uint32_t d) {
    // `d` indexes the root's table unchecked, so it must come from one of the two domain
    // functions, which yield only 0 or 1.
    const fib_shm_global_root_st *root = global_root();
    return root != nullptr ? static_cast<fib_obj_id_domain_t *>(root->obj_id_domains[d].domain) : nullptr;
}

// The message arguments are expanded twice, and evaluated twice while the update monitor is on, so
// they must have no side effects.
#define IDA_ERR(protocol, rc, ...)                                                                    \
    do {                                                                                              \
        fib_err_dbg(FIB_DLT_ERRORS, protocol, nullptr, nullptr, kDlevel, rc, fib_path_copy, __LINE__, \
                    __VA_ARGS__);                                                                     \
        if (fib::db::pd_update_monitor_on()) {                                                        \
            fib_dbgout_pd_update_wrapper(protocol, nullptr, nullptr, kDlevel, __VA_ARGS__);           \
        }                                                                                             \
    } while (0)

// ---- Statistics ----

void add(uint64_t &word, uint64_t n) {
    // Relaxed order ties no counter to another: a reader may see allocs already raised and inuse
    // not yet.
    std::atomic_ref<uint64_t>(word).fetch_add(n, std::memory_order_relaxed);
}

void raise_in_use(uint32_t &inuse, uint32_t &high_water) {
    // fetch_add returns the value before the addition, hence the + 1 to get the count this caller
    // reached.
    const uint32_t now = std::atomic_ref<uint32_t>(inuse).fetch_add(1, std::memory_order_relaxed) + 1;
    std::atomic_ref<uint32_t> hw(high_water);
    uint32_t seen = hw.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the mark only rises. With now = 8 and seen = 5, if
    // another writer stores 9 first, the exchange fails, seen becomes 9 and the loop ends with 9
    // in place.
    while (seen < now && !hw.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// Takes one from an in-use count that another writer may be changing; never below 0.
void lower_in_use(uint32_t &inuse) {
    std::atomic_ref<uint32_t> n(inuse);
    uint32_t seen = n.load(std::memory_order_relaxed);
    // The test for zero and the decrement must be one exchange: a plain subtraction at 0 would
    // wrap to 4294967295.
    while (seen > 0 && !n.compare_exchange_weak(seen, seen - 1, std::memory_order_relaxed)) {
    }
}

enum class Step { kAlloc, kRenew, kFree };

// Counting is best effort: without the root or a record the step is dropped silently, and the
// caller's result does not change.
void count(uint32_t type, Step step) {
    const fib_shm_global_root_st *root = global_root();
    if (root == nullptr) {
        return;
    }
    const fib_obj_id_domain_slot_st &slot =
        root->obj_id_domains[fib_object_ida_get_domain_id_from_object_type(type)];
    auto *domain_stats = static_cast<fib_object_ida_stats_st *>(slot.stats);
    auto *type_stats = static_cast<fib_object_ida_stats_st *>(slot.type_stats);
    // Each step goes into the domain total and the per-type record. A type at or past
    // FIB_DATA_TYPE_COUNT would index outside the array, so it counts in the domain total alone.
    fib_object_ida_stats_st *records[2] = {
        domain_stats, type_stats != nullptr && type < FIB_DATA_TYPE_COUNT ? &type_stats[type] : nullptr};
    for (fib_object_ida_stats_st *s : records) {
        if (s == nullptr) {
            continue;
        }
        switch (step) {
            case Step::kAlloc:
                add(s->allocs, 1);
                raise_in_use(s->inuse, s->inuse_high_water);
                break;
            // A renewal replaces one id by another, so the in-use count stays as it is.
            case Step::kRenew:
                add(s->renewals, 1);
                break;
            case Step::kFree:
                add(s->frees, 1);
                lower_in_use(s->inuse);
                break;
        }
    }
}

// The calling thread's protocol, main thread included; on failure the object's id becomes
// all ones.
bool thread_protocol(fib_base_st *obj, uint32_t *protocol, int *rc) {
    *rc = static_cast<int>(fib_mgr_get_thread_protocol_incl_main(protocol));
    if (*rc != 0) {
        IDA_ERR(FIB_PROTOCOL_COMMON, static_cast<zerkno>(*rc),
                "FIB-OBJECT-IDA: Unable to find thread protocol: rc = %s",
                zerk_strerror(static_cast<zerkno>(*rc)));
        // INVALID rather than NONE, so that the next fib_object_ida_update tries the allocation
        // again.
        obj->obj_id = FIB_OBJ_ID_INVALID;
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Type 72 lives in domain 1 and the rest in domain 0. This must agree with the lookup by id below,
// or an id would be decoded in a domain that did not issue it.
uint32_t fib_object_ida_get_domain_id_from_object_type(uint32_t type) { return type == kTypeEncapId ? 1 : 0; }

// Needs the full header id: once allocator_id() has cleared the type bits, the answer is 0 even
// for type 72.
uint32_t fib_object_ida_get_domain_id_from_id(fib_obj_id_t id) {
    return ((id >> FIB_OBJECT_IDA_TYPE_SHIFT) & FIB_OBJECT_IDA_TYPE_MASK) == kTypeEncapId ? 1 : 0;
}

// The old obj_id is overwritten unread, so an object that still holds an id must be freed first,
// or that id stays allocated.
int fib_object_ida_alloc(fib_base_st *obj) {
    if (obj == nullptr) {
        IDA_ERR(FIB_PROTOCOL_COMMON, EINVAL, "FIB-OBJECT-IDA:Object pointer is NULL");
        return EINVAL;
    }
    const uint32_t type = obj->fb_type;
    if (!ids_in_use() || excluded(type)) {
        obj->obj_id = FIB_OBJ_ID_NONE;
        return 0;
    }
    uint32_t protocol = FIB_PROTOCOL_COMMON;
    int rc = 0;
    if (!thread_protocol(obj, &protocol, &rc)) {
        return rc;
    }
    fib_obj_id_domain_t *domain = domain_of(fib_object_ida_get_domain_id_from_object_type(type));
    // Unlike the other failures, this one leaves obj_id as it was.
    if (domain == nullptr) {
        return static_cast<int>(FIB_ZERK_SHM_DETACHED);
    }
    fib_obj_id_t id = 0;
    rc = fib_obj_id_alloc(domain, &id, obj, protocol);
    if (rc != 0) {
        IDA_ERR(protocol, static_cast<zerkno>(rc),
                "FIB-OBJECT-IDA:Object ID allocation failed for Object [0x%lx], rc = %s",
                reinterpret_cast<unsigned long>(obj), zerk_strerror(static_cast<zerkno>(rc)));
        obj->obj_id = FIB_OBJ_ID_INVALID;
        return rc;
    }
    obj->obj_id = header_id(type, id);
    fib_object_ida_stats_alloc(type);
    return 0;
}

// Neither ids_in_use() nor the excluded types are consulted here, so the object gets an id even
// where fib_object_ida_alloc would store NONE.
int fib_object_ida_alloc_with_key(fib_base_st *obj, uint32_t key) {
    if (obj == nullptr) {
        return EINVAL;
    }
    const uint32_t type = obj->fb_type;
    uint32_t protocol = FIB_PROTOCOL_COMMON;
    int rc = 0;
    if (!thread_protocol(obj, &protocol, &rc)) {
        return rc;
    }
    fib_obj_id_domain_t *domain = domain_of(fib_object_ida_get_domain_id_from_object_type(type));
    if (domain == nullptr) {
        return static_cast<int>(FIB_ZERK_SHM_DETACHED);
    }
    fib_obj_id_t id = 0;
    rc = fib_obj_id_alloc_with_object_key(domain, key, protocol, obj, &id);
    if (rc != 0) {
        IDA_ERR(protocol, static_cast<zerkno>(rc),
                "FIB-OBJECT-IDA: Unable to allocate object id from key: rc = %s",
                zerk_strerror(static_cast<zerkno>(rc)));
        obj->obj_id = FIB_OBJ_ID_INVALID;
        return rc;
    }
    obj->obj_id = header_id(type, id);
    fib_object_ida_stats_alloc(type);
    return 0;
}

zerkno fib_object_ida_update(fib_base_st *obj, uint32_t action) {
    // Comes before the null check: a delete, or any update while ids are not in use, succeeds even
    // with a null object.
    if (!ids_in_use() || action == kActionDelete) {
        return 0;
    }
    if (obj == nullptr) {
        IDA_ERR(FIB_PROTOCOL_COMMON, EINVAL, "FIB-OBJECT-IDA:Object pointer is NULL");
        return EINVAL;
    }
    if (obj->obj_id == FIB_OBJ_ID_NONE) {
        return 0;
    }
    if (obj->obj_id == FIB_OBJ_ID_INVALID) {
        // The return code is ignored because obj_id tells the outcome: still INVALID is a failure,
        // NONE an excluded type, and anything else a fresh id. A fresh id goes on to the renewal
        // below, so a first update counts one allocation and one renewal.
        fib_object_ida_alloc(obj);
        if (obj->obj_id == FIB_OBJ_ID_INVALID) {
            return FIB_ZERK_NOT_READY;
        }
        if (obj->obj_id == FIB_OBJ_ID_NONE) {
            return 0;
        }
    }
    const uint32_t type = obj->fb_type;
    fib_obj_id_domain_t *domain = domain_of(fib_object_ida_get_domain_id_from_object_type(type));
    if (domain == nullptr) {
        return FIB_ZERK_SHM_DETACHED;
    }
    const fib_obj_id_t old = obj->obj_id;
    fib_obj_id_t id = 0;
    // On failure obj_id keeps the old id, and the next update tries to renew that same one.
    if (const int rc = fib_obj_id_update(domain, allocator_id(old), &id); rc != 0) {
        IDA_ERR(FIB_PROTOCOL_COMMON, static_cast<zerkno>(rc),
                "FIB-OBJECT-IDA:Object ID update failed for Object [0x%lx], ID = %lx, rc = %s",
                reinterpret_cast<unsigned long>(obj), static_cast<unsigned long>(old),
                zerk_strerror(static_cast<zerkno>(rc)));
        return FIB_ZERK_NOT_READY;
    }
    obj->obj_id = header_id(type, id);
    fib_object_ida_stats_update(type);
    return 0;
}

int fib_object_ida_free(fib_base_st *obj) {
    if (!ids_in_use()) {
        return 0;
    }
    // INVALID is an error here, while NONE below counts as already released.
    if (obj == nullptr || obj->obj_id == FIB_OBJ_ID_INVALID) {
        return EINVAL;
    }
    if (obj->obj_id == FIB_OBJ_ID_NONE) {
        return 0;
    }
    const uint32_t type = obj->fb_type;
    fib_obj_id_domain_t *domain = domain_of(fib_object_ida_get_domain_id_from_object_type(type));
    if (domain == nullptr) {
        return static_cast<int>(FIB_ZERK_SHM_DETACHED);
    }
    const fib_obj_id_t id = obj->obj_id;
    if (const int rc = fib_obj_id_free(domain, allocator_id(id)); rc != 0) {
        IDA_ERR(FIB_PROTOCOL_COMMON, static_cast<zerkno>(rc),
                "FIB-OBJECT-IDA:Object ID free failed for Object [0x%lx], ID = %lx, rc = %s",
                reinterpret_cast<unsigned long>(obj), static_cast<unsigned long>(id),
                zerk_strerror(static_cast<zerkno>(rc)));
        return rc;
    }
    // NONE makes a second free harmless and keeps a late update from allocating again, which
    // INVALID would bring about.
    obj->obj_id = FIB_OBJ_ID_NONE;
    fib_object_ida_stats_free(type);
    return 0;
}

int fib_object_ida_obj_id_decode(fib_obj_id_t id, uint32_t *reserved, uint64_t *user_data, uint64_t *instance,
                                 uint64_t *version, uint64_t *table, uint64_t *table_offset,
                                 fib_obj_id_t *base_id) {
    if (special(id)) {
        return EINVAL;
    }
    const fib_obj_id_domain_t *domain = domain_of(fib_object_ida_get_domain_id_from_id(id));
    if (domain == nullptr) {
        return static_cast<int>(FIB_ZERK_SHM_DETACHED);
    }
    return fib_obj_id_decode(domain, allocator_id(id), reserved, user_data, instance, version, table,
                             table_offset, base_id);
}

// Decodes the id to its table and offset, then encodes these two with zeros for the other fields.
// Ids that differ only in those other fields thus give the same key, which is the low 32 bits of
// the result. On failure *key is not written.
zerkno fib_object_ida_get_object_key_from_id(fib_obj_id_t id, uint32_t *key) {
    if (special(id) || key == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    const fib_obj_id_domain_t *domain = domain_of(fib_object_ida_get_domain_id_from_id(id));
    if (domain == nullptr) {
        return FIB_ZERK_SHM_DETACHED;
    }
    uint64_t table = 0;
    uint64_t offset = 0;
    if (const int rc = fib_obj_id_decode(domain, allocator_id(id), nullptr, nullptr, nullptr, nullptr, &table,
                                         &offset, nullptr);
        rc != 0) {
        IDA_ERR(FIB_PROTOCOL_COMMON, static_cast<zerkno>(rc),
                "FIB-OBJECT-IDA:FIB_OBJECT_IDA, failed to decode, rc = %sobj-id %lx",
                zerk_strerror(static_cast<zerkno>(rc)), static_cast<unsigned long>(id));
        return FIB_ZERK_BAD_ARG;
    }
    fib_obj_id_t base = 0;
    if (const int rc = fib_obj_id_encode(domain, &base, 0, 0, table, 0, 0, offset); rc != 0) {
        IDA_ERR(FIB_PROTOCOL_COMMON, static_cast<zerkno>(rc),
                "FIB-OBJECT-IDA:FIB_OBJECT_IDA, failed to encode, rc = %sobj-id %lx",
                zerk_strerror(static_cast<zerkno>(rc)), static_cast<unsigned long>(id));
        return FIB_ZERK_BAD_ARG;
    }
    *key = static_cast<uint32_t>(base);
    return 0;
}

// The functions above call these three only after the allocator has succeeded and obj_id is
// stored, so a failed call changes no statistic.
void fib_object_ida_stats_alloc(uint32_t type) { count(type, Step::kAlloc); }
void fib_object_ida_stats_update(uint32_t type) { count(type, Step::kRenew); }
void fib_object_ida_stats_free(uint32_t type) { count(type, Step::kFree); }

}  // extern "C"
