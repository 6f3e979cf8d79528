// What the slot wrappers and the update path share: the protocol of a packet protocol id and
// the failure print of a slot.
#pragma once

#include <cstdint>

#include "fib_types.h"
#include "zerkno.h"

namespace fib::db {

// 12/30 IPv4, 19/32 IPv6, 13/35 MPLS; any other id is common.
constexpr uint32_t plat_protocol_of(uint32_t pkt_proto_id) {
    switch (pkt_proto_id) {
        case 12:
        case 30:
            return FIB_PROTOCOL_IPV4;
        case 19:
        case 32:
            return FIB_PROTOCOL_IPV6;
        case 13:
        case 35:
            return FIB_PROTOCOL_MPLS;
        default:
            return FIB_PROTOCOL_COMMON;
    }
}

// The packet protocol id a context of `protocol` carries: 12, 19, 13, common 0.
constexpr uint32_t plat_pkt_proto_id_of(uint32_t protocol) {
    constexpr uint32_t ids[] = {12, 19, 13, 0};
    return protocol < 4 ? ids[protocol] : 0;
}

// "FIB-PLAT-API-PVT-ERR: %s : Zerk=%s" with the trace-point name (debug type 1), then traced.
void plat_pvt_err(uint32_t trace_id, zerkno rc, uint32_t protocol = FIB_PROTOCOL_COMMON);

}  // namespace fib::db
