// Text forms of prefix filters and their tables, of the cofo objects (table entries, interface
// tables and interface entries) and of SDR ids; the prefix-filter result table.
#include <cstring>
#include <iterator>

#include "diag/report.h"
#include "fib_assert.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_obj_flags.h"
#include "fib_fmt_values.h"
#include "fib_vocab.h"
#include "format/fib_fmt_obj_common.h"

using fib::fmt::Out;

namespace {

// The reports of these formatters name their sources by these fixed path copies and lines.
char g_pfx_filter_path[] = "fib/common/src/fib_prefix_filter_format";
char g_cofo_path[] = "fib/common/src/fib_cofo_format";
constexpr unsigned kLinePrefixFilter = 74;
constexpr unsigned kLinePrefixFilterTbl = 33;
constexpr unsigned kLineCofoTblEntry = 50;
constexpr unsigned kLineCofoIdbTbl = 164;
constexpr unsigned kLineCofoIdbEntry = 203;

constexpr const char *kUnexpectedType = "Unexpected type %s(%d)";

// The first two are compared with the type in an object's header. The cofo ones are only passed on
// to the flag writer, which picks flag names by type.
constexpr uint32_t kTypePrefixFilter = 39;
constexpr uint32_t kTypePrefixFilterTbl = 40;
constexpr uint32_t kTypeCofoTblEntry = 57;
constexpr uint32_t kTypeCofoIdbTbl = 58;
constexpr uint32_t kTypeCofoIdbEntry = 59;
// Bytes taken by one pic: a pic_size of 24 is written as "num_pic:3".
constexpr size_t kPicSize = 8;


// An object of another type: reported from the writer's own site, then written as "NULL".
void report_unexpected(unsigned line, uint8_t *counter, uint32_t type) {
    char *path = g_pfx_filter_path;
    fib_assert_do(path, nullptr, line, nullptr, counter, 0, kUnexpectedType, fib_dbg_fmt_data_type(type),
                  static_cast<int>(type));
    fib::diag::trace_report(path, line, kUnexpectedType);
}

// Known values 0 to 3 return string literals, which stay valid for good. Other values return a
// ring buffer, so that text must be used before the ring comes round to it again.
const char *filter_proto_name(uint32_t proto) {
    constexpr const char *kNames[] = {"ipv4", "ipv6", "mpls", "common"};
    if (proto < std::size(kNames)) {
        return kNames[proto];
    }
    // A buffer of the calling thread's ring: another thread's text never lands in it.
    char *text = fib_fmt_get_buffer();
    // The number is written as signed: 4 gives "proto_err 4", 0xffffffff gives "proto_err -1".
    fib_snprintf(text, FIB_FMT_BUF_SIZE, "proto_err %d", static_cast<int>(proto));
    return text;
}

// The flag text of a cofo object. A writer that reports more than the room left is a fault of
// the writer: reported, the text cut at the last byte of the room (never past it), and the
// writing goes on where the flag text began.
void cofo_flags(Out &o, fib_dbg_lvl_type level, uint32_t type, uint32_t flags, unsigned line) {
    const size_t room = o.left();
    // Besides saving the call, this keeps room - 1 below from wrapping when nothing is left.
    if (room == 0) {
        return;
    }
    const size_t n = fib_fmt_obj_flags(o.cur(), room, level, type, flags);
    if (n > room) {
        fib_fmt_buffer_overflow(g_cofo_path, line, room, n);
        o.cur()[room - 1] = '\0';
        return;
    }
    o.add(n);
}

// A string field of shared memory: never read past its array.
int bounded_len(const char *s, size_t size) { return static_cast<int>(strnlen(s, size)); }

}  // namespace

extern "C" {

// Indexed by result code, nonzero meaning success. If FIB_PREFIX_FILTER_RESULTS grows, codes
// without an entry here are zero-filled and so count as failures.
const uint8_t fib_prefix_filter_result_success[FIB_PREFIX_FILTER_RESULTS] = {
    1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,
};
const uint8_t fib_prefix_filter_minimum_support_required = 1;

bool fib_prefix_filter_result_is_ok(uint32_t result) {
    // The range test must come first: it keeps an unknown code from reading past the table and
    // makes it a failure.
    return result < FIB_PREFIX_FILTER_RESULTS && fib_prefix_filter_result_success[result] != 0;
}

// A fixed answer; it does not read the constant above, so changing one leaves the other as it is.
bool fib_prefix_filter_minimum_support_is_required(void) { return true; }

// The level has no effect: the text is the same at each one. The type is checked before the prefix
// and action are read, because in another kind of object those bytes mean something else.
size_t fib_fmt_prefix_filter(char *buf, size_t room, fib_dbg_lvl_type /*level*/,
                             const fib_prefix_filter_st *filter) {
    Out o(buf, room);
    if (filter == nullptr) {
        return o.text("NULL").count();
    }
    if (filter->base.fb_type != kTypePrefixFilter) {
        // Static, so it keeps its value from one call to the next.
        static uint8_t counter;
        report_unexpected(kLinePrefixFilter, &counter, filter->base.fb_type);
        return o.text("NULL").count();
    }
    return o.call(fib_fmt_prefix, &filter->pfx)
        .put("ref:%d action:%s [%p]", static_cast<int>(filter->base.refcount),
             fib_prefix_filter_action_t_get_string(filter->action), static_cast<const void *>(filter))
        .count();
}

// A null filter returns the shared null text without using up a ring buffer. Otherwise the result
// lives in the thread's ring and has to be used or copied before later calls reuse that buffer.
const char *fib_dbg_fmt_prefix_filter(fib_dbg_lvl_type level, const fib_prefix_filter_st *filter) {
    if (filter == nullptr) {
        return fib_fmt_get_null_ptr();
    }
    char *buf = fib_fmt_get_buffer();
    // The buffer may still hold an earlier text; ending it here gives an empty string should the
    // formatter write nothing.
    buf[0] = '\0';
    fib_fmt_prefix_filter(buf, FIB_FMT_BUF_SIZE, level, filter);
    return buf;
}

size_t fib_fmt_prefix_filter_tbl(char *buf, size_t room, fib_dbg_lvl_type /*level*/,
                                 const fib_prefix_filter_tbl_st *table) {
    Out o(buf, room);
    if (table == nullptr) {
        return o.text("NULL").count();
    }
    if (table->base.fb_type != kTypePrefixFilterTbl) {
        static uint8_t counter;
        report_unexpected(kLinePrefixFilterTbl, &counter, table->base.fb_type);
        return o.text("NULL").count();
    }
    // For an unknown protocol the name comes from a ring buffer too, so one call of the wrapper
    // below can use two of them.
    return o
        .put("%s, %s ref:%d [%p]", fib_prefix_filter_tbl_type_t_get_string(table->type),
             filter_proto_name(table->protocol), static_cast<int>(table->base.refcount),
             static_cast<const void *>(table))
        .count();
}

const char *fib_dbg_fmt_prefix_filter_tbl(fib_dbg_lvl_type level, const fib_prefix_filter_tbl_st *table) {
    if (table == nullptr) {
        return fib_fmt_get_null_ptr();
    }
    char *buf = fib_fmt_get_buffer();
    buf[0] = '\0';
    fib_fmt_prefix_filter_tbl(buf, FIB_FMT_BUF_SIZE, level, table);
    return buf;
}

// Zero has no prefix in this form, as "%#x" adds 0x only to nonzero values: 31 gives "sdr:0x1f", 0
// gives "sdr:0".
size_t fib_fmt_sdr_id(char *buf, size_t room, uint32_t sdr_id) {
    return Out(buf, room).text("sdr:").put("%#x", sdr_id).count();
}

// The same number without the "sdr:" label, for a place that already names it.
size_t fib_fmt_sdr_id_short(char *buf, size_t room, uint32_t sdr_id) {
    return Out(buf, room).put("%#x", sdr_id).count();
}

const char *fib_dbg_fmt_sdr_id(uint32_t sdr_id) {
    char *buf = fib_fmt_get_buffer();
    buf[0] = '\0';
    fib_fmt_sdr_id(buf, FIB_FMT_BUF_SIZE, sdr_id);
    return buf;
}

int32_t fib_fmt_cofo_idb_entry_flags_bitmask(char *buf, size_t room, uint32_t flags) {
    // Also protects the subtraction below, which would wrap for a room of 0.
    if (buf == nullptr || room == 0) {
        return 0;
    }
    // One byte is kept back for the terminator. The called function takes a 32-bit length, so
    // larger rooms are capped: a room of 0x100000001 leaves 0x100000000, which a plain cast would
    // turn into 0.
    const size_t length = room - 1 < UINT32_MAX ? room - 1 : UINT32_MAX;
    return static_cast<int32_t>(
        fib_cofo_idb_flags_t_bitmask_snprint_string(buf, static_cast<uint32_t>(length), flags, ", ", ""));
}

const char *fib_dbg_fmt_cofo_trace(uint32_t id) { return fib_cofo_err_trace_id_t_get_string(id); }

size_t fib_fmt_cofo_tbl_entry(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                              const fib_cofo_tbl_entry_st *entry_rec) {
    Out o(buf, room);
    if (entry_rec == nullptr) {
        return o.text("NULL").count();
    }
    // The public type is read through its field layout; the pointer written at the end is still
    // the record's own address.
    const auto *entry = reinterpret_cast<const fib_cofo_tbl_entry_fields_st *>(entry_rec);
    o.put("[ref:%d", static_cast<int>(entry->base.refcount)).text(" flags:[");
    cofo_flags(o, level, kTypeCofoTblEntry, entry->base.flags, kLineCofoTblEntry);
    // The rd is written in hex without a prefix, so 255 shows as "ff"; the interface entry further
    // down writes it as "0xff".
    o.text("] ")
        .call(fib_fmt_sdr_id, entry->sdr_id)
        .put(" proto:%s", fib_dbg_fmt_protocol(entry->protocol))
        .put(" rd:%lx", static_cast<unsigned long>(entry->rd));
    if (entry->vrf_name[0] != '\0') {
        o.put(" vrf:%.*s", bounded_len(entry->vrf_name, sizeof entry->vrf_name), entry->vrf_name);
    }
    o.text("]").call(fib_fmt_obj_ptr, level, static_cast<const void *>(entry));
    // The table is followed only at detail levels and comes after the entry's closing bracket, two
    // columns deeper. A missing table adds nothing.
    if (fib::fmt::is_detail(level) && entry->table != nullptr) {
        o.text("TABLE => ").call(fib_fmt_table, indent + 2, level, entry->table);
    }
    return o.count();
}

const char *fib_dbg_fmt_cofo_tbl_entry(fib_dbg_lvl_type level, const fib_cofo_tbl_entry_st *entry) {
    return fib::fmt::pooled(fib_fmt_cofo_tbl_entry, level, entry);
}

// Writes a single line with nothing nested, so the indent is not used.
size_t fib_fmt_cofo_idb_tbl(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                            const fib_cofo_idb_tbl_st *table) {
    Out o(buf, room);
    if (table == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%d ", static_cast<int>(table->base.refcount)).text(" flags:[");
    cofo_flags(o, level, kTypeCofoIdbTbl, table->base.flags, kLineCofoIdbTbl);
    // The first bracket closes the flags and the last one the record, so the pointer text ends up
    // inside the brackets; a table entry has it after them.
    return o.text("]").call(fib_fmt_obj_ptr, level, static_cast<const void *>(table)).text("]").count();
}

const char *fib_dbg_fmt_cofo_idb_tbl(fib_dbg_lvl_type level, const fib_cofo_idb_tbl_st *table) {
    return fib::fmt::pooled(fib_fmt_cofo_idb_tbl, level, table);
}

size_t fib_fmt_cofo_idb_entry(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                              const fib_cofo_idb_entry_st *entry) {
    Out o(buf, room);
    if (entry == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%d ", static_cast<int>(entry->base.refcount)).text(" flags:[");
    cofo_flags(o, level, kTypeCofoIdbEntry, entry->base.flags, kLineCofoIdbEntry);
    // The SDR id is decimal here, unlike the hex form of fib_fmt_sdr_id.
    o.text("]").put(" sdr-id:%u", entry->sdr_id).put(" ifindex:%#x", entry->ifindex);
    if (entry->ifname[0] != '\0') {
        o.put(" ifname:%.*s", bounded_len(entry->ifname, sizeof entry->ifname), entry->ifname);
    }
    // Only the address of main is written; the object is not read. The braces around the type
    // allow widening to 32 bits but would not compile for a narrowing conversion.
    o.put(" main:%p", entry->main).text(" ").call(fib_fmt_vdq_hemlo_iftype, uint32_t{entry->if_type});
    // An ifindex of 0 means no parent, and then the parent's type is left out as well.
    if (entry->parent_ifindex != 0) {
        o.put(" parent_ifindex:%#x", entry->parent_ifindex)
            .call(fib_fmt_vdq_hemlo_iftype, uint32_t{entry->parent_if_type});
    }
    o.put(" if_state:%s", fib_dbg_fmt_vdq_im_state(entry->if_state))
        .put(" route_distinguisher:%#lx", static_cast<unsigned long>(entry->rd));
    const bool detail = fib::fmt::is_detail(level);
    // Taken into a local so that the count, the choice between the two layouts and the loop bound
    // all work from one value.
    const size_t pic_size = entry->pic_size;
    if (pic_size != 0) {
        o.put(" num_pic:%zu", pic_size / kPicSize);
        // A single pic sits in the record itself; more than one are reached through a pointer.
        // Size 8 writes pics.one, size 24 writes three values from pics.many, and a size below 8
        // gives "num_pic:0" with no values.
        if (detail && pic_size == kPicSize) {
            o.put(" %#lx", static_cast<unsigned long>(entry->pics.one));
        } else if (detail && pic_size > kPicSize && entry->pics.many != nullptr) {
            // Stops as soon as the text is full, so a large count costs no further work.
            for (size_t i = 0; i < pic_size / kPicSize && !o.full(); ++i) {
                o.put(" %#lx", static_cast<unsigned long>(entry->pics.many[i]));
            }
        }
    }
    // The number of members appears at any level, the members themselves only at detail levels and
    // only if the array is there.
    if (entry->num_bmi != 0) {
        o.put(" num_bmi:%hhu", entry->num_bmi);
        if (detail && entry->bmi != nullptr) {
            for (unsigned u = 0; u < entry->num_bmi && !o.full(); ++u) {
                const fib_cofo_bmi_st &m = entry->bmi[u];
                o.put(" Member %u [ifindex:%#x ul_id:%#hhx order_num:%#hhx weight:%#hhx pic:%#lx]", u,
                      m.ifindex, m.ul_id, m.order_num, m.weight, static_cast<unsigned long>(m.pic));
            }
        }
    }
    o.call(fib_fmt_obj_ptr, level, static_cast<const void *>(entry)).text("]");
    // Follows the closing bracket at every level, not just at detail ones. An entry without a
    // table therefore ends in "NULL", which the table formatter writes for a null pointer.
    return o.call(fib_fmt_cofo_idb_tbl, 0u, level, entry->tbl).count();
}

const char *fib_dbg_fmt_cofo_idb_entry(fib_dbg_lvl_type level, const fib_cofo_idb_entry_st *entry) {
    return fib::fmt::pooled(fib_fmt_cofo_idb_entry, level, entry);
}

}  // extern "C"
