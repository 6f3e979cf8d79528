// The packet-reading operations that the IPv4, IPv6 and MPLS factories install.
#pragma once

#include "fib_proto_ops.h"

namespace fib::db::pak {

zerkno ipv4_get_ip_details(void *pak, uint32_t off, fib_pak_details_st *d);
zerkno ipv4_get_transport_details(void *pak, uint32_t off, fib_pak_details_st *d);
zerkno ipv4_pak_get_details(void *pak, fib_pak_details_st *d);
zerkno ipv4_pkt_is_icmp(void *pak, uint32_t *is_icmp, uint32_t *icmp_type);
uint32_t ipv4_allow_pkt_on_disabled_intf(const void *req);
zerkno ipv4_pak_get_input_ifh(void *pak, uint32_t flag, uint32_t *ifh);
zerkno ipv4_pak_get_lba_info(fib_lookup_param_st *param);
uint32_t ipv4_check_pak_sanity(const void *req);
zerkno ipv4_gre_upd_encap_hdr(void *req);
zerkno ipv4_gre_no_adj_handler(fib_lookup_param_st *param, uint32_t kind, uint32_t *forward);

zerkno ipv6_get_ip_details(void *pak, uint32_t off, fib_pak_details_st *d);
zerkno ipv6_pak_get_details(void *pak, fib_pak_details_st *d);
uint32_t ipv6_allow_pkt_on_disabled_intf(const void *req);
zerkno ipv6_pak_get_input_ifh(void *pak, uint32_t flag, uint32_t *ifh);
zerkno ipv6_pak_get_lba_info(fib_lookup_param_st *param);
zerkno ipv6_gre_upd_encap_hdr(void *req);
zerkno ipv6_gre_no_adj_handler(fib_lookup_param_st *param, uint32_t kind, uint32_t *forward);

// The identification of the next outer IPv4 header that may be fragmented (DF clear): it
// changes from packet to packet, per thread from a random start (inline: it runs per packet).
struct Ipv4IdCounter {
    uint16_t next;
    bool seeded;
};
[[gnu::tls_model("initial-exec")]] extern thread_local Ipv4IdCounter t_ipv4_id;
void seed_ipv4_id();
inline uint16_t next_ipv4_id() {
    if (!t_ipv4_id.seeded) [[unlikely]] {
        seed_ipv4_id();
    }
    return t_ipv4_id.next++;
}

zerkno mpls_pak_get_details(void *pak, fib_pak_details_st *d);
zerkno mpls_pak_get_lba_info(fib_lookup_param_st *param);

}  // namespace fib::db::pak
