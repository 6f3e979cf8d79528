// Object formatters of next hops, next-hop replications, interface records and their
// per-protocol extensions, the platform traffic word and next-hop lookup parameters.
#include "diag/report.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_vocab.h"
#include "format/fib_fmt_obj_common.h"

FIB_DEFINE_PATH_COPY();

using fib::fmt::Out;

namespace {

// These numbers are compared with the fb_type of an extension record in nh_extensions, so they
// must stay equal to the types stored in the records; a mismatch would send the record to the
// generic child line.
constexpr uint32_t kTypeNhRepl = 53;
constexpr uint32_t kTypeTep = 65;
constexpr uint32_t kIdbExtLineIndent = 10;

// The id is read by byte offset from the start of the record rather than through a named field, so
// a change of the record layout must keep FIB_NH_NHID_OFFSET in step. Zero means that no id is
// set, and the caller leaves the item out.
uint32_t nh_nhid(const fib_nh_base_st *nh) {
    return *reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(nh) + FIB_NH_NHID_OFFSET);
}

// Reinterprets the record as its field layout without a null check. Callers must test the pointer
// before they read through the result.
const fib_idb_fields_st *idb_fields(const fib_idb_st *idb) {
    return reinterpret_cast<const fib_idb_fields_st *>(idb);
}

// The replication text; the next-hop formatter leaves out the owning next hop (its parent).
size_t write_nh_repl(Out &o, uint32_t indent, fib_dbg_lvl_type level, const fib_nh_repl_st *repl,
                     bool show_parent) {
    // The null check sits here because both callers, fib_fmt_nh_repl and the extension walk, pass
    // the pointer on unchecked.
    if (repl == nullptr) {
        return o.text("NULL").count();
    }
    const fib_base_st *hdr = &repl->trkr.ext.base;
    o.put("[type:%s", fib_nh_repl_type_get_string_short(repl->type))
        .put(", ref:%d", static_cast<int>(hdr->refcount));
    if (repl->nhid != 0) {
        o.text(", nhid:").call(fib_fmt_nhid, repl->nhid);
    }
    o.encap_id_item(", encap-id:", repl->encap_id)
        .text(", flags:[")
        .flags(fib_nhinfo_flags_bitmask_snprint_string, hdr->flags, ", ")
        .text("]")
        .put(" nh:%p", static_cast<const void *>(repl->trkr.ext.back_obj))
        .parent_text(&repl->trkr)
        .put(", ifh: 0x%x", repl->ifh);
    if (repl->ext != nullptr) {
        o.put(", ext: %p(%s)", static_cast<const void *>(repl->ext),
              fib_dbg_fmt_data_type(repl->ext->fb_type));
    }
    // Only the pointer is added at pointer levels. Next hops and interface records use id_and_ptr
    // instead, which also writes the object id.
    o.text("]").ptr(level, repl);
    // With show_parent false the walk in nh_extensions cannot loop: at level 3 a next hop writes
    // its replications, and a replication that wrote its owner again would start the same walk
    // anew.
    if (show_parent && fib::fmt::is_detail(level)) {
        o.newline(indent + 2)
            .put("%s => ", "NHINFO")
            .call(fib_fmt_nhinfo, indent + 2, level,
                  reinterpret_cast<const fib_nh_base_st *>(repl->trkr.ext.back_obj));
    }
    return o.count();
}

// The extension of the next hop's own interface-extension id; an invalid id is reported.
void nh_idb_ext(Out &o, uint32_t indent, fib_dbg_lvl_type level, const fib_nh_base_st *nh) {
    // The id comes from the next hop's type word and picks one slot of the interface record's ext
    // array. The caller must have checked nh->idb, which is read here without a test.
    const uint32_t id = FIB_NH_EXT_ID(nh->type_word);
    o.newline(indent).put("%s:", fib_dbg_fmt_idb_ext_id(id));
    // The invalid bit is tested before the id is used as an index, because such an id lies outside
    // the ext array. Id 4, for example, is reported and written as NULL, while ids 0 to 3 go on to
    // the lookup.
    if ((id & FIB_NH_EXT_ID_INVALID) != 0) {
        FIB_REPORT("id=%d", static_cast<int>(id));
        o.text("NULL");
        return;
    }
    o.call(fib_fmt_idb_ext, indent, level, idb_fields(nh->idb)->ext[id]);
}

// Without the object API of next hops (not set up in this process) there is no ring to follow,
// as for fib_fmt_ext_list.
void nh_extensions(Out &o, uint32_t indent, fib_dbg_lvl_type level, const fib_nh_base_st *nh) {
    const fib_base_st *owner = &nh->base;
    if (fib_get_obj_api(owner->fb_type) == nullptr) {
        return;
    }
    // Three things end the walk besides the end of the list: a full buffer, the step limit, and
    // the missing object API above. The limit keeps a damaged ring from holding the formatter in
    // an endless loop.
    uint32_t steps = 0;
    for (const fib_ext_base_st *ext = fib_nh_trkr_get_first(owner);
         ext != nullptr && !o.full() && steps < fib::fmt::kMaxExtWalk;
         ext = fib_ext_base_get_next(owner, ext), ++steps) {
        switch (ext->base.fb_type) {
            case kTypeTep:
                // The final false leaves out the recursive next hop of the TEP, which fib_fmt_tep
                // can otherwise write.
                o.newline(indent)
                    .put("%s => ", "TEP")
                    .call(fib_fmt_tep, indent, level, reinterpret_cast<const fib_tep_st *>(ext), false);
                break;
            case kTypeNhRepl: {
                o.newline(indent).put("%s => ", "NHINFO-REPL");
                // write_nh_repl takes an Out and not a buffer, so a second Out is laid over the
                // remaining room. Its count must be added back, or the next write would start at
                // the old position and overwrite the text.
                Out inner(o.cur(), o.left());
                o.add(write_nh_repl(inner, indent, level, reinterpret_cast<const fib_nh_repl_st *>(ext),
                                    false));
                break;
            }
            default:
                o.child(indent, level, &ext->base);
                break;
        }
    }
}

}  // namespace

extern "C" {

size_t fib_fmt_nhinfo(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                      const fib_nh_base_st *nh) {
    Out o(buf, room);
    if (nh == nullptr) {
        return o.text("NULL").count();
    }
    // One word packs the kind, link type, address protocol, extension id and adjacency preference;
    // each macro takes out its own bits.
    const uint32_t w = nh->type_word;
    const uint32_t kind = FIB_NH_KIND(w);
    o.text("[type:")
        .call(fib_fmt_nh_type, kind)
        .text(", linkt:")
        .call(fib_fmt_linktype, FIB_NH_LINK(w))
        .text(", nh_proto:")
        .call(fib_fmt_protocol, FIB_NH_ADDR_PROTO(w))
        .text(", ifh:")
        .call(fib_fmt_ifh_and_name, nh->ifh);
    // For a special next hop the adj field holds a small type number and not an address, so 3 is
    // written as "spl:drop".
    if (kind == FIB_NH_TYPE_SPECIAL) {
        o.put(", spl:%s", fib_nh_special_type_get_string(static_cast<uint32_t>(nh->adj)));
    } else if (kind == FIB_NH_TYPE_LOCAL) {
        auto hook = fib_format_lib_get_hooks()->nh_addr_text;
        if (hook != nullptr) {
            o.put(", nh:%s", hook(nh));
        } else {
            o.text(", nh:TX_UNKN");
        }
        // Preference 0 stands for none and is left out. Other values are written even when they
        // have no name, so 3 gives "pref:illegal-3".
        if (const uint32_t pref = FIB_NH_ADJ_PREF(w); pref != 0) {
            o.put(", pref:%s", fib_adj_pref_t_get_string(pref));
        }
    }
    // Bit 4 is the upper bit of the two-bit kind that starts at bit 3. Local (0) and remote (1)
    // leave it clear and show adj as a pointer; special (2) sets it, since its adj is a type
    // number.
    if ((w & (1u << 4)) == 0) {
        o.put(", adj:%p", reinterpret_cast<const void *>(static_cast<uintptr_t>(nh->adj)));
    }
    if (const uint32_t nhid = nh_nhid(nh); nhid != 0) {
        o.text(", nhid:").call(fib_fmt_nhid, nhid);
    }
    o.text(", flags:[")
        .flags(fib_nhinfo_flags_bitmask_snprint_string, nh->base.flags, ", ")
        .text("] ")
        .text("flags2:[")
        .call(fib_fmt_base_flags2, &nh->base)
        .text("]]")
        .id_and_ptr(level, &nh->base);
    // Only levels 3 and 4 add the lines below. This is a narrower test than is_detail, which
    // already holds at level 2 for interface records and replications.
    if (level != 3 && level != 4) {
        return o.count();
    }
    const uint32_t inner = indent + 2;
    const fib_idb_st *idb = nh->idb;
    // All three conditions are needed: the flag alone does not ensure that there is an interface
    // record or an extension in slot 0, and both are read through on the next line.
    if ((nh->base.flags & FIB_NH_FLAG_TUNNEL) != 0 && idb != nullptr && idb->ext[0] != nullptr) {
        o.child(inner, level, reinterpret_cast<const fib_idb_ext_fields_st *>(idb->ext[0])->tunnel_ref);
    }
    // The interface record is written at level 1 whatever the caller's level, which keeps it on
    // one line. Its full extension list is thus left out, and nh_idb_ext then writes only the
    // extension this next hop uses.
    o.newline(inner).put("%s => ", "IDB").call(fib_fmt_idb, inner, fib_dbg_lvl_type{1}, idb);
    if (idb != nullptr) {
        nh_idb_ext(o, inner, level, nh);
    }
    if (const void *ancestor = fib_nh_get_ancestor(nh); ancestor != nullptr) {
        o.child(inner, level, ancestor);
    }
    nh_extensions(o, inner, level, nh);
    return o.count();
}

const char *fib_dbg_fmt_nhinfo(fib_dbg_lvl_type level, const fib_nh_base_st *nh) {
    return fib::fmt::pooled(fib_fmt_nhinfo, level, nh);
}

size_t fib_fmt_nh_repl(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                       const fib_nh_repl_st *repl) {
    Out o(buf, room);
    return write_nh_repl(o, indent, level, repl, true);
}

const char *fib_dbg_fmt_nh_repl(fib_dbg_lvl_type level, const fib_nh_repl_st *repl) {
    return fib::fmt::pooled(fib_fmt_nh_repl, level, repl);
}

size_t fib_fmt_idb(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                   const fib_idb_st *idb_rec) {
    Out o(buf, room);
    if (idb_rec == nullptr) {
        return o.text("NULL").count();
    }
    const fib_idb_fields_st *idb = idb_fields(idb_rec);
    o.put("[ref:%d ", static_cast<int>(idb->base.refcount))
        .text("ifh:")
        .call(fib_fmt_ifh_and_name, idb->ifh)
        .put(" type:%d/", static_cast<int>(idb->if_type))
        .put("%s", fib_dbg_fmt_vdq_hemlo_iftype(idb->if_type))
        .put(" parent-type:%d/", static_cast<int>(idb->parent_type))
        .put("%s", fib_dbg_fmt_vdq_hemlo_iftype(idb->parent_type))
        .text(" flags:[")
        .flags(fib_idb_flags_t_bitmask_snprint_string, idb->base.flags, ",", "none")
        .text("]")
        .text(" flags2:[")
        .call(fib_fmt_base_flags2, &idb->base)
        .text("] ");
    if (idb->sdr_id != 0) {
        o.text(" ").call(fib_fmt_sdr_id, idb->sdr_id);
    }
    o.id_and_ptr(level, &idb->base);
    // The word is shown only if its low 12 id bits are set. A word of 0x1000 has load_in 1 but id
    // 0, so nothing is written.
    if (FIB_PT_ID(idb->pt) != 0) {
        o.call(fib_fmt_pt, &idb->pt);
    }
    if (fib::fmt::is_detail(level)) {
        o.newline(indent + 2).put("%s:{", "IDB_EXT");
        // Each slot gets an entry in index order, with NULL for an empty one. The line break goes
        // between entries only, so the closing brace follows the last one directly.
        for (uint32_t id = 0; id < FIB_IDB_EXT_COUNT; ++id) {
            o.put("%s:", fib_dbg_fmt_idb_ext_id(id)).call(fib_fmt_idb_ext, indent + 2, level, idb->ext[id]);
            if (id + 1 < FIB_IDB_EXT_COUNT) {
                o.newline(indent + kIdbExtLineIndent);
            }
        }
        o.text("}");
    }
    return o.count();
}

const char *fib_dbg_fmt_idb(fib_dbg_lvl_type level, const fib_idb_st *idb) {
    return fib::fmt::pooled(fib_fmt_idb, level, idb);
}

// The id is in bits 0-11, load_in in 12-15, load_out in 16-19 and tts in 20-21; higher bits are
// ignored. The word 0x321ABC gives id 0xABC, load_in 1, load_out 2 and tts 3. Bad arguments return
// 0 and leave the buffer untouched.
size_t fib_fmt_pt(char *buf, size_t room, const uint32_t *pt) {
    if (buf == nullptr || room == 0 || pt == nullptr) {
        return 0;
    }
    const uint32_t w = *pt;
    return fib_snprintf(buf, room, "PT:[id:0x%X load_in:0x%X load_out:0x%X tts:0x%X]", w & 0xfffu,
                        (w >> 12) & 0xfu, (w >> 16) & 0xfu, (w >> 20) & 0x3u);
}

size_t fib_fmt_idb_ext(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                       const fib_idb_ext_base_st *ext_rec) {
    Out o(buf, room);
    if (ext_rec == nullptr) {
        return o.text("NULL").count();
    }
    const auto *ext = reinterpret_cast<const fib_idb_ext_fields_st *>(ext_rec);
    o.put("[ref:%d ", static_cast<int>(ext->base.refcount))
        .call(fib_fmt_table, indent, level, ext->table)
        .put(" NH:%u", ext->nh_count)
        .put(" MTU:%u", ext->mtu)
        .text(" flags:[")
        .flags(fib_idb_ext_flags_bitmask_snprint_string, ext->base.flags, ",", "none")
        .text("] ")
        .text("flags2:[")
        .call(fib_fmt_base_flags2, &ext->base)
        .text("] ");
    if (level >= 2) {
        o.text("local-dyx:[ ");
        uint32_t steps = 0;
        // The list is followed by raw next pointers, so a full buffer or the step limit must also
        // end it. A list that points back to itself would otherwise never finish.
        for (const fib_lcl_dyx_st *e = ext->lcl_dyx;
             e != nullptr && !o.full() && steps < fib::fmt::kMaxExtWalk; e = e->next, ++steps) {
            if (steps > 0) {
                o.text(", ");
            }
            o.put("%p", e->addr);
        }
        o.text("] ");
    }
    // Here the object id and pointer stand before the closing bracket, unlike in the other records
    // of this group, where they follow it.
    o.obj_id(level, &ext->base);
    if (fib::fmt::is_pointer_level(level)) {
        o.put("[%p]", static_cast<const void *>(ext));
    }
    return o.text("]").count();
}

const char *fib_dbg_fmt_idb_ext(fib_dbg_lvl_type level, const fib_idb_ext_base_st *ext) {
    return fib::fmt::pooled(fib_fmt_idb_ext, level, ext);
}

size_t fib_fmt_nh_lkup_parms(char *buf, size_t room, fib_dbg_lvl_type level,
                             const fib_nh_lookup_params_st *parms) {
    Out o(buf, room);
    if (parms == nullptr) {
        return o.text("NULL").count();
    }
    // From level 5 on nothing is written, not even a terminator, and the result is 0. The null
    // check comes first, so a null pointer still gives "NULL" at those levels.
    if (level >= 5) {
        return 0;
    }
    return o.text("[type:")
        .call(fib_fmt_nh_type, parms->nh_kind)
        .text(", link:")
        .call(fib_fmt_linktype, parms->link)
        .text(", nh addr:")
        .call(fib_fmt_prefix_addr, parms->key)
        .text(", interface:")
        .call(fib_fmt_ifh_and_name, parms->ifh)
        .text("]")
        .count();
}

const char *fib_dbg_fmt_nh_lkup_parms(fib_dbg_lvl_type level, const fib_nh_lookup_params_st *parms) {
    if (parms == nullptr) {
        return "NULL";
    }
    char *buf = fib_fmt_get_buffer();
    // The buffer must be emptied first, because at level 5 and above the formatter does not touch
    // it and the caller would get whatever text it held before.
    buf[0] = '\0';
    fib_fmt_nh_lkup_parms(buf, FIB_FMT_BUF_SIZE, level, parms);
    return buf;
}

}  // extern "C"
