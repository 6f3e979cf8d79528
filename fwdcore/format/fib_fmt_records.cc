// Record formatters: next-hop id entries, light-weight LDIs and the leaf extension holding one,
// P2MP locale tables and the records of an external client's registration.
#include <cstring>

#include "fib_assert.h"
#include "fib_fmt_obj.h"
#include "fib_fmt_values.h"
#include "fib_mpls_li.h"
#include "fib_vocab.h"
#include "format/fib_fmt_obj_common.h"

using fib::fmt::Out;

namespace {

using NhidEntryView = fib_nhid_entry_fields_st;
constexpr uint8_t kNhidMarked = FIB_NHID_ENTRY_MARKED;

const char *lw_ldi_type_name(uint32_t type) {
    constexpr uint32_t kNamed = 7;  // 0..6 have names, 7 an empty one
    if (type < kNamed) {
        return fib_dbg_fmt_ldi_type(type);
    }
    if (type == kNamed) {
        return "";
    }
    // "illegal-%d" in a buffer of the calling thread's ring.
    char *text = fib_fmt_get_buffer();
    fib_snprintf(text, FIB_FMT_BUF_SIZE, "illegal-%d", static_cast<int>(type));
    return text;
}

void write_init_data(Out &o, const fib_ext_client_init_data_st &d) {
    o.text("ecd-init-data:[")
        .put("client:%.*s", static_cast<int>(sizeof d.name), d.name)
        .put(", component-id:%#x", d.component_id)
        .put(", init-flags:%#x", d.init_flags)
        .put(", vdq-proto:%#x(fib-proto:%s)", d.pkt_proto, fib::fmt::pkt_proto_name(d.pkt_proto))
        .text("]");
}

constexpr uint32_t kInterestViaLabelEos = 7;
constexpr uint32_t kMplsEosBit = 2048;
constexpr uint32_t kLabelMax = 0xFFFFFu;  // a label is 20 bits
constexpr uint32_t kProtoUnknown = 3;

}  // namespace

extern "C" {

size_t fib_fmt_nhid_entry(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                          const fib_nhid_entry_st *entry) {
    Out o(buf, room);
    if (entry == nullptr) {
        return o.text("NULL").count();
    }
    const auto &e = *reinterpret_cast<const NhidEntryView *>(entry);
    o.text("[nhid:").call(fib_fmt_nhid, e.nhid).text(" app:").call(fib_fmt_nhid_app, e.app);
    if (level >= 2) {
        o.put(" ref:%d", static_cast<int>(e.base.refcount))
            .text(" flags:[")
            .put("0x%x", e.base.flags)
            .text("]");
    }
    o.text(" ifh:")
        .call(fib_fmt_ifh_and_name, e.ifh)
        .text(" nh:")
        .call(fib_fmt_nh_addr_buf, fib_protocol_type{e.addr_proto}, static_cast<const void *>(e.nh_addr))
        .text(" link:")
        .call(fib_fmt_protocol, uint32_t{e.link_proto})
        .text(" tbl:")
        .call(fib_fmt_table, 1u, fib_dbg_lvl_type{0}, e.table)
        .text(" ver:")
        .put("%lu", static_cast<unsigned long>(e.version))
        .encap_id_item(" pd-enc-id:", e.encap_id);
    if ((e.mark & kNhidMarked) != 0) {
        o.text(" [M]");
    }
    return o.text("]").count();
}

const char *fib_dbg_fmt_nhid_entry(fib_dbg_lvl_type level, const fib_nhid_entry_st *entry) {
    char *buf = fib_fmt_get_buffer();
    buf[0] = '\0';
    fib_fmt_nhid_entry(buf, FIB_FMT_BUF_SIZE, 0, level, entry);
    return buf;
}

size_t fib_fmt_ldi_lw(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                      const fib_ldi_lw_st *ldi_lw) {
    Out o(buf, room);
    if (ldi_lw == nullptr) {
        return o.text("NULL").count();
    }
    o.put("[type:%s ", lw_ldi_type_name(ldi_lw->ldi_type)).text("loadinfo:").ptr(level, ldi_lw->loadinfo);
    o.text(" flags:[")
        .flags(fib_lw_ldi_flags_bitmask_snprint_string, ldi_lw->base.flags, ", ")
        .text("] flags2:[")
        .call(fib_fmt_base_flags2, &ldi_lw->base)
        .text("]")
        .put(" timestamp:%s", fib::fmt::age_text(&ldi_lw->base))
        .text("]");
    return o.id_and_ptr(level, &ldi_lw->base).count();
}

const char *fib_dbg_fmt_ldi_lw(fib_dbg_lvl_type level, const fib_ldi_lw_st *ldi_lw) {
    return fib::fmt::pooled(fib_fmt_ldi_lw, level, ldi_lw);
}

size_t fib_fmt_leaf_ext_lwldi(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                              const fib_leaf_ext_lwldi_st *ext) {
    Out o(buf, room);
    if (ext == nullptr) {
        return o.text("NULL").count();
    }
    o.id_and_ptr(level, &ext->ext.base)
        .put("[ref:%d", static_cast<int>(ext->ext.base.refcount))
        .put(" leaf:%p, ldi_lw:", static_cast<const void *>(fib_ext_base_get_back_obj(&ext->ext)));
    if (ext->ldi_lw != nullptr) {
        o.call(fib_fmt_ldi_lw, 0u, level, ext->ldi_lw);
    } else {
        o.text("null");
    }
    return o.text("]").count();
}

const char *fib_dbg_fmt_leaf_ext_lwldi(fib_dbg_lvl_type level, const fib_leaf_ext_lwldi_st *ext) {
    char *buf = fib_fmt_get_buffer();
    buf[0] = '\0';
    fib_fmt_leaf_ext_lwldi(buf, FIB_FMT_BUF_SIZE, 0, level, ext);
    return buf;
}

size_t fib_fmt_p2mp_tos_locale(char *buf, size_t room, const fib_p2mp_tos_locale_st *table) {
    Out o(buf, room);
    if (table == nullptr) {
        return o.text("NULL").count();
    }
    o.put("mask:[%d:%d] ", table->mask[0], table->mask[1]);
    for (uint32_t i = 0; i < FIB_P2MP_TOS_LOCALES && !o.full(); ++i) {
        const auto &e = table->entry[i];
        o.put("[%d][", static_cast<int>(i))
            .text("primary:[")
            .put("fapid:0x%x, ", e.primary_fapid)
            .put("member:0x%x", e.primary_member)
            .text("] bkup:[")
            .put("fapid:0x%x, ", e.backup_fapid)
            .put("member:0x%x", e.backup_member)
            .text("]] ");
    }
    return o.count();
}

const char *fib_dbg_fmt_p2mp_tos_locale(const fib_p2mp_tos_locale_st *table) {
    if (table == nullptr) {
        return "NULL";
    }
    char *buf = fib_fmt_get_huge_buffer();
    buf[0] = '\0';
    fib_fmt_p2mp_tos_locale(buf, FIB_FMT_HUGE_BUF_SIZE, table);
    return buf;
}

size_t fib_fmt_ext_client_init_data(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type /*level*/,
                                    const fib_ext_client_init_data_st *data) {
    Out o(buf, room);
    if (data == nullptr) {
        return o.text("NULL").count();
    }
    write_init_data(o, *data);
    return o.count();
}

const char *fib_dbg_fmt_ext_client_init_data(fib_dbg_lvl_type level,
                                             const fib_ext_client_init_data_st *data) {
    return fib::fmt::pooled(fib_fmt_ext_client_init_data, level, data);
}

size_t fib_fmt_ext_client_regdata(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                  const fib_ext_client_regdata_st *data) {
    Out o(buf, room);
    if (data == nullptr) {
        return o.text("NULL").count();
    }
    o.text("ecd-client-info:[");
    write_init_data(o, data->init);
    auto yn = [](uint32_t v) { return v != 0 ? "Y" : "N"; };
    return o.put(", num-pending:%u", data->num_pending)
        .put(", stale:%s", yn(data->stale))
        .put(", send-notif-pulse:%s", yn(data->send_notif_pulse))
        .put(", send-eod-pulse:%s", yn(data->send_eod_pulse))
        .put(", receive-eor:%s", yn(data->receive_eor))
        .text("]")
        .ptr(level, data)
        .count();
}

const char *fib_dbg_fmt_ext_client_regdata(fib_dbg_lvl_type level, const fib_ext_client_regdata_st *data) {
    return fib::fmt::pooled(fib_fmt_ext_client_regdata, level, data);
}

size_t fib_fmt_ext_client_prefix(char *buf, size_t room, uint32_t /*indent*/, fib_dbg_lvl_type level,
                                 const fib_ext_client_prefix_st *pfx) {
    Out o(buf, room);
    if (pfx == nullptr) {
        return o.text("NULL").count();
    }
    // The prefix record by packet protocol id; a label registration is keyed by its via-label.
    // A via-label wider than 20 bits has no key (label << 12 would print another label's): its
    // prefix is the label's own text, as a label prefix prints it ("??label:%d??/1").
    uint8_t key[4] = {};
    fib_prefix_st rec{static_cast<uint16_t>(kProtoUnknown), 0, 0, pfx->addr};
    bool wide = false;
    switch (pfx->pkt_proto) {
        case 12:
        case 30:
            rec.protocol = FIB_PROTOCOL_IPV4;
            break;
        case 19:
        case 32:
            rec.protocol = FIB_PROTOCOL_IPV6;
            break;
        case 35:
            rec.protocol = FIB_PROTOCOL_MPLS;
            break;
        case 13: {
            const bool eos = pfx->interest == kInterestViaLabelEos;
            if (pfx->via_label > kLabelMax) {
                wide = true;
                break;
            }
            const uint32_t k = (pfx->via_label << 12) | (eos ? kMplsEosBit : 0u);
            key[0] = static_cast<uint8_t>(k >> 24);
            key[1] = static_cast<uint8_t>(k >> 16);
            key[2] = static_cast<uint8_t>(k >> 8);
            key[3] = static_cast<uint8_t>(k);
            rec.protocol = FIB_PROTOCOL_MPLS;
            rec.addr = key;
            break;
        }
        default:
            break;
    }
    o.put("ecd-pfx:[table-id:%#x", pfx->table_id)
        .put(", vdq-proto:%#x(fib-proto:%s)", pfx->pkt_proto, fib::fmt::pkt_proto_name(pfx->pkt_proto))
        .put(", interest:%s", fec_registration_flag_type_get_string(pfx->interest))
        .put(", ifh:%#x", pfx->ifh);
    if (wide) {
        o.put(", prefix:%s/%u", fib_dbg_fmt_mpls_label(pfx->via_label),
              pfx->interest == kInterestViaLabelEos ? 1u : 0u);
    } else {
        o.put(", prefix:%s", fib_dbg_fmt_prefix_addr(&rec));
    }
    return o.put(", lsm-id:%#x", pfx->lsm_id)
        .put(", via-label:%u", pfx->via_label)
        .text("]")
        .ptr(level, pfx)
        .count();
}

const char *fib_dbg_fmt_ext_client_prefix(fib_dbg_lvl_type level, const fib_ext_client_prefix_st *pfx) {
    return fib::fmt::pooled(fib_fmt_ext_client_prefix, level, pfx);
}

}  // extern "C"
