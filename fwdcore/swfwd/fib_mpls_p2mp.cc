// MPLS point-to-multipoint in the software path: the P2MP TE and LSM head ends, which push a
// tree's local label on an IP packet and hand the platform data of the tree's output list to
// the platform's MPLS packet code, and the label stacks of one multicast path of a tree.
// Records are read as the FIB manager left them; nothing is locked and nothing allocated (a
// packet is duplicated only when it lacks head room).
#include "fib_mpls_p2mp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fib_db_cl.h"
#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_mpls_proc.h"
#include "fib_nh.h"
#include "fib_swfwd.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "plat/zu_thread.h"
#include "swfwd/fib_swfwd_internal.h"

static char fib_path_copy[] = "fib/mpls/src/fib_mpls_mcast_sw_fwd";

// The output-list view agrees with the formatter's on the fields both read.
static_assert(offsetof(fib_mpls_mol_p2mp_st, local_label) == offsetof(fib_mol_fields_st, local_label));
static_assert(offsetof(fib_mpls_mol_p2mp_st, p2mp_flags) == offsetof(fib_mol_fields_st, mol_flags));
static_assert(offsetof(fib_mpls_mol_p2mp_st, pd_len) == offsetof(fib_mol_fields_st, pd_len));
static_assert(offsetof(fib_mpls_mol_p2mp_st, pd) >= offsetof(fib_mol_fields_st, child) + 8);

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltDrops;
using fib::swfwd::kDltErrors;
using fib::swfwd::kDltPacket;

constexpr zerkno kEinval = 22;
constexpr int kNoPlatformData = 95;  // the platform keeps no data of its own for the list
constexpr uint32_t kProtoIpv4 = 12;
constexpr uint32_t kProtoIpv6 = 19;
constexpr uint32_t kProtoMpls = 13;
constexpr uint32_t kStackMax = FIB_MPLS_LABEL_STACK_MAX;
constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kIpv4ExplicitNull = 0;
constexpr uint32_t kIpv6ExplicitNull = 2;
constexpr size_t kTmplEosByte = 14;  // end-of-stack byte of the label-header template
constexpr uint32_t kResultNotReached = 206;

// Positions a failed push reports.
constexpr unsigned kFailLength = 0;
constexpr unsigned kFailProto = 282;
constexpr unsigned kFailOffset = 292;
constexpr unsigned kFailArea = 302;
constexpr unsigned kFailPush = 311;
constexpr unsigned kFailPlatformData = 317;

#define MC_SAY(...) SWFWD_SAY_MON(kDltPacket, FIB_PROTOCOL_MPLS, __VA_ARGS__)
#define MC_SAY_DROP(...) SWFWD_SAY_MON(kDltDrops, FIB_PROTOCOL_MPLS, __VA_ARGS__)
#define MC_SAY_LVL(level, ...)                                                                        \
    do {                                                                                              \
        if (fib::db::debug_on(kDltPacket)) {                                                          \
            fib_dbgout_wrapper(kDltPacket, FIB_PROTOCOL_MPLS, nullptr, nullptr, level, fib_path_copy, \
                               __LINE__, __VA_ARGS__);                                                \
        }                                                                                             \
    } while (0)
#define MC_SAY_ERR(...)                                                                                     \
    do {                                                                                                    \
        if (fib::db::debug_on(kDltErrors)) {                                                                \
            fib_dbgout_wrapper(kDltErrors, FIB_PROTOCOL_MPLS, nullptr, nullptr, 2, fib_path_copy, __LINE__, \
                               __VA_ARGS__);                                                                \
        }                                                                                                   \
    } while (0)

// The two failures printed straight through the platform's debug print, with the packet in
// the print filter's context.
#define MC_DBGOUT_ERR(pak, fmt, ...)                                                                  \
    do {                                                                                              \
        if (fib::db::debug_on(kDltErrors)) {                                                          \
            const fib_dbg_filter_ctx_st ctx_{FIB_PROTOCOL_MPLS, nullptr, nullptr, 2, (pak)};          \
            dbgout(fib_dbg_get_evt(kDltErrors), &ctx_, 0, "[Th:%u, Pr:%s] ~%s,%u~ " fmt, zu_gettid(), \
                   "mpls", source_base_name(), static_cast<unsigned>(__LINE__), __VA_ARGS__);         \
        }                                                                                             \
    } while (0)

const char *source_base_name() {
    const char *slash = std::strrchr(fib_path_copy, '/');
    return slash != nullptr ? slash + 1 : fib_path_copy;
}

const fib_mpls_mol_p2mp_st *mol_view(const fib_mpls_mol_st *mol) {
    return reinterpret_cast<const fib_mpls_mol_p2mp_st *>(mol);
}
const fib_mpls_li_te_st *li_view(const fib_mpls_li_st *li) {
    return reinterpret_cast<const fib_mpls_li_te_st *>(li);
}
const fib_mcast_path_p2mp_st *mpi_view(const fib_mcast_path_st *mpi) {
    return reinterpret_cast<const fib_mcast_path_p2mp_st *>(mpi);
}

bool is_te_tunnel_type(uint32_t type) {
    return type == FIB_IF_TYPE_TUNNEL_TE || type == FIB_IF_TYPE_TUNNEL_GTE || type == FIB_IF_TYPE_TUNNEL_TP;
}

// The first 20 bytes of the packet's IPv4 per-packet area (the label-header template), or NULL.
uint8_t *ipv4_area(void *pak, int *rc) {
    void *area = nullptr;
    const uint32_t *id = get_ipv4_hssd_id();
    *rc =
        id != nullptr ? pak_wirepath_hssd_get_ptr(static_cast<pak_wirepath_type *>(pak), *id, &area) : EINVAL;
    return *rc == 0 ? static_cast<uint8_t *>(area) : nullptr;
}

// The Tunnel-MTE interface's output list with a real local label, or NULL after the drop lines.
fib_mpls_mol_st *p2mp_te_lookup(ifhtype ifh) {
    fib_mpls_mol_st *mol = nullptr;
    if (fib_fwding_disabled() == 0) {
        const fib_idb_st *idb = fib_wirepath_cl_idb_lookup(ifh);
        if (idb != nullptr && idb->if_type == FIB_IF_TYPE_TUNNEL_MTE) {
            const auto *ext = reinterpret_cast<const uint8_t *>(idb->ext[0]);
            if (ext == nullptr) {
                MC_SAY_DROP("MPLS-PKT-DROPp2mp fext is NULL");
            } else {
                std::memcpy(&mol, ext + FIB_IDB_EXT_MPLS_TE_LI_OFFSET, sizeof mol);
                if (mol == nullptr) {
                    MC_SAY_DROP("MPLS-PKT-DROPmol of p2mp fext is NULL");
                } else if (!fib_mpls_label_is_real(mol_view(mol)->local_label)) {
                    MC_SAY_DROP("MPLS-PKT-DROPp2mp does not have valid LL");
                    mol = nullptr;
                }
            }
        }
        if (mol == nullptr) {
            MC_SAY_DROP("MPLS-PKT-DROPP2MP TE-HEAD: NULL mol ifh=0x%x ", ifh);
        }
    }
    if (mol == nullptr) {
        MC_SAY_DROP("MPLS-PKT-DROPfib_mpls_p2mp_te_lookup FAILED: %s", zerk_strerror(kEinval));
    }
    return mol;
}

// Stores `labels` as the packet's label stack; the failure goes straight to the debug print.
bool store_stack(void *pak, const uint32_t *labels, uint32_t *count, const fib_lookup_param_st *param) {
    const zerkno rc = fib_mpls_pak_set_label_stack(pak, labels, kStackMax, count);
    if (rc != 0) {
        MC_DBGOUT_ERR(pak, "DYX-PKT: fib_mpls_pak_set_label_stack failed for pak: %s", zerk_strerror(rc));
        return false;
    }
    MC_SAY("MPLS-PKT: labels %d %d %d %d %d, tbl-id=0x%x", static_cast<int>(labels[0]),
           static_cast<int>(labels[1]), static_cast<int>(labels[2]), static_cast<int>(labels[3]),
           static_cast<int>(labels[4]), param->flp_table_id);
    return true;
}

}  // namespace

extern "C" {

zerkno fib_mpls_p2mp_mol_get_pddata(fib_mpls_mol_st *mol, void *buf, uint16_t *len) {
    if (mol == nullptr || buf == nullptr || len == nullptr) {
        return kEinval;
    }
    const uint16_t room = *len;
    const int rc = fib_mpls_mol_get_pddata(mol, buf, len);
    if (rc == 0) {
        return 0;
    }
    const fib_mpls_mol_p2mp_st *m = mol_view(mol);
    if (rc == kNoPlatformData) {
        MC_SAY("MPLS-PKT: copying plat data from pi mol ll=%d, plat_let=%d", static_cast<int>(m->local_label),
               static_cast<int>(m->pd_len));
        // The caller's buffer holds `room` bytes: the list's own data is copied only when it fits.
        if (m->pd_len > room || (m->pd_len != 0 && m->pd == nullptr)) {
            *len = room;
            return kEinval;
        }
        if (m->pd_len != 0) {
            std::memcpy(buf, m->pd, m->pd_len);
        }
        *len = m->pd_len;
        return 0;
    }
    MC_SAY("MPLS-PKT: fib_get_platform_data_from_mol failed:ll=%d", static_cast<int>(m->local_label));
    return static_cast<zerkno>(rc);
}

void *fib_mpls_p2mp_push_labels(void *pak, fib_mpls_mol_st *mol, const uint32_t *labels, uint32_t count,
                                uint16_t *pd_len, void *pd, uint32_t *out) {
    if (pd_len == nullptr || pd == nullptr || out == nullptr || pak == nullptr || mol == nullptr ||
        (labels == nullptr && count != 0)) {
        return nullptr;
    }
    const fib_mpls_mol_p2mp_st *m = mol_view(mol);
    const uint16_t input_len = *pd_len;
    auto *p = static_cast<pak_wirepath_type *>(pak);
    unsigned failed_at = kFailLength;
    void *carrier = nullptr;
    do {
        if (input_len < m->pd_len) {
            break;
        }
        *out = 0;
        failed_at = kFailProto;
        if (p->proto_id != kProtoIpv4 && p->proto_id != kProtoIpv6) {
            break;
        }
        failed_at = kFailOffset;
        int32_t offset = 0;
        if (pak_wirepath_calculate_offset(p, p->data_start, p->network_start, &offset) != 0) {
            break;
        }
        failed_at = kFailArea;
        int rc = 0;
        uint8_t *area = ipv4_area(pak, &rc);
        if (area == nullptr) {
            MC_SAY_DROP("MPLS-PKT-DROPFailed to get IPv4 HSSD: rc %x %s", static_cast<unsigned>(rc),
                        zerk_strerror(static_cast<zerkno>(rc)));
            break;
        }
        // The platform data is fetched before the labels are written: once a duplicate carries
        // them the caller's packet is gone, so nothing may fail after the push.
        failed_at = kFailPlatformData;
        if (fib_mpls_p2mp_mol_get_pddata(mol, pd, pd_len) != 0) {
            break;
        }
        failed_at = kFailPush;
        area[kTmplEosByte] = 1;
        carrier =
            fib_mpls_add_label_stack(p, labels, count, reinterpret_cast<fib_mpls_label_hdr_tmpl *>(area));
        if (carrier == nullptr) {
            break;
        }
        return carrier;
    } while (false);
    MC_SAY_DROP("MPLS-PKT-DROPline %u failed: lbl_cnt=%d, inp_plat_len=%d, ll=%d, plat_let=%d", failed_at,
                static_cast<int>(count), static_cast<int>(input_len), static_cast<int>(m->local_label),
                static_cast<int>(m->pd_len));
    *pd_len = 0;
    return nullptr;
}

void *fib_mpls_fwd_p2mp_te_pak(void *pak, ifhtype ifh, uint16_t *pd_len, void *pd, uint32_t *out) {
    if (ifh == 0 || fib_fwding_disabled() != 0) {
        return nullptr;
    }
    MC_SAY("MPLS-PKT: P2MP TE-HEAD: ifh=%x, dir=%d", ifh, 0);
    fib_mpls_mol_st *mol = p2mp_te_lookup(ifh);
    if (mol == nullptr) {
        return nullptr;
    }
    const uint32_t ll = mol_view(mol)->local_label;
    MC_SAY("MPLS-PKT: P2MP TE-HEAD: MOL LL 0x%x ", ll);
    const uint32_t labels[2] = {ll, kNone};
    MC_SAY("MPLS-PKT: P2MP TE-HEAD: labels=%x %x, len=%d", labels[0], labels[1], 0);
    return fib_mpls_p2mp_push_labels(pak, mol, labels, 1, pd_len, pd, out);
}

void *fib_mpls_fwd_p2mp_lsm_pak(void *pak, uint32_t lsm_id, uint32_t ipv4, uint16_t *pd_len, void *pd,
                                uint32_t *out) {
    if (fib_fwding_disabled() != 0) {
        return nullptr;
    }
    fib_mpls_lsm_id_st *rec = nullptr;
    (void)fib_mpls_lsmid_find(lsm_id, &rec);
    fib_mpls_mol_st *mol =
        rec != nullptr ? reinterpret_cast<const fib_mpls_lsm_id_mol_st *>(rec)->mol : nullptr;
    if (mol == nullptr) {
        MC_SAY_DROP("MPLS-PKT-DROPfib_mpls_p2mp_lsm_lookup FAILED: %s",
                    zerk_strerror(rec == nullptr ? 19u : 0u));
        return nullptr;
    }
    const fib_mpls_mol_p2mp_st *m = mol_view(mol);
    uint32_t labels[2] = {m->local_label, kNone};
    uint32_t count = 1;
    if (ipv4 == 0) {
        labels[0] = kIpv6ExplicitNull;
        labels[1] = m->local_label;
        count = 2;
    } else if ((m->p2mp_flags & FIB_MOL_P2MP_FLAG_V4_EXP_NULL) != 0) {
        labels[0] = kIpv4ExplicitNull;
        labels[1] = m->local_label;
        count = 2;
    }
    return fib_mpls_p2mp_push_labels(pak, mol, labels, count, pd_len, pd, out);
}

fib_nh_base_st *mpls_get_mpi_label_stack(void *unused, fib_mcast_path_st *mpi, uint32_t *count,
                                         fib_lookup_param_st *param) {
    (void)unused;
    if (count != nullptr) {
        *count = 0;
    }
    if (param == nullptr || param->flp_pak == nullptr) {
        MC_SAY_ERR("DYX-PKT: NULL pak");
        return nullptr;
    }
    void *pak = param->flp_pak;
    if (mpi == nullptr || mpi_view(mpi)->li == nullptr) {
        MC_SAY_LVL(1, "MPLS-PKT: NULL-LI");
        return nullptr;
    }
    const fib_mpls_li_te_st *li = li_view(mpi_view(mpi)->li);
    if (!fib_mpls_label_is_real(li->out_label) && li->eos_li != nullptr) {
        int rc = 0;
        if (const uint8_t *area = ipv4_area(pak, &rc); area != nullptr && area[kTmplEosByte] != 0) {
            li = li_view(li->eos_li);
        }
    }
    uint32_t labels[kStackMax];
    std::fill(labels, labels + kStackMax, kNone);
    uint32_t k = 0;
    if (fib_mpls_label_is_real(li->out_label)) {
        labels[k++] = li->out_label;
    } else {
        MC_SAY_LVL(1, "MPLS-PKT: IMPL-NULL");
    }
    fib_nh_base_st *nh = fib_find_nh_from_lsp_parent(li->nh, nullptr);
    if (nh == nullptr || (nh->idb == nullptr && !is_type(nh, FIB_DATA_TYPE_TUNNEL_ENDPOINT))) {
        MC_SAY_DROP("MPLS-PKT-DROPP2MP MPLS-TE: no nh or nh_idb");
        return nullptr;
    }
    if (nh->idb != nullptr && is_te_tunnel_type(nh->idb->if_type)) {
        param->flp_labels_imposed += k;
        nh = fib_mpls_te_nh_lookup(nh->idb->fi_if_handle, kProtoMpls, 1, 2 * sizeof(uint32_t), &labels[k],
                                   param);
        if (nh == nullptr) {
            MC_SAY_DROP("MPLS-PKT-DROPP2MP MPLS-TE:no nhop found ");
            return nullptr;
        }
    }
    return store_stack(pak, labels, count, param) ? nh : nullptr;
}

void *mpls_get_mpi_recursive_label_stack(fib_mcast_path_st *mpi, fib_lookup_param_st *param, uint32_t *count,
                                         uint32_t dir, fib_switch_result_type *result) {
    if (result != nullptr) {
        *result = static_cast<fib_switch_result_type>(kResultNotReached);
    }
    if (count != nullptr) {
        *count = 0;
    }
    uint32_t labels[kStackMax];
    std::fill(labels, labels + kStackMax, kNone);
    if (param == nullptr || param->flp_pak == nullptr) {
        MC_SAY_ERR("DYX-PKT: NULL pak");
        return nullptr;
    }
    void *pak = param->flp_pak;
    if (const zerkno rc = fib_mpls_pak_init_label_stack(pak, labels, kStackMax); rc != 0) {
        MC_DBGOUT_ERR(pak, "DYX-PKT: fib_mpls_pak_init_label_stack failed for pak dir %d: %s",
                      static_cast<int>(dir), zerk_strerror(rc));
        return nullptr;
    }
    // The path's label info leads through its path list to the route's leaf, whose label
    // object names the label info of the route's local label.
    const fib_mpls_li_te_st *li = mpi != nullptr ? li_view(mpi_view(mpi)->li) : nullptr;
    const fib_path_list_st *pl = nullptr;
    const fib_leaf_st *leaf = nullptr;
    const fib_lbl_ext_st *lspa = nullptr;
    const fib_mpls_li_te_st *route_li = nullptr;
    if (li != nullptr) {
        labels[0] = li->out_label;
        if (is_type(li->nh, FIB_DATA_TYPE_PATH_LIST)) {
            pl = reinterpret_cast<const fib_path_list_st *>(li->nh);
            const fib_leaf_st *first = nullptr;
            std::memcpy(&first, reinterpret_cast<const uint8_t *>(pl) + FIB_PATH_LIST_FIRST_LEAF_OFFSET,
                        sizeof first);
            if (is_type(first, FIB_DATA_TYPE_LEAF)) {
                leaf = first;
                const auto *ext = static_cast<const fib_lbl_ext_st *>(leaf->lbl_ext);
                if (is_type(ext, FIB_DATA_TYPE_LSPA) && ext->count != 0 && ext->entry_data != nullptr) {
                    lspa = ext;
                    route_li = li_view(static_cast<const fib_mpls_li_st *>(fib_lbl_ext_entry(lspa, 0)));
                }
            }
        }
    }
    // A local label wider than 20 bits has no key (its low bits would find another label's route).
    if (route_li == nullptr || route_li->local_label > FIB_MPLS_LABEL_MAX) {
        MC_SAY_DROP("MPLS-PKT-DROPfailed: pl=%p, leaf=%p, lspa=%p", static_cast<const void *>(pl),
                    static_cast<const void *>(leaf), static_cast<const void *>(lspa));
        return nullptr;
    }
    const uint32_t key = fib_mpls_label_key(route_li->local_label, 0);
    uint32_t inner[kStackMax];
    std::fill(inner, inner + kStackMax, kNone);
    fib_switch_result_type local_result = FIB_SWITCH_DROP;
    fib_switch_result_type *res = result != nullptr ? result : &local_result;
    void *found = fib_lookup(static_cast<fib_protocol_type>(FIB_PROTOCOL_MPLS), &param->flp_lb_args, &key,
                             dir, res, sizeof inner, inner, param);
    // The lookup's labels follow the path's own, up to and including their end marker.
    for (uint32_t i = 0; i + 1 < kStackMax; ++i) {
        labels[i + 1] = inner[i];
        if (inner[i] == kNone) {
            break;
        }
    }
    return store_stack(pak, labels, count, param) ? found : nullptr;
}

}  // extern "C"
