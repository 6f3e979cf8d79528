// Object formatters of MPLS label objects, FRR objects, share-next-hop trackers, tracker
// entries, leaf, queue and BGP FRR extensions, external-client marks, object queue heads and
// interface lists.
#include <cstring>

#include "diag/report.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_mpls_li.h"
#include "fib_vocab.h"
#include "format/fib_fmt_obj_common.h"

// Turns forwarding objects into debug text, either on one line or with nested objects on indented
// lines. Most formatters wrap the caller's buffer in an Out, print NULL for a null object and
// return the Out's count. That shared shape lets one formatter be passed to another's call() or
// child(), so nested objects land in the same text. The string-returning functions mostly hand
// their formatter to fib::fmt::pooled. Level decides how much detail appears and which nested
// objects are opened, while indent only positions nested lines.
FIB_DEFINE_PATH_COPY();

using fib::fmt::Out;

namespace {

using LabelInfoView = fib_mpls_li_fields_st;
using LabelStackEntry = fib_mpls_li_stack_entry_st;
constexpr uint32_t kMaxStackLabels = FIB_MPLS_LI_MAX_STACK;

// Kinds that need their own handling. The kind also decides how the shared fields are read: ref is
// an array of stack entries for 17, but an object to print as a child for 1.
constexpr uint32_t kLiTeHead = 1;
constexpr uint32_t kLiVc = 7;
constexpr uint32_t kLiMteDefault = 11;
constexpr uint32_t kLiStack = 17;

// Covers 8, 9, 10 and 13. Kind 11 is left out on purpose, as fib_fmt_label_info tests for it
// separately after this check.
constexpr bool li_is_multicast(uint32_t kind) { return (kind >= 8 && kind <= 10) || kind == 13; }

// Reinterprets the object in place without copying, so the result is valid only as long as the
// object is, and only while fib_mpls_li_fields_st matches its layout.
const LabelInfoView &view(const fib_mpls_li_st *li) { return *reinterpret_cast<const LabelInfoView *>(li); }

void write_label(Out &o, uint32_t label) { o.call(fib_fmt_mpls_label, label); }

// Expects the kind already decoded from type_bits by fib_fmt_label_info, which also writes the
// type name in front and adds the surrounding text.
void write_li_body(Out &o, const LabelInfoView &li, uint32_t kind, uint32_t indent, fib_dbg_lvl_type level) {
    o.text("[o-label:");
    if (kind == kLiStack) {
        // out_label is printed first and isn't part of the array, so a stack_count of 2 gives
        // three labels inside the braces.
        o.text("{");
        write_label(o, li.out_label);
        const auto *stack = static_cast<const LabelStackEntry *>(li.ref);
        // A null array counts as empty whatever stack_count says, and a count above
        // kMaxStackLabels is cut to that limit, so a bad count can't push the loop past the
        // maximum stack size.
        const uint32_t count =
            stack != nullptr ? (li.stack_count < kMaxStackLabels ? li.stack_count : kMaxStackLabels) : 0;
        for (uint32_t i = 0; i < count && !o.full(); ++i) {
            o.text(" ");
            write_label(o, stack[i].label);
            if (stack[i].flags != 0) {
                o.text("[")
                    .flags(fib_mpls_li_flags_type_bitmask_snprint_string, stack[i].flags, ", ")
                    .text("] ");
            }
        }
        o.text("}");
        // word holds an interface handle for a stack and is left out when zero. For the multicast
        // kinds the same field is printed as the mp-label instead.
        if (li.word != 0) {
            o.put(" ifh:0x%x", li.word);
        }
    } else {
        write_label(o, li.out_label);
    }
    o.text(" l-label:");
    write_label(o, li.local_label);
    o.put(" type:%d ", static_cast<int>(kind))
        .text("flags:[")
        .flags(fib_mpls_li_flags_type_bitmask_snprint_string, li.base.flags, ", ")
        .text("] ext-flags:[")
        .flags(fib_mpls_li_flags_extn_type_bitmask_snprint_string_short, li.ext_flags, ",", "none")
        .text("]");
    // pw_flags is printed for this kind alone; other kinds get no pwli-flags item at all, rather
    // than an empty one.
    if (kind == kLiVc) {
        o.text(" pwli-flags:[")
            .flags(fib_mpls_pw_li_flags_extn_type_bitmask_snprint_string_short, li.pw_flags, ",", "none")
            .text("]");
    }
    o.text(" stats-key:[").put("0x%lx", static_cast<unsigned long>(li.stats_key)).text("]");
    // The hook is optional. Without one the encap id item is missing from the text, which differs
    // from an id that is present but zero.
    if (auto hook = fib_format_lib_get_hooks()->label_info_encap_id; hook != nullptr) {
        o.encap_id_item(" pd-enc-id:", hook(&li));
    }
    o.text("]]").id_and_ptr(level, &li.base);
    // Any kind may have a child, and it is printed at the caller's own level, two columns deeper.
    if (li.child != nullptr) {
        o.child(indent + 2, level, li.child);
    }
    // ref and te_child2 are opened at a fixed level 2. As this branch needs level 3 or more, a TE
    // head reached through it doesn't open its own ref in turn, which keeps the nesting short.
    if (level >= 3 && kind == kLiTeHead) {
        o.child(indent + 2, 2, li.ref);
        if (li.te_child2 != nullptr) {
            o.child(indent + 2, 2, li.te_child2);
        }
    }
}

// Unlisted sources map to a fixed word, so the result can go straight to %s without a null check.
const char *llc_source_name(uint32_t src) {
    switch (src) {
        case 14:
            return "mrib";
        case 7:
            return "rib";
        case 5:
            return "lsd";
        default:
            return "unkn";
    }
}

// Kinds start at 1 while the array starts at 0: kind 1 reads kNames[0], "XC", and kind 3 reads
// kNames[2], "LSM". The range test comes first, so 0 or 4 never index the array.
const char *llc_kind_name(uint32_t kind) {
    constexpr const char *kNames[] = {"XC", "PFX", "LSM"};
    return kind >= 1 && kind <= 3 ? kNames[kind - 1] : "unkn";
}

// Even types from 2 to 12 protect and odd types from 3 to 13 back up, so 4 is protecting and 5 is
// backup. Types 0, 1 and those above 13 match neither test and end in the error branch of
// fib_fmt_frr_nhinfo.
constexpr bool frr_is_protecting(uint32_t t) { return t >= 2 && t <= 12 && t % 2 == 0; }
constexpr bool frr_is_backup(uint32_t t) { return t >= 3 && t <= 13 && t % 2 == 1; }

// Shared by the protecting and backup forms; the caller writes the PROT or BKUP tag and decides
// which further objects to follow.
void write_frr_body(Out &o, const fib_frr_nhinfo_st *frr, uint32_t indent, fib_dbg_lvl_type level) {
    // The address is stored as separate fields, so a temporary prefix is assembled for
    // fib_fmt_prefix, which takes a pointer to a whole one.
    const fib_prefix_st nh{frr->addr_proto, frr->pfx_len, 0, frr->nh_addr};
    o.put("[ref:%u, type:%s", frr->base.refcount, fib_mpls_plat_frr_type_get_string_short(frr->frr_type))
        .text(", link:")
        .call(fib_fmt_linktype, uint32_t{frr->link})
        .put(", nhid:0x%x", frr->nhid)
        .text(", nh:")
        .call(fib_fmt_prefix, &nh)
        .text(", ifhandle:")
        .call(fib_fmt_ifh_and_name, frr->ifh)
        .text(", main-ifhandle:")
        .call(fib_fmt_ifh_and_name, frr->main_ifh)
        .put(", tunid:%#x", frr->tunnel_id);
    if (frr->table_id != 0) {
        o.put(", tbl_id:%#x", frr->table_id);
    }
    // Only the partner's address is given here. The partner itself is opened by
    // fib_fmt_frr_nhinfo, and just from the backup side, so a protecting partner printed there
    // doesn't lead back through its own backup_obj.
    if (frr->backup_obj != nullptr) {
        o.put(", partner-nh:%p", static_cast<const void *>(frr->backup_obj));
    }
    o.text(", flags:[")
        .flags(fib_frr_nh_obj_flags_t_bitmask_snprint_string, frr->base.flags, ", ")
        .text("]]")
        .id_and_ptr(level, &frr->base);
    // In detail mode one child is printed, with backup_child used only when child is null,
    // followed by the extensions attached to the object. Both use the level derived by
    // fib_fmt_child_level.
    if (fib::fmt::is_detail(level)) {
        const fib_dbg_lvl_type child = fib_fmt_child_level(level);
        o.child(indent + 2, child, frr->child != nullptr ? frr->child : frr->backup_child);
        o.call(fib_fmt_ext_list, indent + 2, child, &frr->base);
    }
}

// Carries the output and level through the untyped context pointer of the tracker walk. It borrows
// the caller's Out, so it must not outlive that walk.
struct EntryWalk {
    Out *out;
    fib_dbg_lvl_type level;
};

// Callback for fib_pl_trkr_walk. Entries are appended to the caller's Out, so they follow one
// another inside the brackets it has opened. The callback returns nothing and therefore can't ask
// the walk to stop.
void write_pl_trkr_entry(void *entry, void *ctx) {
    auto *walk = static_cast<EntryWalk *>(ctx);
    walk->out->call(fib_fmt_pl_trkr_entry, walk->level, static_cast<const fib_pl_trkr_entry_st *>(entry));
}

const char *yes_no(uint32_t v) { return v != 0 ? "Y" : "N"; }

}  // namespace

extern "C" {

// Decodes the kind first, since it selects the layout. Starting from indent 0, an ordinary kind
// passes 2 to the body, whose child then sits at 4. A multicast kind passes 4, so the body's child
// sits at 6, level with the ref object printed after it.
size_t fib_fmt_label_info(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                          const fib_mpls_li_st *li) {
    Out o(buf, room);
    if (li == nullptr) {
        return o.text("NULL").count();
    }
    const LabelInfoView &v = view(li);
    const uint32_t kind = FIB_MPLS_LI_KIND(v.type_bits);
    o.put("[%s ", fib_mpls_li_type_get_string_short(kind));
    if (li_is_multicast(kind)) {
        o.text("[mp-label:");
        // For multicast kinds word is a label and is shown ahead of the usual outgoing and local
        // labels.
        write_label(o, v.word);
        o.text(" ");
        write_li_body(o, v, kind, indent + 4, level);
        if (fib::fmt::is_detail(level)) {
            o.child(indent + 6, fib_fmt_child_level(level), v.ref);
        }
        o.text("]");
    } else if (kind == kLiMteDefault) {
        // This kind isn't expected here: it is reported and none of its fields are printed,
        // leaving just the type name followed by NULL.
        FIB_REPORT("Unexpected type %s(%d)", fib_mpls_li_type_get_string_short(kind), static_cast<int>(kind));
        o.text("NULL");
    } else {
        write_li_body(o, v, kind, indent + 2, level);
    }
    return o.text("]").count();
}

const char *fib_dbg_fmt_label_info(fib_dbg_lvl_type level, const fib_mpls_li_st *li) {
    return fib::fmt::pooled(fib_fmt_label_info, level, li);
}

// Indent and level are unused but stay in the signature, because fib::fmt::pooled is given
// formatters of this shape.
size_t fib_fmt_mpls_rt_li(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type /*level*/,
                          const fib_mpls_rt_li_st *li) {
    Out o(buf, room);
    if (li == nullptr) {
        return o.text("NULL").count();
    }
    o.put("type:%d ", li->type).put("pop:%d ", li->pop).put("app:%d ", li->app).text("o-label:");
    write_label(o, li->out_label);
    o.text(" l-label:");
    write_label(o, li->local_label);
    o.text(" flags:[")
        .flags(fib_mpls_li_flags_type_bitmask_snprint_string, li->flags, ", ")
        .text("] ")
        .text(" ext-flags:[")
        .flags(fib_mpls_li_flags_extn_type_bitmask_snprint_string_short, li->ext_flags, ",", "none")
        .text("]")
        .encap_id_item(" pd-enc-id:", li->encap_id);
    return o.count();
}

const char *fib_dbg_fmt_mpls_rt_li(fib_dbg_lvl_type /*level*/, const fib_mpls_rt_li_st *li) {
    return fib::fmt::pooled(fib_fmt_mpls_rt_li, 0, li);
}

// The kind decides how key is read: its id is a multicast id for LSM and a table id for PFX. Where
// one of these has no key, question marks take its place so that the gap shows. Other kinds print
// no key item.
size_t fib_fmt_mpls_llc(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type /*level*/,
                        const fib_mpls_llc_st *llc) {
    Out o(buf, room);
    if (llc == nullptr) {
        return o.text("NULL").count();
    }
    o.text("[lbl:");
    write_label(o, llc->label);
    o.put(", src:%s, type:%s", llc_source_name(llc->source), llc_kind_name(llc->kind));
    const fib_mpls_llc_key_st *key = llc->key;
    if (llc->kind == FIB_MPLS_LLC_LSM) {
        if (key != nullptr) {
            o.put(", lsm:{mcast_id:0x%x, nh:", key->id).call(fib_fmt_prefix, &key->pfx).text("}");
        } else {
            o.text(" ??? ");
        }
    } else if (llc->kind == FIB_MPLS_LLC_PFX) {
        if (key != nullptr) {
            o.text(", pfx:{tbl:").put("%#x", key->id).text(",").call(fib_fmt_prefix, &key->pfx).text("}");
        } else {
            o.text(" ??? ");
        }
    }
    return o.put(", retries:%d]", static_cast<int>(llc->retries)).count();
}

const char *fib_dbg_fmt_mpls_llc(fib_dbg_lvl_type /*level*/, const fib_mpls_llc_st *llc) {
    return fib::fmt::pooled(fib_fmt_mpls_llc, 0, llc);
}

// Takes neither indent nor level, unlike the formatters passed to fib::fmt::pooled, so its
// string-returning partner sets up a buffer by hand.
size_t fib_fmt_mpls_llc_tbl(char *buf, size_t room, const fib_mpls_llc_tbl_st *table) {
    Out o(buf, room);
    if (table == nullptr) {
        return o.text("NULL").count();
    }
    return o.put("[proto:%s]", fib::fmt::lower_proto_name(table->protocol)).count();
}

const char *fib_dbg_fmt_mpls_llc_tbl(fib_dbg_lvl_type /*level*/, const fib_mpls_llc_tbl_st *table) {
    if (table == nullptr) {
        return "NULL";
    }
    char *buf = fib_fmt_get_buffer();
    // Terminated before formatting, so the caller gets a valid string even if nothing is written.
    buf[0] = '\0';
    fib_fmt_mpls_llc_tbl(buf, FIB_FMT_BUF_SIZE, table);
    return buf;
}

// Sorts by frr_type into protecting, backup or unexpected. An unexpected type is reported and
// prints NULL, the same text as a null pointer, so only the report tells the two apart.
size_t fib_fmt_frr_nhinfo(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                          const fib_frr_nhinfo_st *frr) {
    Out o(buf, room);
    if (frr == nullptr) {
        return o.text("NULL").count();
    }
    const uint32_t type = frr->frr_type;
    if (frr_is_protecting(type)) {
        o.text("[PROT ");
        write_frr_body(o, frr, indent, level);
        o.text("]");
        // The interface block object is opened at exactly levels 3 and 4, not at higher ones.
        if (level == 3 || level == 4) {
            o.newline(indent + 2)
                .put("%s => ", "FRR-IDB")
                .call(fib_fmt_frr_idb, indent + 4, level, frr->frr_idb);
        }
    } else if (frr_is_backup(type)) {
        o.text("[BKUP ");
        write_frr_body(o, frr, indent, level);
        // The partner is printed at the same level and before the closing bracket, so it reads as
        // part of the backup's text.
        o.child(indent + 2, level, frr->backup_obj).text("]");
    } else {
        FIB_REPORT("Unexpected type %s(%d)", fib_dbg_fmt_mpls_plat_frr_type(type), static_cast<int>(type));
        o.text("NULL");
    }
    return o.count();
}

const char *fib_dbg_fmt_frr_nhinfo(fib_dbg_lvl_type level, const fib_frr_nhinfo_st *frr) {
    return fib::fmt::pooled(fib_fmt_frr_nhinfo, level, frr);
}

// Calls itself for a parent of the same type. The age appears from level 3 upward, whereas parents
// are followed only at levels 3 and 4.
size_t fib_fmt_frr_idb(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                       const fib_frr_idb_st *idb) {
    Out o(buf, room);
    if (idb == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%d", static_cast<int>(idb->base.refcount))
        .put(", ifh:0x%x", idb->ifh)
        .put(", main-ifh:0x%x", idb->main_ifh)
        .put(", parent:%p", static_cast<const void *>(idb->parent));
    if (level >= 3) {
        o.put(" ts:%s", fib::fmt::age_text(&idb->base));
    }
    o.text("]").id_and_ptr(level, &idb->base);
    // A chain of parents is followed as far as the room lasts.
    if ((level == 3 || level == 4) && idb->parent != nullptr &&
        idb->parent->fb_type == FIB_DATA_TYPE_FRR_IDB) {
        // The cast is valid because the type tag was checked just above. Each step adds 4 to the
        // indent: from 0, the first parent's line is at 2 and the next one's at 6.
        o.newline(indent + 2)
            .put("%s => ", "FRR-IDB")
            .call(fib_fmt_frr_idb, indent + 4, level, reinterpret_cast<const fib_frr_idb_st *>(idb->parent));
    }
    return o.count();
}

const char *fib_dbg_fmt_frr_idb(fib_dbg_lvl_type level, const fib_frr_idb_st *idb) {
    return fib::fmt::pooled(fib_fmt_frr_idb, level, idb);
}

const char *fib_dbg_fmt_frr_nhinfo_type(uint32_t type) {
    return fib_mpls_plat_frr_type_get_string_short(type);
}

// This tracker has two parent slots. In detail mode both are printed one after the other at a
// fixed level 1, so a high caller level doesn't expand them.
size_t fib_fmt_frr_nh_trkr_share_nh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                                    const fib_frr_nh_trkr_share_nh_st *trkr) {
    Out o(buf, room);
    if (trkr == nullptr) {
        return o.text("NULL").count();
    }
    // The reference count and the tracked object both sit in the tracker embedded inside the typed
    // one, so the shared fields are read through this reference.
    const fib_trkr_st &t = trkr->frr_nh_trkr.trkr;
    o.put("[ref:%d", static_cast<int>(t.ext.base.refcount))
        .put(" frr:%p", static_cast<const void *>(t.ext.back_obj))
        .text("]")
        .id_and_ptr(level, &t.ext.base);
    if (fib::fmt::is_detail(level)) {
        o.text(" parents:[")
            .call(fib_fmt_trkr, indent, fib_dbg_lvl_type{1}, trkr->parents[0])
            .call(fib_fmt_trkr, indent, fib_dbg_lvl_type{1}, trkr->parents[1])
            .text("]");
    }
    return o.count();
}

const char *fib_dbg_fmt_frr_nh_trkr_share_nh(fib_dbg_lvl_type level,
                                             const fib_frr_nh_trkr_share_nh_st *trkr) {
    return fib::fmt::pooled(fib_fmt_frr_nh_trkr_share_nh, level, trkr);
}

// Has a single parent, which parent_text adds at every level, so no separate detail section is
// needed.
size_t fib_fmt_nh_trkr_share_nh(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                const fib_nh_trkr_share_nh_st *trkr) {
    Out o(buf, room);
    if (trkr == nullptr) {
        return o.text("NULL").count();
    }
    const fib_trkr_st &t = trkr->nh_trkr.trkr;
    return o.put("[ref:%d", static_cast<int>(t.ext.base.refcount))
        .put(" nh:%p", static_cast<const void *>(t.ext.back_obj))
        .parent_text(&t)
        .text("]")
        .id_and_ptr(level, &t.ext.base)
        .count();
}

const char *fib_dbg_fmt_nh_trkr_share_nh(fib_dbg_lvl_type level, const fib_nh_trkr_share_nh_st *trkr) {
    return fib::fmt::pooled(fib_fmt_nh_trkr_share_nh, level, trkr);
}

// Can have many parents, kept as entries under entry_root. The count is shown at any level, but
// the entries are walked only in detail mode.
size_t fib_fmt_pl_trkr_share_nh(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                const fib_pl_trkr_share_nh_st *trkr) {
    Out o(buf, room);
    if (trkr == nullptr) {
        return o.text("NULL").count();
    }
    const fib_pl_trkr_st &pl = trkr->pl_trkr;
    o.put("[ref:%d", static_cast<int>(pl.trkr.ext.base.refcount))
        .put(" count:%d", static_cast<int>(pl.entry_count))
        .put(" pl:%p", static_cast<const void *>(pl.trkr.ext.back_obj))
        .text("]")
        .id_and_ptr(level, &pl.trkr.ext.base);
    if (fib::fmt::is_detail(level)) {
        o.text(" parents:[");
        EntryWalk walk{&o, level};
        // With no root there is nothing to walk, and the brackets are still closed, giving an
        // empty parents list.
        if (pl.entry_root != nullptr) {
            fib_pl_trkr_walk(&pl, write_pl_trkr_entry, &walk);
        }
        o.text("]");
    }
    return o.count();
}

const char *fib_dbg_fmt_pl_trkr_share_nh(fib_dbg_lvl_type level, const fib_pl_trkr_share_nh_st *trkr) {
    return fib::fmt::pooled(fib_fmt_pl_trkr_share_nh, level, trkr);
}

size_t fib_fmt_leaf_trkr_share_nh(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                  const fib_leaf_trkr_share_nh_st *trkr) {
    Out o(buf, room);
    if (trkr == nullptr) {
        return o.text("NULL").count();
    }
    const fib_trkr_st &t = trkr->leaf_trkr.trkr;
    return o.put("[ref:%d", static_cast<int>(t.ext.base.refcount))
        .put(" leaf:%p", static_cast<const void *>(t.ext.back_obj))
        .parent_text(&t)
        .text("]")
        .id_and_ptr(level, &t.ext.base)
        .count();
}

const char *fib_dbg_fmt_leaf_trkr_share_nh(fib_dbg_lvl_type level, const fib_leaf_trkr_share_nh_st *trkr) {
    return fib::fmt::pooled(fib_fmt_leaf_trkr_share_nh, level, trkr);
}

// Has no indent, as it prints inline in the list written by fib_fmt_pl_trkr_share_nh, through
// write_pl_trkr_entry.
size_t fib_fmt_pl_trkr_entry(char *buf, size_t room, fib_dbg_lvl_type level,
                             const fib_pl_trkr_entry_st *entry) {
    Out o(buf, room);
    if (entry == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%d", static_cast<int>(entry->base.refcount))
        .put(" index:%d", static_cast<int>(entry->index))
        .put(" pl_trkr:%p", static_cast<const void *>(entry->pl_trkr));
    // The type name needs the parent to be read, so it is printed only when there is one.
    // Otherwise a null pointer is printed, which keeps the parent item in the text.
    if (const fib_trkr_st *parent = entry->parent; parent != nullptr) {
        o.put(", %s parent:%p", fib_dbg_fmt_data_type(parent->ext.base.fb_type),
              static_cast<const void *>(parent));
    } else {
        o.put(" parent:%p", static_cast<const void *>(nullptr));
    }
    return o.text("]").id_and_ptr(level, &entry->base).count();
}

size_t fib_fmt_leaf_ext(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                        const fib_ti_leaf_ext_st *ext) {
    Out o(buf, room);
    if (ext == nullptr) {
        return o.text("NULL").count();
    }
    const fib_ext_base_st &e = ext->ext;
    // parent_text expects a tracker, so the extension is cast to one. This depends on fib_trkr_st
    // starting with the same fib_ext_base_st.
    o.put("[ref:%d", static_cast<int>(e.base.refcount))
        .put(" leaf:%p", static_cast<const void *>(e.back_obj))
        .parent_text(reinterpret_cast<const fib_trkr_st *>(&e));
    // The getter returns 0 on success, so the item is missing when no label was obtained, while a
    // label whose value is 0 is still printed.
    if (uint32_t label = 0; fib_ti_leaf_ext_ctx_get_lbl_with_ctx(ext, &label) == 0) {
        o.put(" context-label:%u", label);
    }
    return o.text("]").id_and_ptr(level, &e.base).count();
}

const char *fib_dbg_fmt_leaf_ext(fib_dbg_lvl_type level, const fib_ti_leaf_ext_st *ext) {
    return fib::fmt::pooled(fib_fmt_leaf_ext, level, ext);
}

// The back object may be null; its type is looked up only after that check, and "none" stands in
// for the name.
size_t fib_fmt_queue_ext(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                         const fib_ext_base_st *ext) {
    Out o(buf, room);
    if (ext == nullptr) {
        return o.text("NULL").count();
    }
    const fib_base_st *back = ext->back_obj;
    o.put("[ref:%d", static_cast<int>(ext->base.refcount))
        .put(" %s:%p", back != nullptr ? fib_dbg_fmt_data_type(back->fb_type) : "none",
             static_cast<const void *>(back))
        .parent_text(reinterpret_cast<const fib_trkr_st *>(ext));
    // Both halves of the timestamp must be zero to mean that no notification has happened. If only
    // age_lo is zero, the time is still real and is printed as an age.
    const bool never = ext->base.age_lo == 0 && ext->base.age_hi == 0;
    o.put(" last notif at:%s", never ? "Never" : fib::fmt::age_text(&ext->base));
    return o.text("]").ptr(level, ext).count();
}

const char *fib_dbg_fmt_queue_ext(fib_dbg_lvl_type level, const fib_ext_base_st *ext) {
    return fib::fmt::pooled(fib_fmt_queue_ext, level, ext);
}

// The elements come from a hook rather than from the extension itself. With no hook set, the
// frr_nh_ext item stays empty.
size_t fib_fmt_leaf_ext_bgp_frr(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                const fib_ext_base_st *ext) {
    Out o(buf, room);
    if (ext == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%u, frr_nh_ext:", ext->base.refcount);
    if (auto hook = fib_format_lib_get_hooks()->bgp_frr_nh_list; hook != nullptr) {
        const auto *elem = static_cast<const fib_bgp_frr_nh_elem_st *>(hook(ext));
        // The chain is followed a bounded number of steps: it may be changing under us.
        for (uint32_t steps = 0; elem != nullptr && steps < fib::fmt::kMaxExtWalk && !o.full(); ++steps) {
            // Elements without an extension print nothing but still use up one of the allowed
            // steps, so the limit covers elements visited, not pointers printed.
            if (elem->frr_nh_ext != nullptr) {
                o.ptr(level, elem->frr_nh_ext);
            }
            elem = elem->next;
        }
    }
    return o.text("]").ptr(level, ext).count();
}

const char *fib_dbg_fmt_leaf_ext_bgp_frr(fib_dbg_lvl_type level, const fib_ext_base_st *ext) {
    return fib::fmt::pooled(fib_fmt_leaf_ext_bgp_frr, level, ext);
}

// Flags are shown as raw hex here, not as names. The registration data is added only at a nonzero
// level, while the prefix and the notification state are printed at every level.
size_t fib_fmt_ext_client_mark(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                               const fib_ecd_st *ecd) {
    Out o(buf, room);
    if (ecd == nullptr) {
        return o.text("NULL").count();
    }
    o.put("ecd-leaf:[ref:%d", static_cast<int>(ecd->base.refcount))
        .text(", flags:[")
        .put("0x%x", ecd->base.flags)
        .text("]");
    if (level != 0 && ecd->regdata != nullptr) {
        o.text(", ").call(fib_fmt_ext_client_regdata, 0u, level, ecd->regdata);
    }
    o.call(fib_fmt_ext_client_prefix, 0u, level, &ecd->pfx)
        .put(", ecd-pl:%p", ecd->ecd_pl)
        .put(", notification-pending:%s", yes_no(ecd->notif_pending))
        .put(", num-notifications:%u", ecd->num_notifs)
        .text("]");
    return o.id_and_ptr(level, &ecd->base).count();
}

const char *fib_dbg_fmt_ext_client_mark(fib_dbg_lvl_type level, const fib_ecd_st *ecd) {
    return fib::fmt::pooled(fib_fmt_ext_client_mark, level, ecd);
}

size_t fib_fmt_object_queue_head(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                 const fib_object_queue_head_st *head) {
    Out o(buf, room);
    // Tested before the null check, so a zero-sized buffer gives 0 even for a null head.
    if (room == 0) {
        return 0;
    }
    if (head == nullptr) {
        return o.text("NULL").count();
    }
    return o.put("obj-queue-head:[ref:%d", static_cast<int>(head->base.refcount))
        .text(", flags:[")
        .put("0x%x", head->base.flags)
        .text("]")
        .put(", obj-cnts:%u", head->obj_count)
        .put(", spl-obj-cnts:%u", head->spl_obj_count)
        .put(", queue-id:%u", head->queue_id)
        .text("]")
        .ptr(level, head)
        .count();
}

const char *fib_dbg_fmt_object_queue_head(fib_dbg_lvl_type level, const fib_object_queue_head_st *head) {
    return fib::fmt::pooled(fib_fmt_object_queue_head, level, head);
}

// The entry count is printed as stored, but the pairs shown are capped at
// FIB_INTF_LIST_MAX_ENTRIES. A larger stored count therefore shows up as a number above the pairs
// listed, without reading beyond the array.
size_t fib_fmt_intf_list(char *buf, size_t room, fib_dbg_lvl_type level, const fib_intf_list_st *list) {
    Out o(buf, room);
    if (list == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[list-id:%u", list->id).put(", entry count:%u", list->count).text(", ifh array(L3,L2)[");
    const uint32_t count = list->count < FIB_INTF_LIST_MAX_ENTRIES ? list->count : FIB_INTF_LIST_MAX_ENTRIES;
    for (uint32_t i = 0; i < count && !o.full(); ++i) {
        // Index 0 of each pair is the L3 handle and index 1 the L2 handle, matching the heading.
        o.put("(0x%x,0x%x)", list->ifh_pairs[i][0], list->ifh_pairs[i][1]);
    }
    return o.text("]]").id_and_ptr(level, &list->base).count();
}

const char *fib_dbg_fmt_intf_list(fib_dbg_lvl_type level, const fib_intf_list_st *list) {
    if (list == nullptr) {
        return "NULL";
    }
    // Filled by hand because fib_fmt_intf_list takes no indent. The null case returns a constant
    // string earlier and takes no buffer.
    char *buf = fib_fmt_get_buffer();
    buf[0] = '\0';
    fib_fmt_intf_list(buf, FIB_FMT_BUF_SIZE, level, list);
    return buf;
}

// A single string needs no Out, so the return value is whatever fib_snprintf gives.
size_t fib_fmt_iid_type(char *buf, size_t room, uint32_t type) {
    return fib_snprintf(buf, room, "%s", fib_update_iid_type_get_string(type));
}

// Returns the name directly, without taking a formatting buffer.
const char *fib_dbg_fmt_iid_type(uint32_t type) { return fib_update_iid_type_get_string(type); }

}  // extern "C"
