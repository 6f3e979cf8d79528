// The table-driven wire codec engine: one decoder, one encoder, deep copy, release and order,
// all run over constexpr message descriptors built from a schema list (vexl/schema.h).
//
// Header-only and self-contained (C++ standard library and vexl/vexl.h only), so that every
// library that carries a message family compiles its own copy; with hidden visibility nothing
// of it leaves the library. The exported per-message functions are one-line wrappers made by
// VEXL_DEFINE_CODEC / VEXL_DEFINE_COMPARE.
//
// Wire rules in brief (protocol-buffer wire format with this system's quirks):
//  - keys and 32-bit varints assemble at most five bytes and skip further continuation bytes;
//  - every length is checked against the remaining input before anything is read or copied;
//  - a repeated field is one contiguous run: it is counted first, its array allocated once and
//    zeroed, then its elements are parsed; a second run of the same field is malformed;
//  - a second occurrence of a singular bytes or string field is malformed;
//  - skipping an undeclared field of wire type 1, 2 or 5 past the end ends the parse with success;
//  - decoding allocates nothing per field: bytes point into the input under VEXL_FLAG_NO_COPY,
//    strings and repeated arrays are the only allocations;
//  - embedded messages are written when present or not empty, their length found by a dry run;
//    plain output into a buffer skips the dry run (a child goes first, then moves up behind its
//    key and length) and stores nothing the finished encoding would not, so that a short
//    buffer gets exactly the encoding up to the first payload that does not fit whole;
//  - a repeated embedded message is refused once the earlier occurrence allocated (counted
//    through the hook, also inside another library's message): decode has no release hook;
//  - scatter-gather output: pieces of the buffer alternate with bytes passed by reference, and
//    the entries concatenated are exactly the wire encoding.
#ifndef VEXL_ENGINE_H
#define VEXL_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vexl/schema.h"
#include "vexl/vexl.h"

namespace vexl {

// vexl_varint64_read of the contract; libfwdcore exports it as a wrapper of this copy.
inline int varint64_read(uint64_t *out, size_t *pos, const uint8_t *buf, size_t len) {
    size_t p = *pos;
    uint64_t v = 0;
    for (unsigned i = 0;; i++) {
        if (p >= len) return -1;
        const uint8_t b = buf[p++];
        if (i < 10) v |= uint64_t(b & 0x7f) << (7 * i);  // the tenth byte gives bit 63
        if (!(b & 0x80)) break;                          // beyond ten bytes: continuation skipped
    }
    *pos = p;
    if (out) *out = v;
    return 0;
}

enum class Kind : uint8_t { U32, U64, BOOL, FIXED32, FIXED64, BYTES, STRING, MSG, REP_MSG, REP_BYTES, PACKED_U32 };

constexpr uint8_t wire_type_of(Kind k) {
    switch (k) {
    case Kind::U32: case Kind::U64: case Kind::BOOL: return 0;
    case Kind::FIXED64: return 1;
    case Kind::FIXED32: return 5;
    default: return 2;
    }
}

struct Message;

// The four contract functions of a message whose codec lives in another library; such a
// message is embedded by value like one of ours and handled only through these.
struct Foreign {
    int (*decode)(void *, const uint8_t *, size_t, vexl_alloc_fn_t, void *, uint32_t);
    size_t (*encode)(const void *, uint8_t *, size_t, vexl_iovec *, uint32_t *, uint32_t);
    int (*duplicate)(void *, const void *, vexl_alloc_fn_t, void *);
    void (*free_ext)(void *, vexl_free_fn_t, void *, uint32_t);
};

struct Field {
    uint32_t offset;        // of the member (the array pointer for repeated kinds)
    uint32_t count_offset;  // of the u32 count of repeated kinds
    const Message *child;   // MSG and REP_MSG
    uint8_t number;
    Kind kind;
    uint8_t wire;
    uint8_t key_len;
    uint8_t key[2];

    static constexpr Field make(unsigned number, Kind kind, size_t offset, size_t count_offset,
                                const Message *child) {
        Field f{};
        f.offset = uint32_t(offset);
        f.count_offset = uint32_t(count_offset);
        f.child = child;
        f.number = uint8_t(number);
        f.kind = kind;
        f.wire = wire_type_of(kind);
        const unsigned key = number << 3 | f.wire;
        if (key < 0x80) {
            f.key_len = 1;
            f.key[0] = uint8_t(key);
        } else {
            f.key_len = 2;
            f.key[0] = uint8_t(key | 0x80);
            f.key[1] = uint8_t(key >> 7);
        }
        return f;
    }
};

inline constexpr unsigned kMaxFieldNumber = 127;  // keys are one or two bytes
inline constexpr unsigned kMaxEmbedded = 8;
inline constexpr int kMaxDepth = 16;  // nesting bound; this system's schemas are four deep

struct Message {
    const char *name;
    const Field *fields;
    const Foreign *foreign;  // set: a message of another library
    uint32_t size;
    uint32_t presence_offset;
    uint64_t mask;        // presence bits of the declared fields
    uint64_t msg_mask;    // bits of the embedded messages (written when not empty, bit or not)
    uint64_t owned_mask;  // bits of the fields that hold memory to release, at any depth
    uint8_t presence_width;
    uint8_t nfields;
    uint8_t n_embedded;
    bool owns;  // strings, bytes, arrays or a child that owns: free has work to do
    uint8_t embedded[kMaxEmbedded];        // indexes of the MSG fields
    uint8_t by_number[kMaxFieldNumber + 1];  // field number -> field index + 1, 0 undeclared
};

// A constant-evaluation failure: the schema list breaks a rule of the contract.
inline void schema_error(const char *) {}

template <class T, size_t N>
constexpr Message make_message(const char *name, const Field (&f)[N]) {
    using P = decltype(T::presence);
    static_assert(std::is_standard_layout_v<T>, "records are plain C structs");
    static_assert(std::is_unsigned_v<P>, "presence is an unsigned word");
    Message m{};
    m.name = name;
    m.fields = f;
    m.size = sizeof(T);
    m.presence_offset = offsetof(T, presence);
    m.presence_width = sizeof(P);
    m.nfields = uint8_t(N);
    if (N > 8 * sizeof(P) || sizeof(P) != (N <= 8 ? 1u : N <= 16 ? 2u : 8u))
        schema_error("presence word: u8 up to 8 fields, u16 up to 16, u64 beyond");
    m.mask = N == 64 ? ~uint64_t(0) : (uint64_t(1) << N) - 1;
    for (size_t i = 0; i < N; i++) {
        if (f[i].number == 0 || f[i].number > kMaxFieldNumber) schema_error("field number");
        if (m.by_number[f[i].number]) schema_error("field number declared twice");
        if (i > 0 && f[i].offset <= f[i - 1].offset) schema_error("members in declaration order");
        m.by_number[f[i].number] = uint8_t(i + 1);
        switch (f[i].kind) {
        case Kind::MSG:
            if (m.n_embedded == kMaxEmbedded) schema_error("too many embedded messages");
            m.embedded[m.n_embedded++] = uint8_t(i);
            m.msg_mask |= uint64_t(1) << i;
            if (f[i].child->owns) m.owned_mask |= uint64_t(1) << i;
            break;
        case Kind::BYTES: case Kind::STRING: case Kind::REP_MSG: case Kind::REP_BYTES:
        case Kind::PACKED_U32:
            m.owned_mask |= uint64_t(1) << i;
            break;
        default:
            break;
        }
    }
    m.owns = m.owned_mask != 0;
    return m;
}

// The descriptor of a message that another library codes, from its four contract functions.
template <class T, auto Dec, auto Enc, auto Dup, auto Free>
inline constexpr Foreign foreign_ops = {
    [](void *r, const uint8_t *b, size_t n, vexl_alloc_fn_t a, void *c, uint32_t fl) {
        return Dec(static_cast<T *>(r), b, n, a, c, fl);
    },
    [](const void *r, uint8_t *b, size_t n, vexl_iovec *iov, uint32_t *cnt, uint32_t fl) {
        return Enc(static_cast<const T *>(r), b, n, iov, cnt, fl);
    },
    [](void *d, const void *s, vexl_alloc_fn_t a, void *c) {
        return Dup(static_cast<T *>(d), static_cast<const T *>(s), a, c);
    },
    [](void *r, vexl_free_fn_t fr, void *c, uint32_t fl) { Free(static_cast<T *>(r), fr, c, fl); },
};

template <class T>
constexpr Message make_foreign(const char *name, const Foreign *ops) {
    Message m{};
    m.name = name;
    m.foreign = ops;
    m.size = sizeof(T);
    m.owns = true;
    return m;
}

namespace detail {

template <class T>
inline T ld(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void st(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t *p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

inline uint64_t load_presence(const Message &d, const uint8_t *rec) {
    const uint8_t *p = rec + d.presence_offset;
    switch (d.presence_width) {
    case 1: return *p;
    case 2: return ld<uint16_t>(p);
    case 4: return ld<uint32_t>(p);
    default: return ld<uint64_t>(p);
    }
}
inline void store_presence(const Message &d, uint8_t *rec, uint64_t v) {
    uint8_t *p = rec + d.presence_offset;
    switch (d.presence_width) {
    case 1: *p = uint8_t(v); break;
    case 2: st(p, uint16_t(v)); break;
    case 4: st(p, uint32_t(v)); break;
    default: st(p, v); break;
    }
}

inline size_t element_size(const Field &f) {
    switch (f.kind) {
    case Kind::REP_MSG: return f.child->size;
    case Kind::REP_BYTES: return sizeof(vexl_bytes);
    default: return sizeof(uint32_t);
    }
}

// An array member as the codec trusts it: a null array has no elements.
struct Array {
    uint8_t *ptr;
    uint32_t count;
};
inline Array load_array(const Field &f, const uint8_t *rec) {
    Array a{ld<uint8_t *>(rec + f.offset), ld<uint32_t>(rec + f.count_offset)};
    if (!a.ptr) a.count = 0;
    return a;
}
inline void store_array(const Field &f, uint8_t *rec, void *ptr, uint32_t count) {
    st(rec + f.offset, ptr);
    st(rec + f.count_offset, count);
}
// A bytes member as the codec trusts it: null data has no length.
inline vexl_bytes load_bytes(const uint8_t *p) {
    vexl_bytes b = ld<vexl_bytes>(p);
    if (!b.data) b.len = 0;
    return b;
}

// ---- decoding -------------------------------------------------------------------------------

struct DecodeCtx {
    vexl_alloc_fn_t alloc;
    void *ctx;
    uint32_t flags;
    mutable size_t allocs = 0;  // successful allocations so far, another library's included

    void *take(size_t n) const {
        void *p = alloc(n, ctx);
        allocs += p != nullptr;
        return p;
    }
};

// The hook handed to another library's decoder: the caller's, counted.
struct CountedHook {
    const DecodeCtx *c;
    static void *alloc(size_t n, void *self) { return static_cast<CountedHook *>(self)->c->take(n); }
};

// A 32-bit varint: at most five bytes assembled (the fifth gives bits 28 to 31), further
// continuation bytes skipped; false when the input ends inside it.
[[gnu::noinline]] inline bool read32_slow(const uint8_t *&p, const uint8_t *end, uint32_t &out) {
    const uint8_t *q = p;
    uint32_t v = 0;
    for (unsigned i = 0; i < 5; i++) {
        if (q >= end) return false;
        const uint8_t b = *q++;
        v |= uint32_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            p = q;
            out = v;
            return true;
        }
    }
    for (;;) {
        if (q >= end) return false;
        if (!(*q++ & 0x80)) break;
    }
    p = q;
    out = v;
    return true;
}
[[gnu::always_inline]] inline bool read32(const uint8_t *&p, const uint8_t *end, uint32_t &out) {
    if (p < end && *p < 0x80) {
        out = *p++;
        return true;
    }
    if (end - p >= 2 && p[1] < 0x80) {  // two-byte keys and values
        out = uint32_t(p[0] & 0x7f) | uint32_t(p[1]) << 7;
        p += 2;
        return true;
    }
    return read32_slow(p, end, out);
}
inline bool read64(const uint8_t *&p, const uint8_t *end, uint64_t &out) {
    if (p < end && *p < 0x80) {
        out = *p++;
        return true;
    }
    size_t pos = 0;
    if (varint64_read(&out, &pos, p, size_t(end - p)) != 0) return false;
    p += pos;
    return true;
}
// A length and the payload it announces, which must lie inside the input.
[[gnu::always_inline]] inline bool read_payload(const uint8_t *&p, const uint8_t *end,
                                                const uint8_t *&payload, uint32_t &n) {
    if (!read32(p, end, n) || n > size_t(end - p)) return false;
    payload = p;
    p += n;
    return true;
}

// Skips an undeclared field: 0 go on, 1 the skip reached the end (parse done), or an error.
inline int skip_field(const uint8_t *&p, const uint8_t *end, unsigned wire) {
    size_t n;
    switch (wire) {
    case 0: {
        uint64_t v;
        return read64(p, end, v) ? 0 : VEXL_ERR_MALFORMED;
    }
    case 1: n = 8; break;
    case 5: n = 4; break;
    case 2: {
        uint32_t l;
        if (!read32(p, end, l)) return VEXL_ERR_MALFORMED;
        n = l;
        break;
    }
    default: return VEXL_ERR_WIRE_TYPE;
    }
    if (n >= size_t(end - p)) return 1;
    p += n;
    return 0;
}

// Clears the declared members and their presence bits, also of children embedded by value;
// the undeclared bits of each presence word keep their value.
inline void clear(const Message &d, uint8_t *rec) {
    const uint64_t keep = load_presence(d, rec) & ~d.mask;
    uint32_t from = 0;
    for (unsigned i = 0; i < d.n_embedded; i++) {
        const Field &f = d.fields[d.embedded[i]];
        std::memset(rec + from, 0, f.offset - from);
        if (f.child->foreign)
            std::memset(rec + f.offset, 0, f.child->size);
        else
            clear(*f.child, rec + f.offset);
        from = f.offset + f.child->size;
    }
    std::memset(rec + from, 0, d.presence_offset - from);
    store_presence(d, rec, keep);
}

inline int take_bytes(const DecodeCtx &c, const uint8_t *payload, uint32_t n, uint8_t *member) {
    vexl_bytes b{const_cast<uint8_t *>(payload), n};
    if (!(c.flags & VEXL_FLAG_NO_COPY)) {
        b.data = static_cast<uint8_t *>(c.take(n));
        if (!b.data) return VEXL_ERR_NO_MEMORY;
        if (n) std::memcpy(b.data, payload, n);
    }
    st(member, b);
    return VEXL_OK;
}

inline int decode_msg(const Message &d, uint8_t *rec, const uint8_t *p, const uint8_t *end,
                      const DecodeCtx &c, int depth, bool fresh);

inline int decode_child(const Message &child, uint8_t *rec, const uint8_t *payload, uint32_t n,
                        const DecodeCtx &c, int depth, bool fresh) {
    if (child.foreign) {
        if (!c.alloc) return child.foreign->decode(rec, payload, n, nullptr, c.ctx, c.flags);
        CountedHook hook{&c};
        return child.foreign->decode(rec, payload, n, CountedHook::alloc, &hook, c.flags);
    }
    return decode_msg(child, rec, payload, payload + n, c, depth + 1, fresh);
}

// A repeated message or bytes field: the contiguous run that starts at p (just past the first
// key) is counted, allocated once, then parsed. Leaves p past the run.
inline int decode_run(const Field &f, uint8_t *rec, const uint8_t *&p, const uint8_t *end,
                      const DecodeCtx &c, int depth) {
    size_t count = 0;
    for (const uint8_t *q = p;;) {
        const uint8_t *payload;
        uint32_t n, key;
        if (!read_payload(q, end, payload, n)) return VEXL_ERR_MALFORMED;
        count++;
        if (q >= end) break;
        const uint8_t *k = q;
        if (!read32(k, end, key) || (key >> 3) != f.number) break;
        q = k;
    }
    const size_t esize = element_size(f);
    if (count > UINT32_MAX) return VEXL_ERR_NO_MEMORY;
    uint8_t *arr = static_cast<uint8_t *>(c.take(count * esize));
    if (!arr) return VEXL_ERR_NO_MEMORY;
    std::memset(arr, 0, count * esize);
    store_array(f, rec, arr, uint32_t(count));
    for (size_t i = 0; i < count; i++) {
        const uint8_t *payload = nullptr;
        uint32_t n = 0, key;
        if (i) read32(p, end, key);  // counted above: keys and lengths are known to be sound
        read_payload(p, end, payload, n);
        const int rc = f.kind == Kind::REP_MSG
                           ? decode_child(*f.child, arr + i * esize, payload, n, c, depth, true)
                           : take_bytes(c, payload, n, arr + i * esize);
        if (rc) return rc;
    }
    return VEXL_OK;
}

inline int decode_packed(const Field &f, uint8_t *rec, const uint8_t *&p, const uint8_t *end,
                         const DecodeCtx &c) {
    const uint8_t *payload;
    uint32_t n;
    if (!read_payload(p, end, payload, n)) return VEXL_ERR_MALFORMED;
    size_t count = 0;
    for (uint32_t i = 0; i < n; i++) count += payload[i] < 0x80;
    if (n && payload[n - 1] >= 0x80) return VEXL_ERR_MALFORMED;  // last varint runs past
    uint32_t *arr = static_cast<uint32_t *>(c.take(count * sizeof(uint32_t)));
    if (!arr) return VEXL_ERR_NO_MEMORY;
    const uint8_t *q = payload;
    for (size_t i = 0; i < count; i++) read32(q, payload + n, arr[i]);
    store_array(f, rec, arr, uint32_t(count));
    return VEXL_OK;
}

// One message over [p, end). fresh: the record is known to be zero (a new array element).
inline int decode_msg(const Message &d, uint8_t *rec, const uint8_t *p, const uint8_t *end,
                      const DecodeCtx &c, int depth, bool fresh) {
    if (depth > kMaxDepth) return VEXL_ERR_MALFORMED;
    if (!fresh) clear(d, rec);
    uint64_t pres = fresh ? 0 : load_presence(d, rec);
    uint64_t held = 0;  // embedded messages whose decode allocated
    int rc = VEXL_OK;
    while (p < end) {
        uint32_t key;
        if (!read32(p, end, key)) {
            rc = VEXL_ERR_MALFORMED;
            break;
        }
        const uint32_t num = key >> 3;
        const unsigned idx = num <= kMaxFieldNumber ? d.by_number[num] : 0;
        if (idx == 0) {
            rc = skip_field(p, end, key & 7);
            if (rc == 0) continue;
            if (rc == 1) rc = VEXL_OK;
            break;
        }
        const Field &f = d.fields[idx - 1];
        const uint64_t bit = uint64_t(1) << (idx - 1);
        if ((key & 7) != f.wire) {
            rc = VEXL_ERR_FIELD_TYPE;
            break;
        }
        uint8_t *m = rec + f.offset;
        const uint8_t *payload;
        uint32_t n;
        switch (f.kind) {
        case Kind::U32: case Kind::BOOL: {
            uint32_t v;
            if (!read32(p, end, v)) rc = VEXL_ERR_MALFORMED;
            else if (f.kind == Kind::BOOL) *m = v != 0;
            else st(m, v);
            break;
        }
        case Kind::U64: {
            uint64_t v;
            if (!read64(p, end, v)) rc = VEXL_ERR_MALFORMED;
            else st(m, v);
            break;
        }
        case Kind::FIXED32:
            if (end - p < 4) rc = VEXL_ERR_MALFORMED;
            else st(m, le32(p)), p += 4;
            break;
        case Kind::FIXED64:
            if (end - p < 8) rc = VEXL_ERR_MALFORMED;
            else st(m, le64(p)), p += 8;
            break;
        case Kind::BYTES:
            if (pres & bit) rc = VEXL_ERR_MALFORMED;
            else if (!c.alloc && !(c.flags & VEXL_FLAG_NO_COPY)) rc = VEXL_ERR_NO_MEMORY;
            else if (!read_payload(p, end, payload, n)) rc = VEXL_ERR_MALFORMED;
            else rc = take_bytes(c, payload, n, m);
            break;
        case Kind::STRING:
            if (pres & bit) rc = VEXL_ERR_MALFORMED;
            else if (!c.alloc) rc = VEXL_ERR_NO_MEMORY;
            else if (!read_payload(p, end, payload, n)) rc = VEXL_ERR_MALFORMED;
            else if (char *s = static_cast<char *>(c.take(size_t(n) + 1)); !s)
                rc = VEXL_ERR_NO_MEMORY;
            else {
                if (n) std::memcpy(s, payload, n);
                s[n] = 0;
                st(m, s);
            }
            break;
        case Kind::MSG:
            // A later occurrence replaces the child, but decode cannot give back what an earlier
            // one allocated (another library's message too): such a repeat is refused so that
            // nothing is lost.
            if (held & bit) rc = VEXL_ERR_MALFORMED;
            else if (!read_payload(p, end, payload, n)) rc = VEXL_ERR_MALFORMED;
            else {
                const size_t before = c.allocs;
                rc = decode_child(*f.child, m, payload, n, c, depth, false);
                if (c.allocs != before) held |= bit;
            }
            break;
        case Kind::REP_MSG: case Kind::REP_BYTES: case Kind::PACKED_U32:
            if (ld<void *>(m)) rc = VEXL_ERR_MALFORMED;  // a second run
            else if (!c.alloc) rc = VEXL_ERR_NO_MEMORY;
            else if (f.kind == Kind::PACKED_U32) rc = decode_packed(f, rec, p, end, c);
            else rc = decode_run(f, rec, p, end, c, depth);
            break;
        }
        if (rc) break;
        pres |= bit;
    }
    store_presence(d, rec, pres);
    return rc;
}

// ---- encoding -------------------------------------------------------------------------------

// Sizes of the embedded messages, found by one dry run over the whole message before it is
// written: slots in the order the writer meets the children (a child's slot, then those of its
// descendants). Beyond the capacity the writer sizes children by a dry run of their own.
struct SizeMemo {
    uint32_t *size;
    uint32_t cap;
    uint32_t n;  // slots taken
};

// A child that backpatching has begun and not finished: its length is written after it, in
// the one byte kept for it and, when it needs more, in `extra` bytes the child moves up by.
struct OpenChild {
    const Message *desc;
    const uint8_t *rec;
    uint8_t extra;  // bytes its length may need beyond the kept one: a bound, or exact
    bool exact;     // extra comes from the child's size
};
inline constexpr unsigned kMaxOpen = 16;    // open children kept; deeper ones keep the bound
inline constexpr uint8_t kLengthBound = 4;  // a length is written from 32 bits: five bytes at most

struct Sink {
    SizeMemo *memo;  // null: every child is sized by its own dry run
    bool backpatch;  // children written first, their lengths after (plain output)
    bool spilled;    // backpatching could not store a byte where it will stand: start over
    uint8_t *buf;
    size_t buflen;  // bytes are stored below it (backpatching: the end less the slack)
    size_t pos;     // advances whether or not the bytes were stored
    size_t cut;     // start of the open buffer piece
    vexl_iovec *iov;
    uint32_t cap;
    uint32_t n;
    bool sg;      // scatter-gather output requested
    bool nocopy;  // bytes passed by reference
    uint32_t flags;
    // Backpatching: a byte stored at pos moves up by the extra bytes of the open children's
    // lengths, at most the slack. Bytes are stored only below end - slack, so that each lands
    // inside the buffer at its place in the finished encoding, and a payload that will not fit
    // there whole is not stored at all.
    size_t end;       // the caller's buflen
    size_t slack;     // sum of the open children's extra
    OpenChild *open;  // kMaxOpen entries
    uint32_t nopen;   // open children, also those beyond kMaxOpen
};

inline unsigned varint_size(uint64_t v) { return unsigned(((63 ^ __builtin_clzll(v | 1)) * 9 + 73) / 64); }

template <bool kDry>
void encode_msg(const Message &d, const uint8_t *rec, Sink &s);

// The full wire size of a message (referenced bytes included): a dry run of the encoder.
inline size_t wire_size(const Message &d, const uint8_t *rec) {
    if (d.foreign) return d.foreign->encode(rec, nullptr, 0, nullptr, nullptr, 0);
    Sink s{};
    encode_msg<true>(d, rec, s);
    return s.pos;
}

inline void set_limit(Sink &s) { s.buflen = s.spilled ? 0 : s.end > s.slack ? s.end - s.slack : 0; }

// Backpatching met the limit: near the end of the buffer the open children's bounds give way
// to their sizes (a dry run of each, once). When n bytes still do not fit, the buffer is short
// and the pass stores nothing more.
[[gnu::noinline]] inline bool refit(Sink &s, size_t n) {
    if (s.spilled) return false;
    bool changed = false;
    for (uint32_t i = 0; i < s.nopen && i < kMaxOpen; i++) {
        OpenChild &o = s.open[i];
        if (o.exact) continue;
        const uint8_t extra = uint8_t(varint_size(uint32_t(wire_size(*o.desc, o.rec))) - 1);
        s.slack -= o.extra - extra;
        o.extra = extra;
        o.exact = changed = true;
    }
    set_limit(s);
    if (changed && s.pos <= s.buflen && s.buflen - s.pos >= n) return true;
    s.spilled = true;
    s.buflen = 0;
    return false;
}
// Whether n bytes can be stored at pos.
[[gnu::always_inline]] inline bool fits(Sink &s, size_t n) {
    if (s.pos <= s.buflen && s.buflen - s.pos >= n) return true;
    return s.backpatch && refit(s, n);
}

inline void add_entry(Sink &s, const uint8_t *base, size_t len) {
    if (s.n < s.cap) s.iov[s.n] = vexl_iovec{base, len};
    s.n++;
}
// Closes the open buffer piece as an entry (when it is not empty, or always).
inline void close_piece(Sink &s, bool always) {
    if (!s.sg || (!always && s.pos == s.cut)) return;
    add_entry(s, reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(s.buf) + s.cut),
              s.pos - s.cut);
    s.cut = s.pos;
}

// Bytes that do not fit whole: stored one by one where they fall inside the buffer, or under
// backpatching all or none.
[[gnu::noinline]] inline void put_slow(Sink &s, const uint8_t *b, size_t n) {
    if (s.backpatch) {
        if (refit(s, n)) std::memcpy(s.buf + s.pos, b, n);
        return;
    }
    for (size_t i = 0; i < n; i++)
        if (s.pos + i < s.buflen) s.buf[s.pos + i] = b[i];
}
// Bytes stored where they fall inside the buffer (keys, varints, fixed values).
template <bool kDry>
inline void put(Sink &s, const uint8_t *b, size_t n) {
    if constexpr (!kDry) {
        if (s.pos <= s.buflen && s.buflen - s.pos >= n)
            std::memcpy(s.buf + s.pos, b, n);
        else
            put_slow(s, b, n);
    }
    s.pos += n;
}
// A payload, copied only when it fits whole.
template <bool kDry>
inline void put_payload(Sink &s, const void *data, size_t n) {
    if constexpr (!kDry)
        if (n && ((s.pos <= s.buflen && s.buflen - s.pos >= n) || (s.backpatch && refit(s, n))))
            std::memcpy(s.buf + s.pos, data, n);
    s.pos += n;
}
template <bool kDry>
inline void put_varint(Sink &s, uint64_t v) {
    if constexpr (kDry) {
        s.pos += varint_size(v);
    } else if (s.pos <= s.buflen && s.buflen - s.pos >= 10) {
        uint8_t *o = s.buf + s.pos;
        while (v >= 0x80) *o++ = uint8_t(v | 0x80), v >>= 7;
        *o++ = uint8_t(v);
        s.pos = size_t(o - s.buf);
    } else {
        uint8_t t[10];
        size_t n = 0;
        while (v >= 0x80) t[n++] = uint8_t(v | 0x80), v >>= 7;
        t[n++] = uint8_t(v);
        put<false>(s, t, n);
    }
}
template <bool kDry>
inline void put_key(Sink &s, const Field &f) {
    if (!kDry && s.pos <= s.buflen && s.buflen - s.pos >= 2) {
        s.buf[s.pos] = f.key[0];
        s.buf[s.pos + 1] = f.key[1];  // a value byte always follows a key and overwrites it
        s.pos += f.key_len;
        return;
    }
    put<kDry>(s, f.key, f.key_len);
}
// Bytes data: by reference under VEXL_FLAG_NO_COPY (the buffer piece so far and the data
// become entries), else copied.
template <bool kDry>
inline void put_bytes(Sink &s, const Field &f, vexl_bytes b) {
    put_key<kDry>(s, f);
    put_varint<kDry>(s, uint32_t(b.len));
    if (!kDry && s.nocopy) {
        if (!b.len) return;
        if (s.sg) {
            close_piece(s, true);
            add_entry(s, b.data, b.len);
        }
        return;
    }
    put_payload<kDry>(s, b.data, b.len);
}

inline void encode_foreign(const Message &d, const uint8_t *rec, Sink &s) {
    const bool inside = s.pos < s.buflen;
    uint32_t room = s.n < s.cap ? s.cap - s.n : 0;
    const size_t w = d.foreign->encode(rec, inside ? s.buf + s.pos : nullptr, inside ? s.buflen - s.pos : 0,
                                       room ? s.iov + s.n : nullptr, s.sg ? &room : nullptr, s.flags);
    s.pos += w;
    if (s.sg) {
        s.n += room;
        s.cut = s.pos;
    }
}

// Whether a message without presence bits has an empty encoding: only its embedded messages
// can still be written.
inline bool surely_empty(const Message &d, const uint8_t *rec) {
    if (d.foreign || (load_presence(d, rec) & d.mask)) return false;
    for (unsigned i = 0; i < d.n_embedded; i++) {
        const Field &f = d.fields[d.embedded[i]];
        if (!surely_empty(*f.child, rec + f.offset)) return false;
    }
    return true;
}

// The dry run of a child that records its size and its descendants' in the memo.
inline size_t memo_size(const Message &d, const uint8_t *rec, SizeMemo *memo) {
    if (d.foreign) return wire_size(d, rec);
    Sink s{};
    s.memo = memo;
    encode_msg<true>(d, rec, s);
    return s.pos;
}

// Another library's message under backpatching: sized first, stored only where it fits whole,
// with exactly its size as room.
inline void encode_foreign_backpatched(const Message &d, const uint8_t *rec, Sink &s) {
    const size_t w = d.foreign->encode(rec, nullptr, 0, nullptr, nullptr, 0);
    if (w && fits(s, w)) d.foreign->encode(rec, s.buf + s.pos, w, nullptr, nullptr, s.flags);
    s.pos += w;
}

// A child written before its key and length: one byte is kept for the length, and the child
// moves up when its length needs more. Key and length follow once its size is known, so a
// child that encodes to nothing leaves no byte behind.
inline void put_child_backpatched(Sink &s, const Field &f, const uint8_t *child, bool present) {
    if (s.spilled) return;  // the pass is given up; the positions no longer matter
    const size_t at = s.pos;
    const size_t start = at + f.key_len + 1;
    if (s.nopen < kMaxOpen) s.open[s.nopen] = OpenChild{f.child, child, kLengthBound, false};
    s.nopen++;
    s.slack += kLengthBound;
    s.buflen = s.end > s.slack ? s.end - s.slack : 0;
    s.pos = start;
    if (f.child->foreign)
        encode_foreign_backpatched(*f.child, child, s);
    else
        encode_msg<false>(*f.child, child, s);
    const size_t size = s.pos - start;
    s.nopen--;
    s.slack -= s.nopen < kMaxOpen ? s.open[s.nopen].extra : kLengthBound;
    set_limit(s);
    if (s.spilled) return;
    s.pos = at;
    if (!present && size == 0) return;
    const unsigned n = varint_size(uint32_t(size));
    if (!fits(s, f.key_len + n + size)) return;
    if (n > 1) std::memmove(s.buf + start + n - 1, s.buf + start, size);
    put_key<false>(s, f);
    put_varint<false>(s, uint32_t(size));
    s.pos += size;
}

// An embedded message or message element: key, the child's whole size, the child.
template <bool kDry>
inline void put_child(Sink &s, const Field &f, const uint8_t *child, bool present) {
    if (!present && surely_empty(*f.child, child)) return;
    if (!kDry && s.backpatch) return put_child_backpatched(s, f, child, present);
    size_t size;
    if (!s.memo) {
        size = wire_size(*f.child, child);
        if (!present && size == 0) return;
    } else if constexpr (kDry) {
        const uint32_t slot = s.memo->n++;
        size = memo_size(*f.child, child, s.memo);
        if (!present && size == 0) {
            s.memo->n = slot;  // not written: neither are its descendants
            return;
        }
        if (slot < s.memo->cap) s.memo->size[slot] = uint32_t(size);
    } else {
        if (!present && wire_size(*f.child, child) == 0) return;
        const uint32_t slot = s.memo->n++;
        size = slot < s.memo->cap ? s.memo->size[slot] : wire_size(*f.child, child);
    }
    put_key<kDry>(s, f);
    put_varint<kDry>(s, uint32_t(size));
    if constexpr (kDry) {
        s.pos += size;
    } else {
        close_piece(s, true);
        if (f.child->foreign)
            encode_foreign(*f.child, child, s);
        else
            encode_msg<false>(*f.child, child, s);
        close_piece(s, false);
    }
}

template <bool kDry>
void encode_msg(const Message &d, const uint8_t *rec, Sink &s) {
    const uint64_t pres = load_presence(d, rec) & d.mask;
    for (uint64_t todo = pres | d.msg_mask; todo; todo &= todo - 1) {
        const unsigned i = unsigned(__builtin_ctzll(todo));
        const Field &f = d.fields[i];
        const uint8_t *m = rec + f.offset;
        const bool present = pres & (uint64_t(1) << i);
        switch (f.kind) {
        case Kind::U32:
            put_key<kDry>(s, f);
            put_varint<kDry>(s, ld<uint32_t>(m));
            break;
        case Kind::BOOL:
            put_key<kDry>(s, f);
            put_varint<kDry>(s, *m);
            break;
        case Kind::U64:
            put_key<kDry>(s, f);
            put_varint<kDry>(s, ld<uint64_t>(m));
            break;
        case Kind::FIXED32: case Kind::FIXED64: {
            const uint64_t v = f.kind == Kind::FIXED32 ? ld<uint32_t>(m) : ld<uint64_t>(m);
            const uint8_t le[8] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24),
                                   uint8_t(v >> 32), uint8_t(v >> 40), uint8_t(v >> 48), uint8_t(v >> 56)};
            put_key<kDry>(s, f);
            if (!kDry && s.pos <= s.buflen && s.buflen - s.pos >= 8) {
                if (f.kind == Kind::FIXED32) std::memcpy(s.buf + s.pos, le, 4), s.pos += 4;
                else std::memcpy(s.buf + s.pos, le, 8), s.pos += 8;
            } else {
                put<kDry>(s, le, f.kind == Kind::FIXED32 ? 4 : 8);
            }
            break;
        }
        case Kind::BYTES:
            put_bytes<kDry>(s, f, load_bytes(m));
            break;
        case Kind::STRING:
            if (const char *str = ld<const char *>(m)) {
                const size_t n = std::strlen(str);
                put_key<kDry>(s, f);
                put_varint<kDry>(s, uint32_t(n));
                put_payload<kDry>(s, str, n);
            }
            break;
        case Kind::MSG:
            put_child<kDry>(s, f, m, present);
            break;
        case Kind::REP_MSG: {
            const Array a = load_array(f, rec);
            for (uint32_t j = 0; j < a.count; j++) put_child<kDry>(s, f, a.ptr + size_t(j) * f.child->size, true);
            break;
        }
        case Kind::REP_BYTES: {
            const Array a = load_array(f, rec);
            for (uint32_t j = 0; j < a.count; j++) put_bytes<kDry>(s, f, load_bytes(a.ptr + j * sizeof(vexl_bytes)));
            break;
        }
        case Kind::PACKED_U32: {
            const Array a = load_array(f, rec);
            size_t total = 0;
            for (uint32_t j = 0; j < a.count; j++) total += varint_size(ld<uint32_t>(a.ptr + 4 * j));
            put_key<kDry>(s, f);
            put_varint<kDry>(s, uint32_t(total));
            for (uint32_t j = 0; j < a.count; j++) put_varint<kDry>(s, ld<uint32_t>(a.ptr + 4 * j));
            break;
        }
        }
    }
}

// ---- deep copy, release, order --------------------------------------------------------------

inline int copy_bytes(vexl_bytes src, uint8_t *dst, vexl_alloc_fn_t alloc, void *ctx) {
    vexl_bytes b{nullptr, 0};
    int rc = VEXL_OK;
    if (src.len) {
        b.data = alloc ? static_cast<uint8_t *>(alloc(src.len, ctx)) : nullptr;
        if (b.data) {
            std::memcpy(b.data, src.data, src.len);
            b.len = src.len;
        } else {
            rc = VEXL_ERR_NO_MEMORY;
        }
    }
    st(dst, b);
    return rc;
}

inline int duplicate_msg(const Message &d, uint8_t *dst, const uint8_t *src, vexl_alloc_fn_t alloc, void *ctx) {
    if (d.foreign) return d.foreign->duplicate(dst, src, alloc, ctx);
    uint64_t pres = (load_presence(d, dst) & ~d.mask) | (load_presence(d, src) & d.mask);
    int first = VEXL_OK;
    for (unsigned i = 0; i < d.nfields; i++) {
        const Field &f = d.fields[i];
        const uint8_t *s = src + f.offset;
        uint8_t *t = dst + f.offset;
        int rc = VEXL_OK;
        switch (f.kind) {
        case Kind::U32: case Kind::FIXED32: std::memcpy(t, s, 4); break;
        case Kind::U64: case Kind::FIXED64: std::memcpy(t, s, 8); break;
        case Kind::BOOL: *t = *s; break;
        case Kind::BYTES:
            rc = copy_bytes(load_bytes(s), t, alloc, ctx);
            break;
        case Kind::STRING: {
            const char *str = ld<const char *>(s);
            char *copy = nullptr;
            if (str) {
                const size_t n = std::strlen(str) + 1;
                copy = alloc ? static_cast<char *>(alloc(n, ctx)) : nullptr;
                if (copy) std::memcpy(copy, str, n);
                else rc = VEXL_ERR_NO_MEMORY;
            }
            st(t, copy);
            break;
        }
        case Kind::MSG:
            // A child's failure shows in the child's own presence word.
            if (int r = duplicate_msg(*f.child, t, s, alloc, ctx); r && !first) first = r;
            break;
        case Kind::REP_MSG: case Kind::REP_BYTES: case Kind::PACKED_U32: {
            const Array a = load_array(f, src);
            const size_t esize = element_size(f);
            uint8_t *arr = nullptr;
            if (a.count) {
                arr = alloc ? static_cast<uint8_t *>(alloc(a.count * esize, ctx)) : nullptr;
                if (!arr) rc = VEXL_ERR_NO_MEMORY;
            }
            store_array(f, dst, arr, arr ? a.count : 0);
            if (!arr) break;
            std::memset(arr, 0, a.count * esize);
            for (uint32_t j = 0; j < a.count; j++) {
                uint8_t *e = arr + j * esize;
                const uint8_t *se = a.ptr + j * esize;
                int r = VEXL_OK;
                if (f.kind == Kind::REP_MSG) r = duplicate_msg(*f.child, e, se, alloc, ctx);
                else if (f.kind == Kind::REP_BYTES) r = copy_bytes(load_bytes(se), e, alloc, ctx);
                else std::memcpy(e, se, esize);
                if (r && !first) first = r;
            }
            break;
        }
        }
        if (rc) {
            pres &= ~(uint64_t(1) << i);
            if (!first) first = rc;
        }
    }
    store_presence(d, dst, pres);
    return first;
}

inline void free_msg(const Message &d, uint8_t *rec, vexl_free_fn_t fr, void *ctx, uint32_t flags) {
    if (d.foreign) {
        d.foreign->free_ext(rec, fr, ctx, flags);
        return;
    }
    const bool nocopy = flags & VEXL_FLAG_NO_COPY;
    for (uint64_t todo = d.owned_mask; todo; todo &= todo - 1) {
        const Field &f = d.fields[__builtin_ctzll(todo)];
        uint8_t *m = rec + f.offset;
        switch (f.kind) {
        case Kind::STRING:
        case Kind::BYTES:  // the data pointer is the first member of vexl_bytes
            if (f.kind == Kind::BYTES && nocopy) break;
            if (void *p = ld<void *>(m)) {
                fr(p, ctx);
                st<void *>(m, nullptr);
            }
            break;
        case Kind::MSG:
            free_msg(*f.child, m, fr, ctx, flags);
            break;
        case Kind::REP_MSG: case Kind::REP_BYTES: case Kind::PACKED_U32: {
            const Array a = load_array(f, rec);
            if (!a.ptr) break;
            const bool walk = f.kind == Kind::REP_MSG ? f.child->owns : f.kind == Kind::REP_BYTES && !nocopy;
            for (uint32_t j = 0; walk && j < a.count; j++) {
                uint8_t *e = a.ptr + j * element_size(f);
                if (f.kind == Kind::REP_MSG) free_msg(*f.child, e, fr, ctx, flags);
                else if (f.kind == Kind::REP_BYTES && !nocopy && ld<void *>(e)) fr(ld<void *>(e), ctx);
            }
            fr(a.ptr, ctx);
            store_array(f, rec, nullptr, 0);
            break;
        }
        default:
            break;
        }
    }
}

template <class T>
inline int order(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

inline int compare_bytes(vexl_bytes a, vexl_bytes b) {
    const size_t n = a.len < b.len ? a.len : b.len;
    if (n)
        if (int r = std::memcmp(a.data, b.data, n)) return r;
    return order(a.len, b.len);
}

inline int compare_msg(const Message &d, const uint8_t *a, const uint8_t *b);

inline int compare_value(const Field &f, Kind kind, const uint8_t *a, const uint8_t *b) {
    switch (kind) {
    case Kind::U32: case Kind::FIXED32: case Kind::PACKED_U32: return order(ld<uint32_t>(a), ld<uint32_t>(b));
    case Kind::U64: case Kind::FIXED64: return order(ld<uint64_t>(a), ld<uint64_t>(b));
    case Kind::BOOL: return order(*a, *b);
    case Kind::BYTES: case Kind::REP_BYTES: return compare_bytes(load_bytes(a), load_bytes(b));
    case Kind::STRING: {
        const char *x = ld<const char *>(a), *y = ld<const char *>(b);
        if (!x || !y) return order(x != nullptr, y != nullptr);  // a null string orders first
        return std::strcmp(x, y);
    }
    case Kind::MSG: case Kind::REP_MSG: return compare_msg(*f.child, a, b);
    }
    return 0;
}

// Total order, fields in declaration order; a present field orders after an absent one.
inline int compare_msg(const Message &d, const uint8_t *a, const uint8_t *b) {
    if (d.foreign) return 0;  // no order is defined for another library's messages
    const uint64_t pa = load_presence(d, a), pb = load_presence(d, b);
    for (unsigned i = 0; i < d.nfields; i++) {
        // Tested by mask: GCC 12 -O2 miscompiles the loop written with two bools compared.
        const uint64_t bit = uint64_t(1) << i;
        if ((pa ^ pb) & bit) return (pa & bit) ? 1 : -1;
        if (!(pa & bit)) continue;
        const Field &f = d.fields[i];
        int r;
        if (f.kind == Kind::REP_MSG || f.kind == Kind::REP_BYTES || f.kind == Kind::PACKED_U32) {
            const Array x = load_array(f, a), y = load_array(f, b);
            const size_t esize = element_size(f);
            r = 0;
            for (uint32_t j = 0; !r && j < x.count && j < y.count; j++)
                r = compare_value(f, f.kind, x.ptr + j * esize, y.ptr + j * esize);
            if (!r) r = order(x.count, y.count);
        } else {
            r = compare_value(f, f.kind, a + f.offset, b + f.offset);
        }
        if (r) return r;
    }
    return 0;
}

}  // namespace detail

// ---- the contract, over a descriptor ---------------------------------------------------------

inline int decode(const Message &d, void *msg, const uint8_t *buf, size_t len, vexl_alloc_fn_t alloc,
                  void *ctx, uint32_t flags) {
    if (!msg) return VEXL_ERR_MALFORMED;
    uint8_t *rec = static_cast<uint8_t *>(msg);
    if (!buf) {
        detail::clear(d, rec);
        return len ? VEXL_ERR_MALFORMED : VEXL_OK;
    }
    const detail::DecodeCtx c{alloc, ctx, flags};
    return detail::decode_msg(d, rec, buf, buf + len, c, 0, false);
}

inline size_t encode(const Message &d, const void *msg, uint8_t *buf, size_t buflen, vexl_iovec *iov,
                     uint32_t *iov_count, uint32_t flags) {
    if (buf && !iov_count && !(flags & VEXL_FLAG_NO_COPY)) {
        // Plain output: lengths written after their children, no sizing pass. Every byte this
        // pass stores belongs to the encoding before the payload that does not fit, at or below
        // its place there: when the buffer proves short, the sized encoding below overwrites
        // all of them and stores nothing at or past that payload.
        detail::OpenChild open[detail::kMaxOpen];
        detail::Sink s{};
        s.backpatch = true;
        s.buf = buf;
        s.buflen = s.end = buflen;
        s.open = open;
        s.flags = flags;
        detail::encode_msg<false>(d, static_cast<const uint8_t *>(msg), s);
        if (!s.spilled && s.pos <= buflen) return s.pos;
    }
    uint32_t sizes[512];
    detail::SizeMemo memo{sizes, 512, 0};
    detail::memo_size(d, static_cast<const uint8_t *>(msg), &memo);
    memo.n = 0;
    detail::Sink s{};
    s.memo = &memo;
    s.buf = buf;
    s.buflen = buf ? buflen : 0;
    s.sg = iov_count != nullptr;
    s.iov = iov;
    s.cap = iov && iov_count ? *iov_count : 0;
    s.nocopy = flags & VEXL_FLAG_NO_COPY;
    s.flags = flags;
    detail::encode_msg<false>(d, static_cast<const uint8_t *>(msg), s);
    if (iov_count) {
        detail::close_piece(s, false);
        *iov_count = s.n;
    }
    return s.pos;
}

inline int duplicate(const Message &d, void *dst, const void *src, vexl_alloc_fn_t alloc, void *ctx) {
    return detail::duplicate_msg(d, static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), alloc, ctx);
}

inline void free_ext(const Message &d, void *msg, vexl_free_fn_t fr, void *ctx, uint32_t flags) {
    if (msg && fr) detail::free_msg(d, static_cast<uint8_t *>(msg), fr, ctx, flags);
}

inline int compare(const Message &d, const void *a, const void *b) {
    return detail::compare_msg(d, static_cast<const uint8_t *>(a), static_cast<const uint8_t *>(b));
}

}  // namespace vexl

// ---- descriptor and wrapper expansions of a schema list --------------------------------------

#define VEXL_COUNT_OFFSET_U32(m) 0
#define VEXL_COUNT_OFFSET_U64(m) 0
#define VEXL_COUNT_OFFSET_BOOL(m) 0
#define VEXL_COUNT_OFFSET_FIXED32(m) 0
#define VEXL_COUNT_OFFSET_FIXED64(m) 0
#define VEXL_COUNT_OFFSET_BYTES(m) 0
#define VEXL_COUNT_OFFSET_STRING(m) 0
#define VEXL_COUNT_OFFSET_MSG(m) 0
#define VEXL_COUNT_OFFSET_PACKED_U32(m) offsetof(R, m##_count)
#define VEXL_COUNT_OFFSET_REP_BYTES(m) offsetof(R, m##_count)
#define VEXL_COUNT_OFFSET_REP_MSG(m) offsetof(R, m##_count)

// Descriptors: <name>_desc for every message of the list.
#define VEXL_DESC_MSG(name, ptype) \
    struct name##_schema {         \
        using R = name;            \
        static constexpr ::vexl::Field fields[] = {
#define VEXL_DESC_F(num, kind, m) \
    ::vexl::Field::make(num, ::vexl::Kind::kind, offsetof(R, m), VEXL_COUNT_OFFSET_##kind(m), nullptr),
#define VEXL_DESC_M(num, kind, m, child) \
    ::vexl::Field::make(num, ::vexl::Kind::kind, offsetof(R, m), VEXL_COUNT_OFFSET_##kind(m), &child##_desc),
#define VEXL_DESC_END(name) \
    };                      \
    };                      \
    static constexpr ::vexl::Message name##_desc = ::vexl::make_message<name>(#name, name##_schema::fields);

// The exported functions of a message: one-line wrappers over its descriptor <M>_desc.
#define VEXL_DEFINE_CODEC(M, EXPORT)                                                                      \
    extern "C" EXPORT int M##_decode_ext(M *msg, const uint8_t *buf, size_t len, vexl_alloc_fn_t alloc,   \
                                         void *ctx, uint32_t flags) {                                     \
        return ::vexl::decode(M##_desc, msg, buf, len, alloc, ctx, flags);                                \
    }                                                                                                     \
    extern "C" EXPORT size_t M##_encode_ext(const M *msg, uint8_t *buf, size_t buflen, vexl_iovec *iov,   \
                                            uint32_t *iov_count, uint32_t flags) {                        \
        return ::vexl::encode(M##_desc, msg, buf, buflen, iov, iov_count, flags);                         \
    }                                                                                                     \
    extern "C" EXPORT int M##_duplicate(M *dst, const M *src, vexl_alloc_fn_t alloc, void *ctx) {         \
        return ::vexl::duplicate(M##_desc, dst, src, alloc, ctx);                                         \
    }                                                                                                     \
    extern "C" EXPORT void M##_free_ext(M *msg, vexl_free_fn_t free_fn, void *ctx, uint32_t flags) {      \
        ::vexl::free_ext(M##_desc, msg, free_fn, ctx, flags);                                             \
    }
#define VEXL_DEFINE_COMPARE(M, EXPORT) \
    extern "C" EXPORT int M##_compare(const M *a, const M *b) { return ::vexl::compare(M##_desc, a, b); }

#endif
