// Object formatters of the load-balancing side: path lists with their paths and per-path
// information, load info (LDI) with slots, buckets, extensions and class tables, MPLS output
// lists and their multicast paths, and the names of path types and re-resolve reasons.
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_vocab.h"
#include "format/fib_fmt_obj_common.h"

using fib::fmt::Out;

namespace {

// Type numbers as fb_type holds them. 7 makes the path information printer go on to the list's
// load info, and 68 lets a slot's child be written at the child level instead of level 1.
constexpr uint32_t kTypePathList = 7;
constexpr uint32_t kTypeEncap = 68;
// Both bounds are inclusive: labels 16 and 1048575 print as via-label, 15 and 1048576 do not. The
// upper bound is 2^20 - 1, the largest value a 20-bit MPLS label can hold.
constexpr uint32_t kLabelMin = 16;
constexpr uint32_t kLabelMax = 1048575;
constexpr uint32_t kPathTypeFlagViaSid = 1u << 7;
constexpr uint32_t kUpdPathFwdClass = 1u << 21;
// The address bytes are read 64 bytes past the start of the path, so the pointer given to
// fib_fmt_path_base must be the head of a larger record that holds the address there.
constexpr uint32_t kPathNhAddrOffset = 64;
// This is the last named value and is compared with <=, while the two counts below are one past
// the last name and are compared with <. Keep the comparison in step when changing one.
constexpr uint32_t kRouteSourceMax = 14;
constexpr uint32_t kPathTypeCount = 10;
constexpr uint32_t kReresolveCount = 4;
constexpr uint32_t kPbtsIndent = 6;

// The offset counts bytes from the start of the object, whatever its type. Nothing here checks it
// against the object's size or the alignment of T, so the caller answers for both.
template <typename T>
const T *field_at(const void *obj, size_t offset) {
    return reinterpret_cast<const T *>(static_cast<const uint8_t *>(obj) + offset);
}

// Gives the field layout of a path list without copying, so later reads see the live object.
// Callers rule out null first, because the result is a reference.
const fib_pl_fields_st &pl_view(const fib_path_list_st *pl) {
    return *reinterpret_cast<const fib_pl_fields_st *>(pl);
}

// Slots and buckets read unlocked: bounded by what a next-hop array holds.
uint32_t slot_count(const fib_ldi_nh_array_st *arr) {
    // Without an array there are no slots, which also spares ldi_slots a null check before it
    // looks up the entries.
    if (arr == nullptr) {
        return 0;
    }
    // A count of 0xffff comes back as FIB_LDI_MAX_SLOTS, so the last slot followed is
    // FIB_LDI_MAX_SLOTS - 1. The header line prints the raw nh_count, so the two can differ.
    return arr->nh_count < FIB_LDI_MAX_SLOTS ? arr->nh_count : FIB_LDI_MAX_SLOTS;
}

// Reads one byte at a fixed offset inside the array's head, and gives 0 when there is no array.
uint8_t fixup_count(const fib_ldi_nh_array_st *arr) {
    return arr != nullptr ? *field_at<uint8_t>(arr, FIB_LDI_NH_ARRAY_FIXUP_OFFSET) : 0;
}

// The text carries its own separator, so slot and bucket lines can put it straight after the
// opening brace and get nothing when the flag is off.
const char *ph_text(const fib_loadinfo_st *ldi) {
    return (ldi->base.flags & FIB_LDI_FLAG_PLACEHOLDER) != 0 ? "PH-LDI, " : "";
}

// Writes the bracketed summary. kind packs two values: bits 4 and 5 pick the protocol name, the
// bits under FIB_LDI_KIND_MASK the type name. With 0x13, (0x13 >> 4) & 3 is 1, printed as ipv6,
// and the type is 3, printed as ip. The counts taken from the next-hop array are 0 when there is
// none.
void ldi_header(Out &o, const fib_loadinfo_st *ldi) {
    const fib_ldi_nh_array_st *arr = ldi->nh_array;
    o.put("[ref:%d ", static_cast<int>(ldi->base.refcount))
        .put("pl:%p ", static_cast<const void *>(ldi->pl))
        .put("proto:%s ", fib::fmt::lower_proto_name((ldi->kind >> 4) & 3u))
        .put("type:%s ", fib_ldi_type_get_string(ldi->kind & FIB_LDI_KIND_MASK))
        .put("lvl:%d ", static_cast<int>(ldi->depth))
        .put("buckets:%d ", arr != nullptr ? static_cast<int>(arr->bucket_count) : 0)
        .put("slots:%d ", arr != nullptr ? static_cast<int>(arr->nh_count) : 0)
        .put("fixup:%d ", static_cast<int>(fixup_count(arr)))
        .text("flags:[")
        .flags(fib_ldi_flags_bitmask_snprint_string, ldi->base.flags, ", ");
    // The second and third flag words bring their own leading separator. They are skipped when
    // zero, as otherwise a dangling ", " would stand before the closing bracket. Of flags_ext just
    // the low four bits count.
    if ((ldi->base.flags_ext & 0xfu) != 0) {
        o.text(", ").flags(fib_base_flags_ext_t_bitmask_snprint_string, ldi->base.flags_ext & 0xfu, ", ");
    }
    if (ldi->base.type_byte != 0) {
        o.text(", ").flags(fib_flags_ext_ldi_t_bitmask_snprint_string, ldi->base.type_byte, ", ");
    }
    o.text("]").text(" timestamp:").age(&ldi->base).text("]");
}

// Writes each slot in one of two shapes. Normally the line names the child's type and pointer and
// closes its brace, and the child's own text follows on the next line. With the drop flag the
// child is written inside the braces and its type is not named on the slot line.
void ldi_slots(Out &o, uint32_t indent, fib_dbg_lvl_type child, const fib_loadinfo_st *ldi) {
    const fib_ldi_nh_array_st *arr = ldi->nh_array;
    const bool drop = (ldi->base.flags & FIB_LDI_FLAG_DROP) != 0;
    const char *ph = ph_text(ldi);
    o.newline(indent + 2).text("slots:");
    const uint32_t count = slot_count(arr);
    // A count above zero implies a non-null array, so the entries are looked up just in that case.
    const fib_ldi_nh_entry_st *slots = count != 0 ? fib_ldi_nh_entries(arr) : nullptr;
    // Stops once the output is full, as further slots could add nothing to the text.
    for (uint32_t k = 0; k < count && !o.full(); ++k) {
        const fib_ldi_nh_entry_st &s = slots[k];
        const uint8_t sflags = *field_at<uint8_t>(&s, FIB_LDI_NH_ENTRY_FLAGS_OFFSET) & 0xfu;
        o.newline(indent + 2)
            .put("{%u,p%u,s%u", k, static_cast<unsigned>(s.path_index), static_cast<unsigned>(s.ext_index))
            .text(",f:[")
            .flags(fib_ldi_nharray_slot_flags_bitmask_snprint_string, sflags, ", ")
            .put("]}={%s", ph);
        if (drop) {
            o.child(indent + 4, child, s.child).newline(indent + 2).text("}");
            continue;
        }
        // The child may be null, so its type is read behind a check and NULL is printed in its
        // place.
        o.put("%s => ", s.child != nullptr ? fib_dbg_fmt_data_type(s.child->fb_type) : "NULL");
        o.ptr(child, s.child).text("}");
        // An encap child keeps the child level, while other types are written at level 1 whatever
        // level was asked for, which keeps a slot short. Text at level 1 carries no type name, but
        // the slot line has already given it.
        const bool encap = s.child != nullptr && s.child->fb_type == kTypeEncap;
        o.child(indent + 4, encap ? child : fib_dbg_lvl_type{1}, s.child);
    }
}

// The bucket table holds pointers to slot entries. The first number on a line is the bucket's own
// index, while p and s come from the entry it points to. A null entry prints nothing and leaves a
// gap: with buckets 0 and 2 filled, the lines are {0,...} and {2,...}.
void ldi_buckets(Out &o, uint32_t indent, fib_dbg_lvl_type child, const fib_loadinfo_st *ldi) {
    const fib_ldi_nh_array_st *arr = ldi->nh_array;
    const char *ph = ph_text(ldi);
    o.newline(indent + 2).text("buckets:");
    // The heading is already written, so a load info without a bucket table still shows an empty
    // "buckets:" line.
    if (arr == nullptr || arr->buckets == nullptr) {
        return;
    }
    for (uint32_t b = 0; b < arr->bucket_count && !o.full(); ++b) {
        const fib_ldi_nh_entry_st *bucket = arr->buckets[b];
        if (bucket == nullptr) {
            continue;
        }
        o.newline(indent + 2)
            .put("{%u,p%u,s%u}={%s", b, static_cast<unsigned>(bucket->path_index),
                 static_cast<unsigned>(bucket->ext_index), ph)
            .ptr(child, bucket->child)
            .text("}");
    }
}

// Writes the class table: two map flags, then one line for each class that has paths. A null table
// is written as NULL after the heading, so it can be told from a table whose classes are all
// empty.
void ldi_pbts(Out &o, uint32_t indent, fib_dbg_lvl_type child, const fib_loadinfo_st *ldi) {
    o.newline(indent + 2).text("pbts:");
    const auto *pbts = reinterpret_cast<const fib_pbts_fields_st *>(ldi->pbts);
    if (pbts == nullptr) {
        o.text("NULL");
        return;
    }
    o.text("[")
        .text(pbts->is_fb_class_map != 0 ? "[is_fb_class_map: true]" : "[is_fb_class_map: false]")
        .text(pbts->is_fb_drop_map != 0 ? "[is_fb_drop_map: true]" : "[is_fb_drop_map: false]")
        .text("]")
        .newline(indent + kPbtsIndent)
        .text("pbts_tcminfo:");
    // Counts printed lines, not classes. With classes 0 and 2 filled and class 1 empty, the lines
    // start "0={" and "1={", while tcm_info is still indexed by the class.
    int n = 0;
    for (uint32_t c = 0; c < FIB_PBTS_CLASSES && !o.full(); ++c) {
        const fib_pbts_class_entry_st &e = pbts->classes.entries[c];
        // cpaths holds other bits beside the path count. An entry with just FIB_PBTS_MATCH_LIST
        // set masks to 0 paths and is skipped as empty.
        const uint32_t paths = e.cpaths & FIB_PBTS_CPATHS_MASK;
        if (paths == 0) {
            continue;
        }
        // The object lies in the table's own storage, so the pointer printed below is an address
        // inside the table.
        const auto *tcm = reinterpret_cast<const fib_base_st *>(pbts->tcm_info[c]);
        // pexp is split in two on this line: 5 | FIB_PBTS_FWD_DEFAULT prints "tcm_pseudo_exp:5"
        // and "is_fc_dflt:1".
        o.newline(indent + kPbtsIndent)
            .put("%d={", n++)
            .text("[")
            .put("tcm_offset:%d", static_cast<int>(e.coffset))
            .put(" tcm_num_paths:%d", static_cast<int>(paths))
            .put(" tcm_pseudo_exp:%d", static_cast<int>(e.pexp & FIB_PBTS_PEXP_MASK))
            .put(" is_fc_dflt:%d", (e.pexp & FIB_PBTS_FWD_DEFAULT) != 0 ? 1 : 0)
            .put(" tcm_num_exps:%d", static_cast<int>(e.nvalues))
            .text("]")
            .obj_id(child, tcm)
            .ptr(child, tcm)
            .text("}");
    }
}

// The level a multicast path writes its child at.
fib_dbg_lvl_type mpi_child_level(fib_dbg_lvl_type level) { return level == 2 ? 1 : level; }

// Sources 0 to 14 have names. A larger one, such as 31, gets the unknown-value text with its
// number instead of being looked up.
const char *route_source_name(uint32_t src) {
    return src <= kRouteSourceMax ? fib_dbg_fmt_route_source(src)
                                  : fib_fmt_unknown_value(static_cast<int>(src), "route source");
}

}  // namespace

extern "C" {

// Writes one path inside two nested brackets, the inner one opening at "[nh:" and both closing at
// the end. Optional fields are left out when zero, so absence on the line means zero; next hop,
// interface, table, type and update flags are printed regardless. A null path gives a bare NULL
// with no line break or indent.
size_t fib_fmt_path_base(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type /*level*/,
                         const fib_path_base_st *path, uint16_t addr_proto) {
    Out o(buf, room);
    if (path == nullptr) {
        return o.text("NULL").count();
    }
    o.newline(indent).text("[");
    // A label in range wins over the SID flag: label 16 with the flag prints "via-label:16", label
    // 15 with it prints "via-srv6-sid".
    if (path->label >= kLabelMin && path->label <= kLabelMax) {
        o.put("via-label:%d ", static_cast<int>(path->label));
    } else if ((path->type_flags & kPathTypeFlagViaSid) != 0) {
        o.text("via-srv6-sid ");
    }
    // The prefix refers to the address bytes inside the path record. The record is not asked for
    // its address family, so addr_proto has to match the kind of record passed in.
    const fib_prefix_st nh{addr_proto, 0, 0, field_at<uint8_t>(path, kPathNhAddrOffset)};
    o.text("[nh:").call(fib_fmt_prefix_addr, &nh).text(" ifh:").call(fib_fmt_ifh_and_name, path->ifh);
    if (path->parent_ifh != 0) {
        o.text(" parent-ifh:").call(fib_fmt_ifh_and_name, path->parent_ifh);
    }
    o.text(" tbl:").put("%#x", path->table_id);
    if (path->intf_list_id != 0) {
        o.put(" intf-list-id:%u", static_cast<unsigned>(path->intf_list_id));
    }
    o.put(" type:%s", fib_path_type_t_get_string(path->fpb_type));
    if (path->backup_index != 0) {
        o.put(" bpidx:%u", static_cast<unsigned>(path->backup_index));
    }
    if (path->weight != 0) {
        o.put(" weight:%u", path->weight);
    }
    // The flag decides, not the value, because class 0 is printable too. The class sits in bits 3
    // to 6 and bit 7 marks the default: 0xa8 >> 3 is 21, and 21 & 0xf is 5, so the text is
    // "fc:5(dflt)".
    if ((path->upd_flags & kUpdPathFwdClass) != 0) {
        o.put(" fc:%u%s", (path->fwd_class >> 3) & 0xfu, (path->fwd_class & 0x80u) != 0 ? "(dflt)" : "");
    }
    if (path->nhid != 0) {
        o.text(" nhid:").call(fib_fmt_nhid, path->nhid);
    }
    if (path->recursion_len != 0) {
        o.put(" recursion-via-/%u", static_cast<unsigned>(path->recursion_len));
    }
    if (path->opt_key != 0) {
        o.put(" opt key:%u", path->opt_key);
    }
    // Up to three flag words share one bracket, joined by " | ". The update flags are written even
    // when empty, as "none"; the other two appear when non-zero.
    o.text(" flags:[").flags(fib_update_path_flags_t_bitmask_snprint_string, path->upd_flags, ",", "none");
    if (path->internal_flags != 0) {
        o.text(" | ").flags(fib_path_internal_flags_t_bitmask_snprint_string, path->internal_flags, ", ",
                            "none");
    }
    if (path->type_flags != 0) {
        o.text(" | ").flags(fib_path_type_flags_t_bitmask_snprint_string, path->type_flags, ", ", "none");
    }
    return o.text("]]").count();
}

// Takes its buffer by hand, where the other text forms go through fib::fmt::pooled, because this
// printer needs addr_proto as a further argument. A null path returns a constant and uses no
// buffer.
const char *fib_dbg_fmt_path_base(fib_dbg_lvl_type level, const fib_path_base_st *path, uint16_t addr_proto) {
    if (path == nullptr) {
        return "NULL";
    }
    char *buf = fib_fmt_get_buffer();
    buf[0] = '\0';
    fib_fmt_path_base(buf, FIB_FMT_BUF_SIZE, 0, level, path, addr_proto);
    return buf;
}

// Writes depth and flags at any level, and follows pointers to other objects at levels 3 and 4
// alone. The closing "###" belongs to those levels even when nothing resolves: "[depth:1
// flags:[none] ###]".
size_t fib_fmt_path_info(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                         const fib_path_info_st *info) {
    Out o(buf, room);
    if (info == nullptr) {
        return o.text("NULL").count();
    }
    o.newline(indent)
        .put("[depth:%d ", static_cast<int>(info->depth))
        .text("flags:[")
        .flags(fib_path_info_flags_bitmask_snprint_string, info->flags, ",", "none")
        .text("]");
    if (level == 3 || level == 4) {
        if (const fib_base_st *via = info->resolving; via != nullptr) {
            o.text(" resolves-via: ###").child(indent + 2, level, via);
            // A path list normally prints just the address of its load info. When the path
            // resolves through a list, the load info is therefore written after it, at the same
            // level.
            if (via->fb_type == kTypePathList) {
                if (const fib_base_st *ldi = pl_view(reinterpret_cast<const fib_path_list_st *>(via)).ldi;
                    ldi != nullptr) {
                    o.child(indent + 2, level, ldi);
                }
            }
        }
        if (info->impnull_nh != nullptr) {
            o.text(", with impnull-nh: **").child(indent + 2, level, info->impnull_nh).text(" **");
        }
        o.text(" ###");
    }
    return o.text("]").count();
}

const char *fib_dbg_fmt_path_info(fib_dbg_lvl_type level, const fib_path_info_st *info) {
    return fib::fmt::pooled(fib_fmt_path_info, level, info);
}

// Writes the summary and, at detail levels, the paths. Each path is followed by its records from
// up to three information arrays, all indexed by the path's number. The extensions come next, and
// for a list with the ECD flag the load info ends the text.
size_t fib_fmt_pl(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                  const fib_path_list_st *pl_rec) {
    Out o(buf, room);
    if (pl_rec == nullptr) {
        return o.text("NULL").count();
    }
    const fib_pl_fields_st &pl = pl_view(pl_rec);
    o.put("[ref:%d ", static_cast<int>(pl.base.refcount))
        .put("count:%d ", static_cast<int>(pl.count))
        .put("depth:%d ", static_cast<int>(pl.depth))
        .put("ldi:%p ", static_cast<const void *>(pl.ldi));
    if (pl.ext != nullptr) {
        o.put("ext:%p ", static_cast<const void *>(pl.ext));
    }
    o.put("type:%s ", fib_ti_pl_entry_subtype_et_get_string(FIB_PL_KIND(pl.kind)))
        .text("flags:[")
        .flags(fib_pl_flags_bitmask_snprint_string, pl.base.flags, ", ")
        .text("] ")
        .text("flags2:[")
        .call(fib_fmt_base_flags2, &pl.base)
        .text("] ")
        .text("extn_flags:[")
        .flags(fib_pl_flags_extn_bitmask_snprint_string, pl.extn_flags, ", ")
        .text("] ")
        .text("intn_flags:[")
        .flags(fib_pl_flags_intn_bitmask_snprint_string, pl.intn_flags, ", ")
        .text("] ");
    // The hook is optional; without one the item is left out.
    if (auto hook = fib_format_lib_get_hooks()->path_list_encap_id; hook != nullptr) {
        o.encap_id_item(" pl-enc-id:", hook(pl_rec));
    }
    // These two addresses belong to the short forms, levels 0 and 1. From level 2 on they are
    // dropped from the header.
    if (level < 2) {
        if (pl.lrpf != nullptr) {
            o.put("lrpf:%p ", static_cast<const void *>(pl.lrpf));
        }
        if (const fib_ext_base_st *trkr = fib_pl_trkr_get_first(&pl.base); trkr != nullptr) {
            o.put("trkr:%p ", static_cast<const void *>(trkr));
        }
    }
    o.text(" timestamp:").age(&pl.base).text("]").id_and_ptr(level, &pl.base);
    if (!fib::fmt::is_detail(level)) {
        return o.count();
    }
    const fib_dbg_lvl_type child = fib_fmt_child_level(level);
    // One protocol, the low three bits of path_proto, serves the whole list: it picks the record
    // size and tells the path printer how to read the addresses.
    const uint16_t proto = pl.path_proto & 7u;
    auto size_hook = fib_format_lib_get_hooks()->path_record_size;
    // The size of a path record depends on the protocol and comes from the hook. With no hook, no
    // paths or a size of 0 there is no stride to step by; each path is then written as NULL, but
    // its information records still appear.
    const uint32_t path_size =
        size_hook != nullptr && pl.paths != nullptr ? size_hook(static_cast<fib_protocol_type>(proto)) : 0;
    // The path count is read unlocked: no more paths than a path list holds.
    const uint32_t count = pl.count < FIB_MAX_PATHS ? pl.count : FIB_MAX_PATHS;
    for (uint32_t k = 0; k < count && !o.full(); ++k) {
        // Records are stepped over in bytes. k is widened to size_t first so that the product is
        // not formed in 32 bits.
        const auto *path = path_size != 0
                               ? reinterpret_cast<const fib_path_base_st *>(pl.paths + size_t{k} * path_size)
                               : nullptr;
        o.newline(indent + 2)
            .put("%u={", k)
            .call(fib_fmt_path_base, indent + 4, child, path, proto)
            .call(fib_fmt_path_info, indent + 4, child, pl.info[0] != nullptr ? &pl.info[0][k] : nullptr);
        // The second array is written for each path once it exists, while the third is written
        // just for records that have a resolving object.
        if (pl.info[1] != nullptr) {
            o.call(fib_fmt_path_info, indent + 4, child, &pl.info[1][k]);
        }
        if (pl.info[2] != nullptr && pl.info[2][k].resolving != nullptr) {
            o.call(fib_fmt_path_info, indent + 4, child, &pl.info[2][k]);
        }
        o.text("}");
    }
    o.call(fib_fmt_ext_list, indent + 2, child, &pl.base);
    // The heading brings its own line breaks and starts at column 0 whatever the indent. A null
    // load info comes out as NULL.
    if ((pl.base.flags & FIB_PL_FLAG_ECD) != 0) {
        o.text("\nECD LDI:\n")
            .call(fib_fmt_loadinfo, indent + 2, child, reinterpret_cast<const fib_loadinfo_st *>(pl.ldi));
    }
    return o.count();
}

// kByLevel picks the buffer by level: detail levels take the huge one, as their text can run to
// FIB_MAX_PATHS paths.
const char *fib_dbg_fmt_pl(fib_dbg_lvl_type level, const fib_path_list_st *pl) {
    return fib::fmt::pooled(fib_fmt_pl, level, pl, fib::fmt::Ring::kByLevel);
}

// Runs the section writers in the order of the text: header, id and pointer, slots, buckets, then
// extensions and class table if their flags are set. From level 5 on the header is dropped, and
// outside the detail levels nothing follows the pointer.
size_t fib_fmt_loadinfo(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                        const fib_loadinfo_st *ldi) {
    Out o(buf, room);
    if (ldi == nullptr) {
        return o.text("NULL").count();
    }
    if (level < 5) {
        ldi_header(o, ldi);
    }
    o.id_and_ptr(level, &ldi->base);
    if (!fib::fmt::is_detail(level)) {
        return o.count();
    }
    const fib_dbg_lvl_type child = fib_fmt_child_level(level);
    ldi_slots(o, indent, child, ldi);
    ldi_buckets(o, indent, child, ldi);
    if ((ldi->base.flags & FIB_LDI_FLAG_EXTENSION) != 0) {
        o.newline(indent + 2).text("extensions:");
        // The extension hangs off the next-hop array, not the load info, so a null array is passed
        // on as a null child.
        o.child(indent + 4, child, ldi->nh_array != nullptr ? ldi->nh_array->ext : nullptr);
    }
    if ((ldi->base.flags & FIB_LDI_FLAG_PBTS_ENABLED) != 0) {
        ldi_pbts(o, indent, child, ldi);
    }
    return o.count();
}

const char *fib_dbg_fmt_loadinfo(fib_dbg_lvl_type level, const fib_loadinfo_st *ldi) {
    if (ldi == nullptr) {
        return "NULL";
    }
    // Two or more slots take the large ring even at level 0; with fewer slots the level decides.
    // The null check above has to come first, since nh_array is read here.
    const bool large = ldi->nh_array != nullptr && ldi->nh_array->nh_count >= 2;
    return fib::fmt::pooled(fib_fmt_loadinfo, level, ldi,
                            large ? fib::fmt::Ring::kLarge : fib::fmt::Ring::kByLevel);
}

// Writes the list's own fields and its optional disp part, then at detail levels the child. Levels
// 3 and 4 add the multicast paths.
size_t fib_fmt_mol(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                   const fib_mpls_mol_st *mol_rec) {
    Out o(buf, room);
    if (mol_rec == nullptr) {
        return o.text("NULL").count();
    }
    const auto *mol = reinterpret_cast<const fib_mol_fields_st *>(mol_rec);
    const bool detail = fib::fmt::is_detail(level);
    // local_count is narrowed to 16 unsigned bits and so prints as 0 to 65535. The source is
    // unpacked before its name is looked up: a stored 3 << 3 prints as source 3.
    o.text("[ll:")
        .call(fib_fmt_mpls_label, mol->local_label)
        .text("ifh:")
        .call(fib_fmt_ifh_and_name, mol->ifh)
        .put(" paths:%d ", static_cast<int>(mol->path_count))
        .put("prot-paths:%d ", static_cast<int>(mol->prot_count))
        .put("local-paths:%d ", static_cast<int>(static_cast<uint16_t>(mol->local_count)))
        .put("flags:%s ", fib_dbg_fmt_mpls_p2mp_mol_bitmask(mol->base.flags))
        .text("mol-flags:[")
        .flags(fib_upd_msg_route_mpls_p2mp_flags_t_bitmask_snprint_string_short, mol->mol_flags, ",", "none")
        .text("]")
        .put(" rpf-id:0x%x ", mol->rpf_id)
        .put("tun-id:0x%x ", mol->tun_id)
        .put("lsm-id:0x%x ", mol->lsm_id)
        .put("lspvif:0x%x ", mol->lspvif)
        .text("v4-tbl:")
        .put("%#x", mol->v4_tbl)
        .text(" v6-tbl:")
        .put("%#x", mol->v6_tbl)
        .put(" src:%s ", route_source_name(FIB_MOL_SOURCE(mol->source)))
        .put("pd-dat-len:%d", static_cast<int>(mol->pd_len));
    if (const fib_mol_disp_st *disp = mol->disp; disp != nullptr) {
        o.text(" disp:[")
            .call(fib_fmt_ifh_and_name, disp->ifh)
            .text("ll:")
            .call(fib_fmt_mpls_label, disp->label)
            .put(" encap-id:%d ", static_cast<int>(disp->encap_id));
        // This child belongs to the disp part, so it is written before that part's bracket closes.
        if (detail) {
            o.child(indent + 2, level, disp->child);
        }
        o.text("]");
    }
    o.text("]").id_and_ptr(level, &mol->base);
    if (!detail) {
        return o.count();
    }
    // Not guarded: a null child shows up as an indented NULL line.
    o.child(indent + 2, level, mol->child);
    if (level == 3 || level == 4) {
        // The paths are followed link by link, so the step limit ends the walk even if the links
        // lead back to an earlier path.
        uint32_t steps = 0;
        for (const fib_mcast_path_st *mpi = fib_mpls_mol_mpi_get_first(mol_rec);
             mpi != nullptr && !o.full() && steps < fib::fmt::kMaxExtWalk;
             mpi = fib_mpls_mol_mpi_get_next(mol_rec, mpi), ++steps) {
            o.child(indent + 2, level, mpi);
        }
    }
    return o.count();
}

const char *fib_dbg_fmt_mol(fib_dbg_lvl_type level, const fib_mpls_mol_st *mol) {
    return fib::fmt::pooled(fib_fmt_mol, level, mol, fib::fmt::Ring::kByLevel);
}

// Writes the child first and the path after it, both below level 5, and puts id and pointer behind
// the closing bracket. Level 2 writes the child at level 1. A null path adds NULL directly after
// the child, without a line break.
size_t fib_fmt_mpi(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                   const fib_mcast_path_st *mpi_rec) {
    Out o(buf, room);
    if (mpi_rec == nullptr) {
        return o.text("NULL").count();
    }
    const auto *mpi = reinterpret_cast<const fib_mpi_fields_st *>(mpi_rec);
    o.put("[flags:0x%x", mpi->base.flags);
    if (level < 5) {
        o.child(indent + 2, mpi_child_level(level), mpi->child)
            .call(fib_fmt_path_base, indent + 4, level, mpi->path, uint16_t{0});
    }
    return o.text("]").id_and_ptr(level, &mpi->base).count();
}

const char *fib_dbg_fmt_mpi(fib_dbg_lvl_type level, const fib_mcast_path_st *mpi) {
    return fib::fmt::pooled(fib_fmt_mpi, level, mpi);
}

// Types 0 to 9 have names, and 10 gives the unknown-value text. fib_fmt_path_base asks the name
// table directly instead, so type 12 reads "illegal-12" on a path line.
const char *fib_dbg_fmt_path_type(uint8_t type) {
    return type < kPathTypeCount ? fib_path_type_t_get_string(type)
                                 : fib_fmt_unknown_value(static_cast<int>(type), "path-type");
}

size_t fib_fmt_path_type(char *buf, size_t room, uint8_t type) {
    return Out(buf, room).put("%s", fib_dbg_fmt_path_type(type)).count();
}

// Reasons 0 to 3 have names; from 4 on the number goes into the unknown-value text.
const char *fib_dbg_fmt_reresolve_reason(uint32_t reason) {
    return reason < kReresolveCount ? fib_leaf_dep_reresolve_type_get_string(reason)
                                    : fib_fmt_unknown_value(static_cast<int>(reason), "reresolve-reason");
}

size_t fib_fmt_reresolve_reason(char *buf, size_t room, uint32_t reason) {
    return Out(buf, room).put("%s", fib_dbg_fmt_reresolve_reason(reason)).count();
}

}  // extern "C"
