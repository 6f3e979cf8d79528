// Event-count histograms: the id ranges, array creation for the FIB manager and the decode of
// an entry id back into its summary name.
#include "fib_tally_log.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "diag/report.h"
#include "fib_ringlog.h"
#include "fib_vocab.h"
#include "format/data_type_names.h"

FIB_DEFINE_PATH_COPY();

namespace {

// The values index g_ranges, so their order must match the rows of that table.
enum Hist : uint32_t { kProd, kPlat, kObj, kRetry };

constexpr uint32_t kObjSpecLimit = 10100;  // data types 0..100, 100 events each
constexpr uint32_t kObjHistEntries = 4;
constexpr uint32_t kPlatEvents = 7;  // columns 7.. are the same events failed
constexpr size_t kNameSize = 64;
constexpr size_t kEnumPrefix = 14;  // "FIB_DATA_TYPE_"
// Keeps the low 23 bits of a trace point, which lie below the protocol bits of kProtoPrefix:
// 0x7c800000 | 34480 comes back as 34480.
constexpr uint32_t kPointMask = (1u << 23) - 1;

// The first four numbers are rows, columns, rows used and columns used; fib_tally_log_init fills
// in the rest. The full grid reserves ids while the used part sizes the arrays: 32 x 16 reserves
// 512 ids, but 15 x 9 gives 135 entries. Changing rows or columns moves the ids of the later
// histograms and protocols.
fib_tally_log_range_st g_ranges[FIB_EC_HIST_COUNT] = {
    {32, 16, 15, 9, 0, 0, 0},
    {102, 32, 101, 14, 0, 0, 0},
    {102, 100, 101, 0, 0, 0, 0},
    {102, 32, 37, 2, 0, 0, 0},
};
bool g_initialised = false;

constexpr const char *kObjSpecNames[FIB_EC_OBJ_SPEC_COUNT] = {"TE-UPD", "TE-DEL", "ADJ-RIB-UPD",
                                                              "ADJ-RIB-DEL"};

// Ids of IPV4 entries are trace points of debug type extended-cntr; IPV6 has protocol 1, both
// MPLS flavours protocol 2, in the descriptor's protocol bits.
constexpr uint32_t kProtoPrefix[FIB_EC_PROTO_COUNT] = {0x7c000000u, 0x7d000000u, 0x7c800000u, 0x7d000000u};

// A failed init leaves the flag false, so the next call runs it again.
zerkno ensure_initialised() { return g_initialised ? 0 : fib_tally_log_init(); }

// Returns 0 just as a decoded entry does, so only the text tells the two apart: point 4580 gives
// FIB-EC-INV:11e4.
int invalid(char *out, size_t size, uint32_t point) {
    std::snprintf(out, size, "FIB-EC-INV:%x", point);
    return 0;
}

}  // namespace

extern "C" {

// An id is data type * 100 + event, so 802 is event 2 of type 8. Keep the events of a type
// adjacent and counted up from 0, and keep this order equal to kObjSpecNames: the decoder finds a
// name at the type's first index plus the event.
const uint32_t s_fib_ec_obj_spec_tpid[FIB_EC_OBJ_SPEC_COUNT] = {800, 801, 802, 803};
fib_tally_log_proto_ranges_st s_fib_tally_log_proto_ranges;

// Lays the ranges end to end: ids 0 to 511, 512 to 3775, 3776 to 13975 and 13976 to 17239. It can
// run again, since it clears the shared ranges first and then computes the same values.
zerkno fib_tally_log_init(void) {
    s_fib_tally_log_proto_ranges = {};
    uint32_t next = 0;
    for (fib_tally_log_range_st &r : g_ranges) {
        if (r.rows_used > r.rows || r.columns_used > r.columns) {
            return 22;
        }
        // Zero used columns mark the object histogram, whose entries come from
        // s_fib_ec_obj_spec_tpid and not from a grid.
        r.entry_count = r.columns_used != 0 ? r.rows_used * r.columns_used : kObjHistEntries;
        r.first_id = next;
        r.last_id = static_cast<uint32_t>(next + r.rows * r.columns - 1);
        next = r.last_id + 1;
    }
    // The stride is the number of ids one protocol takes, 17240, so protocol 2 starts at 34480.
    s_fib_tally_log_proto_ranges.stride = g_ranges[kRetry].last_id + 1;
    for (uint32_t i = 0; i < FIB_EC_OBJ_SPEC_COUNT; ++i) {
        const uint32_t id = s_fib_ec_obj_spec_tpid[i];
        // Keeps the type within 0 to 100 before it indexes the tables below.
        if (id >= kObjSpecLimit) {
            FIB_REPORT("object-specific id=%u out of range", id);
            return FIB_ZERK_BAD_ARG;
        }
        const uint32_t type = id / 100;
        const uint32_t event = id % 100;
        uint8_t &count = s_fib_tally_log_proto_ranges.obj_spec_count[type];
        if (count == 0) {
            s_fib_tally_log_proto_ranges.obj_spec_first[type] = static_cast<uint16_t>(i);
        }
        if (event != count) {
            FIB_REPORT("obj_type=%d, evt_type=%d, cnt=%d", static_cast<int>(type), static_cast<int>(event),
                       static_cast<int>(count));
        }
        ++count;
    }
    g_initialised = true;
    return 0;
}

// On success the caller owns the array and releases it with ec_array_free; on failure the result
// is null and err holds the reason.
ec_array_st *fib_tally_log_create_hist_array(uint32_t protocol, uint32_t histogram, zerkno *err) {
    zerkno unused = 0;
    // Binding to a local when err is null lets the paths below set a status without testing the
    // pointer.
    zerkno &status = err != nullptr ? *err : unused;
    if (histogram >= FIB_EC_HIST_COUNT || protocol >= FIB_EC_PROTO_COUNT) {
        FIB_REPORT("hist_id=%d proto=%d out of range", static_cast<int>(histogram),
                   static_cast<int>(protocol));
        status = FIB_ZERK_BAD_ARG;
        return nullptr;
    }
    if ((status = ensure_initialised()) != 0) {
        return nullptr;
    }
    const fib_tally_log_range_st &r = g_ranges[histogram];
    ec_array_st *array = ec_array_alloc(static_cast<uint32_t>(r.entry_count));
    if (array == nullptr) {
        FIB_REPORT("alloc failuire, hist_id=%d, cnt=%zd", static_cast<int>(histogram),
                   static_cast<ssize_t>(r.entry_count));
        status = FIB_ZERK_NO_MEMORY;
        return nullptr;
    }
    status = 0;
    ringlog_st *buffer = fib_ringlog_bufs_array[FIB_PROTOCOL_COMMON][31];
    const uint32_t base = protocol * s_fib_tally_log_proto_ranges.stride + r.first_id;
    if (histogram == kObj && array->count != kObjHistEntries) {
        FIB_REPORT("obj hist array has %u entries", array->count);
        return array;
    }
    for (uint32_t i = 0; i < array->count; ++i) {
        uint32_t id = 0;
        if (histogram == kObj) {
            id = s_fib_ec_obj_spec_tpid[i] + base;
        } else {
            const uint32_t row = i / static_cast<uint32_t>(r.columns_used);
            const uint32_t column = i % static_cast<uint32_t>(r.columns_used);
            // Rows are a full column count apart, not a used one: entry 9 of histogram 0 is row 1,
            // column 0 and gets id 16, which leaves 9 to 15 without an entry.
            id = column + row * static_cast<uint32_t>(r.columns) + base;
        }
        // Protocols 1 and 3 share a prefix, yet their ids differ because base already holds
        // protocol * stride.
        array->entries[i].tp_id = id | kProtoPrefix[protocol];
        array->entries[i].tp_id_saved = id | kProtoPrefix[protocol];
        array->entries[i].ringlog = buffer;
    }
    return array;
}

// Returns a pointer into the static enumerator name, past its 14-character prefix, so there is
// nothing to free. Type 101 has an enumerator name but is refused here.
const char *fib_tally_log_get_obj_name(uint32_t data_type) {
    if (data_type > FIB_EC_DATA_TYPES - 1) {
        return nullptr;
    }
    const char *name = fib::fmt::data_type_enum_name(data_type);
    return name != nullptr && std::strlen(name) > kEnumPrefix ? name + kEnumPrefix : nullptr;
}

// Undoes the id arithmetic of fib_tally_log_create_hist_array. Point 34596 is protocol 2 with 116
// left over, which falls in histogram 0 at row 7, column 4.
int fib_tally_log_decode_sum(const ringlog_entry_st *entry, const ringlog_decode_st *ctx, char *out,
                             size_t size) {
    if (entry == nullptr || out == nullptr || size == 0) {
        return 0;
    }
    const uint32_t point = static_cast<uint32_t>(entry->tp) & kPointMask;
    // Must come before the division, since a failed init can leave the stride at zero.
    if (ensure_initialised() != 0) {
        return invalid(out, size, point);
    }
    const uint32_t stride = s_fib_tally_log_proto_ranges.stride;
    const uint32_t protocol = point / stride;
    const uint32_t p = point % stride;
    uint32_t hist = 0;
    while (hist < FIB_EC_HIST_COUNT && !(p >= g_ranges[hist].first_id && p <= g_ranges[hist].last_id)) {
        ++hist;
    }
    if (hist == FIB_EC_HIST_COUNT || protocol >= FIB_EC_PROTO_COUNT) {
        FIB_REPORT("range not found proto=%d, tp_id=%d", static_cast<int>(protocol), static_cast<int>(point));
        return invalid(out, size, point);
    }
    const uint32_t columns = static_cast<uint32_t>(g_ranges[hist].columns);
    const uint32_t row = (p - g_ranges[hist].first_id) / columns;
    const uint32_t column = (p - g_ranges[hist].first_id) % columns;

    char source[kNameSize] = "";
    char event[kNameSize] = "";
    const char *source_name = source;
    switch (hist) {
        case kProd:
            if (fib_route_source_type_is_valid(row)) {
                std::snprintf(source, sizeof source, "%s", fib_route_source_type_get_string(row));
                for (char *c = source; *c != '\0'; ++c) {
                    *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
                }
            } else {
                std::snprintf(source, sizeof source, "INV-PROD-%d", static_cast<int>(row));
            }
            std::snprintf(event, sizeof event, "PROD-%s", fib_ec_prod_evt_type_get_string(column));
            break;
        case kPlat:
            // The name is null for row 101; the test after the switch turns that into the invalid
            // text.
            source_name = fib_tally_log_get_obj_name(row);
            if (column < kPlatEvents) {
                std::snprintf(event, sizeof event, "PD-%s", fib_ec_plat_evt_type_get_string(column));
            } else {
                // Column 9 is the failed form of event 9 - 7 = 2.
                std::snprintf(event, sizeof event, "PD-ERR-%s",
                              fib_ec_plat_evt_type_get_string(column - kPlatEvents));
            }
            break;
        case kObj: {
            source_name = fib_tally_log_get_obj_name(row);
            // The row test must stay first because the row indexes obj_spec_count. Type 8 has four
            // events, so column 4 is rejected.
            if (row >= FIB_EC_DATA_TYPES || column >= s_fib_tally_log_proto_ranges.obj_spec_count[row]) {
                return invalid(out, size, point);
            }
            const uint32_t index = s_fib_tally_log_proto_ranges.obj_spec_first[row] + column;
            if (index >= FIB_EC_OBJ_SPEC_COUNT) {
                return invalid(out, size, point);
            }
            std::snprintf(event, sizeof event, "%s", kObjSpecNames[index]);
            break;
        }
        default:
            std::snprintf(source, sizeof source, "RETRY-%s", fib_retry_type_get_string(row));
            std::snprintf(event, sizeof event, "%s", fib_ec_gen_evt_type_get_string(column));
            break;
    }
    if (source_name == nullptr || source_name[0] == '\0' || event[0] == '\0') {
        return invalid(out, size, point);
    }
    char name[kNameSize];
    fib_snprintf(name, sizeof name, "%s-%s-%s", fib_ec_proto_type_get_string(protocol), source_name, event);
    tally_log_print_sum(entry, name, out, size);
    return 0;
}

}  // extern "C"
