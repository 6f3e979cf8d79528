// Test controls of the packet library and the packet-switching path: make packets, build
// interface records, script the answers of the IPv6 library, read what left the router
// (egress chain, local delivery) and write it to a pcap file.
//
// Failure injection goes through fail_call (plat/testing.h) with the entry point's name:
// "pak_wirepath_read", "pak_wirepath_write", "pak_wirepath_calculate_offset",
// "pak_wirepath_trim_head", "pak_wirepath_add_head", "pak_wirepath_duplicate",
// "pak_wirepath_hssd_register", "pak_wirepath_hssd_get_ptr", "pak_wirepath_fsv_register",
// "pak_wirepath_fsv_set_data", "pak_wirepath_fsv_get_data", "vdq_set_pkt_type",
// "ipv6_sw_set_nexthop", "mirt_deliver_o". A failed transfer answers the negated status.
#ifndef PLAT_TESTING_PAK_H
#define PLAT_TESTING_PAK_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "plat/pak.h"

namespace plat::testing {

// Head room of a packet made without one, and of every duplicate.
inline constexpr std::uint32_t kPakDefaultHeadroom = 128;

// A packet holding `bytes`, with `headroom` bytes free in front of it; the network start is
// the data start plus `network_offset`. Hand it back with pak_wirepath_return_buffer (unless
// the egress chain or local delivery took it).
FWD_EXPORT pak_wirepath_type *pak_create(const std::vector<std::uint8_t> &bytes, std::uint32_t proto_id,
                                         std::uint32_t headroom = kPakDefaultHeadroom,
                                         std::uint32_t network_offset = 0);
// The bytes from the data start to the end; from the network start with `from_network`.
FWD_EXPORT std::vector<std::uint8_t> pak_bytes(const pak_wirepath_type *pak, bool from_network = false);
// Bytes free in front of the data start.
FWD_EXPORT std::uint32_t pak_headroom(const pak_wirepath_type *pak);

struct PakCounts {
    std::uint64_t created;  // pak_create and duplicates
    std::uint64_t duplicated;
    std::uint64_t returned;     // pak_wirepath_return_buffer of a live packet
    std::uint64_t consumed;     // taken by the egress chain or local delivery
    std::uint64_t bad_returns;  // return of a pointer that is not a live packet
    std::uint64_t live;         // created and neither returned nor consumed
};
FWD_EXPORT PakCounts pak_counts();

// What left: through a node of the egress chain or by local delivery.
struct PakCapture {
    enum Kind { kChain, kDeliver } kind;
    std::string node;          // node name ("" for local delivery)
    std::uint32_t ifhandle;    // the node's interface handle (0 for local delivery)
    std::uint32_t node_proto;  // the node's protocol id
    int deliver_flags;
    // The packet's record fields when it left.
    std::uint32_t proto_id, pkt_type, input_ifh, second_ifh, output_ifh, vrf_id, table_id, output_kind;
    std::uint32_t network_offset;  // network start - data start
    const void *adjacency;
    std::vector<std::uint8_t> bytes;  // from the network start to the end
};
FWD_EXPORT std::vector<PakCapture> pak_captures();
FWD_EXPORT void pak_clear_captures();

// pak_wirepath_hssd_get_ptr answers 0 with a NULL area for `id` (a packet that lacks the
// area) until set back or reset.
FWD_EXPORT void pak_hssd_set_missing(std::uint32_t id, bool missing);

// Area and feature-data registrations, in id order.
FWD_EXPORT std::vector<std::string> pak_hssd_names();
FWD_EXPORT std::vector<std::string> pak_fsv_names();

// An interface record (never freed: pointers stay valid) with one egress node per protocol id
// given, in that order; its byte table maps each of them to its node. `with_nodes` false
// leaves the node array NULL. Replaces the mapping of a handle already defined.
FWD_EXPORT wirepath_idb_st *wirepath_idb_define(std::uint32_t ifhandle, const std::string &name,
                                                const std::vector<std::uint32_t> &proto_ids,
                                                bool with_nodes = true);
// Unmaps the handle (the record stays valid).
FWD_EXPORT void wirepath_idb_unmap(std::uint32_t ifhandle);
// The record platform_wirepath_get_fint_idb answers (NULL: none).
FWD_EXPORT void wirepath_set_fint_idb(wirepath_idb_st *idb);
// The node of a record for a protocol id, or NULL.
FWD_EXPORT wirepath_node_st *wirepath_node_for(wirepath_idb_st *idb, std::uint32_t proto_id);

// ipv6_wirepath_scope_check: every call recorded; answers `accept` (default true).
struct ScopeCheckCall {
    std::uint32_t in_ifh, out_ifh;
    std::uint8_t src[16], dst[16];
};
FWD_EXPORT void ipv6_scope_check_answer(bool accept);
FWD_EXPORT std::vector<ScopeCheckCall> ipv6_scope_check_calls();

// pcap ------------------------------------------------------------------------------------
// EtherType of a packet protocol id: 12/30 IPv4, 19/32 IPv6, 13/35 MPLS; other ids by the
// first nibble of the network header (4, 6), else 0x88b5 (local experimental).
FWD_EXPORT std::uint16_t pcap_ethertype(std::uint32_t proto_id,
                                        const std::vector<std::uint8_t> &network_bytes);
struct PcapFrame {
    std::uint32_t proto_id;
    std::vector<std::uint8_t> bytes;  // from the network header on
};
// Writes a pcap file (Ethernet link type): each frame behind a made-up Ethernet header with
// the EtherType of its protocol id. False when the file cannot be written.
FWD_EXPORT bool pcap_write(const std::string &path, const std::vector<PcapFrame> &frames);
FWD_EXPORT bool pcap_write(const std::string &path, const std::vector<PakCapture> &captures);

}  // namespace plat::testing

#endif
