// Test helpers of the wire codec: a heap behind the codec hooks that counts, records sizes,
// tracks live blocks and fails on request; hex byte strings; a record filled in every field.
#ifndef FWDCORE_UPDMSG_FIB_UPD_MSG_TESTING_H
#define FWDCORE_UPDMSG_FIB_UPD_MSG_TESTING_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fib_upd_msg_registry.h"

namespace fib_upd_msg_testing {

using Bytes = std::vector<uint8_t>;

// "08 08 1d 00" -> bytes.
inline Bytes hex(const char *s) {
    Bytes out;
    unsigned v;
    int n;
    while (std::sscanf(s, " %2x%n", &v, &n) == 1) {
        out.push_back(uint8_t(v));
        s += n;
    }
    return out;
}
inline std::string to_hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

// The heap behind the hooks (ctx = the Heap). fail_at: the n-th call (0-based) returns null.
struct Heap {
    std::vector<size_t> sizes;
    std::set<void *> live;
    long fail_at = -1;

    static void *alloc(size_t size, void *ctx) {
        Heap &h = *static_cast<Heap *>(ctx);
        const long call = long(h.sizes.size());
        h.sizes.push_back(size);
        if (call == h.fail_at) return nullptr;
        void *p = std::malloc(size ? size : 1);
        h.live.insert(p);
        return p;
    }
    static void release(void *p, void *ctx) {
        Heap &h = *static_cast<Heap *>(ctx);
        if (h.live.erase(p) != 1) std::abort();  // never allocated here, or released twice
        std::free(p);
    }
    void *take(size_t n) { return alloc(n, this); }
    ~Heap() {
        for (void *p : live) std::free(p);
    }
};

// A record of any message, aligned for every member kind.
struct Record {
    explicit Record(const vexl::Message &d) : words((d.size + 7) / 8, 0) {}
    uint8_t *p() { return reinterpret_cast<uint8_t *>(words.data()); }
    std::vector<uint64_t> words;
};

// Fills every declared field of a record with values that take multi-byte varints, sets every
// presence bit, and gives repeated fields two or three elements. Memory comes from the heap.
// A message of another library is filled through its own decode of a fixed encoding.
inline void fill(const vexl::Message &d, uint8_t *rec, Heap &heap, unsigned seed = 1) {
    using vexl::Kind;
    if (d.foreign) {
        static const Bytes key = hex("08 01 10 01 18 96 01 20 02 2d 44 33 22 11 32 07 08 20 15 0a 00 00 01 3a 03 aa bb cc");
        d.foreign->decode(rec, key.data(), key.size(), Heap::alloc, &heap, 0);
        return;
    }
    uint64_t pres = vexl::detail::load_presence(d, rec) | d.mask;
    for (unsigned i = 0; i < d.nfields; i++) {
        const vexl::Field &f = d.fields[i];
        uint8_t *m = rec + f.offset;
        const uint32_t v = 0x80u * (seed + i) + i;
        switch (f.kind) {
        case Kind::U32: vexl::detail::st(m, v); break;
        case Kind::FIXED32: vexl::detail::st(m, v ^ 0xa5000000u); break;
        case Kind::U64: case Kind::FIXED64: vexl::detail::st(m, (uint64_t(v) << 33) | i); break;
        case Kind::BOOL: *m = 1; break;
        case Kind::BYTES: {
            vexl_bytes b{static_cast<uint8_t *>(heap.take(3)), 3};
            b.data[0] = uint8_t(seed), b.data[1] = uint8_t(i), b.data[2] = 0xee;
            vexl::detail::st(m, b);
            break;
        }
        case Kind::STRING: {
            char *s = static_cast<char *>(heap.take(16));
            std::snprintf(s, 16, "s%u.%u", seed, i);
            vexl::detail::st(m, s);
            break;
        }
        case Kind::MSG: fill(*f.child, m, heap, seed + i); break;
        case Kind::REP_MSG: case Kind::REP_BYTES: case Kind::PACKED_U32: {
            const uint32_t n = f.kind == Kind::PACKED_U32 ? 3 : 2;
            const size_t es = vexl::detail::element_size(f);
            uint8_t *arr = static_cast<uint8_t *>(heap.take(n * es));
            std::memset(arr, 0, n * es);
            for (uint32_t j = 0; j < n; j++) {
                uint8_t *e = arr + j * es;
                if (f.kind == Kind::REP_MSG) {
                    fill(*f.child, e, heap, seed + i + j);
                } else if (f.kind == Kind::REP_BYTES) {
                    vexl_bytes b{static_cast<uint8_t *>(heap.take(16)), 16};
                    std::memset(b.data, int(0x20 + j), 16);
                    vexl::detail::st(e, b);
                } else {
                    vexl::detail::st(e, v * (j + 1) * 1000u);
                }
            }
            vexl::detail::store_array(f, rec, arr, n);
            break;
        }
        }
    }
    vexl::detail::store_presence(d, rec, pres);
}

// The plain encoding of a record through its exported encoder (dry run, then the real one).
inline Bytes encode(const fib_upd_msg_schema::MessageRow &r, const void *rec) {
    Bytes out(r.fns->encode(rec, nullptr, 0, nullptr, nullptr, 0));
    const size_t n = r.fns->encode(rec, out.data(), out.size(), nullptr, nullptr, 0);
    if (n != out.size()) std::abort();
    return out;
}

}  // namespace fib_upd_msg_testing

#endif
