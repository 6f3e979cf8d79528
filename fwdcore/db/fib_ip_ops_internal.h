// What the IPv4 and IPv6 operations share: the address-size-generic steps of the route-side
// operations. Each protocol's file supplies its sizes and its own reports.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fib_assert.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_fmt_values.h"
#include "fib_proto_ops.h"
#include "fib_ringlog.h"
#include "fib_upd_msg_decode.h"
#include "plat/kex_errmsg.h"
#include "plat/zerk.h"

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

// A decoded address into path storage of `n` bytes; zeros when the update had none.
inline void copy_decoded_addr(uint8_t *to, const fib_prefix_st *from, size_t n) {
    if (from != nullptr && from->addr != nullptr) {
        std::memcpy(to, from->addr, n);
    } else {
        std::memset(to, 0, n);
    }
}

// What a protocol's loop check needs: its sizes, the code and trace point of a loop, the
// catalogue record it raises, and the reporting file.
struct LoopReport {
    fib_protocol_type proto;
    size_t addr_bytes;
    uint16_t host_len;
    uint32_t code;
    ringlog_tp_t trace_point;
    const kex_msg_rec_st *(*record)();
    char *path_copy;
};

// A path whose next hop is the route's own host prefix, in the route's table, with no interface
// and no label, loops on itself: reported (debug line, trace record, catalogue message) and true.
inline bool recursive_loop(const LoopReport &r, const fudr *route, const fib_path_base_st *base,
                           const uint8_t *nh) {
    const fib_prefix_st *pfx = fib_upd_msg_decode_route_get_prefix(route);
    const uint32_t table_id = fib_upd_msg_decode_route_get_tableid(route);
    const bool loop = pfx != nullptr && pfx->addr != nullptr && pfx->length == r.host_len &&
                      table_id == base->table_id && base->ifh == 0 && base->label == FIB_MPLS_NO_LABEL &&
                      !all_zero(pfx->addr, r.addr_bytes) && std::memcmp(pfx->addr, nh, r.addr_bytes) == 0;
    if (!loop) {
        return false;
    }
    const char *text = fib_dbg_fmt_prefix(pfx);
    if (fib_debug_enabled(FIB_DLT_ERRORS)) {
        fib_dbgout_wrapper(FIB_DLT_ERRORS, r.proto, nullptr, pfx, 0, r.path_copy, __LINE__,
                           "FIB-LOOP Prefix=%s found looped: %ld : Zerk=%s", text, static_cast<long>(r.code),
                           zerk_strerror(FIB_ZERK_BAD_ARG));
    }
    fib_ringlog_wrapper(nullptr, r.trace_point, r.proto,
                        static_cast<uint64_t>((uint32_t{pfx->protocol} << 8) | pfx->length),
                        static_cast<uint64_t>(be32(pfx->addr)), static_cast<uint64_t>(FIB_ZERK_BAD_ARG),
                        static_cast<uint64_t>(r.code));
    char msg[256];
    fib_snprintf(msg, sizeof msg, "Recursive loop for prefix %s table-ID 0x%x ", text, table_id);
    kex_errmsg(r.record(), 5, msg);
    return true;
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
