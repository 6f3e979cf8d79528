// What the IPv4 and IPv6 operations share: the address-size-generic steps of the route-side
// operations. Each protocol's file supplies its sizes and its own reports.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fib_proto_ops.h"

namespace fib::db::ip {

inline bool all_zero(const uint8_t *addr, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (addr[i] != 0) {
            return false;
        }
    }
    return true;
}

inline uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void set_prefix(fib_prefix_st *pfx, fib_protocol_type proto, uint16_t len, const uint8_t *addr) {
    pfx->protocol = static_cast<uint16_t>(proto);
    pfx->length = len;
    pfx->reserved = 0;
    pfx->addr = addr;
}

// Next-hop array hash over the address's 32-bit fold.
inline uint32_t nh_array_hash(uint32_t x, uint32_t count) {
    return ((x >> 3) ^ (x >> 23) ^ (x >> 11) ^ (x >> 16)) % count;
}

// Paths of a routeless path list: no interface, the table, the routeless mark, their index
// and the address (or zero) as next hop.
template <class Path, size_t kAddr>
zerkno init_routeless(fib_path_list_st *pl, uint32_t table_id, const uint8_t *addr) {
    if (pl == nullptr || (pl->fpl_count != 0 && pl->fpl_paths == nullptr)) {
        return EINVAL;
    }
    for (uint32_t i = 0; i < pl->fpl_count; ++i) {
        auto *path = reinterpret_cast<Path *>(pl->fpl_paths + sizeof(Path) * i);
        path->base.ifh = 0;
        path->base.table_id = table_id;
        path->base.upd_flags = 1;
        path->base.intf_list_id = 0;
        path->base.backup_index = 0;
        path->base.path_index = static_cast<uint16_t>(i);
        if (addr != nullptr) {
            std::memcpy(path->nh, addr, kAddr);
        } else {
            std::memset(path->nh, 0, kAddr);
        }
    }
    return 0;
}

// P or Q node of a path: the prefix is filled either way; 0 only for a non-zero address.
inline zerkno node_prefix(fib_prefix_st *pfx, fib_protocol_type proto, uint16_t len, const uint8_t *addr,
                          size_t n) {
    if (pfx == nullptr) {
        return EINVAL;
    }
    set_prefix(pfx, proto, len, addr);
    return all_zero(addr, n) ? 0x4ff40a00u : 0;
}

// Interface configuration: bit 0 into the configuration bits, the rest into the flags word.
inline void apply_cfg(fib_idb_ext_ip_part_st *ip, uint32_t value, bool with_bit7) {
    ip->cfg_bits = value & 1u;
    uint32_t flags = 0;
    if ((value & 0x2u) != 0) {
        flags += 2;
    }
    if ((value & 0x4u) != 0) {
        flags += 1;
    }
    if ((value & 0x8u) != 0) {
        flags += 4;
    }
    if (with_bit7 && (value & 0x80u) != 0) {
        flags += 8;
    }
    ip->intf_cfg_flags = flags;
}

// Special-prefix record `list` rebuilt from the exported arrays.
template <size_t N, size_t kAddr>
void build_spl(fib_spl_pfx_list_st *list, fib_protocol_type proto, const uint8_t (*addrs)[kAddr],
               const uint32_t *masks, const uint32_t *flags, const uint32_t *sources) {
    std::memset(list, 0, sizeof *list);
    list->count = N;
    for (size_t i = 0; i < N; ++i) {
        list->flags[i] = flags[i];
        list->source[i] = sources[i];
        set_prefix(&list->pfx[i], proto, static_cast<uint16_t>(masks[i] & 0xffffu), addrs[i]);
    }
}

inline void build_fallback(fib_spl_pfx_list_st *list, const fib_prefix_st *pfx) {
    std::memset(list, 0, sizeof *list);
    list->pfx[0] = *pfx;
    list->flags[0] = 0x40000;
}

}  // namespace fib::db::ip
