// TE head-end lookups: from a tunnel interface to the next hop its label-switched path leaves by
// and the labels to impose (at most 3: the tunnel's own, an SR-TE stack's, one level of TE over
// TE), counting the packet on the tunnels it enters. Records are read as the FIB manager left
// them; nothing is locked or allocated.
#include <cstring>

#include "fib_db_cl.h"
#include "fib_mpls_fwd.h"
#include "fib_nh.h"
#include "fib_swfwd.h"
#include "plat/zerk.h"
#include "swfwd/fib_mpls_stack_internal.h"
#include "swfwd/fib_swfwd_internal.h"
#include "zerkno.h"

// Builds the label array and finds the next hop for a packet entering a TE tunnel. The exported
// lookups all lead to fib_mpls_te_nh_lookup_common, which resolves the tunnel, decides by platform
// stage and direction which label to impose, counts the packet, and repeats the resolution once if
// the next hop is itself a TE tunnel. The new variants go through fib_mpls_te_find_nh_new and
// accept SR-TE paths; the others refuse them. Direction, single-stage mode and label split mode
// together choose the labels and the stage that counts.
static char fib_path_copy[] = "fib/mpls/src/fib_mpls_sw_fwd";

namespace {

using fib::swfwd::kDltDrops;
using fib::swfwd::kDltPacket;

#define TE_SAY(...) SWFWD_SAY_MON(kDltPacket, FIB_PROTOCOL_MPLS, __VA_ARGS__)
#define TE_SAY_DROP(...) SWFWD_SAY_MON(kDltDrops, FIB_PROTOCOL_MPLS, __VA_ARGS__)

constexpr uint32_t kMaxTeLabels = 3;

const fib_mpls_li_te_st *te(const fib_mpls_li_st *li) {
    return reinterpret_cast<const fib_mpls_li_te_st *>(li);
}

bool is_srte(const fib_mpls_li_st *li) { return (te(li)->base.flags & FIB_MPLS_LI_FLAG_SRTE) != 0; }

bool is_te_tunnel(const fib_idb_st *idb) {
    return idb != nullptr &&
           (idb->if_type == FIB_IF_TYPE_TUNNEL_TE || idb->if_type == FIB_IF_TYPE_TUNNEL_GTE ||
            idb->if_type == FIB_IF_TYPE_TUNNEL_TP);
}

// Lets a missing next hop pass through as null, so callers need only one check at the end.
fib_nh_base_st *nh_base(fib_base_st *obj) {
    return obj != nullptr ? reinterpret_cast<fib_nh_base_st *>(fib_nh_get_nh_base(obj)) : nullptr;
}

// Bytes of the packet from its network start on.
uint32_t network_length(const fib_lookup_param_st *param) {
    const auto *pak = static_cast<const pak_wirepath_type *>(param->flp_pak);
    // With a length of 114 and the network header 14 bytes in, this gives 100.
    return pak->length - static_cast<uint32_t>(pak->network_start - pak->data_start);
}

// The tunnel counts when the punt-back check of the lookup protocol's class lets it.
bool may_count(uint32_t lookup_proto, const fib_lookup_param_st *param) {
    // Without a parameter record there is nothing to check, so counting is allowed.
    return param == nullptr ||
           fib_proto_check_puntback(fib::swfwd::proto_of_pkt_proto(lookup_proto), param->flp_proto_area) == 0;
}

// Which platform and direction count the first tunnel: the stage that imposes its label.
bool counts_first_level(bool single, uint32_t dir) {
    // A single-stage platform counts in direction 0 only. With two stages, direction 1 counts in
    // any split mode and direction 0 only in modes 2 and 3; any other direction does not count.
    if (single) {
        return dir == 0;
    }
    if (dir == 1) {
        return true;
    }
    const uint32_t split = fib::swfwd::mpls_label_split_mode();
    return dir == 0 && (split == 2 || split == 3);
}

}  // namespace

extern "C" {

// Resolves one tunnel level for either kind of path. A plain TE path yields one label from its
// label info; for SR-TE, fib_encap_nh_te_prot is given the whole array to fill. labels, li_out and
// param may each be null.
fib_nh_base_st *fib_mpls_te_find_nh_new(ifhtype ifh, uint32_t pkt_proto_id, uint32_t *labels,
                                        uint32_t max_labels, fib_mpls_li_st **li_out,
                                        fib_lookup_param_st *param) {
    fib_idb_st *idb = nullptr;
    fib_mpls_li_st *li = fib_mpls_te_find_lsp(ifh, pkt_proto_id, param, &idb);
    if (li == nullptr) {
        TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD: No LSP found for tunnel ifh 0x%x", ifh);
        return nullptr;
    }
    const bool srte = is_srte(li);
    fib_nh_base_st *nh = nullptr;
    if (srte) {
        fib_lookup_param_st dflt;
        if (param == nullptr) {
            // A record of our own: zeroed, direction 0, the payload's protocol for the hash.
            std::memset(&dflt, 0, sizeof dflt);
            dflt.flp_lb_args.payload_proto_id = pkt_proto_id;
            dflt.flp_lb_args.info.marker = 1;
            // From here param points to a local of this block, so code after the block must not
            // use it.
            param = &dflt;
        }
        zerkno err = 0;
        // The size is passed in bytes and taken modulo 256 entries: 3 labels become 12 bytes, and
        // 256 would become 0.
        nh = fib_encap_nh_te_prot(idb, pkt_proto_id, param, labels, (max_labels % 256u) * 4u, &err);
        if (err != 0) {
            TE_SAY_DROP("MPLS-PKT-DROPSR TE-HEAD: fib_encap_nh_te_prot failed for ifh=0x%x: %s", ifh,
                        zerk_strerror(err));
            return nullptr;
        }
    } else {
        nh = nh_base(te(li)->nh);
        if (labels != nullptr) {
            labels[0] = te(li)->out_label;
        }
    }
    uint32_t frr_active = 0;
    nh = fib_find_nh_from_lsp_parent(reinterpret_cast<fib_base_st *>(nh), &frr_active);
    // Only a plain TE path swaps in the backup label; an SR-TE array already filled by the
    // encapsulation call is left as it is.
    if (frr_active != 0 && !srte && labels != nullptr) {
        labels[0] = te(li)->frr_backup_out_label;
    }
    if (li_out != nullptr) {
        *li_out = li;
    }
    if (labels != nullptr) {
        TE_SAY("MPLS-PKT: TE-HEAD: nh %p, labels %x ", static_cast<void *>(nh), labels[0]);
    } else {
        TE_SAY("MPLS-PKT: TE-HEAD: nh %p", static_cast<void *>(nh));
    }
    return nh;
}

fib_nh_base_st *fib_mpls_te_find_nh_only(ifhtype ifh, uint32_t pkt_proto_id) {
    // With null labels and a null param, a plain path skips the label writes and an SR-TE path
    // uses the default record above.
    return fib_mpls_te_find_nh_new(ifh, pkt_proto_id, nullptr, 0, nullptr, nullptr);
}

fib_nh_base_st *fib_mpls_te_nh_lookup_common(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir,
                                             uint32_t label_bytes, uint32_t *labels,
                                             fib_lookup_param_st *param, uint32_t new_style) {
    TE_SAY("MPLS-PKT: TE-HEAD: ifh=%x, dir=%d", ifh, static_cast<int>(dir));
    if (fib_fwding_disabled() != 0) {
        return nullptr;
    }
    // Affects only the count on the first tunnel; the lookups keep using the packet's own
    // protocol.
    const uint32_t count_proto =
        param != nullptr && param->flp_te_flag != 0 ? FIB_PKT_PROTO_IPV6 : pkt_proto_id;
    // At least two labels must fit, because the closing trace reads labels[0] and labels[1]
    // unconditionally.
    if (labels == nullptr || label_bytes < 8) {
        TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD-DROP: Invalid max-labels %d in the array",
                    static_cast<int>(label_bytes / 4));
        return nullptr;
    }
    // 8 bytes give 2 labels, 12 give 3 and 40 still give 3; caller entries beyond m are never
    // touched.
    const uint32_t m = label_bytes / 4 < kMaxTeLabels ? label_bytes / 4 : kMaxTeLabels;
    uint32_t local[kMaxTeLabels];
    for (uint32_t i = 0; i < m; ++i) {
        labels[i] = FIB_MPLS_LABEL_STACK_NONE;
        // Lookup results land in local first, since this stage may impose a different label, or
        // none; labels receives only what is decided below.
        local[i] = FIB_MPLS_LABEL_STACK_NONE;
    }
    const bool single = fib::swfwd::mpls_single_stage();
    // In direction 0 of a two-stage platform the lookup runs as MPLS, so the switch to the
    // end-of-stack LSP for IPv4 in fib_mpls_te_find_lsp does not apply.
    uint32_t lookup_proto = !single && dir == 0 ? FIB_PKT_PROTO_MPLS : pkt_proto_id;

    fib_mpls_li_st *li = nullptr;
    fib_nh_base_st *nh = new_style != 0 ? fib_mpls_te_find_nh_new(ifh, lookup_proto, local, m, &li, param)
                                        : fib_mpls_te_find_nh(ifh, lookup_proto, &local[0], 0, &li, param);
    // li can be set while nh is null, so finding a label info alone is not enough to go on.
    if (nh == nullptr || li == nullptr) {
        TE_SAY("MPLS-PKT: TE-HEAD: NULL nh ifh=%x ", ifh);
        return nullptr;
    }
    if (is_srte(li)) {
        std::memcpy(labels, local, m * sizeof(uint32_t));
    }
    const uint32_t first = local[0];

    // Tunnel accounting, first level: on the stage that imposes the tunnel's label.
    uint32_t len = 0;
    if (param != nullptr && param->flp_pak != nullptr && counts_first_level(single, dir)) {
        // Labels imposed earlier and the one about to be added count as 4 bytes each: 100 network
        // bytes, one earlier label and a real first label make 108. If this stage does not count,
        // len stays 0 and that also turns off the inner tunnel's count.
        len = network_length(param) + 4 * param->flp_labels_imposed + (fib_mpls_label_is_real(first) ? 4 : 0);
        if (may_count(lookup_proto, param)) {
            fib_mpls_inc_tunnel_cnt(param->flp_pak, ifh, count_proto, len);
        }
    }
    if (nh->idb == nullptr) {
        TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD: NULL nh idb for ifh=%x ", ifh);
        return nullptr;
    }
    // Saved now because active protection may replace nh below, while the inner tunnel test must
    // still look at the interface found first.
    const fib_idb_st *nh_idb = nh->idb;  // the interface TE over TE looks at (step 6's next hop)

    // The label of this tunnel.
    uint32_t k = 0;
    if (single || dir != 0) {
        if (fib_mpls_label_is_real(first)) {
            labels[0] = first;
            // Once a label is imposed the payload is MPLS for the next lookup; k is the next free
            // slot in labels.
            lookup_proto = FIB_PKT_PROTO_MPLS;
            k = 1;
        }
    } else {
        static const uint8_t kZero[16] = {};
        zerkno err = 0;
        uint32_t label = 0;
        // Finds the next hop entry of the tunnel interface itself, for its protection state. A
        // missing entry simply means no protection, so err is not looked at.
        fib_nh_base_st *own = fib_nh_cl_lookup(kZero, FIB_PKT_PROTO_IPV4, 2, ifh, &err);
        uint32_t frr_active = 0;
        fib_nh_base_st *protected_nh = nullptr;
        if (own != nullptr && own->protection != nullptr) {
            protected_nh = fib_find_nh_from_lsp_parent(own->protection, &frr_active);
        }
        // Active protection takes both its own local label and the protected next hop, which may
        // be null. Otherwise a next hop on another TE tunnel in split mode 3 takes the outgoing
        // label, and the remaining cases take the local label.
        if (frr_active != 0) {
            label = te(li)->frr_local_label;
            nh = protected_nh;
        } else if (is_te_tunnel(nh->idb) && fib::swfwd::mpls_label_split_mode() == 3) {
            label = first;
        } else {
            label = te(li)->local_label;
        }
        // Without a real label k stays 0, so the inner tunnel's label, if there is one, goes into
        // the first slot.
        if (fib_mpls_label_is_real(label)) {
            labels[0] = label;
            lookup_proto = FIB_PKT_PROTO_MPLS;
            k = 1;
        }
    }

    // TE over TE: one level only.
    if (is_te_tunnel(nh_idb)) {
        const ifhtype inner = nh_idb->fi_if_handle;
        uint32_t label2 = FIB_MPLS_LABEL_STACK_NONE;
        // This overwrites li with the inner tunnel's label info and, when param is given, its
        // flp_te_ifh with the inner interface's value. An SR-TE inner tunnel is refused here and
        // ends the whole lookup.
        fib_nh_base_st *nh2 = fib_mpls_te_find_nh(inner, lookup_proto, &label2, 0, &li, param);
        if (nh2 == nullptr) {
            TE_SAY_DROP("MPLS-PKT-DROPTE-HEAD: NULL FRR nh for ifh=%x", ifh);
            return nullptr;
        }
        if ((dir == 1 || single) && fib_mpls_label_is_real(label2)) {
            if (k < m) {
                // For a plain tunnel with label 24001 over an inner one with 24005, k is 1 and
                // labels becomes 24001, 24005, then the empty marker if there is a third entry.
                labels[k] = label2;
            }
        } else if (dir == 0 && fib::swfwd::mpls_label_split_mode() == 3) {
            if (k < m) {
                // li now belongs to the inner tunnel, so this is the inner local label, not that
                // of the tunnel asked for.
                labels[k] = te(li)->local_label;
            }
        }
        // The inner tunnel also carries its own label: 108 bytes on the outer tunnel become 112
        // here. It is counted under the lookup protocol, which is MPLS once a label was imposed
        // above.
        if (len != 0) {
            if (fib_mpls_label_is_real(label2)) {
                len += 4;
            }
            if (may_count(lookup_proto, param)) {
                fib_mpls_inc_tunnel_cnt(param->flp_pak, inner, lookup_proto, len);
            }
        }
        nh = nh2;
    }
    // labels[2] is read only when three entries fit, since the caller's array may hold just two.
    TE_SAY("MPLS-PKT: TE-HEAD: labels=%x %x %x, nh %p, len=%d", labels[0], labels[1],
           m > 2 ? labels[2] : FIB_MPLS_LABEL_STACK_NONE, static_cast<void *>(nh), static_cast<int>(len));
    return nh;
}

fib_nh_base_st *fib_mpls_te_nh_lookup(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir, uint32_t label_bytes,
                                      uint32_t *labels, fib_lookup_param_st *param) {
    // The last argument 0 selects fib_mpls_te_find_nh, so a tunnel on an SR-TE path gives null
    // here.
    return fib_mpls_te_nh_lookup_common(ifh, pkt_proto_id, dir, label_bytes, labels, param, 0);
}

fib_nh_base_st *fib_mpls_te_nh_lookup_new(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir,
                                          uint32_t label_bytes, uint32_t *labels,
                                          fib_lookup_param_st *param) {
    return fib_mpls_te_nh_lookup_common(ifh, pkt_proto_id, dir, label_bytes, labels, param, 1);
}

void *fib_mpls_te_lookup(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir, uint32_t label_bytes,
                         uint32_t *labels, fib_lookup_param_st *param) {
    fib_nh_base_st *nh = fib_mpls_te_nh_lookup(ifh, pkt_proto_id, dir, label_bytes, labels, param);
    // Null means either that no next hop was found or that the next hop has no adj set; the caller
    // cannot tell which.
    return nh != nullptr ? reinterpret_cast<void *>(nh->adj) : nullptr;
}

void *fib_mpls_te_lookup_new(ifhtype ifh, uint32_t pkt_proto_id, uint32_t dir, uint32_t label_bytes,
                             uint32_t *labels, fib_lookup_param_st *param) {
    fib_nh_base_st *nh = fib_mpls_te_nh_lookup_new(ifh, pkt_proto_id, dir, label_bytes, labels, param);
    // Returns null in the same two cases as fib_mpls_te_lookup, but SR-TE paths resolve here.
    return nh != nullptr ? reinterpret_cast<void *>(nh->adj) : nullptr;
}

}  // extern "C"
