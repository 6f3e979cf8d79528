// The packet-reading operations that the IPv4, IPv6 and MPLS factories install.
#pragma once

#include <atomic>
#include <cstdint>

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

// The identification of the next outer IPv4 header that may be fragmented (DF clear). Ids are
// handed to each thread in blocks of kIpv4IdBlock from one count shared by every thread of the
// process (and by the processes forked from it): one atomic step per block, not per packet. A
// thread uses its block only while the count stays in the eighth of the id space (8,192 ids, its
// lap) where the block was taken, so an id comes back only after the count has handed out about
// 57,000 others (65,536 less a lap, and less a block per thread). Inline: it runs per packet. The thread's block is
// trivially destructible (nothing runs when a thread ends or the library is unloaded); a child
// made by fork drops the block it inherited, which its parent goes on using.
constexpr uint32_t kIpv4IdBlock = 64;
constexpr uint32_t kIpv4IdLapShift = 13;
struct Ipv4IdCount {
    alignas(64) std::atomic<uint32_t> next;  // the next id to hand out (its low 16 bits)
    alignas(64) std::atomic<uint32_t> lap;   // next >> kIpv4IdLapShift, moved by the block that crosses
};
struct Ipv4IdBlock {
    uint32_t next;  // the count's value of the next id of the block
    uint32_t left;  // ids left in the block
    uint32_t lap;   // the lap the block was taken in
};
extern Ipv4IdCount *g_ipv4_id_count;
[[gnu::tls_model("initial-exec")]] extern constinit thread_local Ipv4IdBlock t_ipv4_ids;
uint16_t next_ipv4_id_block();
inline uint16_t next_ipv4_id() {
    Ipv4IdBlock &b = t_ipv4_ids;
    if (b.left == 0 || b.lap != g_ipv4_id_count->lap.load(std::memory_order_acquire)) [[unlikely]] {
        return next_ipv4_id_block();
    }
    --b.left;
    return static_cast<uint16_t>(b.next++);
}

zerkno mpls_pak_get_details(void *pak, fib_pak_details_st *d);
zerkno mpls_pak_get_lba_info(fib_lookup_param_st *param);

}  // namespace fib::db::pak
