// GMPLS (optical) tunnels: which tunnel an input interface belongs to. On a single-stage
// platform, or for an interface of this card, the interface's MPLS extension names the tunnel
// and the tunnel's head next hop must lead back to the interface. For a remote interface of a
// two-stage platform the interface's MPLS next hop lists its dependents: the first optical TE
// label info met there (through at most two FRR next hops) names the tunnel. The whole search
// runs under the global window lock; a dependents list is walked a bounded number of steps.
#include <atomic>
#include <cstring>

#include "fib_client.h"
#include "fib_db_cl.h"
#include "fib_fmt_obj.h"
#include "fib_mpls_fwd.h"
#include "fib_mpls_p2mp.h"
#include "fib_mpls_proc.h"
#include "fib_nh.h"
#include "fib_shm.h"
#include "fib_swfwd.h"
#include "plat/platform.h"
#include "swfwd/fib_swfwd_internal.h"

static char fib_path_copy[] = "fib/mpls/src/fib_mpls_optical_fwd";

static_assert(FIB_MPLS_LI_TE_LL_TUNNEL_OFFSET == offsetof(fib_mpls_li_proc_st, u.te.te_ll_ifh));
static_assert(FIB_FRR_NH_DEPENDENTS_OFFSET + 8 <= offsetof(fib_frr_nhinfo_st, backup_child));

namespace {

using fib::swfwd::is_type;
using fib::swfwd::kDltDrops;
using fib::swfwd::kDltPacket;

constexpr uint32_t kProtoIpv4 = 12;
constexpr uint32_t kProtoMpls = 13;
constexpr uint32_t kLinkMpls = 2;
constexpr uint32_t kMaxFrrLevels = 2;
constexpr uint32_t kMaxWalk = 1u << 16;  // bound of a dependents walk over shared memory

#define OPT_SAY(...) SWFWD_SAY_MON(kDltPacket, FIB_PROTOCOL_MPLS, __VA_ARGS__)
#define OPT_SAY_DROP(...) SWFWD_SAY_MON(kDltDrops, FIB_PROTOCOL_MPLS, __VA_ARGS__)

// The stage count of this search, cached on first use (0 while the record is not there).
std::atomic<uint32_t> g_fwd_stages{0};

uint32_t fwd_stages() {
    uint32_t stages = g_fwd_stages.load(std::memory_order_relaxed);
    if (stages == 0) {
        if (const fib_platform_capabilities_st *caps = fib_cl_get_platform_capabilities(); caps != nullptr) {
            stages = caps->fwd_stages;
            g_fwd_stages.store(stages, std::memory_order_relaxed);
        }
    }
    return stages;
}

template <typename T>
T word_at(const void *obj, size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const uint8_t *>(obj) + offset, sizeof value);
    return value;
}

const fib_nh_dependent_st *dependents(const fib_base_st *obj) {
    const size_t offset =
        is_type(obj, FIB_DATA_TYPE_FRR_NHINFO) ? FIB_FRR_NH_DEPENDENTS_OFFSET : FIB_NH_DEPENDENTS_OFFSET;
    return word_at<const fib_nh_dependent_st *>(obj, offset);
}

// Single-stage, or an interface of this card: the extension's associated tunnel, when its head
// next hop is on the interface.
ifhtype local_tunnel(ifhtype ifh) {
    const fib_idb_ext_base_st *ext = fib_cl_idb_ext_lookup_by_id(ifh, 0);
    if (ext == nullptr) {
        return 0;
    }
    const auto tunnel = word_at<uint32_t>(ext, FIB_IDB_EXT_MPLS_ASSOC_TUNNEL_OFFSET);
    if (tunnel == 0) {
        return 0;
    }
    uint32_t labels[2] = {FIB_MPLS_LABEL_STACK_NONE, FIB_MPLS_LABEL_STACK_NONE};
    const fib_nh_base_st *nh = fib_mpls_te_nh_lookup(tunnel, kProtoMpls, 1, sizeof labels, labels, nullptr);
    if (nh == nullptr) {
        OPT_SAY("MPLS-PKT: can't find GMPLS tun %x", tunnel);
        return 0;
    }
    if (nh->ifh == ifh) {
        OPT_SAY("MPLS-PKT: found GMPLS tun %x %x", tunnel, ifh);
        return tunnel;
    }
    OPT_SAY("MPLS-PKT: can't find GMPLS tun %x %x %x", tunnel, ifh, nh->ifh);
    return 0;
}

// The tunnel an optical TE label info names; 0 (after the line) for any other label info.
ifhtype label_info_tunnel(const fib_base_st *obj, ifhtype ifh) {
    const auto *li = reinterpret_cast<const fib_mpls_li_st *>(obj);
    const uint32_t kind = FIB_MPLS_LI_KIND(li->type_bits);
    if ((li->base.flags & FIB_MPLS_LI_FLAG_OPTICAL) != 0) {
        if (kind == FIB_MPLS_LI_TYPE_TE_LL) {
            return word_at<uint32_t>(li, FIB_MPLS_LI_TE_LL_TUNNEL_OFFSET);
        }
        if (kind == FIB_MPLS_LI_TYPE_TE_HEAD) {
            const auto *info = word_at<const fib_mpls_te_tun_info_st *>(li, FIB_MPLS_LI_TE_TUN_INFO_OFFSET);
            if (info != nullptr) {
                return info->tun_idb != nullptr ? info->tun_idb->fi_if_handle : 0;
            }
        }
    }
    OPT_SAY("MPLS-PKT: can't find GMPLS tunnel... ifh %x", ifh);
    return 0;
}

// A remote interface of a two-stage platform: the dependents of its MPLS next hop.
ifhtype remote_tunnel(ifhtype ifh) {
    if (fib_cl_idb_ext_lookup_by_id(ifh, 0) == nullptr) {
        return 0;
    }
    static const uint8_t kZero[16] = {};
    zerkno err = 0;
    const fib_nh_base_st *nh = fib_nh_cl_lookup(kZero, kProtoIpv4, kLinkMpls, ifh, &err);
    if (nh == nullptr) {
        return 0;
    }
    const fib_nh_dependent_st *elem = dependents(&nh->base);
    uint32_t frr_level = 0;
    for (uint32_t steps = 0; steps < kMaxWalk; ++steps) {
        if (elem == nullptr) {
            break;  // the end of the list
        }
        const fib_base_st *obj = elem->obj;
        if (obj == nullptr) {
            if (frr_level == 0) {
                OPT_SAY("MPLS-PKT: Null fib_base ifh %x", ifh);
            } else if (frr_level == 1) {
                OPT_SAY("MPLS-PKT: Null FRR fib_base ifh %x", ifh);
            } else {
                OPT_SAY("MPLS-PKT: Null B FRR fib_base ifh %x", ifh);
            }
            return 0;
        }
        if (is_type(obj, FIB_DATA_TYPE_FRR_NHINFO) && frr_level < kMaxFrrLevels) {
            // The walk goes on along the FRR next hop's own list.
            ++frr_level;
            elem = dependents(obj);
            if (elem == nullptr) {
                OPT_SAY(frr_level == 1 ? "MPLS-PKT: Null FRR depend ifh %x"
                                       : "MPLS-PKT: Null B FRR depend ifh %x",
                        ifh);
                return 0;
            }
            continue;
        }
        if (is_type(obj, FIB_DATA_TYPE_LABEL_INFO)) {
            return label_info_tunnel(obj, ifh);
        }
        elem = elem->next;
    }
    OPT_SAY("MPLS-PKT: Null depend ifh %x", ifh);
    return 0;
}

}  // namespace

extern "C" {

ifhtype fib_mpls_get_input_tunnel(ifhtype ifh) {
    if (fib_fwding_disabled() != 0) {
        return 0;
    }
    if (fib_shm_lock_internal() != 0) {
        return 0;
    }
    ifhtype tunnel = 0;
    const uint32_t stages = fwd_stages();
    if (stages == 0) {
        OPT_SAY_DROP("MPLS-PKT-DROPNumber of forwarding stages not known %x", ifh);
    } else if (stages != 2 || platform_ifhandle_is_local(ifh)) {
        tunnel = local_tunnel(ifh);
    } else {
        tunnel = remote_tunnel(ifh);
    }
    fib_shm_unlock_internal();
    return tunnel;
}

}  // extern "C"
