// Object API tables, the extension ring of an owner object, trackers, views, typed extension
// getters and the next-hop ancestor side-band.
//
// The ring: an owner keeps a pointer to its first extension (where depends on the owner's
// type, so it is read and written through slots 14 and 16 of the owner's object API); each
// extension's link at byte 24 points to the next and previous extension's link, and the last
// one's next is the first again. The ring is written only by the FIB manager and read by every
// process without locks, so every walk is bounded by kMaxRingSteps.
//
// Readers beside the writer. A walk may stand on an extension while the writer takes it out of
// the ring, so an extension taken out keeps its forward link into the ring (it never links to
// itself, on which a walk would turn round until the ring changed again), and its back link
// becomes its own address tagged with how it left (low bits, which no link has): as the owner's
// first (the walk goes on into the ring, which now starts with what followed it; tagged before
// the first moves), as the last one (the walk is done), or from between (the walk goes on to what
// followed it). A walk standing on any other extension ends where the next one is the owner's
// first, or the first that is leaving, as in a ring written by anyone else. The
// writer publishes each link with a release store and readers load them with acquire loads, in
// an order that makes these tests agree with the ring (see ring_successor). So a walk that
// starts at the first meets every extension that stays in the ring the whole time, within the
// ring's size in steps (twice that when the writer makes another extension first meanwhile, the
// one race that sends a walk round again), and extensions taken out on the way add their own. An
// extension taken out is not put in a ring again (nor freed) while a reader may still stand on
// it: the FIB manager defers that as it defers every free.
#include "fib_obj_api.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db/db_common.h"
#include "diag/report.h"
#include "fib_assert.h"
#include "fib_fmt_values.h"
#include "plat/alloc.h"
#include "plat/avl.h"

FIB_DEFINE_PATH_COPY();

namespace {

// No real ring comes near this; a walk that gets this far is going round a damaged ring.
constexpr uint32_t kMaxRingSteps = 1u << 20;

constexpr size_t kPlFirstExt = 192;       // path list: first extension
constexpr size_t kNhFirstExt = 64;        // next hop: first extension
constexpr size_t kLeafTrkrFirstExt = 56;  // leaf tracker owner: first extension (word 7)
constexpr size_t kExtTarget = 48;         // typed extensions: their payload word
constexpr size_t kNhSbLinkage = 56;
constexpr size_t kNhFlags = 96;
constexpr size_t kAncestorObj = 64;
constexpr size_t kGsbSlots = 32;
constexpr size_t kRecord104 = 104;
constexpr size_t kRecord104Word = 88;

using fib::db::report_unexpected_type;
using fib::db::set_word_at;
using fib::db::word_at;

// ---- Defaults of the object API slots ----

template <uint32_t V>
uint32_t answer(void *) {
    return V;
}

template <uint32_t V>
uint32_t answer_out(void *, uint32_t *out) {
    if (out != nullptr) {
        *out = V;
    }
    return 0;
}

void nothing(void *) {}

uint32_t clear_record_store(void *, uint64_t value, void *record) {
    if (record != nullptr) {
        std::memset(record, 0, kRecord104);
        set_word_at(record, kRecord104Word, value);
    }
    return 0;
}

uint32_t clear_record(void *record) {
    if (record != nullptr) {
        std::memset(record, 0, kRecord104);
    }
    return 0;
}

int visit_default(fib_base_st *, fib_ext_base_st *, fib_trkr_walk_ctx_st *) { return 1; }
fib_ext_base_st *first_default(const fib_base_st *) { return nullptr; }
zerkno set_first_default(fib_base_st *, fib_ext_base_st *) { return FIB_ZERK_BAD_ARG; }

void append_age(char *buf, size_t size, const fib_base_st *obj) {
    const uint64_t age = obj->age_lo | (static_cast<uint64_t>(obj->age_hi) << 32);
    if (age == 0) {
        fib_snprintf(buf, size, "Not Yet Recorded");
        return;
    }
    uint64_t wall_ms = 0;
    char text[64];
    struct tm local {};
    const bool known = fib::db::age_to_wall_ms(age, &wall_ms);
    const time_t seconds = static_cast<time_t>(wall_ms / 1000);
    if (!known || localtime_r(&seconds, &local) == nullptr ||
        std::strftime(text, sizeof text, "%b %e, %G %H:%M:%S", &local) == 0) {
        fib_snprintf(buf, size, "unknown_time");
        return;
    }
    fib_snprintf(buf, size, "%s", text);
}

zerkno print_base_default(const fib_base_st *obj, uint32_t, char *buf, size_t size) {
    if (obj == nullptr || buf == nullptr || size == 0) {
        return FIB_ZERK_BAD_ARG;
    }
    const size_t n =
        fib_snprintf(buf, size, "ptr:%p type:%s flags:%x refcnt:%u ", static_cast<const void *>(obj),
                     fib_dbg_fmt_data_type(obj->fb_type), obj->flags, obj->refcount);
    append_age(buf + n, size - n, obj);
    return 0;
}

constexpr fib_obj_api_st kDefaults = {
    .foa_slot_0 = answer_out<22>,
    .foa_slot_1 = nothing,
    .foa_slot_2 = answer<22>,
    .foa_slot_3 = answer<22>,
    .foa_slot_4 = answer<1>,
    .foa_slot_5 = answer<22>,
    .foa_slot_6 = nothing,
    .foa_slot_7 = answer<0>,
    .foa_slot_8 = answer<0>,
    .foa_slot_9 = answer<1>,
    .foa_slot_10 = nothing,
    .foa_ext_walk_visit = visit_default,
    .foa_slot_12 = answer<0>,
    .foa_slot_13 = answer<0>,
    .foa_ext_first = first_default,
    .foa_ext_next = fib_ext_base_get_next,
    .foa_ext_set_first = set_first_default,
    .foa_slot_17 = nothing,
    .foa_ext_find_by_type = fib_ext_base_find_by_type,
    .foa_ext_unlink = fib_ext_base_unlink_def,
    .foa_ext_attach = fib_ext_base_attach_def,
    .foa_ext_detach = fib_ext_base_detach_def,
    .foa_slot_22 = nullptr,
    .foa_slot_23 = nothing,
    .foa_slot_24 = answer_out<0>,
    .foa_slot_25 = clear_record_store,
    .foa_slot_26 = clear_record,
    .foa_slot_27 = answer<0>,
    .foa_slot_28 = answer<0>,
    .foa_slot_29 = answer<0>,
    .foa_slot_30 = answer<0>,
    .foa_slot_31 = answer<0>,
    .foa_slot_32 = answer<1>,
    .foa_slot_33 = answer<0>,
    .foa_slot_34 = nullptr,
    .foa_slot_35 = nullptr,
    .foa_slot_36 = answer<0>,
    .foa_print_base = print_base_default,
    .foa_slot_38 = answer<FIB_ZERK_UNSUPPORTED>,
    .foa_slot_39 = nullptr,
    .foa_slot_40 = nullptr,
    .foa_handle_stale = nothing,
    .foa_slot_42 = nullptr,
    .foa_slot_43 = nullptr,
    .foa_slot_44 = nullptr,
    .foa_slot_45 = nullptr,
};

fib_obj_api_table_st *g_by_type;
fib_obj_api_table_st *g_by_sub_type;

// ---- The ring ----

fib_ext_base_st *ext_of(fib_dlq_link_st *link) {
    return reinterpret_cast<fib_ext_base_st *>(reinterpret_cast<char *>(link) -
                                               offsetof(fib_ext_base_st, link));
}

const fib_obj_api_st *owner_api(const fib_base_st *owner) { return fib_get_obj_api(owner->fb_type); }

fib_ext_base_st *first_of(const fib_obj_api_st *api, const fib_base_st *owner) {
    return api->foa_ext_first != nullptr ? api->foa_ext_first(owner) : nullptr;
}

zerkno set_first(const fib_obj_api_st *api, fib_base_st *owner, fib_ext_base_st *ext) {
    return api->foa_ext_set_first != nullptr ? api->foa_ext_set_first(owner, ext) : FIB_ZERK_BAD_ARG;
}

template <class T>
T load(T const *word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
template <class T>
void store(T *word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// How an extension left the ring, in the low bits of its back link (see the top).
enum Left : uintptr_t { kNotLeft = 0, kLeftFirst = 1, kLeftLast = 2, kLeftBetween = 3 };
fib_dlq_link_st *left_mark(fib_dlq_link_st *link, Left how) {
    return reinterpret_cast<fib_dlq_link_st *>(reinterpret_cast<uintptr_t>(link) | how);
}
Left left_how(const fib_dlq_link_st *link, const fib_dlq_link_st *back) {
    const auto word = reinterpret_cast<uintptr_t>(back);
    return (word & ~uintptr_t{7}) == reinterpret_cast<uintptr_t>(link) ? static_cast<Left>(word & 7) : kNotLeft;
}

// Successor of `ext` in `owner`'s ring, null at the end of the ring. The words are read in this
// order, each load ordered after the one before: the next link; the owner's first (a next link
// that a change of the first left behind is followed by that first); the next one's back link
// (tagged when it is leaving as the first); and the extension's own back link (tagged before any
// change that the loads before it saw).
fib_ext_base_st *ring_successor(const fib_obj_api_st *api, const fib_base_st *owner, const fib_ext_base_st *ext) {
    fib_dlq_link_st *link = load(&ext->link.next);
    if (link == nullptr) {
        FIB_REPORT("extension %p has no next link", static_cast<const void *>(ext));
        return nullptr;
    }
    fib_ext_base_st *next = ext_of(link);
    const fib_ext_base_st *first = first_of(api, owner);
    const bool next_leaving_first = left_how(link, load(&link->prev)) == kLeftFirst;
    switch (left_how(&ext->link, load(&ext->link.prev))) {
        case kLeftFirst:
        case kLeftBetween:
            return next != ext ? next : nullptr;
        case kLeftLast:
            return nullptr;
        case kNotLeft:
            break;
    }
    if (next == first || next_leaving_first) {
        return nullptr;  // back at the first, or at the first that is leaving
    }
    return next;
}

fib_ext_base_st *step(const fib_obj_api_st *api, const fib_base_st *owner, const fib_ext_base_st *ext) {
    return api->foa_ext_next != nullptr ? api->foa_ext_next(owner, ext) : fib_ext_base_get_next(owner, ext);
}

// Walks the ring from `ext` (inclusive) until `stop` answers true, which gives that extension.
// The successor is taken before `stop` sees an extension, so a visit may unlink it.
template <class Stop>
fib_ext_base_st *scan(const fib_obj_api_st *api, const fib_base_st *owner, fib_ext_base_st *ext, Stop stop) {
    for (uint32_t steps = 0; ext != nullptr; ++steps) {
        if (steps == kMaxRingSteps) {
            FIB_REPORT("extension ring of %s(%d) %p not closed after %u steps",
                       fib_dbg_fmt_data_type(owner->fb_type), static_cast<int>(owner->fb_type),
                       static_cast<const void *>(owner), kMaxRingSteps);
            return nullptr;
        }
        fib_ext_base_st *next = step(api, owner, ext);
        if (stop(ext)) {
            return ext;
        }
        ext = next;
    }
    return nullptr;
}

// Links `link` in front of `at`, which is at the tail of a ring whose head is `at`: its own links
// first, then the one store that puts it in the ring.
bool link_before(fib_dlq_link_st *at, fib_dlq_link_st *link) {
    fib_dlq_link_st *prev = at->prev;
    if (prev == nullptr || prev->next != at) {
        FIB_REPORT("extension ring at %p is damaged", static_cast<void *>(at));
        return false;
    }
    store(&link->next, at);
    store(&link->prev, prev);
    store(&prev->next, link);
    store(&at->prev, link);
    return true;
}

// Takes `ext`, which is not the owner's first, out of the ring that starts at `first`. Its
// forward link stays; its back link says how it left (see the top).
void take_out(const fib_ext_base_st *first, fib_ext_base_st *ext) {
    fib_dlq_link_st *link = &ext->link;
    fib_dlq_link_st *next = link->next;
    fib_dlq_link_st *prev = link->prev;
    if (next == nullptr || prev == nullptr) {
        store(&link->prev, left_mark(link, kLeftLast));  // a damaged link: a walk standing on it ends
        return;
    }
    store(&prev->next, next);
    store(&next->prev, prev);
    store(&link->prev, left_mark(link, next == &first->link ? kLeftLast : kLeftBetween));
}

// ---- First-extension fields whose owner type is fixed ----

fib_ext_base_st *typed_first(const fib_base_st *obj, uint32_t type, size_t offset) {
    if (obj == nullptr) {
        return nullptr;
    }
    if (obj->fb_type != type) {
        report_unexpected_type(obj->fb_type);
        return nullptr;
    }
    return word_at<fib_ext_base_st *>(obj, offset);
}

zerkno set_typed_first(fib_base_st *obj, fib_ext_base_st *ext, uint32_t type, size_t offset, bool fatal) {
    if (obj == nullptr) {
        return FIB_ZERK_BAD_ARG;
    }
    if (obj->fb_type != type) {
        if (fatal) {
            fib::db::abort_unexpected_type(obj->fb_type);
        }
        report_unexpected_type(obj->fb_type);
        return FIB_ZERK_BAD_ARG;
    }
    set_word_at(obj, offset, ext);
    return 0;
}

// The owner's extension of a data type, checked.
fib_ext_base_st *typed_ext(const fib_base_st *owner, uint32_t type) {
    fib_ext_base_st *ext = fib_ext_base_find_by_type(owner, type);
    if (ext != nullptr && ext->base.fb_type != type) {
        report_unexpected_type(ext->base.fb_type);
        return nullptr;
    }
    return ext;
}

// ---- Path-list tracker entries ----

struct PlWalk {
    void (*callback)(void *entry, void *ctx);
    void *ctx;
};

constexpr size_t kPlEntryNode = 24;  // the entry's tree node

int visit_pl_entry(void *node, void *arg) {
    const PlWalk &walk = *static_cast<PlWalk *>(arg);
    if (node == nullptr) {
        FIB_REPORT("path-list tracker entry tree gave a null node");
        walk.callback(nullptr, walk.ctx);
        return 0;
    }
    walk.callback(static_cast<char *>(node) - kPlEntryNode, walk.ctx);
    return 0;
}

// Side-band ids per IP protocol; written once per protocol, read by any thread.
std::atomic<uint8_t> g_sb_ids[2];

}  // namespace

namespace fib::db {

void report_unexpected_type(uint32_t type) {
    FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_data_type(type), static_cast<int>(type));
}

void abort_unexpected_type(uint32_t type) {
    static uint8_t counter;
    fib_assert_do(fib_path_copy, __func__, __LINE__, nullptr, &counter, FIB_ASSERT_FLAG_ABORT,
                  "Unexpected type %s(%d)", fib_dbg_fmt_data_type(type), static_cast<int>(type));
    std::abort();  // not reached: the report ends the process
}

}  // namespace fib::db

extern "C" {

// ---- Tables ----

int fib_obj_api_table_init_cmn(fib_obj_api_table_st **table, uint64_t count) {
    if (table == nullptr) {
        return 22;
    }
    if (*table != nullptr) {
        return 17;
    }
    auto *t = static_cast<fib_obj_api_table_st *>(
        calloc_named(1, sizeof(fib_obj_api_table_st), "fib_obj_api_table"));
    if (t == nullptr) {
        return 12;
    }
    auto *entries =
        static_cast<fib_obj_api_st *>(calloc_named(count, sizeof(fib_obj_api_st), "fib_obj_api_entries"));
    if (entries == nullptr && count != 0) {
        std::free(t);
        return 12;
    }
    for (uint64_t i = 0; i < count; ++i) {
        entries[i] = kDefaults;
    }
    t->count = count;
    t->entries = entries;
    *table = t;
    return 0;
}

int fib_obj_api_tables_init(void) {
    // Both are tried, so a retry after a failure completes what is missing.
    const int by_type = fib_obj_api_table_init_cmn(&g_by_type, FIB_DATA_TYPE_COUNT);
    const int by_sub_type = fib_obj_api_table_init_cmn(&g_by_sub_type, FIB_OBJ_API_SUB_TYPE_COUNT);
    return by_type != 0 ? by_type : by_sub_type;
}

fib_obj_api_st *fib_get_obj_api_cmn(const fib_obj_api_table_st *table, uint64_t index) {
    if (table == nullptr || index >= table->count) {
        return nullptr;
    }
    return &table->entries[index];
}

fib_obj_api_st *fib_get_obj_api(uint32_t data_type) { return fib_get_obj_api_cmn(g_by_type, data_type); }

fib_obj_api_st *fib_get_sub_type_obj_api(uint32_t sub_type) {
    return fib_get_obj_api_cmn(g_by_sub_type, sub_type);
}

void fib_api_set_handle_stale(fib_obj_api_st *entry, fib_obj_api_void_fn function) {
    if (entry != nullptr) {
        entry->foa_handle_stale = function;
    }
}

// ---- Extensions ----

fib_ext_base_st *fib_ext_base_get_next(const fib_base_st *owner, const fib_ext_base_st *ext) {
    if (owner == nullptr || ext == nullptr) {
        return nullptr;
    }
    const fib_obj_api_st *api = owner_api(owner);
    if (api == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return nullptr;
    }
    return first_of(api, owner) != nullptr ? ring_successor(api, owner, ext) : nullptr;
}

zerkno fib_ext_base_add_to_obj(fib_base_st *owner, fib_ext_base_st *ext, uint32_t make_first) {
    if (owner == nullptr || ext == nullptr) {
        FIB_REPORT("owner %p extension %p", static_cast<void *>(owner), static_cast<void *>(ext));
        return FIB_ZERK_BAD_ARG;
    }
    const fib_obj_api_st *api = owner_api(owner);
    if (api == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return FIB_ZERK_BAD_ARG;
    }
    fib_ext_base_st *first = first_of(api, owner);
    if (first == ext) {
        FIB_REPORT("extension %p is already the first of %p", static_cast<void *>(ext),
                   static_cast<void *>(owner));
        return FIB_ZERK_BAD_ARG;
    }
    // The owner is set before the extension can be reached: a walk standing on it takes it for
    // one in the ring. A refusal gives the old back object back.
    fib_base_st *const back = ext->back_obj;
    store(&ext->back_obj, owner);
    if (first != nullptr) {
        if (!link_before(&first->link, &ext->link)) {
            store(&ext->back_obj, back);
            return FIB_ZERK_BAD_ARG;
        }
        if (make_first == 0) {
            return 0;
        }
    } else {
        store(&ext->link.next, &ext->link);
        store(&ext->link.prev, &ext->link);
    }
    const zerkno rc = set_first(api, owner, ext);
    if (rc != 0) {
        FIB_REPORT("setting first extension %p of %p failed: %#x", static_cast<void *>(ext),
                   static_cast<void *>(owner), rc);
        // Leave the ring as it was: an unowned extension must not stay linked into it.
        if (first != nullptr) {
            take_out(first, ext);
        }
        store(&ext->back_obj, back);
        return FIB_ZERK_BAD_ARG;
    }
    return 0;
}

void fib_ext_base_remove_from_obj(fib_ext_base_st *ext) {
    if (ext == nullptr || ext->back_obj == nullptr) {
        return;
    }
    fib_base_st *owner = ext->back_obj;
    const fib_obj_api_st *api = owner_api(owner);
    if (api == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return;
    }
    fib_ext_base_st *first = first_of(api, owner);
    if (first == nullptr) {
        FIB_REPORT("owner %p of extension %p has no extension", static_cast<void *>(owner),
                   static_cast<void *>(ext));
        return;
    }
    if (ext == first) {
        // Marked as leaving first (a walk standing on it goes on into the ring), then the owner's
        // first moves on before the ring changes, so a refusal loses nothing.
        fib_dlq_link_st *const link = &ext->link;
        fib_dlq_link_st *const next = link->next;
        fib_dlq_link_st *const prev = link->prev;
        const bool alone = next == link || next == nullptr;
        store(&link->prev, left_mark(link, kLeftFirst));
        if (const zerkno rc = set_first(api, owner, alone ? nullptr : ext_of(next)); rc != 0) {
            FIB_REPORT("moving first extension of %p past %p failed: %#x", static_cast<void *>(owner),
                       static_cast<void *>(ext), rc);
            store(&link->prev, prev);
            return;
        }
        if (!alone && prev != nullptr) {
            store(&prev->next, next);
            store(&next->prev, prev);
        } else if (next == nullptr) {
            store(&link->prev, left_mark(link, kLeftLast));  // a damaged link: a walk standing on it ends
        }
    } else {
        take_out(first, ext);
    }
    store(&ext->back_obj, static_cast<fib_base_st *>(nullptr));
}

fib_ext_base_st *fib_ext_base_find_by_type(const fib_base_st *owner, uint32_t type) {
    if (owner == nullptr) {
        return nullptr;
    }
    const fib_obj_api_st *api = owner_api(owner);
    if (api == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return nullptr;
    }
    return scan(api, owner, first_of(api, owner),
                [type](const fib_ext_base_st *ext) { return ext->base.fb_type == type; });
}

fib_base_st *fib_ext_base_get_back_obj(const fib_ext_base_st *ext) {
    return ext != nullptr ? ext->back_obj : nullptr;
}

void fib_ext_base_set_back_obj(fib_ext_base_st *ext, fib_base_st *owner) {
    if (ext != nullptr) {
        ext->back_obj = owner;
    }
}

int fib_ext_base_is_trkr(const fib_ext_base_st *ext) {
    return ext != nullptr && (ext->base.flags & FIB_BASE_FLAG_TRKR) != 0;
}

int fib_ext_base_is_ext_base(const fib_ext_base_st *ext) {
    return ext != nullptr && (ext->base.flags & FIB_BASE_FLAG_TRKR) == 0;
}

void fib_ext_base_unlink_def(fib_base_st *, fib_ext_base_st *) {}

zerkno fib_ext_base_attach_def(fib_base_st *owner, fib_ext_base_st *ext) {
    return fib_ext_base_add_to_obj(owner, ext, 0);
}

void fib_ext_base_detach_def(fib_base_st *, fib_ext_base_st *ext) { fib_ext_base_remove_from_obj(ext); }

// ---- First-extension fields ----

fib_ext_base_st *fib_pl_trkr_get_first(const fib_base_st *pl) {
    return typed_first(pl, FIB_DATA_TYPE_PATH_LIST, kPlFirstExt);
}

zerkno fib_pl_trkr_set_first(fib_base_st *pl, fib_ext_base_st *ext) {
    return set_typed_first(pl, ext, FIB_DATA_TYPE_PATH_LIST, kPlFirstExt, true);
}

fib_ext_base_st *fib_nh_trkr_get_first(const fib_base_st *nh) {
    return typed_first(nh, FIB_DATA_TYPE_NHINFO, kNhFirstExt);
}

zerkno fib_nh_trkr_set_first(fib_base_st *nh, fib_ext_base_st *ext) {
    return set_typed_first(nh, ext, FIB_DATA_TYPE_NHINFO, kNhFirstExt, false);
}

fib_ext_base_st *fib_leaf_trkr_get_first(const fib_base_st *obj) {
    return obj != nullptr ? word_at<fib_ext_base_st *>(obj, kLeafTrkrFirstExt) : nullptr;
}

zerkno fib_leaf_trkr_set_first(fib_base_st *obj, fib_ext_base_st *ext) {
    if (obj != nullptr) {
        set_word_at(obj, kLeafTrkrFirstExt, ext);
    }
    return 0;
}

// ---- Trackers ----

fib_base_st *fib_trkr_get_back_obj(const fib_trkr_st *trkr) {
    return trkr != nullptr ? trkr->ext.back_obj : nullptr;
}

void fib_trkr_set_back_obj(fib_trkr_st *trkr, fib_base_st *owner) {
    if (trkr != nullptr) {
        trkr->ext.back_obj = owner;
    }
}

void *fib_trkr_get_parent(const fib_trkr_st *trkr) {
    return trkr != nullptr && fib_ext_base_is_trkr(&trkr->ext) != 0 ? trkr->parent : nullptr;
}

fib_trkr_st *fib_trkr_get_next(const fib_base_st *owner, const fib_ext_base_st *ext) {
    if (owner == nullptr || ext == nullptr) {
        return nullptr;
    }
    const fib_obj_api_st *api = owner_api(owner);
    if (api == nullptr) {
        FIB_REPORT(fib_assert_get_no_help_format_str());
        return nullptr;
    }
    fib_ext_base_st *found = scan(api, owner, step(api, owner, ext), fib_ext_base_is_trkr);
    return reinterpret_cast<fib_trkr_st *>(found);
}

void fib_trkr_walk(fib_base_st *owner, int stop_on_collect, fib_trkr_walk_ctx_st *ctx) {
    if (owner == nullptr) {
        FIB_REPORT("NULL != owner");
        return;
    }
    const fib_obj_api_st *api = owner_api(owner);
    if (api == nullptr) {
        static uint8_t counter;
        fib_assert_do(fib_path_copy, __func__, __LINE__, nullptr, &counter, FIB_ASSERT_FLAG_ABORT,
                      "NULL != api");
        return;
    }
    if (ctx == nullptr) {
        FIB_REPORT("NULL != walk_ctx");
        return;
    }
    uint32_t collected = 0;
    scan(api, owner, first_of(api, owner), [&](fib_ext_base_st *ext) {
        const int more = api->foa_ext_walk_visit != nullptr ? api->foa_ext_walk_visit(owner, ext, ctx) : 1;
        if (more != 0) {
            return false;
        }
        collected = ctx->collected;
        ctx->collected = 0;
        return stop_on_collect != 0;
    });
    ctx->collected = collected;
}

uint32_t fib_pl_trkr_walk(const fib_pl_trkr_st *trkr, void (*callback)(void *entry, void *ctx), void *ctx) {
    if (trkr == nullptr || callback == nullptr) {
        FIB_REPORT("tracker %p callback %p", static_cast<const void *>(trkr),
                   reinterpret_cast<void *>(callback));
        return FIB_ZERK_BAD_ARG;
    }
    PlWalk walk{callback, ctx};
    const uint32_t status =
        avl_walk(static_cast<const avl_node_t *>(trkr->entry_root), visit_pl_entry, &walk);
    if (status != 0) {
        FIB_REPORT("entry tree of path-list tracker %p: walk failed %#x", static_cast<const void *>(trkr),
                   status);
    }
    return status;
}

// ---- Views ----

#define FIB_VIEW(name, from, to) \
    to *name(from *p) { return reinterpret_cast<to *>(p); }

FIB_VIEW(fib_ext_base, fib_ext_base_st, fib_base_st)
FIB_VIEW(fib_base2_ext_base, fib_base_st, fib_ext_base_st)
FIB_VIEW(fib_base2_ext_const_base, const fib_base_st, const fib_ext_base_st)
FIB_VIEW(fib_ext_base2_trkr, fib_ext_base_st, fib_trkr_st)
FIB_VIEW(fib_ext_base2_const_trkr, const fib_ext_base_st, const fib_trkr_st)
FIB_VIEW(fib_trkr2_ext_base, fib_trkr_st, fib_ext_base_st)
FIB_VIEW(fib_trkr2_ext_const_base, const fib_trkr_st, const fib_ext_base_st)
FIB_VIEW(fib_trkr_base, fib_trkr_st, fib_base_st)
FIB_VIEW(fib_trkr_const_base, const fib_trkr_st, const fib_base_st)
FIB_VIEW(fib_pl_trkr_trkr_base, fib_pl_trkr_st, fib_trkr_st)
FIB_VIEW(fib_pl_trkr_const_trkr_base, const fib_pl_trkr_st, const fib_trkr_st)
FIB_VIEW(fib_pl_trkr_const_sn_pl_base, const fib_pl_trkr_share_nh_st, const fib_pl_trkr_st)
FIB_VIEW(fib_pl_trkr_const_sn_trkr_base, const fib_pl_trkr_share_nh_st, const fib_trkr_st)
FIB_VIEW(fib_nh_trkr_trkr_base, fib_nh_trkr_st, fib_trkr_st)
FIB_VIEW(fib_nh_trkr_const_trkr_base, const fib_nh_trkr_st, const fib_trkr_st)
FIB_VIEW(fib_nh_trkr_const_sn_trkr_base, const fib_nh_trkr_share_nh_st, const fib_trkr_st)
FIB_VIEW(fib_leaf_trkr_trkr_base, fib_leaf_trkr_st, fib_trkr_st)
FIB_VIEW(fib_leaf_trkr_const_trkr_base, const fib_leaf_trkr_st, const fib_trkr_st)
FIB_VIEW(fib_leaf_trkr_sn_leaf_base, fib_leaf_trkr_share_nh_st, fib_leaf_trkr_st)
FIB_VIEW(fib_leaf_trkr_const_sn_leaf_base, const fib_leaf_trkr_share_nh_st, const fib_leaf_trkr_st)
FIB_VIEW(fib_frr_nh_trkr_trkr_base, fib_frr_nh_trkr_st, fib_trkr_st)
FIB_VIEW(fib_frr_nh_trkr_const_trkr_base, const fib_frr_nh_trkr_st, const fib_trkr_st)
FIB_VIEW(fib_frr_nh_trkr_sn_trkr_base, fib_frr_nh_trkr_share_nh_st, fib_trkr_st)
FIB_VIEW(fib_ti_leaf_ext_ext_base, fib_ti_leaf_ext_st, fib_ext_base_st)
FIB_VIEW(fib_ti_leaf_ext_const_ext_base, const fib_ti_leaf_ext_st, const fib_ext_base_st)
FIB_VIEW(fib_leaf_trkr_sn_ext_base, fib_leaf_trkr_share_nh_st, fib_ext_base_st)
FIB_VIEW(fib_leaf_trkr_const_sn_ext_base, const fib_leaf_trkr_share_nh_st, const fib_ext_base_st)
FIB_VIEW(fib_frr_nh_trkr_sn_ext_base, fib_frr_nh_trkr_share_nh_st, fib_ext_base_st)
FIB_VIEW(fib_frr_nh_trkr_const_sn_ext_base, const fib_frr_nh_trkr_share_nh_st, const fib_ext_base_st)

#undef FIB_VIEW

// ---- Typed extension getters ----

fib_ext_base_st *fib_leaf_ext_lwldi_extension_get(const fib_base_st *leaf) {
    return typed_ext(leaf, FIB_DATA_TYPE_LEAF_EXT_LWLDI);
}

void *fib_leaf_ext_lwldi_get(const fib_base_st *leaf) {
    const fib_ext_base_st *ext = fib_leaf_ext_lwldi_extension_get(leaf);
    return ext != nullptr ? word_at<void *>(ext, kExtTarget) : nullptr;
}

fib_ext_base_st *fib_leaf_ext_bgp_frr_get(const fib_base_st *leaf) {
    return typed_ext(leaf, FIB_DATA_TYPE_LEAF_EXT_BGP_FRR);
}

fib_ext_base_st *fib_frr_nh_ext_get(const fib_base_st *owner) {
    return typed_ext(owner, FIB_DATA_TYPE_FRR_NH_EXT);
}

fib_ext_base_st *fib_bak_grp_ext_get(const fib_base_st *owner) {
    return typed_ext(owner, FIB_DATA_TYPE_BAK_GRP_EXT);
}

fib_base_st *fib_frr_nh_ext_get_leaf(const fib_ext_base_st *frr_nh_ext) {
    if (frr_nh_ext == nullptr) {
        return nullptr;
    }
    const auto *target = word_at<const fib_ext_base_st *>(frr_nh_ext, kExtTarget);
    fib_base_st *leaf = target != nullptr ? target->back_obj : nullptr;
    if (leaf != nullptr && leaf->fb_type != FIB_DATA_TYPE_LEAF) {
        report_unexpected_type(leaf->fb_type);
        return nullptr;
    }
    return leaf;
}

fib_obj_id_t fib_bak_grp_id_get(const fib_base_st *owner) {
    if (owner == nullptr || (owner->flags & FIB_BASE_FLAG_HAS_BAK_GRP) == 0) {
        return FIB_OBJ_ID_NONE;
    }
    const fib_ext_base_st *ext = fib_bak_grp_ext_get(owner);
    return ext != nullptr ? ext->base.obj_id : FIB_OBJ_ID_NONE;
}

fib_base_st *fib_leaf_ext_bgp_frr_get_next_frr_nh(const fib_base_st *leaf,
                                                  const fib_bgp_frr_nh_elem_st **cursor) {
    if (leaf == nullptr || cursor == nullptr) {
        return nullptr;
    }
    const fib_bgp_frr_nh_elem_st *elem = nullptr;
    if (*cursor == nullptr) {
        const fib_ext_base_st *frr = fib_leaf_ext_bgp_frr_get(leaf);
        if (frr == nullptr) {
            return nullptr;
        }
        elem = word_at<const fib_bgp_frr_nh_elem_st *>(frr, kExtTarget);
    } else {
        const fib_ext_base_st *current = (*cursor)->frr_nh_ext;
        if (current == nullptr || current->base.fb_type != FIB_DATA_TYPE_FRR_NH_EXT) {
            return nullptr;
        }
        elem = (*cursor)->next;
    }
    *cursor = elem;
    if (elem == nullptr || elem->frr_nh_ext == nullptr) {
        return nullptr;
    }
    if (elem->frr_nh_ext->base.fb_type != FIB_DATA_TYPE_FRR_NH_EXT) {
        report_unexpected_type(elem->frr_nh_ext->base.fb_type);
        return nullptr;
    }
    return elem->frr_nh_ext->back_obj;
}

zerkno fib_ti_leaf_ext_ctx_get_lbl_with_ctx(const fib_ti_leaf_ext_st *leaf_ext, uint32_t *label) {
    if (leaf_ext == nullptr || label == nullptr) {
        FIB_REPORT("leaf_ext: %p context label address:%p can't be NULL", static_cast<const void *>(leaf_ext),
                   static_cast<void *>(label));
        return FIB_ZERK_BAD_ARG;
    }
    *label = leaf_ext->ctx_label;
    return 0;
}

// ---- Next-hop ancestor side-band ----

gsb_block_st **fib_nh_get_sb_linkage(fib_nh_base_st *nh) {
    return nh != nullptr ? reinterpret_cast<gsb_block_st **>(reinterpret_cast<char *>(nh) + kNhSbLinkage)
                         : nullptr;
}

gsb_block_st *const *fib_nh_get_const_sb_linkage(const fib_nh_base_st *nh) {
    return fib_nh_get_sb_linkage(const_cast<fib_nh_base_st *>(nh));
}

uint8_t fib_nh_anc_get_sb_id(uint32_t protocol) {
    if (protocol > FIB_PROTOCOL_IPV6) {
        FIB_REPORT("no side-band id for protocol %u", protocol);
        return UINT8_MAX;  // below no block's slot count
    }
    return g_sb_ids[protocol].load(std::memory_order_acquire);
}

void fib_nh_anc_set_sb_id(uint8_t id) {
    const uint32_t protocol = fib::db::thread_protocol();
    if (protocol > FIB_PROTOCOL_IPV6) {
        static uint8_t counter;
        fib_assert_do(fib_path_copy, __func__, __LINE__, nullptr, &counter, FIB_ASSERT_FLAG_ABORT,
                      "NH GSB code invoked from incorrect thread: %d", static_cast<int>(protocol));
        return;
    }
    g_sb_ids[protocol].store(id, std::memory_order_release);
}

void *fib_nh_get_ancestor(const fib_nh_base_st *nh) {
    if (nh == nullptr) {
        return nullptr;
    }
    const uint32_t protocol = (word_at<uint32_t>(nh, kNhFlags) >> 5) & 3u;
    if (protocol > FIB_PROTOCOL_IPV6) {
        FIB_REPORT("next hop %p has address protocol %u", static_cast<const void *>(nh), protocol);
        return nullptr;
    }
    const uintptr_t record = gsb_get(fib_nh_get_const_sb_linkage(nh), fib_nh_anc_get_sb_id(protocol));
    return record != 0 ? word_at<void *>(reinterpret_cast<const void *>(record), kAncestorObj) : nullptr;
}

int gsb_id_is_valid(const gsb_desc_st *desc, uint8_t id) { return desc != nullptr && desc->slot_count > id; }

uintptr_t gsb_get(gsb_block_st *const *linkage, uint8_t id) {
    if (linkage == nullptr || *linkage == nullptr || gsb_id_is_valid((*linkage)->desc, id) == 0) {
        return 0;
    }
    return word_at<uintptr_t>(*linkage, kGsbSlots + 8 * static_cast<size_t>(id));
}

}  // extern "C"
