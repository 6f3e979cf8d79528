// Object formatters: the dispatcher by data type and the formatters of tables, leaves, lookup
// objects, recursive next hops, LSPAs, VNI records and trackers.
//
// The dispatcher is one table from data type to writer; the writers of the other object
// families live in their own files.
#include "fib_fmt_obj.h"

#include <array>
#include <cstring>

#include "fib_assert.h"
#include "fib_fmt_obj_flags.h"
#include "fib_fmt_values.h"
#include "fib_ldi.h"
#include "fib_mpls_li.h"
#include "fib_vocab.h"
#include "format/data_type_names.h"
#include "format/fib_fmt_obj_common.h"
#include "plat/zerk.h"

using fib::fmt::Out;

namespace {

// Gates the read of the leaf's extension in fib_fmt_leaf; without this bit the extension's tx_nh
// is not shown there.
constexpr uint32_t kLeafFlagSharedAdjPl = 1u << 20;
// A path list with this bit set gives fib_fmt_rnh no resolving leaf, whatever its first entry
// holds.
constexpr uint32_t kPlFlagUnresolved = 1u << 18;
constexpr uint32_t kRouteSourceMrib = 14;
constexpr uint32_t kTypeLeafNhExt = 73;
// A byte offset into the type 78 object, where write_frr_nh_ext reads a pointer. It has to follow
// the object's layout, as the compiler cannot check it.
constexpr size_t kFrrNhExtLeafExtOffset = 48;

// Views the bytes at an offset as a T. Nothing checks the offset, so the caller must know that a T
// lies there and is aligned; fib_fmt_lspa copies its walk index out with memcpy instead of reading
// it through a typed pointer.
template <typename T>
const T *field_at(const void *obj, size_t offset) {
    return reinterpret_cast<const T *>(static_cast<const uint8_t *>(obj) + offset);
}

// ---- The dispatcher's table ----

// A row appends the object's text at the cursor; false when it wrote the text of a type
// without a formatter (from byte 0), after which the dispatcher adds nothing.
using Row = bool (*)(Out &o, uint32_t indent, fib_dbg_lvl_type level, const fib_base_st *obj);

// Rewinding drops the line break and indent that fib_fmt_fib_base has already put, so the text
// starts at the first byte. Type 0 and types from FIB_DATA_TYPE_COUNT up get the purely numeric
// form, because only the types between them are looked up by name.
bool write_unknown(Out &o, uint32_t /*indent*/, fib_dbg_lvl_type /*level*/, const fib_base_st *obj) {
    const uint32_t type = obj->fb_type;
    o.rewind();
    if (type >= 1 && type < FIB_DATA_TYPE_COUNT) {
        o.put("Unknown fib base type %s/%d %p flags %#x", fib::fmt::data_type_enum_name(type),
              static_cast<int>(type), static_cast<const void *>(obj), obj->flags);
    } else {
        o.put("Unknown base type %d %p flags %#x", static_cast<int>(type), static_cast<const void *>(obj),
              obj->flags);
    }
    return false;
}

// Turns a typed formatter into a plain function of the Row shape. The formatter is a template
// argument, so each pairing is a function of its own and the table needs no captured state. The
// cast is unchecked: only the pairing in kHandled ties a type number to T, and a wrong pair would
// read the object with another type's layout.
template <typename T, size_t (*W)(char *, size_t, uint32_t, fib_dbg_lvl_type, const T *)>
bool row(Out &o, uint32_t indent, fib_dbg_lvl_type level, const fib_base_st *obj) {
    o.call(W, indent, level, reinterpret_cast<const T *>(obj));
    return true;
}

// Writers given (buffer, room, level, object).
template <typename T, size_t (*W)(char *, size_t, fib_dbg_lvl_type, const T *)>
bool row_no_indent(Out &o, uint32_t /*indent*/, fib_dbg_lvl_type level, const fib_base_st *obj) {
    o.call(W, level, reinterpret_cast<const T *>(obj));
    return true;
}

// Types 15 and 87: the object id word.
bool write_obj_id_only(Out &o, uint32_t, fib_dbg_lvl_type level, const fib_base_st *obj) {
    o.put("[obj-id: [0x%lx]]", static_cast<unsigned long>(obj->obj_id)).ptr(level, obj);
    return true;
}

// Type 78: the FRR next-hop extension and the leaf extension it refers to.
bool write_frr_nh_ext(Out &o, uint32_t, fib_dbg_lvl_type level, const fib_base_st *obj) {
    const void *leaf_ext = *field_at<const void *>(obj, kFrrNhExtLeafExtOffset);
    o.put("[ref:%u, leaf_ext:", obj->refcount);
    // A null extension leaves the field empty, so an object with three references prints [ref:3,
    // leaf_ext:].
    if (leaf_ext != nullptr) {
        o.put("%p", leaf_ext);
    }
    o.text("]").ptr(level, obj);
    return true;
}

// Type 65: a TEP with its recursive next hop.
bool write_tep(Out &o, uint32_t indent, fib_dbg_lvl_type level, const fib_base_st *obj) {
    o.call(fib_fmt_tep, indent, level, reinterpret_cast<const fib_tep_st *>(obj), true);
    return true;
}

// This formatter takes only the object, so indent and level have no effect on the table's text.
bool write_llc_tbl(Out &o, uint32_t, fib_dbg_lvl_type, const fib_base_st *obj) {
    o.call(fib_fmt_mpls_llc_tbl, reinterpret_cast<const fib_mpls_llc_tbl_st *>(obj));
    return true;
}

// One pair of the sparse list below; make_rows spreads the pairs into an array indexed by type.
struct Handled {
    uint32_t type;
    Row write;
};

// Every data type that has a formatter; any other type is written as a type without one.
constexpr Handled kHandled[] = {
    {2, row<fib_table_st, fib_fmt_table>},
    {3, row<fib_idb_st, fib_fmt_idb>},
    {4, row<fib_idb_ext_base_st, fib_fmt_idb_ext>},
    {5, row<fib_leaf_st, fib_fmt_leaf>},
    {6, row<fib_loadinfo_st, fib_fmt_loadinfo>},
    {7, row<fib_path_list_st, fib_fmt_pl>},
    {8, row<fib_nh_base_st, fib_fmt_nhinfo>},
    {9, row<fib_mpls_li_st, fib_fmt_label_info>},
    {10, row<fib_frr_nhinfo_st, fib_fmt_frr_nhinfo>},
    {11, row<fib_ecd_st, fib_fmt_ext_client_mark>},
    {12, row<fib_rnh_st, fib_fmt_rnh>},
    {13, row<fib_tunnel_endpoint_st, fib_fmt_tunnel_endpoint_info>},
    {15, write_obj_id_only},
    {17, row<fib_lbl_ext_st, fib_fmt_lspa>},
    {18, row<fib_ldi_lw_st, fib_fmt_ldi_lw>},
    {26, row<fib_mpls_mol_st, fib_fmt_mol>},
    {27, row<fib_mcast_path_st, fib_fmt_mpi>},
    {31, row_no_indent<fib_intf_list_st, fib_fmt_intf_list>},
    {37, row<fib_nhid_entry_st, fib_fmt_nhid_entry>},
    {38, row<fib_lookup_st, fib_fmt_lookup>},
    {39, row_no_indent<fib_prefix_filter_st, fib_fmt_prefix_filter>},
    {40, row_no_indent<fib_prefix_filter_tbl_st, fib_fmt_prefix_filter_tbl>},
    {41, write_llc_tbl},
    {42, row<fib_mpls_llc_st, fib_fmt_mpls_llc>},
    {46, row<fib_object_queue_head_st, fib_fmt_object_queue_head>},
    {48, row_no_indent<fib_pl_trkr_entry_st, fib_fmt_pl_trkr_entry>},
    {49, row<fib_pl_trkr_share_nh_st, fib_fmt_pl_trkr_share_nh>},
    {50, row<fib_nh_trkr_share_nh_st, fib_fmt_nh_trkr_share_nh>},
    {51, row<fib_leaf_trkr_share_nh_st, fib_fmt_leaf_trkr_share_nh>},
    {52, row<fib_frr_nh_trkr_share_nh_st, fib_fmt_frr_nh_trkr_share_nh>},
    {53, row<fib_nh_repl_st, fib_fmt_nh_repl>},
    {54, row<fib_ti_leaf_ext_st, fib_fmt_leaf_ext>},
    {55, row<fib_ext_base_st, fib_fmt_queue_ext>},
    {57, row<fib_cofo_tbl_entry_st, fib_fmt_cofo_tbl_entry>},
    {58, row<fib_cofo_idb_tbl_st, fib_fmt_cofo_idb_tbl>},
    {59, row<fib_cofo_idb_entry_st, fib_fmt_cofo_idb_entry>},
    {63, row<fib_lbl_ext_st, fib_fmt_sr6a>},
    {64, row<fib_sr6i_st, fib_fmt_sr6i>},
    {65, write_tep},
    {66, row<fib_ltep_st, fib_fmt_ltep>},
    {68, row<fib_encap_st, fib_fmt_encap>},
    {69, row<fib_encap_arr_st, fib_fmt_encap_arr>},
    {70, row<fib_encap_ida_st, fib_fmt_encap_ida>},
    {72, row<fib_encap_id_obj_st, fib_fmt_encap_id_obj>},
    {74, row<fib_leaf_ext_lwldi_st, fib_fmt_leaf_ext_lwldi>},
    {76, row<fib_frr_idb_st, fib_fmt_frr_idb>},
    {77, row<fib_ext_base_st, fib_fmt_leaf_ext_bgp_frr>},
    {78, write_frr_nh_ext},
    {87, write_obj_id_only},
    {91, row<fib_ltep_nve_st, fib_fmt_ltep_nve>},
    {98, row<fib_vni_info_st, fib_fmt_vni_info>},
    {99, row<fib_vni_info_arr_st, fib_fmt_vnia>},
};
// Adding or removing a row means changing this number as well. It counts rows and not distinct
// types; for a type listed twice, make_rows would keep the later writer.
static_assert(std::size(kHandled) == 52);

// Types not in kHandled keep the null they are initialised with, which fib_fmt_fib_base reads as
// having no formatter. Since kRows is evaluated at compile time, a type number beyond the array
// stops the build.
constexpr std::array<Row, FIB_DATA_TYPE_COUNT> make_rows() {
    std::array<Row, FIB_DATA_TYPE_COUNT> rows{};
    for (const Handled &h : kHandled) {
        rows[h.type] = h.write;
    }
    return rows;
}
// Being a compile-time constant, the table is ready before any static initialiser that might
// format an object.
constexpr std::array<Row, FIB_DATA_TYPE_COUNT> kRows = make_rows();

// Types whose pooled text takes a buffer sized by the level.
constexpr bool large_by_level(uint32_t type) {
    // Leaves (5), LSPAs (17) and VNI arrays (99) are here because their detailed text nests
    // children. Their typed entry points, such as fib_dbg_fmt_leaf, ask for Ring::kByLevel
    // themselves, so keep this list in step with them.
    return type == 5 || type == 6 || type == 7 || type == 17 || type == 63 || type == 99;
}

// ---- Pieces ----

const char *table_proto_name(uint32_t proto) {
    // Indexed by protocol number, so the order matters: 1 is IPv6, and 3 or more gives the
    // unknown-value text.
    constexpr const char *kNames[] = {"IPv4", "IPv6", "MPLS"};
    return proto < std::size(kNames) ? kNames[proto]
                                     : fib_fmt_unknown_value(static_cast<int>(proto), "protocol");
}

// Route source of a leaf: its MPLS output list's, its path list's, or 0.
uint32_t leaf_route_source(const fib_leaf_st *leaf) {
    // Despite its declared type, this pointer may refer to an MPLS output list. The base type is
    // therefore tested before fpl_source is read, as that field belongs to path lists only.
    const fib_path_list_st *fwd = leaf->pl;
    if (fwd == nullptr) {
        return 0;
    }
    if (fwd->base.fb_type == FIB_DATA_TYPE_MOL) {
        return kRouteSourceMrib;
    }
    if (fwd->base.fb_type == FIB_DATA_TYPE_PATH_LIST) {
        // Only the low seven bits are the source: a stored 0x8e gives 0x0e, which is 14.
        return fwd->fpl_source & 0x7fu;
    }
    return 0;
}

// The prefix is obtained through a hook of the format library. With no hook, or when the hook
// fails, a placeholder takes the prefix's place, so the rest of the leaf's text is still written.
void write_leaf_prefix(Out &o, const fib_leaf_st *leaf) {
    auto hook = fib_format_lib_get_hooks()->leaf_to_prefix;
    if (hook == nullptr) {
        o.text("unkn_pfx");
        return;
    }
    fib_prefix_st pfx{};
    uint8_t storage[64] = {};
    const zerkno err = hook(leaf, &pfx, storage, 0);
    if (err != 0) {
        // The failure text carries the leaf's address and both the name and the number of the
        // error, to let the leaf be found without its prefix.
        o.put("leaf_%p_pfx_err_%s/%d", static_cast<const void *>(leaf), zerk_strerror(err),
              static_cast<int>(err));
        return;
    }
    o.call(fib_fmt_prefix, static_cast<const fib_prefix_st *>(&pfx));
}

// The other leaves of the leaf's ring: stops back at the leaf, at a null successor, after the
// ring's bound or when the room is full (another process may be changing the ring).
void write_leaf_list(Out &o, const fib_leaf_st *leaf) {
    o.text(" leaf-list:{");
    int pos = 0;
    // The walk begins at the successor, so the leaf does not list itself. A leaf whose next_leaf
    // is itself ends the loop at once and prints leaf-list:{}.
    for (const fib_leaf_st *l = leaf->next_leaf; l != nullptr && l != leaf && !o.full(); l = l->next_leaf) {
        // pos is the number of leaves already written, so the dots appear only when at least one
        // more leaf follows the permitted number. A ring with exactly that many other leaves ends
        // on the loop condition without them.
        if (static_cast<uint32_t>(pos) == FIB_LEAF_LIST_MAX_LEAVES) {
            o.text("...");
            break;
        }
        if (pos > 0) {
            o.text(";");
        }
        // Level 0 gives each entry its table and prefix without the route source that fib_fmt_leaf
        // adds from level 1 up.
        o.put("[%d]=", pos++).call(fib_fmt_leaf, 0u, fib_dbg_lvl_type{0}, l);
    }
    o.text("}");
}

// LSPA and VNI-array children: "n={child}" on new lines.
// Child i is `at(i)`; empty children are left out.
template <typename At>
void write_numbered_children(Out &o, uint32_t indent, fib_dbg_lvl_type level, uint32_t count, At at) {
    for (uint32_t i = 0; i < count && !o.full(); ++i) {
        const fib_base_st *child = at(i);
        // The index still advances past an empty slot, so the numbers are slot numbers: with slots
        // 0 and 2 filled the labels are 0 and 2.
        if (child == nullptr) {
            continue;
        }
        // The label is indented by two and the child by four, which sets the child's own lines
        // under its label.
        o.newline(indent + 2).put("%u={", i).child(indent + 4, fib_fmt_child_level(level), child).text("}");
    }
}

}  // namespace

extern "C" {

// Picks the writer for an object by its type number and wraps it in the parts common to all types.
// The line break and indent come first, even for a null object, which then reads NULL. At detail
// levels the type name goes in front of the writer's text, and at level 1 the object's address
// follows it. A null buffer or zero room returns 0 before anything is written.
size_t fib_fmt_fib_base(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                        const fib_base_st *obj) {
    if (buf == nullptr || room == 0) {
        return 0;
    }
    Out o(buf, room);
    o.newline(indent);
    if (obj == nullptr) {
        return o.text("NULL").count();
    }
    const uint32_t type = obj->fb_type;
    // The type comes from the object's memory, so it is checked against the table before it is
    // used as an index. An out-of-range type and a type without a formatter both end up as null.
    const Row write = type < kRows.size() ? kRows[type] : nullptr;
    if (write == nullptr) {
        write_unknown(o, indent, level, obj);
        return o.count();
    }
    if (fib::fmt::is_detail(level)) {
        o.put("%s => ", fib_dbg_fmt_data_type(type));
    }
    // The writer has to run first, as its result decides whether anything may follow. At level 1
    // the address is added here, once for all types.
    if (write(o, indent, level, obj) && level == 1) {
        o.put("[%p]", static_cast<const void *>(obj));
    }
    return o.count();
}

// The null test has to come first because the choice of buffer reads obj->fb_type. A null object
// returns a string literal and takes no buffer from a ring.
const char *fib_dbg_fmt_fib_base(fib_dbg_lvl_type level, const fib_base_st *obj) {
    if (obj == nullptr) {
        return "NULL";
    }
    using fib::fmt::Ring;
    return fib::fmt::pooled(fib_fmt_fib_base, level, obj,
                            large_by_level(obj->fb_type) ? Ring::kByLevel : Ring::kSmall);
}

// Writes the extensions hanging off an object, using the walk functions registered for the owner's
// type. It returns 0 when the owner is null, its type has no registered functions or there is no
// function for the first extension. Every extension gets the caller's indent and level unchanged,
// so fib_fmt_leaf works out the child values before calling.
size_t fib_fmt_ext_list(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                        const fib_base_st *owner) {
    if (owner == nullptr) {
        return 0;
    }
    const fib_obj_api_st *api = fib_get_obj_api(owner->fb_type);
    if (api == nullptr || api->foa_ext_first == nullptr) {
        return 0;
    }
    Out o(buf, room);
    uint32_t steps = 0;
    // Three things end the walk: no further extension, a full buffer or kMaxExtWalk steps. The
    // step bound makes it finish even if the links form a loop.
    for (const fib_ext_base_st *ext = api->foa_ext_first(owner);
         ext != nullptr && !o.full() && steps < fib::fmt::kMaxExtWalk; ++steps) {
        o.child(indent, level, &ext->base);
        // A type without a next function shows only its first extension.
        ext = api->foa_ext_next != nullptr ? api->foa_ext_next(owner, ext) : nullptr;
    }
    return o.count();
}

// Spells out the two small flag fields of the base object. The low four bits of flags_ext mean the
// same for all types, while type_byte is read according to the object's type, so a new use of that
// byte needs a case here.
size_t fib_fmt_base_flags2(char *buf, size_t room, const fib_base_st *obj) {
    if (buf == nullptr || room == 0 || obj == nullptr) {
        return 0;
    }
    Out o(buf, room);
    o.flags(fib_base_flags_ext_t_bitmask_snprint_string, obj->flags_ext & 0xfu, ", ");
    switch (obj->fb_type) {
        case FIB_DATA_TYPE_IDB:
            o.call(fib_fmt_idb_op, obj->type_byte);
            break;
        case FIB_DATA_TYPE_LEAF:
            o.flags(fib_update_route_flag2_t_bitmask_snprint_string, obj->type_byte, ",");
            break;
        case FIB_DATA_TYPE_PATH_LIST:
            // Only bit 0 of a path list's byte is shown; its other bits print nothing.
            if ((obj->type_byte & 1u) != 0) {
                o.put(" %s", "per-destination load-balanced");
            }
            break;
        // These types print nothing for the byte, whereas the default case would show it as raw
        // hex.
        case FIB_DATA_TYPE_LABEL_INFO:
        case FIB_DATA_TYPE_LDI_LW:
            break;
        default:
            if (obj->type_byte != 0) {
                // A byte of 0x10 prints as uext:0x10, and zero is left out altogether.
                o.put("uext:%#hhx", obj->type_byte);
            }
            break;
    }
    return o.count();
}

// Writes protocol and name at every level, adds id and flags at detail levels and lists the child
// objects from level 3. The indent is used only for those children.
size_t fib_fmt_table(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                     const fib_table_st *table) {
    Out o(buf, room);
    if (table == nullptr) {
        return o.text("NULL").count();
    }
    // The name lives in shared memory: never read past its array.
    o.put("%s:%.*s", table_proto_name(table->protocol), static_cast<int>(sizeof table->name), table->name);
    if (fib::fmt::is_detail(level)) {
        o.put(":%#x", table->table_id)
            .text(", flags:[")
            .call(fib_fmt_obj_flags, level, uint32_t{FIB_DATA_TYPE_TABLE}, table->base.flags)
            .text("]");
    }
    o.id_and_ptr(level, &table->base);
    if (level >= 3) {
        // Empty slots are skipped. Children get the table's own level here, not the one from
        // fib_fmt_child_level that leaves and next hops use.
        for (const fib_base_st *child : table->children) {
            if (child != nullptr) {
                o.child(indent + 2, level, child);
            }
        }
    }
    return o.count();
}

const char *fib_dbg_fmt_table(fib_dbg_lvl_type level, const fib_table_st *table) {
    return fib::fmt::pooled(fib_fmt_table, level, table);
}

// The id is always written, and the name follows in brackets only if the lookup hook is installed
// and finds the table. Id 16 prints as 0x10, but id 0 prints as a bare 0, since %#x puts no 0x
// before zero.
size_t fib_fmt_tableid_and_name(char *buf, size_t room, fib_protocol_type proto, uint32_t table_id) {
    Out o(buf, room);
    o.put("%#x", table_id);
    auto hook = fib_format_lib_get_hooks()->table_by_id;
    if (const fib_table_st *table = hook != nullptr ? hook(proto, table_id) : nullptr; table != nullptr) {
        o.text("(").call(fib_fmt_table, 0u, fib_dbg_lvl_type{0}, table).text(")");
    }
    return o.count();
}

// Builds the text in three stages: table, source and prefix; then a bracketed summary that depends
// on the level; then, at detail levels only, the objects the leaf refers to. All children share
// one indent and one level. They follow a fixed order, with the label extension first and the
// extension list last.
size_t fib_fmt_leaf(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                    const fib_leaf_st *leaf) {
    Out o(buf, room);
    if (leaf == nullptr) {
        return o.text("NULL").count();
    }
    // Worked out once, because it is printed up to twice and also decides whether the path list is
    // shown as a child.
    const uint32_t src = leaf_route_source(leaf);
    const bool detail = fib::fmt::is_detail(level);
    // From level 5 up the table and source are not repeated in front of the prefix. Level 0 gives
    // table:prefix and level 1 gives table:source:prefix.
    if (level < 5) {
        o.call(fib_fmt_table, 0u, level, leaf->table).text(":");
        if (level >= 1) {
            o.call(fib_fmt_route_source, src).text(":");
        }
    }
    write_leaf_prefix(o, leaf);
    if (detail) {
        const fib_table_st *table = leaf->table;
        // The table may be null here; the protocol then reads unkn.
        o.put("[ref:%d proto:%s", static_cast<int>(leaf->base.refcount),
              table != nullptr ? fib::fmt::lower_proto_name(table->protocol) : "unkn");
        o.put(" flags:%#x", leaf->base.flags);
        if (leaf->base.flags != 0) {
            o.text("[")
                .call(fib_fmt_obj_flags, level, uint32_t{FIB_DATA_TYPE_LEAF}, leaf->base.flags)
                .text("]");
        }
        // Packs both bytes of fib_fmt_base_flags2 into one number: flags_ext 0x03 with type_byte
        // 0x01 prints 0x103. The decoded names follow only when the number is nonzero.
        const uint32_t flags2 = leaf->base.flags_ext | (uint32_t{leaf->base.type_byte} << 8);
        o.put(" flags2:%#x", flags2);
        if (flags2 != 0) {
            o.text("[").call(fib_fmt_base_flags2, &leaf->base).text("]");
        }
        o.text(" src:")
            .call(fib_fmt_route_source, src)
            .put(" ver:%lu", static_cast<unsigned long>(leaf->version));
        if (leaf->next_leaf != nullptr) {
            write_leaf_list(o, leaf);
        }
        o.text("]").id_and_ptr(level, &leaf->base);
    } else if (level == 1) {
        // No id or address is written in this branch. When the leaf is formatted through
        // fib_fmt_fib_base, the dispatcher adds the address at level 1 itself.
        o.text("[src:")
            .call(fib_fmt_route_source, src)
            .put(" ver:%lu]", static_cast<unsigned long>(leaf->version));
    } else {
        o.id_and_ptr(level, &leaf->base);
    }
    if (!detail) {
        return o.count();
    }
    // The hook is optional, and without it the whole item is left out, label included.
    if (auto hook = fib_format_lib_get_hooks()->leaf_encap_id; hook != nullptr) {
        o.encap_id_item(" leaf-pd-enc-id:", hook(leaf));
    }
    const uint32_t inner = indent + 2;
    const fib_dbg_lvl_type child = fib_fmt_child_level(level);
    if (leaf->lbl_ext != nullptr) {
        o.child(inner, child, leaf->lbl_ext);
    }
    if ((leaf->base.flags & kLeafFlagSharedAdjPl) != 0) {
        const auto *ext = static_cast<const fib_leaf_nh_ext_st *>(leaf->ext);
        // The flag alone does not prove what ext points to, so the extension's own type is checked
        // before tx_nh is read as a next hop.
        if (ext != nullptr && ext->base.fb_type == kTypeLeafNhExt && ext->tx_nh != nullptr) {
            o.child(inner, child, ext->tx_nh);
        }
    }
    if (leaf->ldi != nullptr) {
        o.child(inner, child, leaf->ldi);
    }
    if (const auto *after_ldi = reinterpret_cast<const void *>(static_cast<uintptr_t>(leaf->reserved32));
        after_ldi != nullptr) {
        o.child(inner, child, after_ldi);
    }
    // A source of 0 hides the child. A leaf that points to an MPLS output list passes, because
    // leaf_route_source gives 14 for it, while a path list whose own source is 0 is left out.
    if (leaf->pl != nullptr && src != 0) {
        o.child(inner, child, leaf->pl);
    }
    return o.call(fib_fmt_ext_list, inner, child, &leaf->base).count();
}

// Uses the ring sized by level, as fib_dbg_fmt_fib_base does for a leaf, because nested children
// make the text long.
const char *fib_dbg_fmt_leaf(fib_dbg_lvl_type level, const fib_leaf_st *leaf) {
    return fib::fmt::pooled(fib_fmt_leaf, level, leaf, fib::fmt::Ring::kByLevel);
}

// A lookup object without a table is described as per-interface. With one, the table is written at
// the same level, so from level 3 it brings its children along.
size_t fib_fmt_lookup(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                      const fib_lookup_st *lookup) {
    Out o(buf, room);
    if (lookup == nullptr) {
        return o.text("NULL").count();
    }
    o.put("Lookup OCE (ref:%d type:%d action:%d) ", static_cast<int>(lookup->base.refcount),
          static_cast<int>(lookup->type), static_cast<int>(lookup->action));
    if (lookup->table != nullptr) {
        o.text("table ").call(fib_fmt_table, indent + 2, level,
                              static_cast<const fib_table_st *>(lookup->table));
    } else {
        o.text("per-interface");
    }
    return o.ptr(level, lookup).count();
}

const char *fib_dbg_fmt_lookup(fib_dbg_lvl_type level, const fib_lookup_st *lookup) {
    return fib::fmt::pooled(fib_fmt_lookup, level, lookup);
}

// Shows the next hop's prefix, its path list and the leaf that resolves it. That leaf is not
// stored in the object: it is taken from the first entry of the path list, and it stays null
// unless every condition below holds.
size_t fib_fmt_rnh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level, const fib_rnh_st *rnh) {
    Out o(buf, room);
    if (rnh == nullptr) {
        return o.text("NULL").count();
    }
    const fib_path_list_st *pl = rnh->pl;
    const fib_base_st *resolving = nullptr;
    // The order of these tests guards the reads: the path list must exist before its flags are
    // looked at, and its entry array before the first entry is read.
    if (pl != nullptr && (pl->base.flags & kPlFlagUnresolved) == 0 && pl->fpl_objs != nullptr) {
        const fib_base_st *first = static_cast<const fib_pl_entry_st *>(pl->fpl_objs)->obj;
        // An entry can refer to objects of other types, so only a leaf counts as the resolving
        // one. Later entries are not considered.
        if (first != nullptr && first->fb_type == FIB_DATA_TYPE_LEAF) {
            resolving = first;
        }
    }
    o.put("[ref:%d, ", static_cast<int>(rnh->base.refcount))
        .call(fib_fmt_protocol, uint32_t{rnh->pfx.protocol})
        .text(":")
        .call(fib_fmt_prefix, &rnh->pfx)
        .put(", pl:%p", static_cast<const void *>(pl))
        .put(", resolving_leaf:%p", static_cast<const void *>(resolving))
        .put(", flags:[0x%x]", rnh->base.flags)
        .text("]")
        .id_and_ptr(level, &rnh->base);
    if (fib::fmt::is_detail(level) && pl != nullptr) {
        o.child(indent + 2, fib_fmt_child_level(level), pl);
    }
    return o.count();
}

const char *fib_dbg_fmt_rnh(fib_dbg_lvl_type level, const fib_rnh_st *rnh) {
    return fib::fmt::pooled(fib_fmt_rnh, level, rnh);
}

// The source and the walk index are read at fixed byte offsets, the other fields through the
// struct. The flags appear twice, as names and as a raw number, so a bit without a name can still
// be seen.
size_t fib_fmt_lspa(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                    const fib_lbl_ext_st *lspa) {
    Out o(buf, room);
    if (lspa == nullptr) {
        return o.text("NULL").count();
    }
    const uint8_t src = *field_at<uint8_t>(lspa, FIB_LSPA_SRC_OFFSET);
    int32_t walk_idx = 0;
    // Copying the bytes avoids reading an int32_t through a pointer that may not be aligned for
    // it.
    std::memcpy(&walk_idx, field_at<uint8_t>(lspa, FIB_LSPA_WALK_IDX_OFFSET), sizeof walk_idx);
    o.put("[ref:%d ", static_cast<int>(lspa->base.refcount))
        .put("count:%d ", static_cast<int>(lspa->count))
        .text("src:")
        .call(fib_fmt_route_source, uint32_t{src})
        .text(" flags:[")
        .flags(fib_lspa_flags_bitmask_snprint_string, lspa->base.flags, ", ")
        .text("] ")
        .put("walk-idx:%d ", static_cast<int>(walk_idx))
        .put("flags:0x%x]", lspa->base.flags);
    if (level >= 3) {
        o.text(" ts:").age(&lspa->base).text("]");
    }
    o.id_and_ptr(level, &lspa->base);
    if (fib::fmt::is_detail(level)) {
        // The count comes from the object, so the walk is capped at the most entries an LSPA can
        // have. The header above still prints the stored count, which makes a wild value visible.
        const uint32_t count = lspa->count < FIB_LSPA_MAX_ENTRIES ? lspa->count : FIB_LSPA_MAX_ENTRIES;
        write_numbered_children(o, indent, level, count, [lspa](uint32_t i) {
            return static_cast<const fib_base_st *>(fib_lbl_ext_entry(lspa, i));
        });
    }
    return o.count();
}

const char *fib_dbg_fmt_lspa(fib_dbg_lvl_type level, const fib_lbl_ext_st *lspa) {
    return fib::fmt::pooled(fib_fmt_lspa, level, lspa, fib::fmt::Ring::kByLevel);
}

// Follows the pattern of fib_fmt_lspa, with the children taken straight from the entries array.
// Without a detail level only the header is written.
size_t fib_fmt_vnia(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                    const fib_vni_info_arr_st *vnia) {
    Out o(buf, room);
    if (vnia == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%d ", static_cast<int>(vnia->base.refcount))
        .put("count:%d ", static_cast<int>(vnia->count))
        .text("src: flags:[")
        .flags(fib_vnia_flags_t_bitmask_snprint_string, vnia->base.flags, ", ")
        .text("] ")
        .put("flags:0x%x]", vnia->base.flags);
    if (level >= 3) {
        o.text(" ts:").age(&vnia->base).text("]");
    }
    o.id_and_ptr(level, &vnia->base);
    if (fib::fmt::is_detail(level)) {
        // Same cap as for LSPAs: a stored count beyond the array's limit must not carry the walk
        // past its end.
        const uint32_t count = vnia->count < FIB_VNIA_MAX_ENTRIES ? vnia->count : FIB_VNIA_MAX_ENTRIES;
        write_numbered_children(o, indent, level, count, [vnia](uint32_t i) { return vnia->entries[i]; });
    }
    return o.count();
}

const char *fib_dbg_fmt_vnia(fib_dbg_lvl_type level, const fib_vni_info_arr_st *vnia) {
    return fib::fmt::pooled(fib_fmt_vnia, level, vnia, fib::fmt::Ring::kByLevel);
}

// A leaf of the object tree: it writes no children, so the indent goes unused. The age is printed
// at every level, whereas LSPAs and VNI arrays print theirs from level 3.
size_t fib_fmt_vni_info(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                        const fib_vni_info_st *vnii) {
    Out o(buf, room);
    if (vnii == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[%s ", fib_vni_info_type_get_string(FIB_VNI_INFO_KIND(vnii->kind)))
        .text("flags:[")
        .flags(fib_vnii_flags_t_bitmask_snprint_string, vnii->base.flags, ", ")
        .text("] ")
        .put("vni:%u tblid:0x%x", vnii->vni, vnii->table_id)
        .put(" stat-id:%#lx enc-id:%s", static_cast<unsigned long>(vnii->stat_id),
             fib_dbg_fmt_encap_id(vnii->encap_id))
        .text(" ts:")
        .age(&vnii->base)
        .text("]");
    return o.id_and_ptr(level, &vnii->base).count();
}

const char *fib_dbg_fmt_vnii(fib_dbg_lvl_type level, const fib_vni_info_st *vnii) {
    return fib::fmt::pooled(fib_fmt_vni_info, level, vnii);
}

// Converts a tracker to its base object and leaves the rest to the dispatcher, which picks the
// writer from the type stored in the object.
size_t fib_fmt_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                    const fib_trkr_st *trkr) {
    // Null is handled before the conversion to a base pointer. The result is a plain NULL, without
    // the line break and indent that fib_fmt_fib_base would put in front.
    if (trkr == nullptr) {
        return fib_snprintf(buf, room, "%s", "NULL");
    }
    return fib_fmt_fib_base(buf, room, indent, level, fib_trkr_const_base(trkr));
}

const char *fib_dbg_fmt_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr) {
    // Takes the default ring, in line with large_by_level, which lists none of the tracker types
    // 48 to 52.
    return fib::fmt::pooled(fib_fmt_trkr, level, trkr);
}

// This and the three functions after it differ in name only. The stored type selects the text, so
// passing another kind of tracker still prints that tracker correctly.
size_t fib_fmt_pl_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                       const fib_trkr_st *trkr) {
    return fib_fmt_trkr(buf, room, indent, level, trkr);
}
size_t fib_fmt_leaf_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                         const fib_trkr_st *trkr) {
    return fib_fmt_trkr(buf, room, indent, level, trkr);
}
size_t fib_fmt_nh_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                       const fib_trkr_st *trkr) {
    return fib_fmt_trkr(buf, room, indent, level, trkr);
}
size_t fib_fmt_frr_nh_trkr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                           const fib_trkr_st *trkr) {
    return fib_fmt_trkr(buf, room, indent, level, trkr);
}
// The four pooled forms forward in the same way, so a change to fib_dbg_fmt_trkr reaches them all.
const char *fib_dbg_fmt_pl_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr) {
    return fib_dbg_fmt_trkr(level, trkr);
}
const char *fib_dbg_fmt_leaf_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr) {
    return fib_dbg_fmt_trkr(level, trkr);
}
const char *fib_dbg_fmt_nh_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr) {
    return fib_dbg_fmt_trkr(level, trkr);
}
const char *fib_dbg_fmt_frr_nh_trkr(fib_dbg_lvl_type level, const fib_trkr_st *trkr) {
    return fib_dbg_fmt_trkr(level, trkr);
}

}  // extern "C"
