// Small features of the packet path: the LISP punt to the control plane, the L2TPv3 tunnel
// getters and the interface-forwarding trace.
#include <cstring>
#include <mutex>

#include "db/fib_pak_ops_internal.h"
#include "fib_li.h"
#include "fib_ringlog.h"
#include "plat/ipv4_hdr.h"
#include "plat/pak.h"
#include "swfwd/fib_swfwd_internal.h"

namespace {

using namespace fib::swfwd;

constexpr uint32_t kAfIpv6 = 10;
constexpr uint32_t kMplsAreaWord = 44;
constexpr ringlog_tp_t kTpIfcFwding = FIB_RINGLOG_TP(0x1a8, kDltLib, 1, 0x1);

zerkno negated(int status) { return 0u - static_cast<uint32_t>(status); }

// The fixed bytes of the punt header (IPv4 and UDP ports), built on the first punt. Every punt
// copies them into a header of its own, so concurrent punts never share their table ids.
const uint8_t *punt_template() {
    static uint8_t tmpl[FIB_LISP_PUNT_HDR_LEN];
    static std::once_flag once;
    std::call_once(once, [] {
        ipv4_construct_header(tmpl, 20, 17, 0, 0, 0, 0, 255, 0, 0, nullptr, 0);
        tmpl[20] = FIB_LISP_PUNT_SRC_PORT >> 8;
        tmpl[21] = FIB_LISP_PUNT_SRC_PORT & 0xff;
        tmpl[22] = FIB_LISP_PUNT_DST_PORT >> 8;
        tmpl[23] = FIB_LISP_PUNT_DST_PORT & 0xff;
        // UDP length and checksum stay 0; the receiver takes the length from the IPv4 header.
    });
    return tmpl;
}

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

extern "C" {

zerkno fib_lisp_punt_to_ctrl_plane(uint32_t af, void *packet, const fib_table_st *table, uint32_t table_id) {
    auto *pak = static_cast<pak_wirepath_type *>(packet);
    if (pak == nullptr) {
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (table != nullptr && table_id == 0) {
        table_id = table->table_id;
    }
    uint8_t hdr[FIB_LISP_PUNT_HDR_LEN];
    std::memcpy(hdr, punt_template(), sizeof hdr);
    put_be32(hdr + 28, table_id);

    int32_t offset = 0;
    if (const int rc = pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &offset);
        rc != 0) {
        pak_wirepath_return_buffer(pak);
        return negated(rc);
    }
    // The total length counts the header too, at most 65,535 bytes: a longer packet is refused
    // before anything is trimmed or written.
    if (offset < 0 || static_cast<uint32_t>(offset) > pak->length ||
        pak->length - static_cast<uint32_t>(offset) > 0xffffu - FIB_LISP_PUNT_HDR_LEN) {
        pak_wirepath_return_buffer(pak);
        return FIB_SWFWD_ZERK_BAD_ARG;
    }
    if (const int rc = pak_wirepath_trim_head(pak, static_cast<uint32_t>(offset)); rc != 0) {
        pak_wirepath_return_buffer(pak);
        return negated(rc);
    }
    void *mpls_area = nullptr;
    if (pak_wirepath_hssd_get_ptr(pak, *get_mpls_hssd_id(), &mpls_area) == 0 && mpls_area != nullptr) {
        uint16_t word;
        std::memcpy(&word, static_cast<uint8_t *>(mpls_area) + kMplsAreaWord, sizeof word);
        word = static_cast<uint16_t>(word & ~1u);
        std::memcpy(static_cast<uint8_t *>(mpls_area) + kMplsAreaWord, &word, sizeof word);
    }
    if (const int rc = pak_wirepath_add_head_NEW(pak, FIB_LISP_PUNT_HDR_LEN, 0); rc != 0) {
        pak_wirepath_return_buffer(pak);
        return negated(rc);
    }
    // Length and checksum go into our own header before it is written: one write of the whole.
    const uint32_t len = pak->length;
    hdr[2] = static_cast<uint8_t>(len >> 8);
    hdr[3] = static_cast<uint8_t>(len);
    // DF is clear: each punt gets an identification of its own, as every outer header that may
    // be fragmented does.
    const uint16_t id = fib::db::pak::next_ipv4_id();
    hdr[4] = static_cast<uint8_t>(id >> 8);
    hdr[5] = static_cast<uint8_t>(id);
    hdr[10] = hdr[11] = 0;
    const uint16_t sum = ipv4_checksum(hdr, (hdr[0] & 0x0fu) * 4u);
    std::memcpy(hdr + 10, &sum, sizeof sum);  // low byte first, as computed
    if (const int n = pak_wirepath_write(pak, 0, hdr, sizeof hdr); n != static_cast<int>(sizeof hdr)) {
        pak_wirepath_return_buffer(pak);
        return negated(n);
    }
    pak->network_offset = 0;
    pak->network_start = pak->data_start;
    if (af == kAfIpv6) {
        (void)vdq_set_pkt_type(pak, 1);
    }
    if (table == nullptr && table_id != 0) {
        const fib_table_st *t =
            fib_cl_table_get(af == kAfIpv6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4, table_id);
        if (t != nullptr && t->rloc_tbl != nullptr) {
            const auto *ids = static_cast<const fib_table_st *>(t->rloc_tbl);
            pak->vrf_id = ids->vrf_id;
            pak->table_id = ids->table_id;
        }
    }
    return static_cast<zerkno>(mirt_deliver_o(pak, 1));
}

uint16_t fib_l2tpv3_tunnel_get_mtu(const fib_l2tpv3_tunnel_ref_st *obj) {
    return obj != nullptr && obj->local_tunnel != nullptr ? obj->local_tunnel->mtu : 0;
}

uint32_t fib_l2tpv3_tunnel_get_ifh(const fib_l2tpv3_tunnel_ref_st *obj) {
    return obj != nullptr && obj->local_tunnel != nullptr ? obj->local_tunnel->ifh : 0;
}

const uint8_t *fib_l2tpv3_tunnel_get_encap(const fib_l2tpv3_encap_st *encap, uint16_t *len) {
    if (encap == nullptr) {
        return nullptr;
    }
    if (len != nullptr) {
        *len = encap->len;
    }
    return encap->bytes;
}

void fib_ifc_set_fwding(int enable) {
    fib_ringlog_wrapper(nullptr, kTpIfcFwding, FIB_PROTOCOL_COMMON,
                        enable != 0 ? "Enabling IFC fwding" : "Disabling IFC fwding");
}

}  // extern "C"
