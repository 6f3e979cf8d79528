// TE head end: from a TE tunnel interface to its label-switched path (the TE label info), the
// next hop to send on (through FRR protection) and the label to impose. Records are read as the
// FIB manager left them; nothing is locked.
#include <cstring>

#include "fib_db_cl.h"
#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_nh.h"
#include "fib_swfwd.h"
#include "swfwd/fib_mpls_stack_internal.h"
#include "swfwd/fib_swfwd_internal.h"

// Resolves a TE tunnel handle in two steps. fib_mpls_te_find_lsp checks the interface and picks
// the label info to use out of its MPLS extension; fib_mpls_te_find_nh then takes that record's
// next hop and passes it through fib_find_nh_from_lsp_parent, which follows FRR protection. The
// FRR state reported there also decides whether the normal or the backup label is handed out.
// Failures are reported as a null result, so callers must check it before using the outputs.
static char fib_path_copy[] = "fib/mpls/src/fib_mpls_sw_fwd";

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltPacket;

#define TE_SAY(...) SWFWD_SAY_MON(kDltPacket, FIB_PROTOCOL_MPLS, __VA_ARGS__)
// Lines that begin "MPLS-PKT-DROP" belong to the drops type.
#define TE_SAY_DROP(...) SWFWD_SAY_MON(fib::swfwd::kDltDrops, FIB_PROTOCOL_MPLS, __VA_ARGS__)

// A plain reinterpretation without a type check: the caller must already know that this is a TE
// label info.
const fib_mpls_li_te_st *te(const fib_mpls_li_st *li) {
    return reinterpret_cast<const fib_mpls_li_te_st *>(li);
}

bool is_te_tunnel_type(uint32_t type) {
    return type == FIB_IF_TYPE_TUNNEL_TE || type == FIB_IF_TYPE_TUNNEL_GTE || type == FIB_IF_TYPE_TUNNEL_TP;
}

// The second slot of an FRR record, else its first.
fib_base_st *frr_slot(const fib_frr_nhinfo_st *frr) {
    // child wins when both slots are set; the result is null only when both are empty.
    return frr->child != nullptr ? frr->child : frr->backup_child;
}

}  // namespace

extern "C" {

// An object that is not an FRR record is returned unchanged. The flag is cleared before the first
// return, so the caller can read it whatever the result.
fib_nh_base_st *fib_find_nh_from_lsp_parent(fib_base_st *nh, uint32_t *frr_active) {
    if (frr_active != nullptr) {
        *frr_active = 0;
    }
    if (nh == nullptr) {
        return nullptr;
    }
    if (!is_type(nh, FIB_DATA_TYPE_FRR_NHINFO)) {
        return reinterpret_cast<fib_nh_base_st *>(nh);
    }
    const auto *frr = reinterpret_cast<const fib_frr_nhinfo_st *>(nh);
    TE_SAY("MPLS-PKT: Pointing to backup_frr_nh %p", static_cast<const void *>(frr));
    const auto *obj = reinterpret_cast<const fib_frr_nhinfo_st *>(frr->backup_obj);  // its FRR object
    if (obj == nullptr) {
        return nullptr;
    }
    fib_base_st *slot = nullptr;
    // The active bit lives in the FRR object, not in the record passed in. When it is set the slot
    // comes from the passed record, otherwise from the FRR object. It is read once, so the chosen
    // slot and the reported state agree.
    if ((__atomic_load_n(&obj->base.flags, __ATOMIC_RELAXED) & FIB_FRR_NH_FLAG_ACTIVE) != 0) {
        slot = frr_slot(frr);
        // Set before the slot is known to be filled, so frr_active can be 1 while the result is
        // null.
        if (frr_active != nullptr) {
            *frr_active = 1;
        }
        TE_SAY("MPLS-PKT: FRR is active %p", static_cast<const void *>(slot));
    } else {
        slot = frr_slot(obj);
    }
    return slot != nullptr ? reinterpret_cast<fib_nh_base_st *>(fib_nh_get_nh_base(slot)) : nullptr;
}

fib_mpls_li_st *fib_mpls_te_find_lsp(ifhtype ifh, uint32_t pkt_proto_id, fib_lookup_param_st *param,
                                     fib_idb_st **idb_out) {
    // With forwarding disabled the caller sees the same null as for a tunnel without an LSP.
    if (fib_fwding_disabled() != 0) {
        return nullptr;
    }
    fib_idb_st *idb = fib_wirepath_cl_idb_lookup(ifh);
    if (idb == nullptr || !is_te_tunnel_type(idb->if_type)) {
        return nullptr;
    }
    const auto *ext = reinterpret_cast<const uint8_t *>(idb->ext[0]);
    if (ext == nullptr) {
        TE_SAY_DROP("MPLS-PKT-DROPfext is NULL");
        return nullptr;
    }
    fib_mpls_li_st *li = nullptr;
    // The pointer sits at a byte offset in the extension; memcpy reads it without assuming
    // alignment or type.
    std::memcpy(&li, ext + FIB_IDB_EXT_MPLS_TE_LI_OFFSET, sizeof li);
    fib_mpls_li_st *use = li;
    if (pkt_proto_id == 12 && li != nullptr && !fib_mpls_label_is_real(te(li)->out_label)) {
        // An IPv4 payload after an implicit-null or marker label takes the end-of-stack LSP.
        if (te(li)->eos_li != nullptr) {
            use = te(li)->eos_li;
        } else if (!fib::swfwd::mpls_single_stage()) {
            // Without an end-of-stack LSP only a single-stage platform keeps the interface's own
            // label info; elsewhere the lookup fails below.
            use = nullptr;
        }
    }
    if (param != nullptr) {
        // Filled in before the null check, so the caller gets the associated tunnel even when no
        // LSP is found.
        std::memcpy(&param->flp_te_ifh, ext + FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET, sizeof(uint32_t));
    }
    if (use == nullptr) {
        TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD: NULL LSP for ifh=%x ", ifh);
        return nullptr;
    }
    if (idb_out != nullptr) {
        *idb_out = idb;
    }
    return use;
}

fib_nh_base_st *fib_mpls_te_find_nh(ifhtype ifh, uint32_t pkt_proto_id, uint32_t *label, uint32_t unused,
                                    fib_mpls_li_st **li_out, fib_lookup_param_st *param) {
    (void)unused;
    fib_mpls_li_st *li = fib_mpls_te_find_lsp(ifh, pkt_proto_id, param, nullptr);
    if (li == nullptr) {
        TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD: No LSP found for tunnel ifh 0x%x", ifh);
        return nullptr;
    }
    // SR-TE paths are resolved by fib_mpls_te_find_nh_new; here the lookup ends before label or
    // li_out is written.
    if ((te(li)->base.flags & FIB_MPLS_LI_FLAG_SRTE) != 0) {
        TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD: called for SRTE for tunnel ifh 0x%x", ifh);
        return nullptr;
    }
    if (label != nullptr) {
        *label = te(li)->out_label;
    }
    uint32_t frr_active = 0;
    fib_base_st *base = te(li)->nh != nullptr ? fib_nh_get_nh_base(te(li)->nh) : nullptr;
    fib_nh_base_st *nh = fib_find_nh_from_lsp_parent(base, &frr_active);
    // This must follow the normal label written above, because active protection replaces it with
    // the backup's label.
    if (frr_active != 0 && label != nullptr) {
        *label = te(li)->frr_backup_out_label;
    }
    // Handed out even when nh is null, so a filled li_out does not mean that the lookup succeeded.
    if (li_out != nullptr) {
        *li_out = li;
    }
    if (label != nullptr) {
        TE_SAY("MPLS-PKT: TE-HEAD: nh %p, labels %x ", static_cast<void *>(nh), *label);
    } else {
        TE_SAY("MPLS-PKT: TE-HEAD: nh %p", static_cast<void *>(nh));
    }
    return nh;
}

}  // extern "C"
