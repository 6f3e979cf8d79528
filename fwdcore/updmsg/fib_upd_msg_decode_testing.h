// Test helpers of the decode layer: messages built field by field (presence by field number),
// encoded through the codec's own encoder, decoded routes on the heap, and report checks.
#ifndef FWDCORE_UPDMSG_FIB_UPD_MSG_DECODE_TESTING_H
#define FWDCORE_UPDMSG_FIB_UPD_MSG_DECODE_TESTING_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fib_fmt_values.h"
#include "fib_upd_msg_decode.h"
#include "fib_upd_msg_decode_internal.h"
#include "plat/testing.h"

namespace fib_upd_msg_decode_testing {

using Bytes = std::vector<uint8_t>;
using fib::updmsg::set_has;

// Sets a field and its presence bit: SET(msg, 43, via_label, 16).
#define SET(msg, num, member, value)            \
    do {                                        \
        (msg).member = (value);                 \
        fib::updmsg::set_has<num>((msg), true); \
    } while (0)

inline vexl_fib_upd_msg_prefix v4(uint32_t addr, int len = -1) {
    vexl_fib_upd_msg_prefix p{};
    SET(p, 3, ipv4_addr, addr);
    if (len >= 0) SET(p, 1, pfx_len, uint32_t(len));
    return p;
}
// The bytes must outlive the message (and its encoding is what the decode sees).
inline vexl_fib_upd_msg_prefix v6(const uint8_t *bytes, size_t n, int len = -1) {
    vexl_fib_upd_msg_prefix p{};
    SET(p, 4, ipv6_addr, (vexl_bytes{const_cast<uint8_t *>(bytes), n}));
    if (len >= 0) SET(p, 1, pfx_len, uint32_t(len));
    return p;
}
inline vexl_fib_upd_msg_prefix mpls(uint32_t label) {
    vexl_fib_upd_msg_prefix p{};
    SET(p, 5, mpls_label, label);
    return p;
}

// Keeps the arrays a message points at alive while it is encoded.
struct Arena {
    std::deque<std::vector<uint8_t>> blobs;
    template <class T>
    T *array(size_t n) {
        blobs.emplace_back(n * sizeof(T) + 1, 0);
        return reinterpret_cast<T *>(blobs.back().data());
    }
    vexl_bytes bytes(const Bytes &b) {
        uint8_t *p = array<uint8_t>(b.size());
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
        return {p, b.size()};
    }
};

// A route with `n` paths: IPv4 prefix 10.1.0.0/16 unless the caller changes it, each path with
// an interface, an IPv4 next hop and a weight.
struct RouteMsg {
    Arena arena;
    vexl_fib_upd_msg_route r{};
    explicit RouteMsg(uint32_t n = 1) {
        SET(r, 1, prefix, v4(0x0a010000, 16));
        paths(n);
    }
    void paths(uint32_t n) {
        r.paths = n ? arena.array<vexl_fib_upd_msg_path>(n) : nullptr;
        r.paths_count = n;
        set_has<4>(r, n != 0);
        for (uint32_t i = 0; i < n; i++) {
            vexl_fib_upd_msg_path &p = r.paths[i];
            SET(p, 1, ifh, 0x1000000u + i);
            SET(p, 3, next_hop, v4(0xc0a80001u + i));
            SET(p, 4, weight, 1u);
        }
    }
    vexl_fib_upd_msg_path &path(uint32_t i) { return r.paths[i]; }
    void labels(uint32_t i, uint32_t n, uint32_t base = 16000) {
        uint32_t *l = arena.array<uint32_t>(n);
        for (uint32_t k = 0; k < n; k++) l[k] = base + k;
        path(i).labels = l;
        path(i).labels_count = n;
        set_has<17>(path(i), true);
    }
    void label_flags(uint32_t i, uint32_t n, uint32_t value = 1) {
        uint32_t *l = arena.array<uint32_t>(n);
        for (uint32_t k = 0; k < n; k++) l[k] = value + k;
        path(i).label_flags = l;
        path(i).label_flags_count = n;
        set_has<18>(path(i), true);
    }
    // n SIDs of `len` bytes each, SID k filled with k + 1.
    void sids(uint32_t i, uint32_t n, size_t len = 16) {
        vexl_bytes *s = arena.array<vexl_bytes>(n);
        for (uint32_t k = 0; k < n; k++) {
            s[k] = arena.bytes(Bytes(len, uint8_t(k + 1)));
        }
        path(i).srv6_sid_stack = s;
        path(i).srv6_sid_stack_count = n;
        set_has<26>(path(i), true);
    }
    void nnhs(uint32_t i, uint32_t n) {
        vexl_fib_upd_msg_nnh *a = arena.array<vexl_fib_upd_msg_nnh>(n);
        for (uint32_t k = 0; k < n; k++) {
            if (k % 2 == 0) {
                SET(a[k], 1, nnh_addr, v4(0xac100000u + k));
            } else {
                SET(a[k], 2, nnh_ifindex, 40 + k);
            }
        }
        path(i).nnh = a;
        path(i).nnh_count = n;
        set_has<92>(path(i), true);
    }
    void lbl_nbrs(uint32_t n) {
        r.lbl_nbrs = arena.array<vexl_fib_upd_msg_lbl_nbr>(n);
        r.lbl_nbrs_count = n;
        set_has<19>(r, n != 0);
        for (uint32_t k = 0; k < n; k++) {
            SET(r.lbl_nbrs[k], 1, tableid, 0xe0000000u);
            SET(r.lbl_nbrs[k], 2, address, v4(0x0a0000fdu + k));
        }
    }
    Bytes encode() const {
        Bytes out(vexl_fib_upd_msg_route_encode_ext(&r, nullptr, 0, nullptr, nullptr, 0));
        vexl_fib_upd_msg_route_encode_ext(&r, out.data(), out.size(), nullptr, nullptr, 0);
        return out;
    }
};

// Any message's encoding.
#define ENCODE(M, rec)                                                         \
    [&] {                                                                      \
        Bytes out_(M##_encode_ext(&(rec), nullptr, 0, nullptr, nullptr, 0));   \
        M##_encode_ext(&(rec), out_.data(), out_.size(), nullptr, nullptr, 0); \
        return out_;                                                           \
    }()

// Bytes placed at `offset` from an 8-byte boundary, kept alive by the holder.
struct Placed {
    std::unique_ptr<uint64_t[]> words;
    uint8_t *data;
    size_t size;
    Placed(const Bytes &b, size_t offset) : words(new uint64_t[(b.size() + offset) / 8 + 2]) {
        data = reinterpret_cast<uint8_t *>(words.get()) + offset;
        size = b.size();
        if (!b.empty()) std::memcpy(data, b.data(), b.size());
    }
};

// A decoded route on the heap (it is about 50 KB), zeroed or filled with garbage.
struct HeapFudr {
    fudr *r;
    explicit HeapFudr(int fill = 0) : r(static_cast<fudr *>(std::malloc(sizeof(fudr)))) {
        std::memset(r, fill, sizeof(fudr));
    }
    ~HeapFudr() { std::free(r); }
    fudr *operator->() const { return r; }
    operator fudr *() const { return r; }
};

// True when a report (or any system-log line) since the last reset contains `text`.
inline bool reported(const std::string &text) {
    for (const auto &line : plat::testing::syslog_lines()) {
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}
inline size_t report_count() { return plat::testing::syslog_lines().size(); }

inline std::string hexs(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace fib_upd_msg_decode_testing

#endif
