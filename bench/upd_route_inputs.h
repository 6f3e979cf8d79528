// The routes the update-message benchmarks decode: 1, 8 and 64 paths, each path with a next
// hop, a label stack with label flags and two next-next hops, the route with label neighbours;
// serialized by libprotobuf (fields in field-number order, as a foreign encoder writes them).
#pragma once

#include <cstdint>
#include <string>

#include "fib_upd_msg.pb.h"

namespace upd_bench {

inline std::string route_bytes(int paths) {
    wire::vexl_fib_upd_msg_route r;
    auto *pfx = r.mutable_prefix();
    pfx->set_pfx_len(24);
    pfx->set_ipv4_addr(0x0a140000u + uint32_t(paths) * 256);
    r.set_local_label(24005);
    r.set_version(1234567890123ull);
    r.set_flags(0x10);
    r.set_flags_extn(0x108);
    r.set_attribute_id(17);
    r.set_tableid(0xe0000000u);
    r.set_priority(3);
    r.set_route_type(0);
    r.set_prefix_encap_id(0x1000000000ull + paths);
    for (int i = 0; i < paths; i++) {
        auto *p = r.add_paths();
        p->set_ifh(0x01000000u + uint32_t(i) * 0x40);
        p->set_next_hop_tableid(0xe0000000u);
        p->mutable_next_hop()->set_ipv4_addr(0xc0a80001u + uint32_t(i));
        p->set_weight(1);
        p->set_nhid(1000 + i);
        p->set_flags(i & 1 ? 0x100 : 0);
        for (uint32_t l : {16001u, 24000u + uint32_t(i), 3u}) p->add_labels(l);
        for (uint32_t f : {0u, 2u, 0u}) p->add_label_flags(f);
        p->set_backup_path_index(uint32_t(i ^ 1));
        p->set_tunnel_id(0x05000000u + uint32_t(i));
        for (int j = 0; j < 2; j++) {
            auto *n = p->add_nnh();
            n->mutable_nnh_addr()->set_ipv4_addr(0xac100001u + uint32_t(i * 2 + j));
            n->set_nnh_ifindex(uint32_t(40 + j));
        }
    }
    for (int i = 0; i < 2; i++) {
        auto *n = r.add_lbl_nbrs();
        n->set_tableid(0xe0000000u);
        n->mutable_address()->set_ipv4_addr(0x0a0000fdu + uint32_t(i));
    }
    return r.SerializeAsString();
}

inline const std::string &route_input(int paths) {
    static std::string cache[3];
    const int slot = paths == 1 ? 0 : paths == 8 ? 1 : 2;
    if (cache[slot].empty()) cache[slot] = route_bytes(paths);
    return cache[slot];
}

}  // namespace upd_bench
