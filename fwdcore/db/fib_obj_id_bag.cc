// The statistics bags of an object-id domain: their descriptors, the filling of a domain bag
// (under the domain's read lock), its text form and the registration of the six descriptors.
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "db/fib_obj_id_internal.h"
#include "plat/alloc.h"
#include "plat/bag.h"

namespace fib::objid {
// Declared here with its Shape parameter because the fill code below passes it a callback. The
// callback receives the domain, its Shape and the untouched arg pointer, so whatever arg points to
// must match the cast made inside the callback.
int with_read_lock(fib_obj_id_domain_t *domain, int (*fn)(fib_obj_id_domain_t *, const Shape &, void *),
                   void *arg);
}

namespace {

constexpr const char kDescLibrary[] = "libfwdobjid_bagdesc.dll";

// Bag numbers of the six bags, in registration order.
constexpr uint64_t kParams = 1, kCarve = 2, kCounters = 3, kEntry = 4, kTable = 5;  // the domain is 6

// The braces make a narrowing conversion a compile error, while a constant offset that fits is
// accepted, so these tables can stay constexpr.
#define OFF(type, field) \
    uint64_t { offsetof(type, field) }

// The offsets follow the field order of PARAMS_DEF, one per schema letter. Adding, removing or
// moving a field means changing this table, both schema strings and the positional initializer in
// fill_locked together.
constexpr uint64_t kParamsOffsets[] = {
    OFF(fib_obj_id_params_bag, MaximumIDs),  OFF(fib_obj_id_params_bag, MinimumFreeIDs),
    OFF(fib_obj_id_params_bag, IDtableSize), OFF(fib_obj_id_params_bag, IDuserdataSize),
    OFF(fib_obj_id_params_bag, IDinstances), OFF(fib_obj_id_params_bag, IDversions)};
constexpr uint64_t kCarveOffsets[] = {
    OFF(fib_obj_id_carve_info_bag, IDtableOffsetMask), OFF(fib_obj_id_carve_info_bag, IDtableOffsetShift),
    OFF(fib_obj_id_carve_info_bag, IDversionMask),     OFF(fib_obj_id_carve_info_bag, IDversionShift),
    OFF(fib_obj_id_carve_info_bag, IDinstanceMask),    OFF(fib_obj_id_carve_info_bag, IDinstanceShift),
    OFF(fib_obj_id_carve_info_bag, IDuserdataMask),    OFF(fib_obj_id_carve_info_bag, IDuserdataShift),
    OFF(fib_obj_id_carve_info_bag, IDtableMask),       OFF(fib_obj_id_carve_info_bag, IDtableShift)};
constexpr uint64_t kCountersOffsets[] = {
    OFF(fib_obj_id_counters_bag, Allocated),      OFF(fib_obj_id_counters_bag, Updated),
    OFF(fib_obj_id_counters_bag, PointerUpdated), OFF(fib_obj_id_counters_bag, Freed),
    OFF(fib_obj_id_counters_bag, InUse),          OFF(fib_obj_id_counters_bag, InUseHighWater)};
constexpr uint64_t kEntryOffsets[] = {OFF(fib_obj_id_table_entry_bag, ID)};
// A V field takes one offset, that of its length member, so the two entries here match the D and
// the V($4) of TABLE_DEF.
constexpr uint64_t kTableOffsets[] = {OFF(fib_obj_id_table_bag, IDsInuse),
                                      OFF(fib_obj_id_table_bag, TableEntries_len)};
// Params, CarveInfo and Counters each take one offset, that of the whole nested record. The
// offsets inside them come from their own tables and are relative to the start of the nested
// record.
constexpr uint64_t kDomainOffsets[] = {
    OFF(fib_obj_id_domain_bag, FreeIDs),  OFF(fib_obj_id_domain_bag, MinimumFreeIDs),
    OFF(fib_obj_id_domain_bag, Params),   OFF(fib_obj_id_domain_bag, CarveInfo),
    OFF(fib_obj_id_domain_bag, Counters), OFF(fib_obj_id_domain_bag, Tables_len)};

// Schemas: "$N=" and the field types, then each nested type's definition. H u64, D u32,
// $N. a nested record, V($N) a variable-length array of bag N.
#define PARAMS_DEF "$1=HDDDDD;"
// The LONG form repeats the compact one with each field's name in braces before its type, so the
// two must agree field by field.
#define PARAMS_LONG \
    "$1={MaximumIDs}H{MinimumFreeIDs}D{IDtableSize}D{IDuserdataSize}D{IDinstances}D{IDversions}D;"
#define CARVE_DEF "$2=DDDDDDDDDD;"
#define CARVE_LONG                                                                                   \
    "$2={IDtableOffsetMask}D{IDtableOffsetShift}D{IDversionMask}D{IDversionShift}D{IDinstanceMask}D" \
    "{IDinstanceShift}D{IDuserdataMask}D{IDuserdataShift}D{IDtableMask}D{IDtableShift}D;"
#define COUNTERS_DEF "$3=HHHHDD;"
#define COUNTERS_LONG "$3={Allocated}H{Updated}H{PointerUpdated}H{Freed}H{InUse}D{InUseHighWater}D;"
#define ENTRY_DEF "$4=H;"
#define ENTRY_LONG "$4={ID}H;"
// A table is one u32 followed by an array of bag 4. Joined with ENTRY_DEF for the table's
// descriptor, it becomes "$5=DV($4);$4=H;", which defines each number it refers to.
#define TABLE_DEF "$5=DV($4);"
#define TABLE_LONG "$5={IDsInuse}D{TableEntries}V($4);"

const bag_field_info_st kParamsInfo[] = {{0, sizeof(fib_obj_id_params_bag), kParamsOffsets}};
const bag_field_info_st kCarveInfo[] = {{0, sizeof(fib_obj_id_carve_info_bag), kCarveOffsets}};
const bag_field_info_st kCountersInfo[] = {{0, sizeof(fib_obj_id_counters_bag), kCountersOffsets}};
const bag_field_info_st kEntryInfo[] = {{0, sizeof(fib_obj_id_table_entry_bag), kEntryOffsets}};
// The first record describes the bag itself and starts with how many nested records follow, here
// 1. Each following record starts with its bag number instead.
const bag_field_info_st kTableInfo[] = {{1, sizeof(fib_obj_id_table_bag), kTableOffsets},
                                        {kEntry, sizeof(fib_obj_id_table_entry_bag), kEntryOffsets}};
// Five nested records follow, in the order in which the domain schema appends its definitions: 1,
// 2, 3, 5, 4. The entry bag is listed although the domain reaches it only through the table bag.
const bag_field_info_st kDomainInfo[] = {{5, sizeof(fib_obj_id_domain_bag), kDomainOffsets},
                                         {kParams, sizeof(fib_obj_id_params_bag), kParamsOffsets},
                                         {kCarve, sizeof(fib_obj_id_carve_info_bag), kCarveOffsets},
                                         {kCounters, sizeof(fib_obj_id_counters_bag), kCountersOffsets},
                                         {kTable, sizeof(fib_obj_id_table_bag), kTableOffsets},
                                         {kEntry, sizeof(fib_obj_id_table_entry_bag), kEntryOffsets}};

const bag_desc_st kParamsDesc = {1,           "fib_obj_id_params", 0,         3, kDescLibrary,
                                 kParamsInfo, PARAMS_LONG,         PARAMS_DEF};
const bag_desc_st kCarveDesc = {1,        "fib_obj_id_carve_info", 0, 3, kDescLibrary, kCarveInfo, CARVE_LONG,
                                CARVE_DEF};
const bag_desc_st kCountersDesc = {
    1, "fib_obj_id_counters", 0, 3, kDescLibrary, kCountersInfo, COUNTERS_LONG, COUNTERS_DEF};
const bag_desc_st kEntryDesc = {
    1, "fib_obj_id_table_entry", 0, 3, kDescLibrary, kEntryInfo, ENTRY_LONG, ENTRY_DEF};
const bag_desc_st kTableDesc = {
    1, "fib_obj_id_table", 0, 3, kDescLibrary, kTableInfo, TABLE_LONG ENTRY_LONG, TABLE_DEF ENTRY_DEF};
// The schema strings are assembled by literal concatenation, so the domain's own definition comes
// first and every nested type it reaches, directly or through a table, is appended after it.
const bag_desc_st kDomainDesc = {
    1,
    "fib_obj_id_domain",
    0,
    3,
    kDescLibrary,
    kDomainInfo,
    "$6={FreeIDs}D{MinimumFreeIDs}D{Params}$1{CarveInfo}$2{Counters}$3{Tables}V($5);" PARAMS_LONG CARVE_LONG
        COUNTERS_LONG TABLE_LONG ENTRY_LONG,
    "$6=DD$1.$2.$3.V($5);" PARAMS_DEF CARVE_DEF COUNTERS_DEF TABLE_DEF ENTRY_DEF};

// Carries the caller's bag through the void pointer of with_read_lock into fill_locked.
struct FillArgs {
    fib_obj_id_domain_bag *bag;
    int rc;
};

// Runs as the callback of with_read_lock, so the counts, the parameters and the per-table figures
// are all read within one hold of the lock. It copies the scalars first and then builds the table
// array, which the bag owns afterwards.
int fill_locked(fib_obj_id_domain_t *d, const fib::objid::Shape &s, void *arg) {
    fib_obj_id_domain_bag *bag = static_cast<FillArgs *>(arg)->bag;
    *bag = fib_obj_id_domain_bag{};
    bag->FreeIDs = d->free_id_cnt;
    bag->MinimumFreeIDs = d->min_free_id_cnt;
    const fib_obj_id_params_t &p = d->params;
    // The values are positional and must follow the member order of the bag. The trailing 0 sets a
    // seventh member that neither kParamsOffsets nor the schema describes.
    bag->Params = {
        p.id_cnt, p.id_min_free, p.id_table_size, p.id_userdata_cnt, p.id_instance_cnt, p.id_version_cnt, 0};
    const fib_obj_id_carve_st &c = s.carve;
    bag->CarveInfo = {c.offset_mask,    c.offset_shift,  c.version_mask,   c.version_shift, c.instance_mask,
                      c.instance_shift, c.userdata_mask, c.userdata_shift, c.table_mask,    c.table_shift};
    bag->Counters = {d->allocated, d->updated, d->ptr_updated, d->freed, d->inuse, d->inuse_high_water};
    auto *tables = static_cast<fib_obj_id_table_bag *>(
        calloc_named(s.table_cnt, sizeof(fib_obj_id_table_bag), "SR Bag ID Table"));
    // The scalars are already filled in at this point, but the array members are still empty, so
    // the bag can be released or printed as it is.
    if (tables == nullptr) {
        return ENOMEM;
    }
    const uint64_t slots = s.slots();
    for (uint32_t i = 0; i < s.table_cnt; ++i) {
        // A table pointer that cannot be followed counts as no table; a free count above the
        // slots (overwritten) as none free.
        const fib_obj_id_table_st *t = s.tables[i];
        // An unusable table is given a free count equal to all its slots, which the next line
        // turns into 0 in use. The null test comes first, so table_readable is never asked about a
        // null pointer, and free_cnt is read only after it agrees.
        const uint64_t free_cnt = t != nullptr && fib::objid::table_readable(s, t) ? t->free_cnt : slots;
        // With 1024 slots, a free count of 1000 gives 24 in use, while an impossible 2000 gives
        // 1024. Testing before subtracting keeps the unsigned difference from wrapping. Only
        // IDsInuse is set; the individual entries of a table are not collected.
        tables[i].IDsInuse = static_cast<uint32_t>(free_cnt <= slots ? slots - free_cnt : slots);
    }
    // Length and pointer are published together once each element is computed. Index i in the
    // array is the domain's table number, and unusable tables keep their place.
    bag->Tables_len = s.table_cnt;
    bag->Tables_val = tables;
    return 0;
}

void print_field(const char *prefix, const char *label, uint32_t mask, uint32_t shift) {
    // The mask is stored unshifted, and the bracketed value shows the bits it covers within an ID.
    // Mask 0x03ff with shift 10 prints 0x00000000000ffc00. Widening to 64 bits before the shift
    // keeps bits that would fall off a 32-bit value, and the shift must stay below 64.
    std::printf("%s  %s mask 0x%04x, shift %2u [0x%016lx]\n", prefix, label, mask, shift,
                static_cast<unsigned long>(uint64_t{mask} << shift));
}

}  // namespace

extern "C" {

// A size larger than the bag is accepted, but only sizeof *bag bytes are written. When EINVAL is
// returned here the bag is left untouched. After a fill the caller owns the table array and
// releases it with fib_obj_id_free_bag_indirections.
int fib_obj_id_fill_bag(fib_obj_id_domain_bag *bag, size_t size, fib_obj_id_domain_t *domain) {
    if (bag == nullptr || domain == nullptr || size < sizeof *bag) {
        return EINVAL;
    }
    // The arguments live on this stack frame, so the callback must not keep the pointer after it
    // returns.
    FillArgs args{bag, 0};
    return fib::objid::with_read_lock(domain, fill_locked, &args);
}

// Frees only what the bag points to, not the bag itself. Resetting the pointer and length makes a
// second call harmless. Entry arrays inside the tables are not released here, because fill_locked
// attaches none.
void fib_obj_id_free_bag_indirections(fib_obj_id_domain_bag *bag) {
    if (bag == nullptr) {
        return;
    }
    std::free(bag->Tables_val);
    bag->Tables_val = nullptr;
    bag->Tables_len = 0;
}

// Works purely on the copied bag, so it needs neither the domain nor its lock. A null prefix
// prints as an empty one.
void fib_obj_id_print_bag(const fib_obj_id_domain_bag *bag, const char *prefix) {
    if (bag == nullptr) {
        return;
    }
    const char *pfx = prefix != nullptr ? prefix : "";
    const fib_obj_id_params_bag &p = bag->Params;
    std::printf("%s  ID on FreeList: %u\n", pfx, bag->FreeIDs);
    std::printf("%s  id_cnt:           %lu\n", pfx, static_cast<unsigned long>(p.MaximumIDs));
    // This is the configured minimum from the parameters; the domain's own MinimumFreeIDs is not
    // printed.
    std::printf("%s  id_min_free:      %u\n", pfx, p.MinimumFreeIDs);
    std::printf("%s  id_table_size:    %u\n", pfx, p.IDtableSize);
    std::printf("%s  id_instance_cnt:  %u\n", pfx, p.IDinstances);
    std::printf("%s  id_userdata_cnt:  %u\n", pfx, p.IDuserdataSize);
    std::printf("%s  id_version_cnt:   %u\n", pfx, p.IDversions);
    const fib_obj_id_carve_info_bag &c = bag->CarveInfo;
    print_field(pfx, "table slot:", c.IDtableOffsetMask, c.IDtableOffsetShift);
    print_field(pfx, "table:", c.IDtableMask, c.IDtableShift);
    print_field(pfx, "version:", c.IDversionMask, c.IDversionShift);
    print_field(pfx, "instance:", c.IDinstanceMask, c.IDinstanceShift);
    print_field(pfx, "userdata:", c.IDuserdataMask, c.IDuserdataShift);
    const fib_obj_id_counters_bag &n = bag->Counters;
    // The counter section is left out entirely while all six values are zero.
    if (n.Allocated != 0 || n.Updated != 0 || n.PointerUpdated != 0 || n.Freed != 0 || n.InUse != 0 ||
        n.InUseHighWater != 0) {
        std::printf("%sCounters: %s\n", pfx, "Total");
        std::printf("%s  Alloc %lu, Update %lu, Pointer Update %lu, Free %lu, InUse %u, HighWaterInUse %u\n",
                    pfx, static_cast<unsigned long>(n.Allocated), static_cast<unsigned long>(n.Updated),
                    static_cast<unsigned long>(n.PointerUpdated), static_cast<unsigned long>(n.Freed),
                    n.InUse, n.InUseHighWater);
    }
    // The pointer test lets a bag with a length but no array print without being dereferenced.
    // Tables with nothing in use are skipped, so the printed numbers may have gaps.
    for (uint32_t i = 0; i < bag->Tables_len && bag->Tables_val != nullptr; ++i) {
        if (bag->Tables_val[i].IDsInuse != 0) {
            std::printf("%sTable %u, id_inuse_count: %u\n", pfx, i, bag->Tables_val[i].IDsInuse);
        }
    }
    std::fflush(stdout);
}

// The getters hand out pointers to constant static descriptors, which the caller must not free.
const bag_desc_st *fib_obj_id_params_bag_getfn(void) { return &kParamsDesc; }
const bag_desc_st *fib_obj_id_carve_info_bag_getfn(void) { return &kCarveDesc; }
const bag_desc_st *fib_obj_id_counters_bag_getfn(void) { return &kCountersDesc; }
const bag_desc_st *fib_obj_id_table_entry_bag_getfn(void) { return &kEntryDesc; }
const bag_desc_st *fib_obj_id_table_bag_getfn(void) { return &kTableDesc; }
const bag_desc_st *fib_obj_id_domain_bag_getfn(void) { return &kDomainDesc; }

// Registers the descriptors as one sequence: start, six registrations, end. The first failing
// step's code is what the caller gets.
zerkno bag_register_all_fib_object_id_bags(void) {
    if (const zerkno rc = bag_register_start(); rc != 0) {
        return rc;
    }
    // The order has to match the bag numbers 1 to 6 used in the schemas. It also places nested
    // bags before the bags that refer to them: entry before table, and table before domain.
    for (const bag_desc_st *desc :
         {&kParamsDesc, &kCarveDesc, &kCountersDesc, &kEntryDesc, &kTableDesc, &kDomainDesc}) {
        if (const zerkno rc = bag_register(desc); rc != 0) {
            // A failure after the start is closed with an abort in place of the end call, and the
            // original error code is returned. If the start itself fails, neither is called.
            bag_register_abort();
            return rc;
        }
    }
    return bag_register_end();
}

}  // extern "C"
