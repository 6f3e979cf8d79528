// Flag words by data type: one table from data type to the generated flag printer of its
// flag word, with the separator and the text of an empty word.
#include "fib_fmt_obj_flags.h"

#include <array>

#include "fib_assert.h"
#include "fib_vocab.h"

namespace {

using ListFn = size_t (*)(char *, uint32_t, uint32_t, const char *, const char *);

// One table entry: how the flag word of a data type is turned into text. fib_fmt_obj_flags looks
// the entry up by data type and hands separator and empty to list unchanged.
struct FlagPrinter {
    ListFn list;  // null: no printer, "0x%x"
    const char *separator;
    const char *empty;
};

// Leaves have no entry in the table, because their word holds two flag sets and needs two
// printers; fib_fmt_obj_flags sends them to leaf_flags before any lookup.
constexpr uint32_t kTypeLeaf = 5;
constexpr uint32_t kLeafGenericBits = 3;

constexpr std::array<FlagPrinter, FIB_DATA_TYPE_COUNT> make_table() {
    // Value-initialization leaves list null for every type not assigned below, and that null is
    // what selects the hex fallback.
    std::array<FlagPrinter, FIB_DATA_TYPE_COUNT> t{};
    const char *comma = ", ";
    t[2] = {fib_table_flags_bitmask_snprint_string, comma, ""};
    t[3] = {fib_idb_flags_t_bitmask_snprint_string, ",", "none"};
    t[4] = {fib_idb_ext_flags_bitmask_snprint_string, ",", "none"};
    t[6] = {fib_ldi_flags_bitmask_snprint_string, comma, ""};
    t[7] = {fib_pl_flags_bitmask_snprint_string, comma, ""};
    t[8] = {fib_nhinfo_flags_bitmask_snprint_string, comma, ""};
    t[9] = {fib_mpls_li_flags_type_bitmask_snprint_string, comma, ""};
    t[10] = {fib_frr_nh_obj_flags_t_bitmask_snprint_string, comma, ""};
    t[17] = {fib_lspa_flags_bitmask_snprint_string, comma, ""};
    t[26] = {fib_mpls_mol_flags_t_bitmask_snprint_string, comma, "none"};
    t[27] = {fib_mpls_mpi_flags_t_bitmask_snprint_string, comma, "none"};
    t[31] = {fib_intf_list_flags_bitmask_snprint_string, comma, ""};
    t[33] = {fib_lrpf_flags_bitmask_snprint_string, comma, ""};
    t[35] = {fib_lisp_iid_mapping_flags_bitmask_snprint_string, comma, ""};
    t[36] = {fib_lisp_rloc_tbl_flags_bitmask_snprint_string, comma, ""};
    // The copy has to come after t[8] is filled; placed earlier it would copy a null printer and
    // this type would print as hex.
    t[53] = t[8];  // replicated next hops share the next hop's flags
    t[59] = {fib_cofo_idb_flags_t_bitmask_snprint_string, comma, ""};  // as fib_fmt_cofo_idb_entry_flags_bitmask
    t[63] = {fib_sr6a_flags_t_bitmask_snprint_string, comma, ""};
    t[64] = {fib_sr6i_flags_t_bitmask_snprint_string, comma, ""};
    t[65] = {fib_tep_flags_bitmask_snprint_string, comma, ""};
    t[66] = {fib_ltep_flags_bitmask_snprint_string, comma, ""};
    t[68] = {fib_encap_flags_bitmask_snprint_string, comma, ""};
    t[69] = {fib_encap_arr_flags_bitmask_snprint_string, comma, ""};
    t[72] = {fib_ti_encap_id_flags_bitmask_snprint_string, comma, ""};
    t[91] = {fib_ti_ltep_nve_flags_bitmask_snprint_string, comma, ""};
    t[99] = {fib_vnia_flags_t_bitmask_snprint_string, comma, ""};
    return t;
}

// Built at compile time, so an index in make_table beyond FIB_DATA_TYPE_COUNT stops the build
// instead of writing past the array.
constexpr std::array<FlagPrinter, FIB_DATA_TYPE_COUNT> kPrinters = make_table();

// A leaf's word: its low three bits are generic flags, the rest route-update flags.
size_t leaf_flags(char *buf, size_t room, uint32_t flags) {
    // Needs room of at least 1, which the caller has checked, since room - 1 would wrap at 0. The
    // mask is 7: a word of 0x1d gives 5 to this printer and 3, the word shifted right by three, to
    // the route-update printer.
    size_t n = fib_generic_flags_bitmask_snprint_string(buf, static_cast<uint32_t>(room - 1),
                                                        flags & ((1u << kLeafGenericBits) - 1), ", ", "");
    // The separator is written only after some generic text, so a word with route-update flags
    // alone does not start with a comma.
    if (n > 0) {
        n += fib_snprintf(buf + n, room - n, ", ");
    }
    // Keeps room - n - 1 from wrapping and asks for space for one character and the terminator:
    // with room 8, n 6 still prints with length 1, while n 7 skips the second list.
    if (n + 1 < room) {
        n += fib_update_route_flag_t_bitmask_snprint_string(buf + n, static_cast<uint32_t>(room - n - 1),
                                                            flags >> kLeafGenericBits, ", ", "");
    }
    return n;
}

}  // namespace

extern "C" {

size_t fib_fmt_obj_flags(char *buf, size_t room, fib_dbg_lvl_type /*level*/, uint32_t data_type,
                         uint32_t flags) {
    if (buf == nullptr || room == 0) {
        return 0;
    }
    if (data_type == kTypeLeaf) {
        return leaf_flags(buf, room, flags);
    }
    // The range test has to come first, as data_type is the caller's number and indexes the array
    // directly. A type with no printer, such as 11, falls through, and flags 0x2a then print as
    // "0x2a".
    if (data_type < kPrinters.size() && kPrinters[data_type].list != nullptr) {
        const FlagPrinter &p = kPrinters[data_type];
        return p.list(buf, static_cast<uint32_t>(room - 1), flags, p.separator, p.empty);
    }
    return fib_snprintf(buf, room, "0x%x", flags);
}

const char *fib_dbg_fmt_obj_flags(fib_dbg_lvl_type level, uint32_t data_type, uint32_t flags) {
    size_t size = 0;
    char *buf = fib_fmt_get_buffer_for_verbosity(level, &size);
    // Falls back to the small buffer on a zero size too, because the terminator stored below needs
    // at least one byte.
    if (buf == nullptr || size == 0) {
        buf = fib_fmt_get_buffer();
        size = FIB_FMT_BUF_SIZE;
    }
    // Makes the result a valid empty string even if the formatter writes nothing. The caller gets
    // a pooled buffer and does not own it.
    buf[0] = '\0';
    fib_fmt_obj_flags(buf, size, level, data_type, flags);
    return buf;
}

}  // extern "C"
