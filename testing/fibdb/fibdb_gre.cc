/*
 * Builds the byte string of a GRE outer header and the linked records of a tunnel that carries it.
 * The header is made first, since its version nibble decides the family noted in the endpoint; the
 * records are then allocated, checked together and tied to each other by pointers in both
 * directions. The next hop, endpoint, settings and string come from the IPv4 side even when the
 * outer addresses are IPv6.
 */
#include "fibdb/fibdb_gre.h"

#include <cstring>

#include "fib_nh.h"
#include "fibdb/fibdb_ldi.h"
#include "fibdb/fibdb_nh.h"

namespace fib::testing {

std::vector<std::uint8_t> GreDb::outer_header(const char *src, const char *dst, std::uint16_t gre_proto,
                                              const GreOptions &options) {
    const std::vector<std::uint8_t> s = addr_bytes(src), d = addr_bytes(dst);
    std::vector<std::uint8_t> h;
    // The source alone picks the IP version, so both addresses must be of one family. Length and
    // IPv4 checksum fields stay zero; 47 is GRE and 255 the TTL or hop limit.
    if (s.size() == 4) {
        h = {0x45, 0, 0, 0, 0, 0, 0, 0, 255, 47, 0, 0};
    } else {
        h = {0x60, 0, 0, 0, 0, 0, 47, 255};
    }
    h.insert(h.end(), s.begin(), s.end());
    h.insert(h.end(), d.begin(), d.end());
    // Presence counts, not value: a key of 0 still sets its bit and adds its word. Checksum and
    // key together give 0xa0.
    const std::uint8_t flags = static_cast<std::uint8_t>((options.checksum ? 0x80u : 0) | (options.key ? 0x20u : 0) |
                                                         (options.sequence ? 0x10u : 0));
    const std::uint8_t gre[4] = {flags, 0, static_cast<std::uint8_t>(gre_proto >> 8),
                                 static_cast<std::uint8_t>(gre_proto)};
    h.insert(h.end(), gre, gre + 4);
    auto word = [&h](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            h.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    if (options.checksum) {
        // A checksum of 0x1234 becomes the bytes 12 34 00 00.
        word(std::uint32_t{*options.checksum} << 16);  // checksum, then the reserved half
    }
    if (options.key) {
        word(*options.key);
    }
    if (options.sequence) {
        word(*options.sequence);
    }
    return h;
}

GreTunnel GreDb::tunnel(const GreTunnelShape &shape) {
    GreTunnel t;
    const std::vector<std::uint8_t> header = outer_header(shape.src, shape.dst, shape.gre_proto, shape.options);
    const std::uint32_t family = (header[0] >> 4) == 4 ? FIB_PROTOCOL_IPV4 : FIB_PROTOCOL_IPV6;
    LdiDb ldb(db_, FIB_PROTOCOL_IPV4);

    t.idb = db_.interface(shape.ifh, shape.if_type);
    // Remote kind, IPv4 address protocol and link; interface kind gre-tunnel.
    t.nh = ldb.nh(shape.ifh, FIB_NH_IFTYPE_GRE_TUNNEL | (1u << 3));
    t.tep = reinterpret_cast<fib_tep_st *>(ldb.object(FIB_DATA_TYPE_TEP, sizeof(fib_tep_st)));
    auto *cfg = static_cast<fib_tep_cfg_st *>(db_.alloc(FIB_PROTOCOL_IPV4, sizeof(fib_tep_cfg_st)));
    t.str = reinterpret_cast<fib_tep_encap_str_st *>(
        ldb.object(FIB_DATA_TYPE_TUN_ENCAP_STR, sizeof(fib_tep_encap_str_st)));
    // One failure returns all members null, though records already made stay in the window.
    if (t.idb == nullptr || t.nh == nullptr || t.tep == nullptr || cfg == nullptr || t.str == nullptr) {
        return GreTunnel{};
    }
    std::memset(cfg, 0, sizeof *cfg);
    cfg->propagate = shape.propagate;
    std::memcpy(t.str->str, header.data(), header.size());
    // The longest header, IPv6 with three options, has 40 + 4 + 12 = 56 bytes and fits the
    // one-byte length.
    t.str->len = static_cast<std::uint8_t>(header.size());
    t.str->tep = t.tep;

    t.tep->ext.back_obj = &t.nh->base;
    t.tep->type_kind = static_cast<std::uint8_t>(family);
    t.tep->encap_type = shape.tunnel_type;
    t.tep->transport_tbl_id = shape.transport_tbl_id;
    t.tep->ll_egress_ifh = shape.ll_egress_ifh;
    t.tep->dir0_ifh = shape.dir0_ifh;
    t.tep->encap_str = t.str;
    t.tep->cfg = cfg;
    // The endpoint is the next hop's first extension.
    fib_tep_st *tep = t.tep;
    // The pointer itself is copied to byte 64 of the next hop, last, when the endpoint is filled
    // in.
    std::memcpy(reinterpret_cast<std::uint8_t *>(t.nh) + 64, &tep, sizeof tep);
    return t;
}

}  // namespace fib::testing
