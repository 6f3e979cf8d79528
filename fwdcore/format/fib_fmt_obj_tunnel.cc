// Object formatters of the tunnel side: tunnel endpoints (TEP, LTEP, LTEP NVE entries,
// tunnel-endpoint records), SRv6 objects with their behaviour names and SID stacks, and
// encapsulation objects.
#include <arpa/inet.h>

#include <iterator>

#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_vocab.h"
#include "format/fib_fmt_obj_common.h"
#include "plat/ip_addr_string.h"
#include "plat/srv6_sid.h"

using fib::fmt::Out;

namespace {

// Guards the cast of a TEP's rnh pointer: only an object whose header carries this type is read as
// a recursive next hop.
constexpr uint32_t kTypeRnh = 12;
// Distance between neighbouring SIDs in a stack, which is passed around as one flat run of bytes.
constexpr uint32_t kSidBytes = 16;
// Items an encap-id array numbers ("%hhu" counts to 255).
constexpr uint32_t kIdaNumbered = 256;
// Kept below the size of the pooled buffer that the flags text goes into.
constexpr uint32_t kItemFlagsRoom = FIB_FMT_BUF_SIZE - 1;

// The array order is the type numbering shared by TEPs, LTEPs and tunnel-endpoint records, and the
// case labels below rely on it: 1 is l2tpv3, 7 is vxlan-l3, 9 is mpls-udp. Numbers from 12 on give
// "unknown", the same as 0.
const char *tep_type_name(uint32_t type) {
    constexpr const char *kNames[] = {"unknown",      "l2tpv3",   "mgre",  "vxlan-l2",
                                      "gre",          "ip",       "te",    "vxlan-l3",
                                      "vxlan-l3-sfi", "mpls-udp", "ip-nh", "ip-nh-tbl"};
    return type < std::size(kNames) ? kNames[type] : kNames[0];
}

// Unlike the type names, a mode out of range has a text of its own, so 0 ("None") and 8
// ("<Invalid>") can be told apart.
const char *tunnel_mode_name(uint32_t mode) {
    constexpr const char *kNames[] = {"None",      "GREoIPv4", "GREoIPv6", "MGREoIPv4",
                                      "MGREoIPv6", "IPv4",     "IPv6",     "IPSECoIPv4"};
    return mode < std::size(kNames) ? kNames[mode] : "<Invalid>";
}

// Callers pass a masked flag byte; any nonzero result converts to true, whichever bit it was.
const char *yes_no(bool on) { return on ? "Y" : "N"; }

// Two protocol names share one scratch buffer when out of range: written one at a time.
void proto_pair(Out &o, uint32_t first, uint32_t second) {
    // The chain is in order because C++17 evaluates the object of a call before that call's
    // arguments, so the first name is written before the second is looked up. A single "%s/%s"
    // would fetch both names first and could show the second twice.
    o.text(fib::fmt::lower_proto_name(first)).text("/").text(fib::fmt::lower_proto_name(second));
}

// " stat-id:%#lx enc-id:%s ts:%s" of TEPs and LTEPs.
void stat_enc_ts(Out &o, uint64_t stat_id, uint64_t encap_id, const fib_base_st *obj) {
    o.put(" stat-id:%#lx enc-id:%s", static_cast<unsigned long>(stat_id), fib_dbg_fmt_encap_id(encap_id))
        .text(" ts:")
        .age(obj);
}

// gRIBI information: the first extension of type 89 of a TEP or LTEP.
void gribi_info(Out &o, const fib_base_st *owner) {
    // An owner type without an object API, or whose API cannot list extensions, simply gets no
    // gRIBI part.
    const fib_obj_api_st *api = fib_get_obj_api(owner->fb_type);
    if (api == nullptr || api->foa_ext_first == nullptr) {
        return;
    }
    const auto *g = reinterpret_cast<const fib_gribi_info_st *>(
        fib_ext_base_find_by_type(owner, FIB_DATA_TYPE_GRIBI_EXT));
    if (g == nullptr) {
        return;
    }
    o.put("[gribi: vrf id:0x%x, obj id:%lu, obj type:%d, trans id:%lu]", g->vrf_id,
          static_cast<unsigned long>(g->obj_id), static_cast<int>(g->obj_type),
          static_cast<unsigned long>(g->trans_id));
}

// Family 0 marks an address that was not set; such addresses are left out instead of being printed
// as zeros.
bool addr_present(const ip_addr_t &a) { return a.family != 0; }

// Adapts fib_fmt_tep to the five-parameter form that pooled() takes from the other writers, with
// the recursive next hop switched on.
size_t tep_with_rnh(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level, const fib_tep_st *tep) {
    return fib_fmt_tep(buf, room, indent, level, tep, true);
}

}  // namespace

extern "C" {

// Writes the identity of a tunnel endpoint at each level and adds, from level 2 on, the fields
// that belong to its type, the statistics and the LTEP on a line of its own. show_rnh lets a
// caller leave out the recursive next hop. The gRIBI part comes last, after the closing bracket
// and any extra lines.
size_t fib_fmt_tep(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level, const fib_tep_st *tep_rec,
                   bool show_rnh) {
    Out o(buf, room);
    if (tep_rec == nullptr) {
        return o.text("NULL").count();
    }
    // The public type is read through a record that names its fields, so the two layouts must
    // agree.
    const auto *tep = reinterpret_cast<const fib_tep_fields_st *>(tep_rec);
    const fib_base_st *hdr = &tep->ext.base;
    // One word packs the source, the protocol and the act value; the macros take them apart. The
    // source is kept because it also selects the fields printed for types 2, 4 and 5.
    const uint32_t src = FIB_TEP_SRC(tep->proto_word);
    o.put("[type:%s, afi/proto:", tep_type_name(tep->type));
    proto_pair(o, tep->afi, FIB_TEP_PROTO(tep->proto_word));
    o.put(", act=%u ,rt_src=%s, ref:%u, flags:[", FIB_TEP_ACT(tep->proto_word),
          fib_tep_source_type_get_string(src), hdr->refcount)
        .flags(fib_tep_flags_bitmask_snprint_string, hdr->flags, ", ")
        .text("]");
    if (tep->ext.back_obj != nullptr) {
        o.put(", nh:%p", static_cast<const void *>(tep->ext.back_obj));
    }
    if (addr_present(tep->dest_addr)) {
        o.put(", dest_addr:%s%s", ip_addr_string(&tep->dest_addr),
              tep->single_pass != 0 ? ", single-pass" : "");
    }
    // These fields are also written at levels above 3, since the test has no upper bound.
    if (level >= 2) {
        o.put(", tbl:0x%x", tep->table_id);
        if (tep->arr != nullptr) {
            o.put(", arr_sz:%u",
                  static_cast<unsigned>(reinterpret_cast<const fib_encap_arr_st *>(tep->arr)->size));
        }
        // The type decides which fields mean something, and some are used by several types: egress
        // is an interface for GRE types but the UDP port for type 9. Types without a case, such as
        // 8, 10 and 11, add nothing.
        switch (tep->type) {
            case 1:
                // The text "lcl-tun:[...]" is fixed; the local tunnel data itself is not written.
                o.put(" {ifh:0x%x", tep->ifh).text(", lcl-tun:[...]}");
                break;
            case 2:
            case 4:
            case 5:
                // Endpoints from these two sources are described by the tunnel's destination
                // address, the others by their egress interfaces.
                if (src == FIB_TEP_SRC_NVE || src == FIB_TEP_SRC_GRIBI) {
                    o.put(" {Tun-dest-addr:%s}", ip_addr_string(&tep->tun_dest_addr));
                } else {
                    o.put(" {egress:0x%x, egress_phy:0x%x}", tep->egress, tep->egress_phy);
                }
                break;
            case 3:
                o.put(" {tun-id:%u, port:%u}", static_cast<unsigned>(tep->tun_id), tep->port);
                break;
            case 6:
                o.put(" {ifh:0x%x}", tep->ifh);
                break;
            case 7:
                o.put(", {ol_tbl:0x%x", tep->ol_tbl)
                    .put(", evni:%u", tep->evni)
                    .put(", bvi_ifh:0x%x", tep->bvi_ifh)
                    .put(", shadow_nh:%p}", static_cast<const void *>(tep->ext.back_obj));
                break;
            case 9:
                o.put(" {udp-dest-port: %u}", tep->egress);
                break;
            default:
                break;
        }
        // Placed after the type part but before the closing bracket, so that LTEPs and TEPs end
        // alike.
        stat_enc_ts(o, tep->stat_id, tep->encap_id, hdr);
    }
    o.text("]").id_and_ptr(level, hdr);
    if (level >= 2) {
        // No null test is needed: fib_fmt_ltep writes NULL for a missing LTEP. The line goes two
        // columns further in than the endpoint itself.
        o.newline(indent + 2)
            .put("%s => ", "LTEP")
            .call(fib_fmt_ltep, indent + 2, level, reinterpret_cast<const fib_ltep_st *>(tep->ltep));
    }
    // Not tied to a level, so the next hop also appears at levels 0 and 1. The type is checked
    // because the field is a plain object header that may belong to something else.
    if (show_rnh && tep->rnh != nullptr && tep->rnh->fb_type == kTypeRnh) {
        o.newline(indent)
            .text(" rnh:[")
            .call(fib_fmt_rnh, indent, level, reinterpret_cast<const fib_rnh_st *>(tep->rnh))
            .text("]");
    }
    gribi_info(o, hdr);
    return o.count();
}

const char *fib_dbg_fmt_tep(fib_dbg_lvl_type level, const fib_tep_st *tep) {
    // The text lives in a formatter buffer that later calls reuse, not in memory that the caller
    // owns; the same goes for the other pooled functions here.
    return fib::fmt::pooled(tep_with_rnh, level, tep);
}

// Stays on one line, so the indent is not used. Flags are printed as a raw number, not by name as
// for TEPs.
size_t fib_fmt_tunnel_endpoint_info(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                    const fib_tunnel_endpoint_st *te_rec) {
    Out o(buf, room);
    if (te_rec == nullptr) {
        return o.text("NULL").count();
    }
    const auto *te = reinterpret_cast<const fib_tunnel_endpoint_fields_st *>(te_rec);
    o.put("[type:%s, tun-id:%u", tep_type_name(te->type), te->tun_id)
        .put(", proto:%s", fib::fmt::lower_proto_name(te->protocol))
        .put(", ref:%d", static_cast<int>(te->base.refcount))
        .put(", flags:[0x%x]", te->base.flags);
    // Type 1 shows its interface from level 1 on, where a TEP waits for level 2. Each branch
    // closes the outer bracket itself, so text added to one usually has to be added to the other.
    if (te->type == 1 && level != 0) {
        o.put(" {ifh:0x%x", te->ifh).text(", lcl-tun:[...]}]");
    } else {
        o.text("]");
    }
    return o.id_and_ptr(level, &te->base).count();
}

const char *fib_dbg_fmt_tunnel_endpoint_info(fib_dbg_lvl_type level, const fib_tunnel_endpoint_st *te) {
    return fib::fmt::pooled(fib_fmt_tunnel_endpoint_info, level, te);
}

// Writes the local end of a tunnel in the same order as a TEP: identity, then from level 2 on the
// type's own fields and the statistics, then id and pointer, then gRIBI data. It writes no child
// lines and so ignores the indent.
size_t fib_fmt_ltep(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                    const fib_ltep_st *ltep) {
    Out o(buf, room);
    if (ltep == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[type:%s, afi/proto:", tep_type_name(ltep->type));
    proto_pair(o, FIB_LTEP_AFI(ltep->word), FIB_LTEP_PROTO(ltep->word));
    o.put(", rt_src=%s, ref:%u, flags:[", fib_tep_source_type_get_string(FIB_LTEP_SRC(ltep->word)),
          ltep->base.refcount)
        .flags(fib_ltep_flags_bitmask_snprint_string, ltep->base.flags, ", ")
        .text("]");
    if (addr_present(ltep->src_addr)) {
        o.put(", src_addr:%s", ip_addr_string(&ltep->src_addr));
    }
    if (level >= 2) {
        // Read once into a local, so the Y/N answers below all come from one value of the byte
        // even if the record changes meanwhile.
        const uint8_t tf = ltep->tun_flags;
        o.put(", tbl(o/u):0x%x/0x%x, dscp:%u, ttl:%u, mtu:%u", ltep->ol_tbl, ltep->ul_tbl,
              static_cast<unsigned>(ltep->dscp), static_cast<unsigned>(ltep->ttl),
              static_cast<unsigned>(ltep->mtu));
        // word1 and word2 change meaning with the type. For 2, 4 and 5 they are the interface and
        // the key; for 8 word1 is the VNI and word2 the interface; for 9 word1 is the UDP port.
        // Check the type before using either word elsewhere.
        switch (ltep->type) {
            case 2:
            case 4:
            case 5:
                o.put(" {ifh:0x%x, mode:%s, df:%s, prop_df:%s, prop_tos:%s, ttl_disable:%s, tos_present:%s",
                      ltep->word1, tunnel_mode_name(ltep->mode), yes_no(tf & FIB_LTEP_TF_DF),
                      yes_no(tf & FIB_LTEP_TF_PROP_DF), yes_no(tf & FIB_LTEP_TF_PROP_TOS),
                      yes_no(tf & FIB_LTEP_TF_TTL_DISABLED), yes_no(tf & FIB_LTEP_TF_TOS_PRESENT));
                if ((tf & FIB_LTEP_TF_KEY_PRESENT) != 0) {
                    // The key is stored in network byte order: the bytes 00 00 00 64 print as 100.
                    // Presence and use are separate flags, so a key may be shown with "enable:N".
                    o.put(", key:%u, KEL:%u, enable:%s", ntohl(ltep->word2),
                          static_cast<unsigned>(ltep->el.key_el), yes_no(tf & FIB_LTEP_TF_KEY_ENABLED));
                }
                o.text("}");
                break;
            case 7:
                // Here the field el is read as a table pointer, while the GRE types read it as
                // key_el, so it may only be looked at after the type is known.
                o.put(" {ifh:0x%x, tbl:%p}", ltep->word1, static_cast<const void *>(ltep->el.table))
                    .put(" {udp-dest-port: %u}", ltep->vxlan_port);
                break;
            case 8:
                o.put(" {ifh:0x%x, vni:%u, MAC:", ltep->word2, ltep->word1)
                    .put("%04x", static_cast<unsigned>(ntohs(ltep->mac[0])))
                    .put(".%04x", static_cast<unsigned>(ntohs(ltep->mac[1])))
                    .put(".%04x", static_cast<unsigned>(ntohs(ltep->mac[2])))
                    .text("}");
                break;
            case 9:
                o.put(" {udp-dest-port: %u}", ltep->word1);
                break;
            default:
                break;
        }
        stat_enc_ts(o, ltep->stat_id, ltep->encap_id, &ltep->base);
    }
    o.text("]").id_and_ptr(level, &ltep->base);
    gribi_info(o, &ltep->base);
    return o.count();
}

const char *fib_dbg_fmt_ltep(fib_dbg_lvl_type level, const fib_ltep_st *ltep) {
    return fib::fmt::pooled(fib_fmt_ltep, level, ltep);
}

// Wraps an LTEP's full text inside the NVE entry. Both get the same level, so from the level that
// adds them, id and pointer can occur twice: first the LTEP's, then those of the entry.
size_t fib_fmt_ltep_nve(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                        const fib_ltep_nve_st *nve) {
    Out o(buf, room);
    if (nve == nullptr) {
        return o.text("NULL").count();
    }
    return o
        .put("[table-id:%u, nve_if_id:%u, vni_id:%u, ref:%u, ltep: ", nve->table_id, nve->nve_if_id,
             nve->vni_id, nve->base.refcount)
        .call(fib_fmt_ltep, indent, level, nve->ltep)
        .text("]")
        .id_and_ptr(level, &nve->base)
        .count();
}

const char *fib_dbg_fmt_ltep_nve(fib_dbg_lvl_type level, const fib_ltep_nve_st *nve) {
    return fib::fmt::pooled(fib_fmt_ltep_nve, level, nve);
}

// Code 0 means no operation and gives an empty string without asking the SRv6 library;
// fib_fmt_sr6i relies on this to print both operations without testing them.
const char *fib_dbg_fmt_srv6_end_oper(uint32_t code) { return code == 0 ? "" : srv6_util_end_func_str(code); }

size_t fib_fmt_srv6_end_oper(char *buf, size_t room, uint32_t code) {
    return Out(buf, room).text(fib_dbg_fmt_srv6_end_oper(code)).count();
}

const char *fib_dbg_fmt_srv6_transit_oper(uint32_t code) {
    return code == 0 ? "" : srv6_util_transit_func_str(code);
}

size_t fib_fmt_srv6_transit_oper(char *buf, size_t room, uint32_t code) {
    return Out(buf, room).text(fib_dbg_fmt_srv6_transit_oper(code)).count();
}

// End and transit operations have separate numberings, so the code means nothing without is_end. A
// null record gives an empty string, not "NULL" as the object formatters do.
const char *fib_dbg_fmt_srv6_oper_type(const fib_srv6_oper_st *oper) {
    if (oper == nullptr) {
        return "";
    }
    return oper->is_end != 0 ? fib_dbg_fmt_srv6_end_oper(oper->code)
                             : fib_dbg_fmt_srv6_transit_oper(oper->code);
}

size_t fib_fmt_srv6_oper_type(char *buf, size_t room, const fib_srv6_oper_st *oper) {
    return Out(buf, room).text(fib_dbg_fmt_srv6_oper_type(oper)).count();
}

// Prints SIDs side by side with one space between them. sids must point to at least count times 16
// bytes. Nothing to print gives an empty, terminated string and 0, and so differs from a null
// object elsewhere, which gives "NULL".
size_t fib_fmt_srv6_sid_stack(char *buf, uint32_t room, const uint8_t *sids, uint8_t count) {
    if (buf == nullptr || room == 0) {
        return 0;
    }
    // Terminated before the input is checked, so a caller may use the buffer even when 0 is
    // returned.
    buf[0] = '\0';
    if (sids == nullptr || count == 0) {
        return 0;
    }
    Out o(buf, room);
    for (uint32_t k = 0; k < count && !o.full(); ++k) {
        if (k > 0) {
            o.text(" ");
        }
        // Tested again because the separating space may just have used up the last of the room.
        if (o.left() == 0) {
            break;
        }
        // The library prints straight into the remaining room, at the cursor. SID k starts at byte
        // 16 * k, so the third one is read from offset 32.
        const int n = srv6_util_sid_val_print(sids + k * kSidBytes, o.cur(), static_cast<uint32_t>(o.left()));
        // The cursor has not moved by itself and is advanced here by the printed length; a
        // negative or zero result counts as no text.
        o.add(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return o.count();
}

// Never returns null. A buffer is taken only if there is something to print, and the shared empty
// string stands for an absent stack as well as for one that printed nothing.
const char *fib_dbg_fmt_srv6_sid_stack(const uint8_t *sids, uint8_t count) {
    if (sids == nullptr || count == 0) {
        return fib_fmt_get_empty();
    }
    char *buf = fib_fmt_get_buffer();
    if (fib_fmt_srv6_sid_stack(buf, FIB_FMT_BUF_SIZE, sids, count) == 0) {
        return fib_fmt_get_empty();
    }
    return buf;
}

size_t fib_fmt_srv6_sid(char *buf, uint32_t room, const uint8_t *sid) {
    // A single SID is a stack of one, so null and room handling stay in one place.
    return fib_fmt_srv6_sid_stack(buf, room, sid, 1);
}

const char *fib_dbg_fmt_srv6_sid(const uint8_t *sid) { return fib_dbg_fmt_srv6_sid_stack(sid, 1); }

// Writes one SRv6 info object on a single line: operations, kind, encap id, flags and SID formats,
// then details that depend on the kind.
size_t fib_fmt_sr6i(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                    const fib_sr6i_st *sr6i) {
    Out o(buf, room);
    if (sr6i == nullptr) {
        return o.text("NULL").count();
    }
    o.text("[oper:").text(fib_dbg_fmt_srv6_end_oper(sr6i->end_oper));
    // The dash is only a separator. With a single operation set, its name stands alone, as the
    // other one prints as an empty string.
    if (sr6i->end_oper != 0 && sr6i->transit_oper != 0) {
        o.text("-");
    }
    o.text(fib_dbg_fmt_srv6_transit_oper(sr6i->transit_oper))
        .put(", type:%s", fib_sr6i_type_get_string(sr6i->kind))
        .encap_id_item(", encap-id:", sr6i->encap_id)
        .text(", flags:[")
        .flags(fib_sr6i_flags_t_bitmask_snprint_string, sr6i->base.flags, ", ")
        .text("]")
        .put(", local-fmt:%s", srv6_sid_fmt_type_get_string(sr6i->fmt & 0xfu))
        .text(", fmt:")
        .put("%s", srv6_sid_fmt_type_get_string(sr6i->fmt >> 4));
    // The detail pointer has no type of its own; kind says which record it leads to. It must be
    // tested before each cast, and kinds other than these two write no detail.
    if (sr6i->detail != nullptr && sr6i->kind == FIB_SR6I_KIND_EVPN) {
        const auto *e = static_cast<const fib_sr6i_evpn_st *>(sr6i->detail);
        o.text(", evpn:{");
        // Ids that are zero are left out, so a record without any still prints "evpn:{}".
        if (e->xc_id != 0) {
            o.put("xc_id:0x%x", e->xc_id);
        }
        if (e->ac_ifh != 0) {
            o.put(" ac_ifh:0x%x", e->ac_ifh);
        }
        if (e->bridge_id != 0) {
            o.put(" bridge_id:0x%x", e->bridge_id);
        }
        if (e->shg_id != 0) {
            o.put(" shg_id:0x%x", e->shg_id);
        }
        o.text("}");
    } else if (sr6i->detail != nullptr && sr6i->kind == FIB_SR6I_KIND_STACK) {
        const auto *s = static_cast<const fib_sr6i_stack_st *>(sr6i->detail);
        // The count is read unlocked: never past the record's SIDs.
        const uint8_t count = s->count < FIB_SR6_MAX_SIDS ? s->count : FIB_SR6_MAX_SIDS;
        o.text(", stk:{");
        // The nested writer gets the bare cursor and the rest of the room, so it is called only
        // while room is left; its count then moves the cursor past the SIDs.
        if (o.left() > 0) {
            o.add(fib_fmt_srv6_sid_stack(o.cur(), static_cast<uint32_t>(o.left()), &s->sids[0][0], count));
        }
        o.text("}");
    }
    return o.text("]").id_and_ptr(level, &sr6i->base).count();
}

const char *fib_dbg_fmt_sr6i(fib_dbg_lvl_type level, const fib_sr6i_st *sr6i) {
    return fib::fmt::pooled(fib_fmt_sr6i, level, sr6i);
}

// Writes an array of SRv6 info objects. It has the record type of the label extensions and reads
// its slots through the same entry helper, which yields a null pointer for an empty slot.
size_t fib_fmt_sr6a(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                    const fib_lbl_ext_st *sr6a) {
    Out o(buf, room);
    if (sr6a == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%d", static_cast<int>(sr6a->base.refcount))
        .put(", count:%d", static_cast<int>(sr6a->count))
        .text(", flags:[")
        .flags(fib_sr6a_flags_t_bitmask_snprint_string, sr6a->base.flags, ", ")
        .text("]");
    if (level >= 3) {
        o.text(" ts:").age(&sr6a->base);
    }
    o.text("]").id_and_ptr(level, &sr6a->base);
    if (fib::fmt::is_detail(level)) {
        // The entries are read as in an LSPA; the count is read unlocked.
        const uint32_t count = sr6a->count < FIB_LSPA_MAX_ENTRIES ? sr6a->count : FIB_LSPA_MAX_ENTRIES;
        for (uint32_t k = 0; k < count && !o.full(); ++k) {
            const auto *entry = static_cast<const fib_sr6i_st *>(fib_lbl_ext_entry(sr6a, k));
            if (entry == nullptr) {
                // The slot number is k, not a running count: with slot 1 empty, the lines are
                // numbered 0 and 2.
                continue;
            }
            o.newline(indent + 2)
                .put("%u={", k)
                .put("%s => ", "SR6I")
                .call(fib_fmt_sr6i, indent + 4, level, entry)
                .text("}");
        }
    }
    return o.count();
}

const char *fib_dbg_fmt_sr6a(fib_dbg_lvl_type level, const fib_lbl_ext_st *sr6a) {
    return fib::fmt::pooled(fib_fmt_sr6a, level, sr6a);
}

// Writes an encapsulation with the addresses and types of the objects it refers to, then those
// objects themselves as child lines when the level asks for detail.
size_t fib_fmt_encap(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                     const fib_encap_st *encap_rec) {
    Out o(buf, room);
    if (encap_rec == nullptr) {
        return o.text("NULL").count();
    }
    const auto *encap = reinterpret_cast<const fib_encap_fields_st *>(encap_rec);
    o.text("[afi:")
        .text(fib::fmt::lower_proto_name(encap->afi))
        .text(", proto:")
        .text(fib::fmt::lower_proto_name(encap->proto))
        .put(", ref:%u", encap->base.refcount)
        .text(", flags:[")
        .flags(fib_encap_flags_bitmask_snprint_string, encap->base.flags, ", ")
        .text("]");
    if (encap->nh != nullptr) {
        // The type name is taken from the header of the object pointed to, hence the null test
        // first; a missing object is spelled "null" instead.
        o.put(", nh:%p(%s)", static_cast<const void *>(encap->nh), fib_dbg_fmt_data_type(encap->nh->fb_type));
    } else {
        o.text(", nh:null");
    }
    if (encap->main_obj != nullptr) {
        o.put(", main_obj:%p(%s)", static_cast<const void *>(encap->main_obj),
              fib_dbg_fmt_data_type(encap->main_obj->fb_type));
    } else {
        o.text(", main_obj:null");
    }
    o.text("]").id_and_ptr(level, &encap->base);
    if (fib::fmt::is_detail(level)) {
        // The next hop and child2 are written at level 2 whatever level was asked for, which keeps
        // their own deeper detail out. Only child3 follows the caller's level.
        o.child(indent + 2, 2, encap->nh);
        if (encap->child2 != nullptr) {
            o.child(indent + 2, 2, encap->child2);
        }
        if (encap->child3 != nullptr) {
            o.child(indent + 2, level, encap->child3);
        }
    }
    return o.count();
}

const char *fib_dbg_fmt_encap(fib_dbg_lvl_type level, const fib_encap_st *encap) {
    return fib::fmt::pooled(fib_fmt_encap, level, encap);
}

// Writes an encapsulation array and, from level 2 on, its entries. With indent 0 the numbers stand
// at column 2; the encapsulations get indent 4 and put their own children at 6.
size_t fib_fmt_encap_arr(char *buf, size_t room, uint32_t indent, fib_dbg_lvl_type level,
                         const fib_encap_arr_st *arr) {
    Out o(buf, room);
    if (arr == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[ref:%u, flags:[", arr->base.refcount)
        .flags(fib_encap_arr_flags_bitmask_snprint_string, arr->base.flags, ", ")
        .text("]")
        .put(", array_size:%u", static_cast<unsigned>(arr->size));
    if (level >= 3) {
        o.put(" ts:%s", fib::fmt::age_text(&arr->base));
    }
    o.text("]").id_and_ptr(level, &arr->base);
    if (level >= 2) {
        // The head prints the size as stored, while the loop stops at the capacity of the entries
        // array; the two can differ if the stored size is too large.
        const uint32_t size = arr->size < FIB_ENCAP_ARR_MAX ? arr->size : FIB_ENCAP_ARR_MAX;
        for (uint32_t k = 0; k < size && !o.full(); ++k) {
            if (arr->entries[k] == nullptr) {
                continue;
            }
            o.newline(indent + 2)
                .put("%u={", k)
                .put("%s => ", "ENCAP")
                .call(fib_fmt_encap, indent + 4, level,
                      reinterpret_cast<const fib_encap_st *>(arr->entries[k]))
                .text("}");
        }
    }
    return o.count();
}

const char *fib_dbg_fmt_encap_arr(fib_dbg_lvl_type level, const fib_encap_arr_st *arr) {
    return fib::fmt::pooled(fib_fmt_encap_arr, level, arr);
}

const char *fib_dbg_fmt_encap_id_arr_item_flags_bitmask(uint32_t flags) {
    char *buf = fib_fmt_get_buffer();
    // Makes the result a valid empty string even if the call below writes nothing.
    buf[0] = '\0';
    // Only the low eight bits take part: 0x1ff is treated as 0xff.
    fib_ti_encap_id_arr_item_flags_t_bitmask_snprint_string(buf, kItemFlagsRoom - 1, flags & 0xffu, ", ",
                                                            "none");
    return buf;
}

// Writes an encap-id array on one line, with its items from level 2 on and its age from level 3
// on. The items show their parents in nested text, so lines can get long; the loop ends when the
// room is full.
size_t fib_fmt_encap_ida(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                         const fib_encap_ida_st *ida) {
    Out o(buf, room);
    if (ida == nullptr) {
        return o.text("NULL").count();
    }
    const fib_base_st *hdr = &ida->ext.base;
    o.put("[ref:%u, flags:[", hdr->refcount)
        .text("]")
        .put(", array_size:%u, ", static_cast<unsigned>(ida->count));
    if (level >= 2) {
        // Read unlocked: never past the record's items, and only as many as "%hhu" numbers.
        const uint32_t count = ida->count < FIB_ENCAP_IDA_MAX_ITEMS ? ida->count : FIB_ENCAP_IDA_MAX_ITEMS;
        // Index 256 would print as 0 again with "%hhu", so at most items 0 to 255 are shown.
        const uint32_t shown = count < kIdaNumbered ? count : kIdaNumbered;
        for (uint32_t k = 0; k < shown && !o.full(); ++k) {
            const fib_encap_ida_item_st &item = ida->items[k];
            if (k > 0) {
                o.put("%s", "; ");
            }
            o.put("encap_ida[%hhu]:%s, ", static_cast<unsigned char>(k), fib_dbg_fmt_encap_id(item.encap_id));
            // Values from FIB_ENCAP_IDA_NO_INDEX upwards mean that the item has no index, and the
            // part is then left out. Index 0 is a valid value and is printed.
            if (item.index < FIB_ENCAP_IDA_NO_INDEX) {
                o.put("Li/Srv6i/VNIi idx:%hu, ", item.index);
            }
            // Each pooled text is written out by its own put() before the next one is made, so the
            // flags need not outlive the formatting of the parent.
            o.put("flags:[%s], ", fib_dbg_fmt_encap_id_arr_item_flags_bitmask(item.flags))
                .put("parent:%p [%s] ", static_cast<const void *>(item.parent),
                     fib_dbg_fmt_fib_base(level, item.parent));
        }
        // Marks items that exist but were not numbered; with 300 readable items, 256 are shown and
        // the dots follow. If the room runs out earlier, the cut text itself is the only sign.
        if (count > shown) {
            o.text("...");
        }
    }
    if (level >= 3) {
        o.put(", ts:%s", fib::fmt::age_text(hdr));
    }
    return o.text("]").id_and_ptr(level, hdr).count();
}

const char *fib_dbg_fmt_encap_ida(fib_dbg_lvl_type level, const fib_encap_ida_st *ida) {
    return fib::fmt::pooled(fib_fmt_encap_ida, level, ida);
}

// Writes a single encap-id object. There are no children, so the level only adds the age from 3 on
// and decides about id and pointer at the end.
size_t fib_fmt_encap_id_obj(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                            const fib_encap_id_obj_st *obj) {
    Out o(buf, room);
    if (obj == nullptr) {
        return o.text("NULL").count();
    }
    const fib_base_st *hdr = &obj->ext.base;
    o.put("[ref:%u, flags:[", hdr->refcount)
        .text("]")
        .put(", encap-id:%s", fib_dbg_fmt_encap_id(obj->encap_id));
    if (level >= 3) {
        o.put(", ts:%s", fib::fmt::age_text(hdr));
    }
    return o.text("]").id_and_ptr(level, hdr).count();
}

const char *fib_dbg_fmt_encap_id_obj(fib_dbg_lvl_type level, const fib_encap_id_obj_st *obj) {
    return fib::fmt::pooled(fib_fmt_encap_id_obj, level, obj);
}

}  // extern "C"
