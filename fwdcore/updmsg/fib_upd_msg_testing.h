// Test helpers of the wire codec: a heap behind the codec hooks that counts, records sizes,
// tracks live blocks and fails on request; hex byte strings; a record filled in every field.
#ifndef FWDCORE_UPDMSG_FIB_UPD_MSG_TESTING_H
#define FWDCORE_UPDMSG_FIB_UPD_MSG_TESTING_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fib_upd_msg_registry.h"
#include "plat/encapwire_desc.h"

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

// The codec's entry points called with a null record where a record belongs.
enum class NullCall { decode, encode, size_only, duplicate_into, duplicate_from, free, compare };
inline constexpr NullCall kNullCalls[] = {NullCall::decode,         NullCall::encode,         NullCall::size_only,
                                          NullCall::duplicate_into, NullCall::duplicate_from, NullCall::free,
                                          NullCall::compare};

inline const char *null_call_name(NullCall c) {
    static const char *const names[] = {"decode", "encode", "size_only", "duplicate_into",
                                        "duplicate_from", "free", "compare"};
    return names[int(c)];
}

// Calls one entry point of a message with a null record (the other side, where there is one, a
// filled record) and checks the answer: decode and duplicate -1, encode 0 bytes with no entry
// and nothing written, free nothing, compare a null record first. cmp may be null (no compare).
// Returns what went wrong, naming the message, or "".
inline std::string null_record_fault(NullCall call, const vexl::Message &d, const vexl::Foreign &fns,
                                     int (*cmp)(const void *, const void *)) {
    Heap heap;
    Record rec(d);
    fill(d, rec.p(), heap);
    const Record before = rec;
    const size_t filled = heap.sizes.size(), live = heap.live.size();
    std::string fault;
    auto expect = [&](bool ok, const char *what) {
        if (!ok) fault += std::string(d.name) + ": " + what + "\n";
    };
    switch (call) {
    case NullCall::decode: {
        const uint8_t in[] = {0x08, 0x01};
        expect(fns.decode(nullptr, in, sizeof in, Heap::alloc, &heap, 0) == VEXL_ERR_MALFORMED, "decode");
        expect(fns.decode(nullptr, nullptr, 0, Heap::alloc, &heap, 0) == VEXL_ERR_MALFORMED, "decode of nothing");
        break;
    }
    case NullCall::encode:
        for (uint32_t flags : {0u, uint32_t(VEXL_FLAG_NO_COPY)}) {
            uint8_t out[64];
            std::memset(out, 0xa5, sizeof out);
            vexl_iovec iov[4] = {};
            uint32_t count = 4;
            expect(fns.encode(nullptr, out, sizeof out, iov, &count, flags) == 0, "encode size");
            expect(count == 0, "encode entries");
            expect(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0xa5; }), "encode wrote");
            expect(fns.encode(nullptr, out, sizeof out, nullptr, nullptr, flags) == 0, "encode, no entries");
        }
        break;
    case NullCall::size_only: {
        uint32_t count = 7;
        expect(fns.encode(nullptr, nullptr, 0, nullptr, nullptr, 0) == 0, "size");
        expect(fns.encode(nullptr, nullptr, 0, nullptr, &count, VEXL_FLAG_NO_COPY) == 0 && count == 0,
               "size and entry count");
        break;
    }
    case NullCall::duplicate_into:
        expect(fns.duplicate(nullptr, rec.p(), Heap::alloc, &heap) == VEXL_ERR_MALFORMED, "duplicate into null");
        break;
    case NullCall::duplicate_from:
        expect(fns.duplicate(rec.p(), nullptr, Heap::alloc, &heap) == VEXL_ERR_MALFORMED, "duplicate from null");
        expect(rec.words == before.words, "duplicate from null changed the destination");
        break;
    case NullCall::free:
        fns.free_ext(nullptr, Heap::release, &heap, 0);
        fns.free_ext(nullptr, Heap::release, &heap, VEXL_FLAG_NO_COPY);
        break;
    case NullCall::compare:
        if (cmp) {
            expect(cmp(nullptr, rec.p()) == -1, "compare null first");
            expect(cmp(rec.p(), nullptr) == 1, "compare null second");
            expect(cmp(nullptr, nullptr) == 0, "compare two nulls");
        }
        break;
    }
    expect(heap.sizes.size() == filled && heap.live.size() == live, "a null record allocated or released");
    return fault;
}

// The plain encoding of a record through its exported encoder (dry run, then the real one).
inline Bytes encode(const fib_upd_msg_schema::MessageRow &r, const void *rec) {
    Bytes out(r.fns->encode(rec, nullptr, 0, nullptr, nullptr, 0));
    const size_t n = r.fns->encode(rec, out.data(), out.size(), nullptr, nullptr, 0);
    if (n != out.size()) std::abort();
    return out;
}

struct Span {
    size_t at, len;
};

inline uint64_t read_varint(const uint8_t *wire, size_t &p) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t b = wire[p++];
        if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return v;
    }
}

// Where the bytes and string payloads of a (sound) encoding lie, found by walking it with the
// descriptors: the pieces that the encoder copies whole or not at all.
inline void find_payloads(const vexl::Message &msg, const uint8_t *wire, size_t from, size_t to,
                          std::vector<Span> &out) {
    const vexl::Message &d = msg.foreign ? plat::encapwire::vexl_fib_encap_key_adj_desc : msg;
    if (msg.foreign && std::strcmp(msg.name, "vexl_fib_encap_key_adj") != 0) std::abort();
    for (size_t p = from; p < to;) {
        const uint64_t key = read_varint(wire, p);
        uint64_t v;
        const unsigned num = unsigned(key >> 3);
        const vexl::Field *f =
            num <= vexl::kMaxFieldNumber && d.by_number[num] ? &d.fields[d.by_number[num] - 1] : nullptr;
        switch (key & 7) {
        case 0: read_varint(wire, p); break;
        case 1: p += 8; break;
        case 5: p += 4; break;
        case 2:
            v = read_varint(wire, p);
            if (f && (f->kind == vexl::Kind::MSG || f->kind == vexl::Kind::REP_MSG))
                find_payloads(*f->child, wire, p, p + v, out);
            else if (f && f->kind != vexl::Kind::PACKED_U32)  // packed varints go byte by byte
                out.push_back({p, size_t(v)});
            p += v;
            break;
        default: std::abort();
        }
    }
}

// Encoding a record into a buffer of buflen bytes, shorter than its whole encoding `full`: the
// full size is returned, the buffer holds the whole encoding up to the first payload that does
// not fit whole, and nothing else is written (the fill stays, below and past buflen). Returns
// what went wrong, naming the message and the buffer length, or "".
inline std::string short_buffer_fault(const vexl::Message &d, const vexl::Foreign &fns, const void *rec,
                                      const Bytes &full, const std::vector<Span> &payloads, size_t buflen) {
    size_t keep = buflen;
    for (const Span &s : payloads)
        if (s.at < buflen && s.at + s.len > buflen) keep = s.at;
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xff)}) {
        Bytes out(full.size() + 8, fill);
        const size_t got = fns.encode(rec, out.data(), buflen, nullptr, nullptr, 0);
        Bytes want(full.begin(), full.begin() + long(keep));
        want.resize(out.size(), fill);
        if (got != full.size() || out != want)
            return std::string(d.name) + " buflen " + std::to_string(buflen) + ": returned " +
                   std::to_string(got) + " of " + std::to_string(full.size()) + "\n  got  " + to_hex(out) +
                   "\n  want " + to_hex(want);
    }
    return "";
}

// The above for every buffer length below the whole encoding; and an empty record writes
// nothing even into a roomy buffer.
inline std::string short_buffer_faults(const vexl::Message &d, const vexl::Foreign &fns, const void *rec) {
    Bytes full(fns.encode(rec, nullptr, 0, nullptr, nullptr, 0));
    fns.encode(rec, full.data(), full.size(), nullptr, nullptr, 0);
    std::vector<Span> payloads;
    find_payloads(d, full.data(), 0, full.size(), payloads);
    for (size_t buflen = 0; buflen < full.size(); buflen++)
        if (std::string fault = short_buffer_fault(d, fns, rec, full, payloads, buflen); !fault.empty())
            return fault;
    Record empty(d);
    Bytes roomy(16, 0xcc);
    if (const size_t got = fns.encode(empty.p(), roomy.data(), roomy.size(), nullptr, nullptr, 0);
        got != 0 || roomy != Bytes(16, 0xcc))
        return std::string(d.name) + " empty record: returned " + std::to_string(got) + ", " + to_hex(roomy);
    return "";
}

}  // namespace fib_upd_msg_testing

#endif
