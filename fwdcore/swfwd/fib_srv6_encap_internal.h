// What the SRv6 sources share: the SRv6 global object, the entries of an SR6A object and the
// link type of a FIB protocol.
#pragma once

#include <cstdint>
#include <cstring>

#include "fib_fmt_obj.h"
#include "fib_ldi.h"
#include "fib_proto_ops.h"
#include "fib_shm.h"
#include "fib_srv6.h"
#include "plat/pak.h"

namespace fib::swfwd::srv6 {

// Link type of a FIB protocol for the global counters (0: not counted).
constexpr uint32_t link_of(uint32_t protocol) {
    return protocol == FIB_PROTOCOL_IPV4   ? FIB_PKT_PROTO_IPV4
           : protocol == FIB_PROTOCOL_IPV6 ? FIB_PKT_PROTO_IPV6
                                           : 0;
}

// The SRv6 global object of the IPv6 root, or null.
inline const fib_srv6_global_st *srv6_global() {
    zerkno err = 0;
    const auto *root =
        static_cast<const fib_shm_proto_root_st *>(fib_shm_get_protocol_data(FIB_PROTOCOL_IPV6, &err));
    if (err != 0 || root == nullptr) {
        return nullptr;
    }
    const auto *gbl = static_cast<const fib_srv6_global_st *>(root->srv6_global);
    return gbl != nullptr && gbl->base.fb_type == FIB_DATA_TYPE_SR6_GBL ? gbl : nullptr;
}

// Entry `index` of an SR6A object when it is an SR6I object, else null.
inline const fib_sr6i_st *sr6a_entry(const fib_lbl_ext_st *sr6a, uint32_t index) {
    const auto *entry = static_cast<const fib_sr6i_st *>(fib_lbl_ext_entry(sr6a, index));
    return entry != nullptr && entry->base.fb_type == FIB_DATA_TYPE_SR6I ? entry : nullptr;
}

// Moves the `len` bytes at `from` to `to` in the packet, in chunks; the ranges may overlap. A
// move up goes from the end and a move down from the front, so no byte is written over before
// it is read.
inline bool move_bytes(pak_wirepath_type *pak, uint32_t from, uint32_t to, uint32_t len) {
    uint8_t chunk[128];
    const bool up = to > from;
    for (uint32_t done = 0; done < len;) {
        const uint32_t n = len - done < sizeof chunk ? len - done : static_cast<uint32_t>(sizeof chunk);
        const uint32_t at = up ? len - done - n : done;
        if (pak_wirepath_read(pak, from + at, chunk, n) != static_cast<int>(n) ||
            pak_wirepath_write(pak, to + at, chunk, n) != static_cast<int>(n)) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace fib::swfwd::srv6
