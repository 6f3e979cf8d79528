// Test helpers of the cofo-update decode: messages built field by field and encoded with the
// codec's own encoder, wrapped in a local key.
#ifndef FWDCORE_UPDMSG_FIB_COFO_UPD_TESTING_H
#define FWDCORE_UPDMSG_FIB_COFO_UPD_TESTING_H

#include <string>

#include "fib_cofo_upd_internal.h"
#include "fib_upd_msg_decode_testing.h"

namespace fib_cofo_upd_testing {

using namespace fib_upd_msg_decode_testing;

// A route distinguisher: VRF name and RD bytes (each set only when given).
inline vexl_fib_cofo_upd_msg_route_distinguisher rd(Arena &a, const char *vrf, const Bytes &bytes) {
    vexl_fib_cofo_upd_msg_route_distinguisher r{};
    if (vrf != nullptr) {
        SET(r, 1, vrf_name, const_cast<char *>(vrf));
    }
    if (!bytes.empty()) {
        SET(r, 2, rd, a.bytes(bytes));
    }
    return r;
}
// Type 0 RD "100:5".
inline Bytes rd100_5() { return {0, 0, 0, 100, 0, 0, 0, 5}; }

// Big-endian u64 words.
inline Bytes pic_bytes(std::initializer_list<uint64_t> words) {
    Bytes b;
    for (uint64_t w : words) {
        for (int k = 7; k >= 0; k--) b.push_back(uint8_t(w >> (8 * k)));
    }
    return b;
}

// The local key carrying `remote` (absent when null) and the SDR id.
inline Bytes local_key(const Bytes *remote, uint32_t sdr_id) {
    Arena a;
    vexl_fib_cofo_upd_msg_local_key k{};
    if (remote != nullptr) {
        SET(k, 1, remote_key, a.bytes(*remote));
    }
    SET(k, 2, sdr_id, sdr_id);
    return ENCODE(vexl_fib_cofo_upd_msg_local_key, k);
}

// Route data of n paths: path i has ifindex 100 + i, next hop 192.168.0.1 + i and RD 100:5 in
// VRF "red".
struct RouteData {
    Arena arena;
    vexl_fib_cofo_upd_msg_route_data m{};
    explicit RouteData(uint32_t n) {
        m.path = arena.array<vexl_fib_cofo_upd_msg_path>(n);
        m.path_count = n;
        set_has<1>(m, n != 0);
        for (uint32_t i = 0; i < n; i++) {
            vexl_fib_cofo_upd_msg_path &p = m.path[i];
            SET(p, 1, route_distinguisher, rd(arena, "red", rd100_5()));
            SET(p, 2, next_hop, v4(0xc0a80001u + i));
            SET(p, 3, ifindex, 100 + i);
        }
    }
    Bytes encode() const { return ENCODE(vexl_fib_cofo_upd_msg_route_data, m); }
};

// Next-next-hop info data with `addrs` addresses 10.0.0.i/32 and `bmis` members (ifindex
// 0x200 + i, UL id 0x101 + i, weight 7, order i, one PIC word 0x1122334455667700 + i).
struct NnhData {
    Arena arena;
    vexl_fib_cofo_upd_msg_nnh_info_data m{};
    NnhData(uint32_t addrs, uint32_t bmis) {
        if (addrs != 0) {
            m.address = arena.array<vexl_fib_upd_msg_prefix>(addrs);
            m.address_count = addrs;
            set_has<5>(m, true);
            for (uint32_t i = 0; i < addrs; i++) m.address[i] = v4(0x0a000000u + i, 32);
        }
        if (bmis != 0) {
            m.bmi = arena.array<vexl_fib_cofo_upd_msg_bundle_member_info>(bmis);
            m.bmi_count = bmis;
            set_has<7>(m, true);
            for (uint32_t i = 0; i < bmis; i++) {
                auto &b = m.bmi[i];
                SET(b, 1, ifindex, 0x200 + i);
                SET(b, 2, ul_id, 0x101 + i);
                SET(b, 3, weight, 7u);
                SET(b, 4, pic, arena.bytes(pic_bytes({0x1122334455667700ull + i})));
                SET(b, 5, order_num, i);
            }
        }
    }
    Bytes encode() const { return ENCODE(vexl_fib_cofo_upd_msg_nnh_info_data, m); }
};

}  // namespace fib_cofo_upd_testing

#endif
