// Next-hop addresses for the compression tests and bench: IPv6 addresses numbered by `n`, the
// list each hashes to, and sets of addresses that share one list.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fwdhalbase.h"

namespace nh_addrs {

using Addr = std::array<uint8_t, 16>;

inline Addr addr(uint32_t n) {
    Addr a{};
    a[0] = 0x20;
    a[1] = 0x01;
    std::memcpy(a.data() + 12, &n, sizeof n);
    return a;
}

inline uint32_t hash_of(const Addr &a) {
    uint32_t w[4];
    std::memcpy(w, a.data(), 16);
    return hash_func(w) & 0xFFFF;
}

// The first `n` addresses of the first list that `n` of them reach (searching the first `limit`
// addresses). Light on the heap: the kill-point runs fork the process that made it.
inline std::vector<Addr> same_list(uint32_t n, uint32_t limit = 2000000) {
    std::vector<uint8_t> hits(0x10000);
    uint32_t hash = 0x10000;
    for (uint32_t i = 1; i < limit && hash == 0x10000; ++i) {
        if (++hits[hash_of(addr(i))] == n) {
            hash = hash_of(addr(i));
        }
    }
    std::vector<Addr> out;
    for (uint32_t i = 1; out.size() < n && hash != 0x10000; ++i) {
        if (hash_of(addr(i)) == hash) {
            out.push_back(addr(i));
        }
    }
    return out;
}

}  // namespace nh_addrs
