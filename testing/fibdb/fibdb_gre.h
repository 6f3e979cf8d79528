// GRE tunnels as the FIB manager builds them: a GRE tunnel next hop on a Tunnel-GRE interface,
// its tunnel endpoint (first extension of the next hop) with the prebuilt outer header (IPv4:
// 20 + 4 GRE bytes; IPv6: 40 + 4; each GRE option adds 4), the transport table of the outer
// destination and the propagation settings.
//
//   GreDb gre(db);
//   GreTunnel t = gre.tunnel({.ifh = 0x500, .src = "192.0.2.10", .dst = "203.0.113.1",
//                             .transport_tbl_id = v4->table_id});
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fib_tep.h"
#include "fibdb/fibdb.h"

namespace fib::testing {

// Optional fields of the prebuilt GRE header (RFC 2784, RFC 2890), in this order behind its
// first word; each sets its flag bit.
struct GreOptions {
    std::optional<std::uint16_t> checksum;  // C: the checksum field as the string holds it
    std::optional<std::uint32_t> key;       // K
    std::optional<std::uint32_t> sequence;  // S
};

struct GreTunnelShape {
    std::uint32_t ifh = 0;
    const char *src = nullptr;  // outer addresses (IPv4 or IPv6 text: the tunnel's family)
    const char *dst = nullptr;
    std::uint32_t transport_tbl_id = 0;
    std::uint16_t gre_proto = 0x0800;  // the GRE header's protocol field
    GreOptions options{};
    std::uint32_t tunnel_type = 4;     // 2 mgre, 4 gre, 5 ip; others are refused
    std::uint8_t propagate = 0;        // FIB_TEP_CFG_PROPAGATE_TOS / _DF
    std::uint32_t ll_egress_ifh = 0;   // egress of a link-local outer destination
    std::uint32_t dir0_ifh = 0;        // interface a direction-0 link-local walk takes
    std::uint32_t if_type = 37;        // the tunnel interface's type (37 Tunnel-GRE)
};

struct GreTunnel {
    fib_nh_base_st *nh = nullptr;
    fib_tep_st *tep = nullptr;
    fib_tep_encap_str_st *str = nullptr;
    fib_idb_st *idb = nullptr;
};

class GreDb {
public:
    explicit GreDb(FibDb &db) : db_(db) {}
    // The tunnel's interface record, next hop, endpoint and string; null members on failure.
    GreTunnel tunnel(const GreTunnelShape &shape);

    // The outer header a tunnel of these addresses carries: IPv4 (24 bytes) or IPv6 (44), and
    // 4 more for each GRE option.
    static std::vector<std::uint8_t> outer_header(const char *src, const char *dst, std::uint16_t gre_proto,
                                                  const GreOptions &options = {});

private:
    FibDb &db_;
};

}  // namespace fib::testing
