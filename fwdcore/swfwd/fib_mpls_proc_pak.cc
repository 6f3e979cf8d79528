// Labels in front of a packet: the TE pre-route of IPv4 packets into a TE tunnel and the label
// stack writer that the P2MP head ends use. Both write through one label-entry writer (label,
// EXP from the template's TOS, end of stack on the first entry only, TTL), which refuses a
// value wider than a label's 20 bits.
//
// Head room here is the room between the packet's data start and its network start; when it is
// too small the head is trimmed to the network start and the bytes added in front, on a
// duplicate when the packet's buffer has no room left.
#include <cstring>

#include "aib_adj.h"
#include "fib_ldi.h"
#include "fib_mpls_proc.h"
#include "fib_swfwd.h"
#include "plat/pak.h"
#include "plat/zerk.h"
#include "swfwd/fib_mpls_stack_internal.h"
#include "swfwd/fib_swfwd_internal.h"

static char fib_path_copy[] = "fib/mpls/src/fib_mpls_sw_fwd";

namespace {

using fib::swfwd::kDltDrops;
using fib::swfwd::kDltPacket;

constexpr uint32_t kNone = FIB_MPLS_LABEL_STACK_NONE;
constexpr uint32_t kTeLabelsMax = 3;     // labels the TE lookup fills at most
constexpr uint32_t kMplsAreaClear = 56;  // bytes of the MPLS per-packet area cleared first
constexpr uint32_t kPktTypeMpls = 3;     // packet type of a labelled packet
constexpr uint32_t kAibLinkProto = 6, kAibLookupRx = 2, kAibRxTable = 1;

#define PAK_SAY(dlt, ...)                                                                            \
    do {                                                                                             \
        if (fib::db::debug_on(dlt)) {                                                                \
            fib_dbgout_wrapper(dlt, FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, fib_path_copy, __LINE__, \
                               __VA_ARGS__);                                                         \
        }                                                                                            \
    } while (0)
#define SAY(...)                                                                               \
    do {                                                                                       \
        PAK_SAY(kDltPacket, __VA_ARGS__);                                                      \
        if (fib::db::pd_update_monitor_on()) {                                                 \
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, __VA_ARGS__); \
        }                                                                                      \
    } while (0)
#define DROP(...)                                                                              \
    do {                                                                                       \
        PAK_SAY(kDltPacket, __VA_ARGS__);                                                      \
        PAK_SAY(kDltDrops, __VA_ARGS__);                                                       \
        if (fib::db::pd_update_monitor_on()) {                                                 \
            fib_dbgout_pd_update_wrapper(FIB_PROTOCOL_MPLS, nullptr, nullptr, 0, __VA_ARGS__); \
        }                                                                                      \
    } while (0)

// Room between data start and network start, or -1 for a packet whose network start lies
// outside its buffer.
int64_t head_room(pak_wirepath_type *pak) {
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &off) != 0 || off < 0 ||
        static_cast<uint32_t>(off) > pak->length) {
        return -1;
    }
    return off;
}

// Makes `bytes` of room in front of the network start. The packet that has the room (the
// caller's, or a duplicate stored in *dup), or NULL after the failure line; a duplicate that
// cannot be extended goes back to the pool.
pak_wirepath_type *make_room(pak_wirepath_type *pak, uint32_t bytes, pak_wirepath_type **dup) {
    *dup = nullptr;
    const int64_t room = head_room(pak);
    if (room < 0) {
        DROP("MPLS-PKT-DROPpak offset calc failed");
        return nullptr;
    }
    if (room >= bytes) {
        return pak;
    }
    if (const int rc = pak_wirepath_trim_head(pak, static_cast<uint32_t>(room)); rc != 0) {
        DROP("MPLS-PKT-DROPpak_wirepath_trim_head failed %s", zerk_strerror(static_cast<zerkno>(rc)));
        return nullptr;
    }
    if (pak_wirepath_add_head(pak, bytes) == 0) {
        return pak;
    }
    pak_wirepath_type *copy = nullptr;
    if (const int rc = pak_wirepath_duplicate(pak, &copy); rc != 0 || copy == nullptr) {
        DROP("MPLS-PKT-DROPpak_wirepath_duplicate failed %s", zerk_strerror(static_cast<zerkno>(rc)));
        return nullptr;
    }
    if (const int rc = pak_wirepath_add_head(copy, bytes); rc != 0) {
        DROP("MPLS-PKT-DROPpak_wirepath_add_head failed %s", zerk_strerror(static_cast<zerkno>(rc)));
        pak_wirepath_return_buffer(copy);
        return nullptr;
    }
    *dup = copy;
    return copy;
}

// The one label-entry writer: it makes room for `count` entries (on a duplicate, stored in
// *dup, when it must), then each label from entry 0 upward moves the network start back 4 bytes
// and is written there (label, EXP = top three bits of the TOS, the template's end-of-stack
// flag, which is then cleared, TTL). A label entry holds 20 bits: a wider value (an internal
// marker such as "no label", or a word read from shared memory) would leave as another label,
// so the stack is refused before any room is made or any byte written. The packet that now
// carries the labels, or NULL after the failure line.
pak_wirepath_type *write_label_entries(pak_wirepath_type *pak, const uint32_t *labels, uint32_t count,
                                       fib_mpls_label_hdr_tmpl *tmpl, pak_wirepath_type **dup) {
    *dup = nullptr;
    uint32_t high = 0;  // the bits above 20 of any label
    for (uint32_t i = 0; i < count; ++i) {
        high |= labels[i] & ~FIB_MPLS_LABEL_MAX;
    }
    if (high != 0) {
        uint32_t i = 0;
        while (labels[i] <= FIB_MPLS_LABEL_MAX) {
            ++i;
        }
        DROP("MPLS-PKT-DROPlabel[%u]=0x%x does not fit a label entry, pak %p", i, labels[i],
             static_cast<void *>(pak));
        return nullptr;
    }
    pak_wirepath_type *carrier = make_room(pak, 4 * count, dup);
    if (carrier == nullptr) {
        return nullptr;
    }
    const uint32_t exp = (tmpl->tos >> 5) & 7u;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = labels[i] << 12 | exp << 9 | (tmpl->eos != 0 ? 1u : 0u) << 8 | tmpl->ttl;
        tmpl->eos = 0;
        carrier->network_start -= 4;
        const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                  static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
        std::memcpy(carrier->network_start, bytes, sizeof bytes);
    }
    return carrier;
}

// The packet's area of `id`, or NULL after the failure line naming it.
void *hssd(pak_wirepath_type *pak, uint32_t id, const char *which) {
    void *area = nullptr;
    const int rc = pak_wirepath_hssd_get_ptr(pak, id, &area);
    if (rc != 0 || area == nullptr) {
        const zerkno err = static_cast<zerkno>(rc != 0 ? rc : 22);
        DROP("MPLS-PKT-DROPFailed to get %s HSSD: rc=0%x %s", which, err, zerk_strerror(err));
        return nullptr;
    }
    return area;
}

uint8_t ip_byte(pak_wirepath_type *pak, uint32_t at) {
    const int64_t off = head_room(pak);
    uint8_t b = 0;
    if (off >= 0 && pak_wirepath_read(pak, static_cast<uint32_t>(off) + at, &b, 1) != 1) {
        b = 0;
    }
    return b;
}

}  // namespace

extern "C" {

pak_wirepath_type *fib_mpls_add_label_stack(pak_wirepath_type *pak, const uint32_t *labels, uint32_t count,
                                            fib_mpls_label_hdr_tmpl *tmpl) {
    if (count == 0) {
        return pak;
    }
    // A label array holds 23 entries at most; a longer count is not a stack this code made.
    if (pak == nullptr || labels == nullptr || tmpl == nullptr || count > FIB_MPLS_LABEL_STACK_MAX) {
        return nullptr;
    }
    pak_wirepath_type *dup = nullptr;
    pak_wirepath_type *carrier = write_label_entries(pak, labels, count, tmpl, &dup);
    if (carrier == nullptr) {
        return nullptr;
    }
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(carrier, carrier->data_start, carrier->network_start, &off) != 0 ||
        off < 0) {
        DROP("MPLS-PKT-DROPpak offset calc failed");
        if (dup != nullptr) {
            pak_wirepath_return_buffer(dup);
        }
        return nullptr;
    }
    if (static_cast<uint32_t>(off) <= carrier->length) {
        carrier->network_offset = static_cast<uint32_t>(off);
    }
    carrier->proto_id = FIB_PKT_PROTO_MPLS;
    vdq_set_pkt_type(carrier, kPktTypeMpls);
    if (dup != nullptr) {
        pak_wirepath_return_buffer(pak);
    }
    return carrier;
}

pak_wirepath_type *fib_mpls_preroute_setup_te_pak(pak_wirepath_type *pak, ifhtype ifh, uint32_t *addr_word,
                                                  void **adj_out, fib_nh_base_st **nh_out) {
    void *adj_scratch = nullptr;
    void **adj = adj_out != nullptr ? adj_out : &adj_scratch;
    *adj = nullptr;
    // 1.
    if (fib_fwding_disabled() != 0 || ifh == 0 || pak == nullptr || addr_word == nullptr) {
        return nullptr;
    }
    const uint32_t stages = fib::swfwd::mpls_fwd_stages();
    // 2. The packet's IPv4 and MPLS areas.
    SAY("MPLS-PKT: num stages=%u, ifh=0x%x", stages, ifh);
    auto *v4_area = static_cast<uint8_t *>(hssd(pak, *get_ipv4_hssd_id(), "IPv4"));
    if (v4_area == nullptr) {
        return nullptr;
    }
    auto *mpls_area = static_cast<uint8_t *>(hssd(pak, *get_mpls_hssd_id(), "MPLS"));
    if (mpls_area == nullptr) {
        return nullptr;
    }
    // 3. An empty per-packet label stack and the template from the IPv4 header.
    std::memset(mpls_area, 0, kMplsAreaClear);
    auto *slots = reinterpret_cast<uint32_t *>(mpls_area) + FIB_MPLS_PAK_AREA_FIRST_WORD;
    for (uint32_t i = 0; i < FIB_MPLS_PAK_AREA_LABELS; ++i) {
        slots[i] = kNone;
    }
    fib_mpls_label_hdr_tmpl tmpl{};
    tmpl.tos = ip_byte(pak, 1);
    tmpl.ttl = ip_byte(pak, 8);
    tmpl.eos = 1;
    // 4. The TE labels land in the per-packet stack.
    fib_lookup_param_st param;
    fib_lookup_param_init(&param);
    param.flp_pak = pak;
    // The flow's source for the hash of an SR-TE policy's own lookup (the walk wants one).
    uint8_t src[4] = {};
    for (uint32_t i = 0; i < sizeof src; ++i) {
        src[i] = ip_byte(pak, 12 + i);
    }
    param.flp_src = src;
    fib_nh_base_st *nh = fib_mpls_te_nh_lookup_common(ifh, FIB_PKT_PROTO_IPV4, 0,
                                                      4 * (FIB_MPLS_PAK_AREA_LABELS), slots, &param, 1);
    // 5.
    if (nh == nullptr || stages != 1) {
        if (nh_out != nullptr) {
            *nh_out = nh;
        }
        if (nh == nullptr) {
            return nullptr;
        }
    } else {
        // 6. A single-stage platform sends an IP packet to the IP next hop behind the labels.
        if (pak->proto_id != FIB_PKT_PROTO_MPLS && pak->proto_id != 35) {
            SAY("MPLS-PKT: TE-HEAD : labels=%d %d %d, nh %p, len=%d, pnum=%d, pak %p",
                static_cast<int>(slots[0]), static_cast<int>(slots[1]), static_cast<int>(slots[2]),
                static_cast<void *>(nh), static_cast<int>(FIB_MPLS_PAK_AREA_LABELS),
                static_cast<int>(pak->proto_id), static_cast<void *>(pak));
            const fib_prefix_st pfx{FIB_PROTOCOL_IPV4, 32, 0, reinterpret_cast<const uint8_t *>(addr_word)};
            nh = fib_ldi_cl_lookup_needs_ip_nh(&pfx, FIB_MPLS_PAK_AREA_LABELS, slots, nh);
            if (nh == nullptr) {
                DROP("MPLS-PKT-DROPDYX-PKT-DROP: No IP nh - dropping pak %p", static_cast<void *>(pak));
                return nullptr;
            }
        }
        if (nh_out != nullptr) {
            *nh_out = nh;
        }
    }
    // 7. The adjacency: the next hop's own, else its interface's link adjacency.
    void *adj_found = reinterpret_cast<void *>(nh->adj);
    if (adj_found == nullptr) {
        const uint32_t nh_ifh = nh->idb != nullptr ? nh->idb->fi_if_handle : nh->ifh;
        aib_l3addr_st key{};
        std::memcpy(key.addr, &nh_ifh, sizeof nh_ifh);
        key.length = sizeof nh_ifh;
        adj_found = adjclient_adj_tbl_lookup(aib_get_shm_table(kAibRxTable), nh_ifh, &key, kAibLinkProto,
                                             kAibLookupRx);
        if (adj_found == nullptr) {
            DROP("MPLS-PKT-DROP(ingress) couldn't set pkt adjacency info (%d):", 2);
            return nullptr;
        }
        pak->adjacency = adj_found;
    }
    *adj = adj_found;
    *addr_word = param.flp_te_ifh;
    // 8. TTL of the labels.
    uint8_t ttl = tmpl.ttl != 0 ? tmpl.ttl : 255;
    if (pak->input_ifh == 0) {
        const fib_mpls_root_st *root = fib_mpls_get_root();
        if (root != nullptr && (__atomic_load_n(&root->flags, __ATOMIC_RELAXED) &
                                FIB_MPLS_ROOT_FLAG_TTL_PROPAGATE_PREROUTE) == 0) {
            ttl = 255;
        }
    } else if (fib_mpls_should_propagate_ttl_transit(pak) == 0) {
        ttl = 255;
    }
    tmpl.ttl = ttl;
    // 9. Two stages: the next stage writes the labels from the per-packet stack.
    if (stages == 2) {
        pak->adjacency = adj_found;
        std::memcpy(v4_area, &tmpl, sizeof tmpl);
        SAY("MPLS-PKT: num stages=%u, ifh=0x%x, adj=0x%x, nh=%p", stages, ifh,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(adj_found)), static_cast<void *>(nh));
        return nullptr;
    }
    // 10. Every label the TE lookup filled (up to three) goes in front of the packet.
    uint32_t count = 0;
    while (count < kTeLabelsMax && slots[count] != kNone) {
        ++count;
    }
    if (count == 0) {
        return nullptr;
    }
    pak_wirepath_type *dup = nullptr;
    pak_wirepath_type *carrier = write_label_entries(pak, slots, count, &tmpl, &dup);
    if (carrier == nullptr) {
        *adj = nullptr;
        return nullptr;
    }
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(carrier, carrier->data_start, carrier->network_start, &off) == 0 &&
        off >= 0 && static_cast<uint32_t>(off) <= carrier->length) {
        carrier->network_offset = static_cast<uint32_t>(off);
    }
    carrier->proto_id = FIB_PKT_PROTO_MPLS;
    return dup;
}

}  // extern "C"
