// Packet-reading operations of the IPv4, IPv6 and MPLS records: network and transport details
// for flow hashing, the MPLS label-stack walk, the load-balancing inputs of a packet, its input
// interface, the ICMP test and the GRE keepalive exception. Packets are outside input: every
// header is read through the packet library into a stack buffer of its exact size, and a read
// that comes back short ends the parse with an error.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "db/fib_pak_ops_internal.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_mpls_fwd.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

namespace fib::db::pak {
namespace {

constexpr uint32_t kDltPacket = 3;
constexpr uint32_t kDltDrops = 4;
constexpr uint32_t kGtpPort = 2152;

pak_wirepath_type *as_pak(void *p) { return static_cast<pak_wirepath_type *>(p); }

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

#define FIB_PAK_PRINT(type, proto, ...)                                                                     \
    do {                                                                                                    \
        if (fib_debug_enabled(type)) {                                                                      \
            fib_dbgout_wrapper((type), (proto), nullptr, nullptr, 0, fib_path_copy, __LINE__, __VA_ARGS__); \
        }                                                                                                   \
    } while (0)

// Reads exactly `len` bytes at `off`; false for a short read.
bool read_exact(pak_wirepath_type *pak, uint32_t off, void *dst, uint32_t len) {
    return pak_wirepath_read(pak, off, dst, len) == static_cast<int>(len);
}

// The network offset of a packet; false (with the print) when it cannot be told.
bool network_offset(pak_wirepath_type *pak, uint32_t proto, uint32_t *off) {
    int32_t o = -1;
    pak_wirepath_calculate_offset(pak, pak->data_start, pak->network_start, &o);
    if (o < 0) {
        FIB_PAK_PRINT(kDltDrops, proto, "GRE calculate offset failed net_start %p data_start %p off %d",
                      static_cast<void *>(pak->network_start), static_cast<void *>(pak->data_start), o);
        return false;
    }
    *off = static_cast<uint32_t>(o);
    return true;
}

// Ports of a transport header at `off` (and the GTP-U tunnel id of UDP to 2152).
zerkno transport_ports(pak_wirepath_type *pak, uint32_t proto, uint8_t ip_proto, uint32_t off,
                       fib_pak_details_st *d) {
    uint8_t hdr[20];
    switch (ip_proto) {
        case 132:
            if (!read_exact(pak, off, hdr, 12)) {
                FIB_PAK_PRINT(kDltDrops, proto, "Read of sctp transport header failed");
                return EINVAL;
            }
            break;
        case 6:
            if (!read_exact(pak, off, hdr, 20)) {
                FIB_PAK_PRINT(kDltDrops, proto, "Read of tcp transport header failed");
                return EINVAL;
            }
            break;
        case 17:
            if (!read_exact(pak, off, hdr, 8)) {
                FIB_PAK_PRINT(kDltDrops, proto, "Read of udp transport header failed");
                return EINVAL;
            }
            if (be16(hdr + 2) == kGtpPort) {
                uint8_t teid[4];
                if (read_exact(pak, off + 12, teid, 4)) {
                    d->gtp_teid = be32(teid);
                } else {
                    FIB_PAK_PRINT(kDltDrops, proto, "Read of GTP header failed");
                }
            }
            break;
        default:
            d->src_port = 0;
            d->dst_port = 0;
            return 0;
    }
    d->src_port = be16(hdr);
    d->dst_port = be16(hdr + 2);
    return 0;
}

}  // namespace

// ---- IPv4 ----

zerkno ipv4_get_ip_details(void *p, uint32_t off, fib_pak_details_st *d) {
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || d == nullptr) {
        return EINVAL;
    }
    uint8_t h[20];
    if (!read_exact(pak, off, h, sizeof h)) {
        FIB_PAK_PRINT(kDltDrops, FIB_PROTOCOL_IPV4, "Read of ip header failed");
        return EINVAL;
    }
    std::memcpy(d->src, h + 12, 4);
    std::memcpy(d->dst, h + 16, 4);
    d->length = be16(h + 2);
    d->hdr_len = static_cast<uint8_t>((h[0] & 0xf) * 4);
    d->tos = h[1];
    d->precedence = static_cast<uint8_t>(h[1] >> 5);
    d->ttl = h[8];
    d->protocol = h[9];
    d->frag = be16(h + 6) & 0x1fffu;
    d->df = static_cast<uint8_t>((be16(h + 6) >> 14) & 1u);
    return 0;
}

zerkno ipv4_get_transport_details(void *p, uint32_t off, fib_pak_details_st *d) {
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || d == nullptr) {
        return EINVAL;
    }
    if (d->frag != 0) {  // a non-first fragment carries no transport header
        d->src_port = 0;
        d->dst_port = 0;
        return 0;
    }
    return transport_ports(pak, FIB_PROTOCOL_IPV4, d->protocol, off, d);
}

zerkno ipv4_pak_get_details(void *p, fib_pak_details_st *d) {
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || d == nullptr) {
        return EINVAL;
    }
    uint32_t off = 0;
    if (!network_offset(pak, FIB_PROTOCOL_IPV4, &off)) {
        return FIB_ZERK_BAD_ARG;
    }
    const zerkno rc = ipv4_get_ip_details(pak, off, d);
    return rc != 0 ? rc : ipv4_get_transport_details(pak, off + d->hdr_len, d);
}

zerkno ipv4_pkt_is_icmp(void *p, uint32_t *is_icmp, uint32_t *icmp_type) {
    pak_wirepath_type *pak = as_pak(p);
    if (is_icmp == nullptr || icmp_type == nullptr) {
        return EINVAL;
    }
    *is_icmp = 0;
    *icmp_type = 0;
    uint32_t off = 0;
    uint8_t h[20];
    if (pak == nullptr || !network_offset(pak, FIB_PROTOCOL_IPV4, &off) ||
        !read_exact(pak, off, h, sizeof h)) {
        return EINVAL;
    }
    if (h[9] == 1) {
        uint8_t type = 0;
        if (!read_exact(pak, off + (h[0] & 0xfu) * 4, &type, 1)) {
            return EINVAL;
        }
        *is_icmp = 1;
        *icmp_type = type;
    }
    return 0;
}

// GRE keepalives may go up on an interface with forwarding off. The GRE header follows the
// network header whatever its options (IHL x 4 for IPv4).
uint32_t allow_pkt_on_disabled_intf(const void *r, fib_protocol_type proto) {
    const auto *req = static_cast<const fib_keepalive_req_st *>(r);
    if (req == nullptr) {
        return 0;
    }
    pak_wirepath_type *pak = as_pak(req->pak);
    if (req->hdr == nullptr || pak == nullptr) {
        if (proto == FIB_PROTOCOL_IPV4) {
            FIB_PAK_PRINT(kDltDrops, proto, "Bad parameters");
        }
        return 0;
    }
    int32_t off = -1;
    if (pak_wirepath_calculate_offset(pak, pak->data_start, req->hdr, &off) != 0 || off < 0) {
        return 0;
    }
    uint8_t fixed[40];
    const uint32_t fixed_len = proto == FIB_PROTOCOL_IPV4 ? 20 : 40;
    if (!read_exact(pak, static_cast<uint32_t>(off), fixed, fixed_len)) {
        return 0;
    }
    const uint8_t ip_proto = proto == FIB_PROTOCOL_IPV4 ? fixed[9] : fixed[6];
    if (ip_proto != 47) {
        return 0;
    }
    const uint32_t gre_off =
        static_cast<uint32_t>(off) + (proto == FIB_PROTOCOL_IPV4 ? (fixed[0] & 0xfu) * 4 : 40);
    uint8_t gre[4];
    if (!read_exact(pak, gre_off, gre, sizeof gre)) {
        FIB_PAK_PRINT(kDltDrops, proto, "Read of gre header failed");
        return 0;
    }
    const uint16_t type = be16(gre + 2);
    if (type == 0) {
        FIB_PAK_PRINT(kDltPacket, proto, "GRE keepalive packet");
        return 1;
    }
    FIB_PAK_PRINT(kDltPacket, proto, "GRE packet type 0x%x not keepalive", type);
    return 0;
}

uint32_t ipv4_allow_pkt_on_disabled_intf(const void *r) {
    return allow_pkt_on_disabled_intf(r, FIB_PROTOCOL_IPV4);
}
uint32_t ipv6_allow_pkt_on_disabled_intf(const void *r) {
    return allow_pkt_on_disabled_intf(r, FIB_PROTOCOL_IPV6);
}

zerkno ipv4_pak_get_input_ifh(void *p, uint32_t flag, uint32_t *ifh) {
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || ifh == nullptr) {
        return EINVAL;
    }
    *ifh = flag == 0 && pak->input_idb != nullptr ? pak->input_idb->ifhandle : pak->input_ifh;
    return 0;
}

zerkno ipv6_pak_get_input_ifh(void *p, uint32_t /*flag*/, uint32_t *ifh) {
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || ifh == nullptr) {
        return EINVAL;
    }
    *ifh = pak->second_ifh != 0 && pak->input_ifh == 0 ? pak->second_ifh : pak->input_ifh;
    return 0;
}

// ---- IPv6 ----

zerkno ipv6_get_ip_details(void *p, uint32_t off, fib_pak_details_st *d) {
    pak_wirepath_type *pak = as_pak(p);
    constexpr uint32_t kProto = FIB_PROTOCOL_IPV6;
    if (pak == nullptr || d == nullptr) {
        return EINVAL;
    }
    uint8_t h[40];
    if (off > 0xffffu || !read_exact(pak, off, h, sizeof h)) {
        FIB_PAK_PRINT(kDltDrops, kProto, "Read of ip header failed");
        return EINVAL;
    }
    std::memcpy(d->src, h + 8, 16);
    std::memcpy(d->dst, h + 24, 16);
    d->tos = static_cast<uint8_t>(((h[0] & 0xf) << 4) | (h[1] >> 4));
    d->precedence = static_cast<uint8_t>(d->tos >> 5);
    d->ttl = h[7];
    d->flow_label = (uint32_t{h[1] & 0xfu} << 16) | (uint32_t{h[2]} << 8) | h[3];
    d->df = 1;
    const uint32_t len = pak->length > off ? pak->length - off : 0;
    d->length = static_cast<uint16_t>(len);
    // The bytes in front of the payload. A payload length that claims more than the packet holds,
    // or leaves more than a byte can count, gives the fixed header's 40 rather than a wrapped value.
    const uint32_t payload = be16(h + 4);
    d->hdr_len = static_cast<uint8_t>(payload + 40 <= len && len - payload <= 0xffu ? len - payload : 40);
    d->frag = 0;
    d->srh_sl0_off = d->srh_off = 0;
    d->srh_sl = d->srh_hdr_len = d->srh_next_hdr = d->srh_pp_code = 0;
    d->srh_pp_ptr = 0;

    uint8_t nh = h[6];
    uint32_t cur = off + 40;
    bool srh_seen = false;
    for (;;) {
        const bool ext = nh == 0 || nh == 43 || nh == 44 || nh == 51 || nh == 60;
        if ((ext || nh == 6 || nh == 17 || nh == 132) && cur >= pak->length) {
            FIB_PAK_PRINT(kDltDrops, kProto, "Parsed pass the header length");
            return EINVAL;
        }
        if (!ext) {
            break;
        }
        uint8_t e[8];
        if (!read_exact(pak, cur, e, 2)) {
            FIB_PAK_PRINT(kDltDrops, kProto, "Read of ipv6 extension header failed");
            return EINVAL;
        }
        const uint8_t next = e[0];
        const uint32_t elen = e[1];
        if (nh == 44) {
            d->frag = 1;
            if (!read_exact(pak, cur, e, 4)) {
                FIB_PAK_PRINT(kDltDrops, kProto, "Read of ipv6 extension header failed");
                return EINVAL;
            }
            if ((be16(e + 2) >> 3) != 0) {
                // A non-first fragment carries no transport header: stop here, no ports.
                d->protocol = next;
                d->transport_off = static_cast<uint16_t>(cur + 8);
                d->src_port = d->dst_port = 0;
                return 0;
            }
            cur += 8;
        } else if (nh == 43 && !srh_seen) {
            if (!read_exact(pak, cur, e, 8)) {
                FIB_PAK_PRINT(kDltDrops, kProto, "Read of SRH failed, pak:%p, readoff:%u", p, cur);
                return EINVAL;
            }
            if (e[2] == 4) {
                const uint8_t sl = e[3];
                const uint8_t last = e[4];
                if (sl == 0) {
                    if (d->srh_sl0_off == 0) {
                        d->srh_sl0_off = static_cast<uint16_t>(cur);
                    }
                } else {
                    srh_seen = true;
                    d->srh_off = static_cast<uint16_t>(cur);
                    d->srh_sl = sl;
                    d->srh_hdr_len = e[1];
                    d->srh_next_hdr = e[0];
                    if (last >= e[1] / 2 || sl > last + 1u) {
                        d->srh_pp_code = 0;
                        d->srh_pp_ptr = static_cast<uint16_t>(cur + 3);
                    }
                }
            }
            cur += elen * 8 + 8;
        } else if (nh == 51) {
            cur += elen * 4 + 8;
        } else {
            cur += elen * 8 + 8;
        }
        nh = next;
    }
    if (nh == 50) {
        d->transport_off = static_cast<uint16_t>(cur);
        return 0;
    }
    const zerkno rc = transport_ports(pak, kProto, nh, cur, d);
    if (rc != 0) {
        return rc;
    }
    d->protocol = nh;
    d->transport_off = static_cast<uint16_t>(cur);
    return 0;
}

zerkno ipv6_pak_get_details(void *p, fib_pak_details_st *d) {
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || d == nullptr) {
        return EINVAL;
    }
    uint32_t off = 0;
    if (!network_offset(pak, FIB_PROTOCOL_IPV6, &off)) {
        return FIB_ZERK_BAD_ARG;
    }
    return ipv6_get_ip_details(pak, off, d);
}

// ---- load-balancing inputs (IPv4, IPv6) ----

namespace {
zerkno ip_lba_info(fib_lookup_param_st *param, bool v6) {
    if (param == nullptr || param->flp_pak == nullptr) {
        return EINVAL;
    }
    fib_pak_details_st d = {};
    const zerkno rc =
        v6 ? ipv6_pak_get_details(param->flp_pak, &d) : ipv4_pak_get_details(param->flp_pak, &d);
    if (rc != 0) {
        return rc;
    }
    fib_lba_info_st &info = param->flp_lb_args.info;
    info.protocol = d.protocol;
    info.src_port = d.src_port;
    info.dst_port = d.dst_port;
    info.gtp_teid = d.gtp_teid;
    if (v6) {
        info.flow_label = d.flow_label;
    }
    return 0;
}
}  // namespace

zerkno ipv4_pak_get_lba_info(fib_lookup_param_st *param) { return ip_lba_info(param, false); }
zerkno ipv6_pak_get_lba_info(fib_lookup_param_st *param) { return ip_lba_info(param, true); }

// ---- IPv4 sanity ----

uint32_t ipv4_check_pak_sanity(const void *r) {
    constexpr uint32_t kProto = FIB_PROTOCOL_IPV4;
    const auto *req = static_cast<const fib_pak_sanity_req_st *>(r);
    pak_wirepath_type *pak = req != nullptr ? as_pak(req->pak) : nullptr;
    if (pak == nullptr) {
        return 0;
    }
    uint32_t off = 0;
    if (!network_offset(pak, kProto, &off)) {
        return 0;
    }
    uint8_t h[20];
    const int n = pak_wirepath_read(pak, off, h, sizeof h);
    if (n != static_cast<int>(sizeof h)) {
        FIB_PAK_PRINT(kDltDrops, kProto, "FIB pak sanity(%p): Failed to read IP hdr - %s", r,
                      zerk_strerror(static_cast<zerkno>(n < 0 ? -n : EINVAL)));
        return 0;
    }
    char s[16] = "?", d[16] = "?";
    uint32_t src = 0, dst = 0;
    std::memcpy(&src, h + 12, 4);
    std::memcpy(&dst, h + 16, 4);
    inet_ntoa_r(src, s, sizeof s);
    inet_ntoa_r(dst, d, sizeof d);
    const uint32_t version = h[0] >> 4, ihl = h[0] & 0xfu, total = be16(h + 2);
    const uint32_t avail = pak->length > off ? pak->length - off : 0;
    if (version != 4) {
        FIB_PAK_PRINT(kDltDrops, kProto,
                      "FIB pak sanity(%p): Version mismatch: s: %s d: %s(got %d should be %d)", r, s, d,
                      static_cast<int>(version), 4);
        return 0;
    }
    if (ihl < 5) {
        FIB_PAK_PRINT(kDltDrops, kProto,
                      "FIB pak sanity(%p): Header short: s: %s d: %s (got %d should be %d)", r, s, d,
                      static_cast<int>(ihl), 5);
        return 0;
    }
    if (total < 20) {
        FIB_PAK_PRINT(kDltDrops, kProto,
                      "FIB pak sanity(%p): Packet too short: s: %s d: %s (got %d should be %d)", r, s, d,
                      static_cast<int>(total), 20);
        return 0;
    }
    if (total < ihl * 4) {
        FIB_PAK_PRINT(kDltDrops, kProto, "FIB pak sanity(%p): IP len(%d) < header len(%d): s: %s d: %s", r,
                      static_cast<int>(total), static_cast<int>(ihl * 4), s, d);
        return 0;
    }
    if (total > avail) {
        FIB_PAK_PRINT(kDltDrops, kProto,
                      "FIB pak sanity(%p): Packet Short: s: %s d: %s (got %d should be %d)", r, s, d,
                      static_cast<int>(total), static_cast<int>(avail));
        return 0;
    }
    // The limited broadcast address is a valid destination (the class test lets it pass) but
    // never a source.
    if (src != 0 && ((h[12] & 0xf0u) == 0xe0u || src == 0xffffffffu || ipv4_is_bad_class(src) != 0)) {
        FIB_PAK_PRINT(kDltDrops, kProto, "FIB pak sanity(%p): Bad source: s %s d %s", r, s, d);
        return 0;
    }
    if (ipv4_is_bad_class(dst) != 0) {
        FIB_PAK_PRINT(kDltDrops, kProto, "FIB pak sanity(%p): Bad destination: s %s d %s", r, s, d);
        return 0;
    }
    if (req->verify_checksum == 0) {
        return 1;
    }
    uint8_t full[60];
    if (!read_exact(pak, off, full, ihl * 4) || ipv4_checksum(full, ihl * 4) != 0) {
        FIB_PAK_PRINT(kDltDrops, kProto, "FIB pak sanity(%p): Bad checksum: s %s d %s", r, s, d);
        return 0;
    }
    return 1;
}

// ---- GRE outer header ----

namespace {

constexpr uint8_t kIpProtoGre = 47;
constexpr uint8_t kGreChecksumBit = 0x80;
constexpr uint32_t kGreChecksumOff = 4;

// Ones' complement sum (RFC 1071) of the packet's bytes [from, to), read in even-sized pieces so
// that words never straddle two of them; the last odd byte is padded with zero. False on a
// short read.
bool ones_complement_sum(pak_wirepath_type *pak, uint32_t from, uint32_t to, uint16_t *out) {
    uint64_t sum = 0;
    uint8_t buf[512];
    for (uint32_t at = from; at < to;) {
        const uint32_t n = to - at < sizeof buf ? to - at : static_cast<uint32_t>(sizeof buf);
        if (!read_exact(pak, at, buf, n)) {
            return false;
        }
        for (uint32_t i = 0; i + 1 < n; i += 2) {
            sum += be16(buf + i);
        }
        if ((n & 1u) != 0) {
            sum += uint32_t{buf[n - 1]} << 8;
        }
        at += n;
    }
    while ((sum >> 16) != 0) {
        sum = (sum & 0xffffu) + (sum >> 16);
    }
    *out = static_cast<uint16_t>(~sum);
    return true;
}

// The GRE header at `gre` of an outer packet that ends at `end`: an OSI payload is typed 0x00FE
// (RFC 2784 2.4), whatever options the header carries; a header with the checksum bit gets the
// checksum of its GRE header and payload, computed with the field zero (RFC 2784 2.5). The
// checksum comes last: it covers the protocol type.
zerkno gre_upd_header(pak_wirepath_type *pak, const fib_gre_hdr_upd_st *req, uint32_t gre, uint32_t end) {
    uint8_t g[4];
    if (gre + sizeof g > end || !read_exact(pak, gre, g, sizeof g)) {
        return EINVAL;
    }
    if ((req->flags & 0x2u) != 0) {
        const uint8_t osi[2] = {0x00, 0xFE};
        if (pak_wirepath_write(pak, gre + 2, osi, sizeof osi) != static_cast<int>(sizeof osi)) {
            return EINVAL;
        }
    }
    if ((g[0] & kGreChecksumBit) == 0) {
        return 0;
    }
    const uint32_t field = gre + kGreChecksumOff;
    const uint8_t zero[2] = {};
    uint16_t sum = 0;
    if (field + 4 > end || pak_wirepath_write(pak, field, zero, sizeof zero) != static_cast<int>(sizeof zero) ||
        !ones_complement_sum(pak, gre, end, &sum)) {
        return EINVAL;
    }
    const uint8_t be[2] = {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
    return pak_wirepath_write(pak, field, be, sizeof be) == static_cast<int>(sizeof be) ? 0 : EINVAL;
}

}  // namespace

// ---- Identification of an outer IPv4 header ----
//
// One count for the process, in a shared anonymous page made when the library is loaded: a
// child made by fork shares it with its parent, so parent and children take their blocks from
// the same count. Processes started on their own each count from a random start of their own
// and may repeat each other's ids (see docs/forwarding.md). When the page cannot be had, the
// count is the process's own (a child then starts anew from a random value).

[[gnu::tls_model("initial-exec")]] constinit thread_local Ipv4IdBlock t_ipv4_ids{};

namespace {

uint32_t random_start() {
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) {
        return v;
    }
    // No entropy yet (early boot): the clock and the stack address still differ.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto mix = static_cast<uint64_t>(ts.tv_nsec) ^ reinterpret_cast<uintptr_t>(&v);
    return static_cast<uint32_t>(mix ^ (mix >> 32));
}

void start_count(Ipv4IdCount *c) {
    const uint32_t start = random_start();
    c->next.store(start, std::memory_order_relaxed);
    c->lap.store(start >> kIpv4IdLapShift, std::memory_order_release);
}

Ipv4IdCount g_own_ipv4_id_count;

// In the child only the thread that forked lives on: its block is its parent's too. A count of
// the process's own starts anew.
void ipv4_id_after_fork() {
    t_ipv4_ids.left = 0;
    if (g_ipv4_id_count == &g_own_ipv4_id_count) {
        start_count(&g_own_ipv4_id_count);
    }
}

}  // namespace

Ipv4IdCount *g_ipv4_id_count = &g_own_ipv4_id_count;

namespace {

// The page is not unmapped: a thread may still be sending while the process exits (unloading
// the library leaves it behind: one page). The fork handler goes with the library when it is
// unloaded.
[[maybe_unused]] const bool g_ipv4_id_ready = [] {
    static_assert(std::atomic<uint32_t>::is_always_lock_free);
    void *page = mmap(nullptr, sizeof(Ipv4IdCount), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Ipv4IdCount *c = page != MAP_FAILED ? new (page) Ipv4IdCount{} : &g_own_ipv4_id_count;
    start_count(c);
    g_ipv4_id_count = c;
    pthread_atfork(nullptr, nullptr, ipv4_id_after_fork);
    return true;
}();

}  // namespace

// A new block. The block that crosses into the next lap moves the lap on and is of the new lap.
uint16_t next_ipv4_id_block() {
    Ipv4IdCount *c = g_ipv4_id_count;
    uint32_t lap = c->lap.load(std::memory_order_acquire);
    const uint32_t first = c->next.fetch_add(kIpv4IdBlock, std::memory_order_relaxed);
    if (const uint32_t end = (first + kIpv4IdBlock - 1) >> kIpv4IdLapShift; end != first >> kIpv4IdLapShift) {
        // Never back: a crosser delayed past the next crossing leaves the newer lap.
        uint32_t now = lap;
        while (static_cast<int32_t>(end - now) > 0 &&
               !c->lap.compare_exchange_weak(now, end, std::memory_order_release, std::memory_order_relaxed)) {
        }
        lap = end;
    }
    t_ipv4_ids = {first + 1, kIpv4IdBlock - 1, lap};
    return static_cast<uint16_t>(first);
}

zerkno ipv4_gre_upd_encap_hdr(void *r) {
    constexpr uint32_t kProto = FIB_PROTOCOL_IPV4;
    auto *req = static_cast<fib_gre_hdr_upd_st *>(r);
    pak_wirepath_type *pak = req != nullptr ? as_pak(req->pak) : nullptr;
    if (pak == nullptr) {
        FIB_PAK_PRINT(kDltDrops, kProto,
                      "FIB update GRE encap header called with invalid arg param %p  pak %p", r,
                      req != nullptr ? req->pak : nullptr);
        return EINVAL;
    }
    uint32_t off = 0;
    uint8_t h[60];
    if (pak->network_start == nullptr || !network_offset(pak, kProto, &off) || !read_exact(pak, off, h, 20) ||
        !read_exact(pak, off, h, (h[0] & 0xfu) * 4) || (h[0] & 0xfu) < 5) {
        FIB_PAK_PRINT(kDltDrops, kProto,
                      "FIB update GRE encap header invalid pkt pointer invalid arg param %p  pak %p", r,
                      req->pak);
        return EINVAL;
    }
    const uint32_t hlen = (h[0] & 0xfu) * 4;
    // The total length counts the outer header too: at most 65,535 bytes in all.
    const uint32_t total = uint32_t{req->encap_len} + req->inner_len;
    if (total > 0xffffu) {
        return EINVAL;
    }
    if ((req->flags & 0x1u) != 0) {
        h[1] = req->tos;
    }
    if ((req->flags & 0x4u) != 0) {
        h[6] = (req->flags & 0x8u) != 0 ? 0x40 : 0;
        h[7] = 0;
    }
    // Without DF the outer packet may be fragmented on its way, and the receiver reassembles by
    // identification: every packet needs its own (RFC 791; RFC 6864 4.1), not the string's. An
    // atomic datagram (DF set) keeps the string's value (RFC 6864 4.2).
    if ((h[6] & 0x40u) == 0) {
        const uint16_t id = next_ipv4_id();
        h[4] = static_cast<uint8_t>(id >> 8);
        h[5] = static_cast<uint8_t>(id);
    }
    h[2] = static_cast<uint8_t>(total >> 8);
    h[3] = static_cast<uint8_t>(total);
    h[10] = h[11] = 0;
    const uint16_t sum = ipv4_checksum(h, hlen);
    std::memcpy(h + 10, &sum, sizeof sum);
    if (pak_wirepath_write(pak, off, h, hlen) != static_cast<int>(hlen)) {
        return EINVAL;
    }
    // The GRE header follows the header's options, whatever the string's length.
    return h[9] == kIpProtoGre ? gre_upd_header(pak, req, off + hlen, off + total) : 0;
}

zerkno ipv6_gre_upd_encap_hdr(void *r) {
    auto *req = static_cast<fib_gre_hdr_upd_st *>(r);
    pak_wirepath_type *pak = req != nullptr ? as_pak(req->pak) : nullptr;
    uint32_t off = 0;
    uint8_t h[8];
    if (pak == nullptr || pak->network_start == nullptr || !network_offset(pak, FIB_PROTOCOL_IPV6, &off) ||
        !read_exact(pak, off, h, sizeof h)) {
        return EINVAL;
    }
    // The payload length counts what follows the fixed 40-byte header, at most 65,535 bytes.
    const uint32_t payload = uint32_t{req->encap_len} + req->inner_len - 40u;
    if (req->encap_len < 40 || payload > 0xffffu) {
        return EINVAL;
    }
    if ((req->flags & 0x1u) != 0) {
        // The whole traffic class: its top four bits in byte 0, its low four in byte 1.
        h[0] = static_cast<uint8_t>((h[0] & 0xf0u) | (req->tos >> 4));
        h[1] = static_cast<uint8_t>((h[1] & 0x0fu) | ((req->tos & 0xfu) << 4));
    }
    h[4] = static_cast<uint8_t>(payload >> 8);
    h[5] = static_cast<uint8_t>(payload);
    if (pak_wirepath_write(pak, off, h, sizeof h) != static_cast<int>(sizeof h)) {
        return EINVAL;
    }
    if (h[6] == kIpProtoGre) {
        if (const zerkno rc = gre_upd_header(pak, req, off + 40, off + 40 + payload); rc != 0) {
            return rc;
        }
    }
    void *area = nullptr;
    if (pak_wirepath_hssd_get_ptr(pak, *get_ipv6_hssd_id(), &area) != 0 || area == nullptr) {
        return FIB_ZERK_ABSENT;
    }
    static_cast<uint8_t *>(area)[2] |= 0x82;
    return 0;
}

// ---- GRE without an adjacency ----
//
// The GRE encapsulation asks the outer protocol to prepare a packet whose outer destination has
// no adjacency yet. The lookup parameters carry what it needs: the packet (flp_pak); the
// direction, which says where the packet leaves (1: out of a real egress interface, 0: over the
// fabric) (flp_dir); whether the platform forwards in one stage (flp_single_staged); the glean
// next hop (flp_nh_addr) and its interface (flp_out_ifh); the input interface (flp_input_ifh);
// for IPv6 also the outer destination of the failed lookup (flp_dst), which is the next hop
// itself when it is link-local, and the word telling an IPv4 next hop (flp_v6_over_v4_nh).

namespace {

constexpr zerkno kNoGrePath = 0x4ff45400u;
constexpr uint32_t kResultGlean = 3;          // fib_switch_result_type: handed to glean
constexpr uint32_t kOutputKindFabricV4 = 30;  // pre-route over the fabric
constexpr uint32_t kOutputKindFabricV6 = 32;

// The packet's per-packet area of a packet library; a lookup error is returned as it is.
zerkno proto_area(pak_wirepath_type *pak, uint32_t id, uint8_t **area) {
    void *a = nullptr;
    const int rc = pak_wirepath_hssd_get_ptr(pak, id, &a);
    if (rc != 0) {
        return static_cast<zerkno>(rc);
    }
    if (a == nullptr) {
        return FIB_ZERK_ABSENT;
    }
    *area = static_cast<uint8_t *>(a);
    return 0;
}

bool is_link_local_unicast(const uint8_t *a) { return a[0] == 0xfe && (a[1] & 0xc0u) == 0x80u; }

bool all_zero(const uint8_t *a, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != 0) {
            return false;
        }
    }
    return true;
}

zerkno gre_no_adj(fib_lookup_param_st *param, uint32_t kind, uint32_t *forward, bool v6) {
    const uint32_t proto = v6 ? FIB_PROTOCOL_IPV6 : FIB_PROTOCOL_IPV4;
    pak_wirepath_type *pak = param != nullptr ? as_pak(param->flp_pak) : nullptr;
    if (pak == nullptr || forward == nullptr) {
        FIB_PAK_PRINT(kDltDrops, proto,
                      v6 ? "FIB ipv6 GRE no adjacency handler called with invalid arg: param %p  pak %p "
                           "forward_pak %p"
                         : "FIB GRE no adjacency handler called with invalid arg: param %p  pak %p "
                           "forward_pak %p",
                      static_cast<void *>(param), static_cast<void *>(pak), static_cast<void *>(forward));
        return EINVAL;
    }
    *forward = 0;
    const bool egress = param->flp_dir == 1;
    const bool fabric_preroute = param->flp_dir == 0 && param->flp_single_staged != 0;
    if (!egress && !fabric_preroute) {
        return kNoGrePath;
    }

    // The next hop to glean.
    const uint8_t *nh = nullptr;
    if (kind == kResultGlean) {
        if (param->flp_nh_addr == nullptr || param->flp_out_ifh == 0) {
            return kNoGrePath;
        }
        nh = static_cast<const uint8_t *>(param->flp_nh_addr);
    } else {
        if (!v6) {
            return kNoGrePath;
        }
        nh = static_cast<const uint8_t *>(param->flp_dst);
        if (nh == nullptr || !is_link_local_unicast(nh) || param->flp_v6_over_v4_nh != 0) {
            return kNoGrePath;
        }
    }

    if (!v6) {
        uint8_t *area = nullptr;
        const zerkno rc = proto_area(pak, *get_ipv4_hssd_id(), &area);
        if (rc != 0) {
            return rc;
        }
        std::memcpy(area, nh, 4);
        uint32_t flags = 0;
        std::memcpy(&flags, area + 4, 4);
        flags &= ~0x10u;  // no longer locally destined
        std::memcpy(area + 4, &flags, 4);
    } else {
        uint32_t off = 0;
        if (!network_offset(pak, proto, &off)) {
            return EINVAL;
        }
        fib_pak_details_st d = {};
        const zerkno rc = ipv6_get_ip_details(pak, off, &d);
        if (rc != 0) {
            return rc;
        }
        if (all_zero(d.src, 16) || param->flp_out_ifh == 0) {
            return kNoGrePath;
        }
        if (ipv6_wirepath_scope_check(param->flp_input_ifh, d.src, param->flp_out_ifh, d.dst) == 0) {
            return kNoGrePath;
        }
    }

    wirepath_idb_st *idb = nullptr;
    if (egress) {
        idb = platform_wirepath_idb_map(param->flp_out_ifh);
    } else {
        idb = platform_wirepath_get_fint_idb();
        if (v6) {
            uint8_t *area = nullptr;
            const zerkno rc = proto_area(pak, *get_ipv6_hssd_id(), &area);
            if (rc != 0) {
                return rc;
            }
            area[0] |= 0x04;
        }
    }
    if (idb == nullptr) {
        return kNoGrePath;
    }
    pak->output_idb = idb;
    if (v6) {
        pak->second_ifh = param->flp_out_ifh;
        if (ipv6_sw_set_nexthop(pak, nh) != 0) {
            return kNoGrePath;
        }
    }
    *forward = 1;
    if (fabric_preroute) {
        pak->output_kind = v6 ? kOutputKindFabricV6 : kOutputKindFabricV4;
    }
    return 0;
}

}  // namespace

zerkno ipv4_gre_no_adj_handler(fib_lookup_param_st *param, uint32_t kind, uint32_t *forward) {
    return gre_no_adj(param, kind, forward, false);
}
zerkno ipv6_gre_no_adj_handler(fib_lookup_param_st *param, uint32_t kind, uint32_t *forward) {
    return gre_no_adj(param, kind, forward, true);
}

// ---- MPLS ----

zerkno mpls_pak_get_details(void *p, fib_pak_details_st *d) {
    constexpr uint32_t kProto = FIB_PROTOCOL_MPLS;
    pak_wirepath_type *pak = as_pak(p);
    if (pak == nullptr || d == nullptr) {
        return EINVAL;
    }
    uint32_t cur = 0;
    if (!network_offset(pak, kProto, &cur)) {
        return FIB_ZERK_BAD_ARG;
    }
    const uint32_t len = pak->length;
    uint8_t e[4];
    if (!read_exact(pak, cur, e, 4)) {
        FIB_PAK_PRINT(kDltDrops, kProto, "Read of initial MPLS header failed");
        return EINVAL;
    }
    d->mpls_stack_off = cur;
    uint32_t entry = be32(e);
    d->mpls_exp = static_cast<uint8_t>((entry >> 9) & 7u);
    d->mpls_ttl = static_cast<uint8_t>(entry & 0xffu);
    auto label = [](uint32_t v) { return v >> 12; };
    auto bos = [](uint32_t v) { return (v >> 8) & 1u; };
    if (label(entry) == 7) {
        FIB_PAK_PRINT(kDltDrops, kProto, "ELI is the first in stack");
        return FIB_ZERK_BAD_ARG;
    }
    if (label(entry) == 1) {  // router alert: the next entry is the top label
        if (bos(entry) != 0 || cur + 8 > len) {
            return FIB_ZERK_BAD_ARG;
        }
        cur += 4;
        if (!read_exact(pak, cur, e, 4)) {
            FIB_PAK_PRINT(kDltDrops, kProto, "Read of MPLS header past alert label failed");
            return EINVAL;
        }
        entry = be32(e);
    }
    d->mpls_bos = static_cast<uint8_t>(bos(entry));
    // Keyed as a label leaf is (network order), so a label lookup can take it as it stands.
    d->mpls_top_label_key = fib_mpls_label_key(label(entry), static_cast<int>(bos(entry)));
    bool eli_done = false;
    while (bos(entry) == 0) {
        cur += 4;
        if (cur >= len) {
            return FIB_ZERK_BAD_ARG;
        }
        if (!read_exact(pak, cur, e, 4)) {
            FIB_PAK_PRINT(kDltDrops, kProto, "Read of MPLS header failed");
            return EINVAL;
        }
        entry = be32(e);
        if (d->mpls_eli_seen != 0 && d->mpls_entropy_label == FIB_MPLS_NO_LABEL) {
            d->mpls_entropy_label = label(entry);
            d->mpls_payload_kind = 2;
            eli_done = true;
            break;
        }
        if (label(entry) == 7) {
            if (bos(entry) != 0) {
                FIB_PAK_PRINT(kDltDrops, kProto, "ELI has EOS set");
                return FIB_ZERK_BAD_ARG;
            }
            d->mpls_eli_seen = 1;
        }
    }
    if (!eli_done) {
        d->mpls_bos_off = cur;
        cur += 4;
        uint8_t cw[4];
        if (!read_exact(pak, cur, cw, 4)) {
            FIB_PAK_PRINT(kDltDrops, kProto, "Read of CW failed");
            return FIB_ZERK_BAD_ARG;
        }
        if ((cw[0] >> 4) == 1) {
            FIB_PAK_PRINT(kDltPacket, kProto, "CW found");
            cur += 4;
        }
        d->mpls_payload_off = cur;
        if (cur >= len) {
            return FIB_ZERK_BAD_ARG;
        }
        uint8_t first = 0;
        if (!read_exact(pak, cur, &first, 1)) {
            FIB_PAK_PRINT(kDltDrops, kProto, "Read of initial MPLS header failed");
            return EINVAL;
        }
        d->mpls_payload_kind = (first >> 4) == 4 ? 0 : (first >> 4) == 6 ? 1 : 2;
    }
    const uint32_t stack_len =
        d->mpls_payload_off >= d->mpls_stack_off ? d->mpls_payload_off - d->mpls_stack_off : 0;
    if (d->mpls_payload_kind == 2) {
        d->tos = static_cast<uint8_t>(d->mpls_exp << 5);
        d->precedence = d->mpls_exp;
        d->ttl = d->mpls_ttl;
        d->length = static_cast<uint16_t>(stack_len & 0xffu);
        d->df = 1;
        return 0;
    }
    const bool v6 = d->mpls_payload_kind == 1;
    zerkno rc = v6 ? ipv6_get_ip_details(pak, d->mpls_payload_off, d)
                   : ipv4_get_ip_details(pak, d->mpls_payload_off, d);
    if (rc != 0) {
        FIB_PAK_PRINT(kDltDrops, kProto, "get_ip_details failed for Payload Proto %d offset %d",
                      static_cast<int>(d->mpls_payload_kind), static_cast<int>(d->mpls_payload_off));
        return rc;
    }
    d->tos = static_cast<uint8_t>(d->mpls_exp << 5);
    d->precedence = d->mpls_exp;
    d->ttl = d->mpls_ttl;
    if (!v6) {
        rc = ipv4_get_transport_details(pak, d->mpls_payload_off + d->hdr_len, d);
        if (rc != 0) {
            return rc;
        }
    }
    d->length = static_cast<uint16_t>(d->length + (stack_len & 0xffu));
    return 0;
}

zerkno mpls_pak_get_lba_info(fib_lookup_param_st *param) {
    if (param == nullptr || param->flp_pak == nullptr) {
        return EINVAL;
    }
    // The entropy-label word starts as "no label", so a label after an ELI is taken.
    fib_pak_details_st d = {};
    d.mpls_entropy_label = FIB_MPLS_NO_LABEL;
    const zerkno rc = mpls_pak_get_details(param->flp_pak, &d);
    if (rc != 0) {
        return rc;
    }
    fib_lb_arg_st &args = param->flp_lb_args;
    switch (d.mpls_payload_kind) {
        case 0:
            std::memcpy(&args.tuple.addr.v4.src, d.src, 4);
            std::memcpy(&args.tuple.addr.v4.dst, d.dst, 4);
            args.payload_proto_id = FIB_PKT_PROTO_IPV4;
            break;
        case 1:
            std::memcpy(args.tuple.addr.v6.src, d.src, 16);
            std::memcpy(args.tuple.addr.v6.dst, d.dst, 16);
            args.payload_proto_id = FIB_PKT_PROTO_IPV6;
            break;
        default:
            args.payload_proto_id = FIB_PKT_PROTO_MPLS;
            if (d.mpls_eli_seen != 0) {
                args.tuple.el_enabled = d.mpls_eli_seen;
                args.tuple.entropy_label = d.mpls_entropy_label;
            } else {
                // Without an ELI the flow is told by its bottom-of-stack label.
                uint8_t e[4] = {};
                pak_wirepath_read(static_cast<pak_wirepath_type *>(param->flp_pak), d.mpls_bos_off, e, 4);
                args.tuple.addr.flm_label = be32(e) >> 12;
            }
            return 0;
    }
    args.info.protocol = d.protocol;
    args.info.src_port = d.src_port;
    args.info.dst_port = d.dst_port;
    return 0;
}

}  // namespace fib::db::pak

zerkno fib_mpls_pak_get_details(void *pak, fib_pak_details_st *details) {
    return fib::db::pak::mpls_pak_get_details(pak, details);
}
