// The table-driven wire codec engine: one decoder, one encoder, deep copy, release and order,
// all run over constexpr message descriptors built from a schema list (vexl/schema.h).
//
// Header-only and self-contained (C++ standard library and vexl/vexl.h only), so that every
// library that carries a message family compiles its own copy; with hidden visibility nothing
// of it leaves the library. The exported per-message functions are one-line wrappers made by
// VEXL_DEFINE_CODEC / VEXL_DEFINE_COMPARE.
//
// The hot paths are made per message at compile time from the same descriptors (`if constexpr`
// per field): the decoder's switch from key to field code, the sizer and the unchecked writer
// of the encoder, and the release. Everything else (short buffers, scatter-gather entries
// beyond the capacity, deep copy, order) runs over the tables; the table-driven decode loop
// gives the same results as the decoders made per message.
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
//  - embedded messages are written when present or not empty, their length added up by a
//    sizing pass before anything is written; the writer stores every byte at its place in the
//    finished encoding and nothing else, so that a short buffer gets exactly the encoding up
//    to the first payload that does not fit whole;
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
#include <utility>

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
    uint16_t keyval;  // the key as a number (field number << 3 | wire type)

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
        f.keyval = uint16_t(key);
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
inline constexpr unsigned kKeyTable = (kMaxFieldNumber + 1) << 3;  // every key of a declared field
inline constexpr uint8_t kWrongWire = 0xff;  // key table: a declared field with another wire type
inline constexpr unsigned kMaxFields = 64;   // the widest presence word

struct Message {
    const char *name;
    const Field *fields;
    const Foreign *foreign;  // set: a message of another library
    bool is_foreign;         // the same, for code made at compile time
    uint32_t size;
    uint32_t presence_offset;
    uint64_t mask;        // presence bits of the declared fields
    uint64_t msg_mask;    // bits of the embedded messages (written when not empty, bit or not)
    uint64_t owned_mask;  // bits of the fields that hold memory to release, at any depth
    uint64_t owned_nocopy_mask;  // the same under VEXL_FLAG_NO_COPY (bytes data is not owned)
    uint8_t presence_width;
    uint8_t nfields;
    uint8_t n_embedded;
    bool owns;  // strings, bytes, arrays or a child that owns: free has work to do
    bool owns_nocopy;  // the same under VEXL_FLAG_NO_COPY
    uint8_t embedded[kMaxEmbedded];        // indexes of the MSG fields
    uint8_t by_number[kMaxFieldNumber + 1];  // field number -> field index + 1, 0 undeclared
    uint16_t keys[kMaxFields];  // the key of each field
    uint8_t by_key[kKeyTable];  // key -> field index + 1, kWrongWire, or 0 undeclared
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
    if (N == 0 || N > 8 * sizeof(P) || sizeof(P) != (N <= 8 ? 1u : N <= 16 ? 2u : 8u))
        schema_error("presence word: u8 up to 8 fields, u16 up to 16, u64 beyond");
    m.mask = N == 64 ? ~uint64_t(0) : (uint64_t(1) << N) - 1;
    for (size_t i = 0; i < N; i++) {
        if (f[i].number == 0 || f[i].number > kMaxFieldNumber) schema_error("field number");
        if (m.by_number[f[i].number]) schema_error("field number declared twice");
        if (i > 0 && f[i].offset <= f[i - 1].offset) schema_error("members in declaration order");
        m.by_number[f[i].number] = uint8_t(i + 1);
        m.keys[i] = f[i].keyval;
        for (unsigned w = 0; w < 8; w++) m.by_key[f[i].number << 3 | w] = w == f[i].wire ? uint8_t(i + 1) : kWrongWire;
        switch (f[i].kind) {
        case Kind::MSG:
            if (m.n_embedded == kMaxEmbedded) schema_error("too many embedded messages");
            m.embedded[m.n_embedded++] = uint8_t(i);
            m.msg_mask |= uint64_t(1) << i;
            if (f[i].child->owns) m.owned_mask |= uint64_t(1) << i;
            if (f[i].child->owns_nocopy) m.owned_nocopy_mask |= uint64_t(1) << i;
            break;
        case Kind::BYTES:
            m.owned_mask |= uint64_t(1) << i;
            break;
        case Kind::STRING: case Kind::REP_MSG: case Kind::REP_BYTES: case Kind::PACKED_U32:
            m.owned_mask |= uint64_t(1) << i;
            m.owned_nocopy_mask |= uint64_t(1) << i;
            break;
        default:
            break;
        }
    }
    m.owns = m.owned_mask != 0;
    m.owns_nocopy = m.owned_nocopy_mask != 0;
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
    m.is_foreign = true;
    m.size = sizeof(T);
    m.owns = m.owns_nocopy = true;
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
// A varint read out of line: where the cursor stands after it (null: the input ends inside
// it) and its value. Cursors travel by value so that the callers keep theirs in a register.
struct Varint {
    const uint8_t *p;
    uint64_t v;
};
[[gnu::noinline]] inline Varint read32_slow(const uint8_t *q, const uint8_t *end) {
    uint32_t v = 0;
    for (unsigned i = 0; i < 5; i++) {
        if (q >= end) return {nullptr, 0};
        const uint8_t b = *q++;
        v |= uint32_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) return {q, v};
    }
    for (;;) {
        if (q >= end) return {nullptr, 0};
        if (!(*q++ & 0x80)) break;
    }
    return {q, v};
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
    const Varint r = read32_slow(p, end);
    if (!r.p) return false;
    p = r.p;
    out = uint32_t(r.v);
    return true;
}
[[gnu::noinline]] inline Varint read64_slow(const uint8_t *p, const uint8_t *end) {
    Varint r{nullptr, 0};
    size_t pos = 0;
    if (varint64_read(&r.v, &pos, p, size_t(end - p)) == 0) r.p = p + pos;
    return r;
}
[[gnu::always_inline]] inline bool read64(const uint8_t *&p, const uint8_t *end, uint64_t &out) {
    if (p < end && *p < 0x80) {
        out = *p++;
        return true;
    }
    const Varint r = read64_slow(p, end);
    if (!r.p) return false;
    p = r.p;
    out = r.v;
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

// The result of a step that moves the cursor: where it stands after the step, or the error.
struct Step {
    const uint8_t *p;
    int rc;
};

// Skips an undeclared field: rc 0 go on, 1 the skip reached the end (parse done), or an error.
[[gnu::noinline]] inline Step skip_field(const uint8_t *p, const uint8_t *end, unsigned wire) {
    size_t n;
    switch (wire) {
    case 0: {
        uint64_t v;
        return read64(p, end, v) ? Step{p, 0} : Step{p, VEXL_ERR_MALFORMED};
    }
    case 1: n = 8; break;
    case 5: n = 4; break;
    case 2: {
        uint32_t l;
        if (!read32(p, end, l)) return {p, VEXL_ERR_MALFORMED};
        n = l;
        break;
    }
    default: return {p, VEXL_ERR_WIRE_TYPE};
    }
    if (n >= size_t(end - p)) return {p, 1};
    return {p + n, 0};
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

// Per-message code made at compile time: every field of a descriptor, in declaration order.
template <const Message &D, size_t... I, class Fn>
[[gnu::always_inline]] inline void each_field(std::index_sequence<I...>, Fn &&fn) {
    (fn(std::integral_constant<size_t, I>{}), ...);
}
template <const Message &D, class Fn>
[[gnu::always_inline]] inline void each_field(Fn &&fn) {
    each_field<D>(std::make_index_sequence<D.nfields>{}, fn);
}

// The fields of D whose bit is set in todo, in declaration order: eight at a time, a group with
// no bit set skipped with one test (a route's path declares sixty fields and uses a dozen).
template <const Message &D, size_t G, size_t... I, class Fn>
[[gnu::always_inline]] inline void each_set_field_group(uint64_t todo, std::index_sequence<I...>, Fn &fn) {
    constexpr uint64_t group = ((uint64_t(1) << sizeof...(I)) - 1) << (8 * G);
    if (!(todo & group)) return;
    ((((todo >> (8 * G + I)) & 1) ? fn(std::integral_constant<size_t, 8 * G + I>{}) : void()), ...);
}
template <const Message &D, size_t... G, class Fn>
[[gnu::always_inline]] inline void each_set_field(uint64_t todo, std::index_sequence<G...>, Fn &fn) {
    (each_set_field_group<D, G>(todo, std::make_index_sequence<(D.nfields - 8 * G < 8 ? D.nfields - 8 * G : 8)>{}, fn),
     ...);
}
template <const Message &D, class Fn>
[[gnu::always_inline]] inline void each_set_field(uint64_t todo, Fn &&fn) {
    each_set_field<D>(todo, std::make_index_sequence<(D.nfields + 7) / 8>{}, fn);
}

template <const Message &D>
inline uint64_t presence_of(const uint8_t *rec) {
    const uint8_t *p = rec + D.presence_offset;
    if constexpr (D.presence_width == 1) return *p;
    else if constexpr (D.presence_width == 2) return ld<uint16_t>(p);
    else if constexpr (D.presence_width == 4) return ld<uint32_t>(p);
    else return ld<uint64_t>(p);
}

// How a record starts a decode: holding anything (cleared first), already cleared (its
// undeclared presence bits kept), or all zero (a new array element).
enum class Start : uint8_t { dirty, cleared, zero };

inline int decode_msg(const Message &d, uint8_t *rec, const uint8_t *p, const uint8_t *end,
                      const DecodeCtx &c, int depth, Start start);

inline int decode_child(const Message &child, uint8_t *rec, const uint8_t *payload, uint32_t n,
                        const DecodeCtx &c, int depth, Start start) {
    if (child.foreign) {
        if (!c.alloc) return child.foreign->decode(rec, payload, n, nullptr, c.ctx, c.flags);
        CountedHook hook{&c};
        return child.foreign->decode(rec, payload, n, CountedHook::alloc, &hook, c.flags);
    }
    return decode_msg(child, rec, payload, payload + n, c, depth + 1, start);
}

// A repeated message or bytes field: the contiguous run that starts at p (just past the first
// key) is counted, allocated once, then parsed.
inline Step decode_run(const Field &f, uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c,
                       int depth) {
    size_t count = 0;
    for (const uint8_t *q = p;;) {
        const uint8_t *payload;
        uint32_t n, key;
        if (!read_payload(q, end, payload, n)) return {p, VEXL_ERR_MALFORMED};
        count++;
        if (q >= end) break;
        const uint8_t *k = q;
        if (!read32(k, end, key) || (key >> 3) != f.number) break;
        q = k;
    }
    const size_t esize = element_size(f);
    if (count > UINT32_MAX) return {p, VEXL_ERR_NO_MEMORY};
    uint8_t *arr = static_cast<uint8_t *>(c.take(count * esize));
    if (!arr) return {p, VEXL_ERR_NO_MEMORY};
    std::memset(arr, 0, count * esize);
    store_array(f, rec, arr, uint32_t(count));
    for (size_t i = 0; i < count; i++) {
        const uint8_t *payload = nullptr;
        uint32_t n = 0, key;
        if (i) read32(p, end, key);  // counted above: keys and lengths are known to be sound
        read_payload(p, end, payload, n);
        const int rc = f.kind == Kind::REP_MSG
                           ? decode_child(*f.child, arr + i * esize, payload, n, c, depth, Start::zero)
                           : take_bytes(c, payload, n, arr + i * esize);
        if (rc) return {p, rc};
    }
    return {p, VEXL_OK};
}

[[gnu::always_inline]] inline Step decode_packed(const Field &f, uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c) {
    const uint8_t *payload;
    uint32_t n;
    if (!read_payload(p, end, payload, n)) return {p, VEXL_ERR_MALFORMED};
    size_t count = 0;
    for (uint32_t i = 0; i < n; i++) count += payload[i] < 0x80;
    if (n && payload[n - 1] >= 0x80) return {p, VEXL_ERR_MALFORMED};  // last varint runs past
    uint32_t *arr = static_cast<uint32_t *>(c.take(count * sizeof(uint32_t)));
    if (!arr) return {p, VEXL_ERR_NO_MEMORY};
    if (count == n) {  // one byte each: widened in a tight loop
        for (uint32_t i = 0; i < n; i++) arr[i] = payload[i];
    } else {
        const uint8_t *q = payload;
        for (size_t i = 0; i < count; i++) read32(q, payload + n, arr[i]);
    }
    store_array(f, rec, arr, uint32_t(count));
    return {p, VEXL_OK};
}

// The fields of a message over [p, end), the presence bits so far in pres and the embedded
// messages whose decode allocated in held. The field is found from the key through the
// message's key table; before that the key is compared with the one of the field after the
// last, since senders write in declaration order.
inline Step decode_loop(const Message &d, uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c,
                        int depth, Start start, uint64_t &pres, uint64_t &held) {
    unsigned expect = 0;
    int rc = VEXL_OK;
    while (p < end) {
        uint32_t key = *p;
        if (key < 0x80) {
            p++;
        } else if (!read32(p, end, key)) {
            rc = VEXL_ERR_MALFORMED;
            break;
        }
        unsigned idx;
        if (key == d.keys[expect]) {
            idx = expect;
        } else {
            const unsigned e = key < kKeyTable ? d.by_key[key] : 0;
            if (e == 0) {
                const Step sk = skip_field(p, end, key & 7);
                p = sk.p;
                rc = sk.rc;
                if (rc == 0) continue;
                if (rc == 1) rc = VEXL_OK, p = end;  // the skip ended the parse
                break;
            }
            if (e == kWrongWire) {
                rc = VEXL_ERR_FIELD_TYPE;
                break;
            }
            idx = e - 1;
        }
        expect = idx + 1 < d.nfields ? idx + 1 : 0;
        const Field &f = d.fields[idx];
        const uint64_t bit = uint64_t(1) << idx;
        uint8_t *m = rec + f.offset;
        const uint8_t *payload;
        uint32_t n;
        switch (f.kind) {
        case Kind::U32: {
            uint32_t v;
            if (p < end && *p < 0x80) v = *p++;
            else if (!read32(p, end, v)) {
                rc = VEXL_ERR_MALFORMED;
                break;
            }
            st(m, v);
            break;
        }
        case Kind::BOOL: {
            uint32_t v;
            if (!read32(p, end, v)) rc = VEXL_ERR_MALFORMED;
            else *m = v != 0;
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
            // nothing is lost. The first occurrence finds the child cleared with its parent.
            if (held & bit) rc = VEXL_ERR_MALFORMED;
            else if (!read_payload(p, end, payload, n)) rc = VEXL_ERR_MALFORMED;
            else {
                const size_t before = c.allocs;
                const Start cs = (pres & bit) ? Start::dirty : start == Start::zero ? Start::zero : Start::cleared;
                rc = decode_child(*f.child, m, payload, n, c, depth, cs);
                if (c.allocs != before) held |= bit;
            }
            break;
        case Kind::REP_MSG: case Kind::REP_BYTES: case Kind::PACKED_U32: {
            Step s{p, VEXL_OK};
            if (ld<void *>(m)) s.rc = VEXL_ERR_MALFORMED;  // a second run
            else if (!c.alloc) s.rc = VEXL_ERR_NO_MEMORY;
            else if (f.kind == Kind::PACKED_U32) s = decode_packed(f, rec, p, end, c);
            else s = decode_run(f, rec, p, end, c, depth);
            p = s.p;
            rc = s.rc;
            break;
        }
        }
        if (rc) break;
        pres |= bit;
    }
    return {p, rc};
}

// One message over [p, end), table-driven.
inline int decode_msg(const Message &d, uint8_t *rec, const uint8_t *p, const uint8_t *end,
                      const DecodeCtx &c, int depth, Start start) {
    if (depth > kMaxDepth) return VEXL_ERR_MALFORMED;
    if (start == Start::dirty) clear(d, rec);
    uint64_t pres = start == Start::zero ? 0 : load_presence(d, rec), held = 0;
    const int rc = decode_loop(d, rec, p, end, c, depth, start, pres, held).rc;
    store_presence(d, rec, pres);
    return rc;
}

// -- per-message decoders made from the descriptors --
//
// One loop per message: the key is read (one byte inline), the message's key table gives the
// field, and a switch over the field index jumps to code made for that field's kind, offset
// and key. A key whose wire type differs from its field's, or of an undeclared field, takes
// the table's other entries, which give every result the contract requires.

template <const Message &D>
int decode_t(uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c, int depth, Start start);
template <const Message &D>
[[gnu::always_inline]] inline int decode_body(uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c,
                                              int depth, Start start);
// Small messages (up to eight fields: prefixes, next-next hops) are coded inside their
// parent's code.
template <const Message &C>
inline constexpr bool kInlineChild = C.nfields <= 8;

template <const Message &C>
[[gnu::always_inline]] inline int decode_child_t(uint8_t *rec, const uint8_t *payload, uint32_t n, const DecodeCtx &c,
                                                 int depth, Start start) {
    if constexpr (C.is_foreign) return decode_child(C, rec, payload, n, c, depth, start);
    else if constexpr (kInlineChild<C>) return decode_body<C>(rec, payload, payload + n, c, depth + 1, start);
    else return decode_t<C>(rec, payload, payload + n, c, depth + 1, start);
}

template <const Message &D, size_t I>
inline Step decode_run_t(uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c, int depth) {
    constexpr Field f = D.fields[I];
    size_t count = 0;
    for (const uint8_t *q = p;;) {
        const uint8_t *payload;
        uint32_t n, key;
        if (!read_payload(q, end, payload, n)) return {p, VEXL_ERR_MALFORMED};
        count++;
        if (q >= end) break;
        if (q[0] == f.key[0] && (f.key_len == 1 || (end - q >= 2 && q[1] == f.key[1]))) {
            q += f.key_len;  // the common case: the same key again
            continue;
        }
        const uint8_t *k = q;
        if (!read32(k, end, key) || (key >> 3) != f.number) break;
        q = k;
    }
    constexpr size_t esize = f.kind == Kind::REP_MSG ? f.child->size : sizeof(vexl_bytes);
    if (count > UINT32_MAX) return {p, VEXL_ERR_NO_MEMORY};
    uint8_t *arr = static_cast<uint8_t *>(c.take(count * esize));
    if (!arr) return {p, VEXL_ERR_NO_MEMORY};
    std::memset(arr, 0, count * esize);
    store_array(f, rec, arr, uint32_t(count));
    for (size_t i = 0; i < count; i++) {
        const uint8_t *payload = nullptr;
        uint32_t n = 0, key;
        if (i) read32(p, end, key);  // counted above: keys and lengths are known to be sound
        read_payload(p, end, payload, n);
        int rc;
        if constexpr (f.kind == Kind::REP_MSG)
            rc = decode_child_t<*f.child>(arr + i * esize, payload, n, c, depth, Start::zero);
        else
            rc = take_bytes(c, payload, n, arr + i * esize);
        if (rc) return {p, rc};
    }
    return {p, VEXL_OK};
}

template <const Message &D>
[[gnu::noinline]] int decode_t(uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c, int depth,
                               Start start) {
    return decode_body<D>(rec, p, end, c, depth, start);
}

// The value of field I of message D, the cursor just past its key; the result of the field.
template <const Message &D, size_t I>
[[gnu::always_inline]] inline int decode_field(uint8_t *rec, const uint8_t *&p, const uint8_t *end, const DecodeCtx &c,
                                               int depth, Start start, uint64_t pres, uint64_t &held) {
    constexpr Field f = D.fields[I];
    constexpr uint64_t bit = uint64_t(1) << I;
    uint8_t *m = rec + f.offset;
    const uint8_t *payload;
    uint32_t n;
    if constexpr (f.kind == Kind::U32) {
        uint32_t v;
        if (!read32(p, end, v)) return VEXL_ERR_MALFORMED;
        st(m, v);
    } else if constexpr (f.kind == Kind::BOOL) {
        uint32_t v;
        if (!read32(p, end, v)) return VEXL_ERR_MALFORMED;
        *m = v != 0;
    } else if constexpr (f.kind == Kind::U64) {
        uint64_t v;
        if (!read64(p, end, v)) return VEXL_ERR_MALFORMED;
        st(m, v);
    } else if constexpr (f.kind == Kind::FIXED32) {
        if (end - p < 4) return VEXL_ERR_MALFORMED;
        st(m, le32(p));
        p += 4;
    } else if constexpr (f.kind == Kind::FIXED64) {
        if (end - p < 8) return VEXL_ERR_MALFORMED;
        st(m, le64(p));
        p += 8;
    } else if constexpr (f.kind == Kind::BYTES) {
        if (pres & bit) return VEXL_ERR_MALFORMED;
        if (!c.alloc && !(c.flags & VEXL_FLAG_NO_COPY)) return VEXL_ERR_NO_MEMORY;
        if (!read_payload(p, end, payload, n)) return VEXL_ERR_MALFORMED;
        return take_bytes(c, payload, n, m);
    } else if constexpr (f.kind == Kind::STRING) {
        if (pres & bit) return VEXL_ERR_MALFORMED;
        if (!c.alloc) return VEXL_ERR_NO_MEMORY;
        if (!read_payload(p, end, payload, n)) return VEXL_ERR_MALFORMED;
        char *str = static_cast<char *>(c.take(size_t(n) + 1));
        if (!str) return VEXL_ERR_NO_MEMORY;
        if (n) std::memcpy(str, payload, n);
        str[n] = 0;
        st(m, str);
    } else if constexpr (f.kind == Kind::MSG) {
        // The first occurrence finds the child cleared with its parent; a repeat is refused
        // when the earlier one allocated (see decode_loop).
        if ((held & bit) || !read_payload(p, end, payload, n)) return VEXL_ERR_MALFORMED;
        const size_t before = c.allocs;
        const Start cs = (pres & bit) ? Start::dirty : start == Start::zero ? Start::zero : Start::cleared;
        const int rc = decode_child_t<*f.child>(m, payload, n, c, depth, cs);
        if (c.allocs != before) held |= bit;
        return rc;
    } else {
        if (ld<void *>(m)) return VEXL_ERR_MALFORMED;  // a second run
        if (!c.alloc) return VEXL_ERR_NO_MEMORY;
        Step step;
        if constexpr (f.kind == Kind::PACKED_U32) step = decode_packed(f, rec, p, end, c);
        else step = decode_run_t<D, I>(rec, p, end, c, depth);
        p = step.p;
        return step.rc;
    }
    return VEXL_OK;
}

// Steps over the next key when it is that of field I of D (false past the last field).
template <const Message &D, size_t I>
[[gnu::always_inline]] inline bool take_key(const uint8_t *&p, const uint8_t *end) {
    if constexpr (I >= D.nfields) {
        return false;
    } else {
        constexpr Field f = D.fields[I];
        if constexpr (f.key_len == 1) {
            if (p >= end || p[0] != f.key[0]) return false;
        } else {
            if (end - p < 2 || p[0] != f.key[0] || p[1] != f.key[1]) return false;
        }
        p += f.key_len;
        return true;
    }
}

// One case of the field switch of decode_body: field I (key table entry I + 1). Senders write
// in declaration order, so when the next key is that of the field declared next, its code,
// the next case, follows on without another dispatch.
#define VEXL_DECODE_CASE(I)                                                          \
    case (I) + 1:                                                                    \
        if constexpr ((I) < D.nfields) {                                             \
            rc = decode_field<D, (I)>(rec, p, end, c, depth, start, pres, held);     \
            if (rc) break;                                                           \
            pres |= uint64_t(1) << (I);                                              \
            if (!take_key<D, (I) + 1>(p, end)) break;                                \
        } else {                                                                     \
            break;                                                                   \
        }                                                                            \
        [[fallthrough]];
#define VEXL_DECODE_CASES8(B)                                                                      \
    VEXL_DECODE_CASE(B) VEXL_DECODE_CASE(B + 1) VEXL_DECODE_CASE(B + 2) VEXL_DECODE_CASE(B + 3)    \
    VEXL_DECODE_CASE(B + 4) VEXL_DECODE_CASE(B + 5) VEXL_DECODE_CASE(B + 6) VEXL_DECODE_CASE(B + 7)

template <const Message &D>
[[gnu::always_inline]] inline int decode_body(uint8_t *rec, const uint8_t *p, const uint8_t *end, const DecodeCtx &c,
                                              int depth, Start start) {
    static_assert(kMaxFields == 64, "the field switch has 64 cases");
    if (depth > kMaxDepth) return VEXL_ERR_MALFORMED;
    if (start == Start::dirty) clear(D, rec);
    uint64_t pres = start == Start::zero ? 0 : presence_of<D>(rec);
    uint64_t held = 0;
    int rc = VEXL_OK;
    while (p < end) {
        uint32_t key = *p;
        if (key < 0x80) {
            p++;
        } else if (!read32(p, end, key)) {
            rc = VEXL_ERR_MALFORMED;
            break;
        }
        switch (key < kKeyTable ? D.by_key[key] : 0) {
        case 0: {
            const Step sk = skip_field(p, end, key & 7);
            rc = sk.rc;
            p = sk.p;
            if (rc == 1) rc = VEXL_OK, p = end;  // the skip ended the parse
            break;
        }
        VEXL_DECODE_CASES8(0)
        VEXL_DECODE_CASES8(8)
        VEXL_DECODE_CASES8(16)
        VEXL_DECODE_CASES8(24)
        VEXL_DECODE_CASES8(32)
        VEXL_DECODE_CASES8(40)
        VEXL_DECODE_CASES8(48)
        VEXL_DECODE_CASES8(56)
        default:  // kWrongWire
            rc = VEXL_ERR_FIELD_TYPE;
            break;
        }
        if (rc) break;  // the cursor stands inside the refused field: nothing may read on
    }
    store_presence(D, rec, pres);
    return rc;
}
#undef VEXL_DECODE_CASES8
#undef VEXL_DECODE_CASE

// ---- encoding -------------------------------------------------------------------------------
//
// Two passes. The sizer adds up every field's bytes arithmetically and records the size of each
// embedded message the writer will meet, in the order it meets them (a child's slot, then its
// descendants'); a child that is not written keeps a slot of 0 and gives back its descendants'.
// The writer then puts each child's length before the child without sizing it again. When the
// whole encoding fits the buffer, per-message writers made at compile time from the
// descriptors store without checks; otherwise the table-driven writer stores byte by byte what
// falls inside the buffer and copies a payload only when it fits whole.

struct Memo {
    uint32_t *size;
    uint32_t cap;  // beyond it a child is sized again when it is written
    uint32_t n;    // slots taken
};
inline constexpr uint32_t kMemoSlots = 1024;

[[gnu::always_inline]] inline unsigned varint_size(uint64_t v) {
    return unsigned(((63 ^ __builtin_clzll(v | 1)) * 9 + 73) / 64);
}

inline size_t packed_size(const Array &a) {
    size_t total = 0;
    for (uint32_t j = 0; j < a.count; j++) total += varint_size(ld<uint32_t>(a.ptr + 4 * j));
    return total;
}

inline size_t foreign_size(const Message &d, const uint8_t *rec) {
    return d.foreign->encode(rec, nullptr, 0, nullptr, nullptr, 0);
}

inline size_t size_rt(const Message &d, const uint8_t *rec, Memo &memo);

// What an embedded message (or message element) adds to its parent, its size recorded.
inline size_t sized_child_rt(const Field &f, const uint8_t *child, bool present, Memo &memo) {
    const uint32_t slot = memo.n++;
    const size_t n = f.child->foreign ? foreign_size(*f.child, child) : size_rt(*f.child, child, memo);
    if (!present && n == 0) memo.n = slot + 1;  // not written: neither are its descendants
    if (slot < memo.cap) memo.size[slot] = uint32_t(n);
    if (!present && n == 0) return 0;
    return f.key_len + varint_size(uint32_t(n)) + n;
}

// The wire size of a message, table-driven (referenced bytes included).
inline size_t size_rt(const Message &d, const uint8_t *rec, Memo &memo) {
    const uint64_t pres = load_presence(d, rec) & d.mask;
    size_t n = 0;
    for (uint64_t todo = pres | d.msg_mask; todo; todo &= todo - 1) {
        const unsigned i = unsigned(__builtin_ctzll(todo));
        const Field &f = d.fields[i];
        const uint8_t *m = rec + f.offset;
        switch (f.kind) {
        case Kind::U32: n += f.key_len + varint_size(ld<uint32_t>(m)); break;
        case Kind::BOOL: n += f.key_len + varint_size(*m); break;
        case Kind::U64: n += f.key_len + varint_size(ld<uint64_t>(m)); break;
        case Kind::FIXED32: n += f.key_len + 4u; break;
        case Kind::FIXED64: n += f.key_len + 8u; break;
        case Kind::BYTES: {
            const vexl_bytes b = load_bytes(m);
            n += f.key_len + varint_size(uint32_t(b.len)) + b.len;
            break;
        }
        case Kind::STRING:
            if (const char *str = ld<const char *>(m)) {
                const size_t len = std::strlen(str);
                n += f.key_len + varint_size(uint32_t(len)) + len;
            }
            break;
        case Kind::MSG: n += sized_child_rt(f, m, (pres >> i) & 1, memo); break;
        case Kind::REP_MSG: {
            const Array a = load_array(f, rec);
            for (uint32_t j = 0; j < a.count; j++) n += sized_child_rt(f, a.ptr + size_t(j) * f.child->size, true, memo);
            break;
        }
        case Kind::REP_BYTES: {
            const Array a = load_array(f, rec);
            for (uint32_t j = 0; j < a.count; j++) {
                const vexl_bytes b = load_bytes(a.ptr + j * sizeof(vexl_bytes));
                n += f.key_len + varint_size(uint32_t(b.len)) + b.len;
            }
            break;
        }
        case Kind::PACKED_U32: {
            const size_t total = packed_size(load_array(f, rec));
            n += f.key_len + varint_size(uint32_t(total)) + total;
            break;
        }
        }
    }
    return n;
}

// The size of a child the writer meets: from its slot, or sized again beyond the memo.
inline size_t child_size(const Field &f, const uint8_t *child, Memo &memo) {
    const uint32_t slot = memo.n++;
    if (slot < memo.cap) return memo.size[slot];
    Memo none{nullptr, 0, 0};
    return f.child->foreign ? foreign_size(*f.child, child) : size_rt(*f.child, child, none);
}

// -- the checked writer: short buffers, scatter-gather without room, counting entries --

struct Sink {
    Memo *memo;
    uint8_t *buf;
    size_t buflen;  // bytes are stored below it
    size_t pos;     // advances whether or not the bytes were stored
    size_t cut;     // start of the open buffer piece
    vexl_iovec *iov;
    uint32_t cap;
    uint32_t n;
    bool sg;      // scatter-gather output requested
    bool nocopy;  // bytes passed by reference
    uint32_t flags;
};

inline void add_entry(Sink &s, const uint8_t *base, size_t len) {
    if (s.n < s.cap) s.iov[s.n] = vexl_iovec{base, len};
    s.n++;
}
// Closes the open buffer piece as an entry (when it is not empty, or always).
inline void close_piece(Sink &s, bool always) {
    if (!s.sg || (!always && s.pos == s.cut)) return;
    add_entry(s, reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(s.buf) + s.cut), s.pos - s.cut);
    s.cut = s.pos;
}
// Bytes stored where they fall inside the buffer (keys, varints, fixed values).
inline void put(Sink &s, const uint8_t *b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (s.pos + i < s.buflen) s.buf[s.pos + i] = b[i];
    s.pos += n;
}
// A payload, copied only when it fits whole.
inline void put_payload(Sink &s, const void *data, size_t n) {
    if (n && s.pos <= s.buflen && s.buflen - s.pos >= n) std::memcpy(s.buf + s.pos, data, n);
    s.pos += n;
}
inline void put_varint(Sink &s, uint64_t v) {
    uint8_t t[10];
    size_t n = 0;
    while (v >= 0x80) t[n++] = uint8_t(v | 0x80), v >>= 7;
    t[n++] = uint8_t(v);
    put(s, t, n);
}
inline void put_key(Sink &s, const Field &f) { put(s, f.key, f.key_len); }
// Bytes data: by reference under VEXL_FLAG_NO_COPY (the buffer piece so far and the data
// become entries), else copied.
inline void put_bytes(Sink &s, const Field &f, vexl_bytes b) {
    put_key(s, f);
    put_varint(s, uint32_t(b.len));
    if (s.nocopy) {
        if (b.len && s.sg) {
            close_piece(s, true);
            add_entry(s, b.data, b.len);
        }
        return;
    }
    put_payload(s, b.data, b.len);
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

inline void write_rt(const Message &d, const uint8_t *rec, Sink &s);

// An embedded message or message element: key, the child's whole size, the child.
inline void put_child(Sink &s, const Field &f, const uint8_t *child, bool present) {
    const size_t size = child_size(f, child, *s.memo);
    if (!present && size == 0) return;
    put_key(s, f);
    put_varint(s, uint32_t(size));
    close_piece(s, true);
    if (f.child->foreign)
        encode_foreign(*f.child, child, s);
    else
        write_rt(*f.child, child, s);
    close_piece(s, false);
}

inline void write_rt(const Message &d, const uint8_t *rec, Sink &s) {
    const uint64_t pres = load_presence(d, rec) & d.mask;
    for (uint64_t todo = pres | d.msg_mask; todo; todo &= todo - 1) {
        const unsigned i = unsigned(__builtin_ctzll(todo));
        const Field &f = d.fields[i];
        const uint8_t *m = rec + f.offset;
        switch (f.kind) {
        case Kind::U32: put_key(s, f), put_varint(s, ld<uint32_t>(m)); break;
        case Kind::BOOL: put_key(s, f), put_varint(s, *m); break;
        case Kind::U64: put_key(s, f), put_varint(s, ld<uint64_t>(m)); break;
        case Kind::FIXED32: case Kind::FIXED64: {
            const uint64_t v = f.kind == Kind::FIXED32 ? ld<uint32_t>(m) : ld<uint64_t>(m);
            const uint8_t le[8] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24),
                                   uint8_t(v >> 32), uint8_t(v >> 40), uint8_t(v >> 48), uint8_t(v >> 56)};
            put_key(s, f);
            put(s, le, f.kind == Kind::FIXED32 ? 4 : 8);
            break;
        }
        case Kind::BYTES: put_bytes(s, f, load_bytes(m)); break;
        case Kind::STRING:
            if (const char *str = ld<const char *>(m)) {
                const size_t n = std::strlen(str);
                put_key(s, f);
                put_varint(s, uint32_t(n));
                put_payload(s, str, n);
            }
            break;
        case Kind::MSG: put_child(s, f, m, (pres >> i) & 1); break;
        case Kind::REP_MSG: {
            const Array a = load_array(f, rec);
            for (uint32_t j = 0; j < a.count; j++) put_child(s, f, a.ptr + size_t(j) * f.child->size, true);
            break;
        }
        case Kind::REP_BYTES: {
            const Array a = load_array(f, rec);
            for (uint32_t j = 0; j < a.count; j++) put_bytes(s, f, load_bytes(a.ptr + j * sizeof(vexl_bytes)));
            break;
        }
        case Kind::PACKED_U32: {
            const Array a = load_array(f, rec);
            put_key(s, f);
            put_varint(s, uint32_t(packed_size(a)));
            for (uint32_t j = 0; j < a.count; j++) put_varint(s, ld<uint32_t>(a.ptr + 4 * j));
            break;
        }
        }
    }
}

// -- per-message code made from the descriptors: the sizer and the unchecked writer --

template <const Message &D>
size_t size_msg(const uint8_t *rec, Memo &memo);


template <const Message &D>
[[gnu::always_inline]] inline size_t size_body(const uint8_t *rec, Memo &memo);

template <const Message &C>
[[gnu::always_inline]] inline size_t sized_child(unsigned key_len, const uint8_t *child, bool present, Memo &memo) {
    const uint32_t slot = memo.n++;
    size_t n;
    if constexpr (C.is_foreign) n = foreign_size(C, child);
    else if constexpr (kInlineChild<C>) n = size_body<C>(child, memo);
    else n = size_msg<C>(child, memo);
    if (!present && n == 0) {
        memo.n = slot + 1;
        if (slot < memo.cap) memo.size[slot] = 0;
        return 0;
    }
    if (slot < memo.cap) memo.size[slot] = uint32_t(n);
    return key_len + varint_size(uint32_t(n)) + n;
}


template <const Message &D>
[[gnu::noinline]] size_t size_msg(const uint8_t *rec, Memo &memo) {
    return size_body<D>(rec, memo);
}

template <const Message &D>
[[gnu::always_inline]] inline size_t size_body(const uint8_t *rec, Memo &memo) {
    const uint64_t pres = presence_of<D>(rec);
    size_t n = 0;
    each_set_field<D>(pres | D.msg_mask, [&](auto idx) __attribute__((always_inline)) {
        constexpr Field f = D.fields[idx.value];
        constexpr uint64_t bit = uint64_t(1) << idx.value;
        const uint8_t *m = rec + f.offset;
        if constexpr (f.kind == Kind::MSG) {
            n += sized_child<*f.child>(f.key_len, m, pres & bit, memo);
        } else {
            if (!(pres & bit)) return;
            if constexpr (f.kind == Kind::U32) n += f.key_len + varint_size(ld<uint32_t>(m));
            else if constexpr (f.kind == Kind::BOOL) n += f.key_len + varint_size(*m);
            else if constexpr (f.kind == Kind::U64) n += f.key_len + varint_size(ld<uint64_t>(m));
            else if constexpr (f.kind == Kind::FIXED32) n += f.key_len + 4u;
            else if constexpr (f.kind == Kind::FIXED64) n += f.key_len + 8u;
            else if constexpr (f.kind == Kind::BYTES) {
                const vexl_bytes b = load_bytes(m);
                n += f.key_len + varint_size(uint32_t(b.len)) + b.len;
            } else if constexpr (f.kind == Kind::STRING) {
                if (const char *str = ld<const char *>(m)) {
                    const size_t len = std::strlen(str);
                    n += f.key_len + varint_size(uint32_t(len)) + len;
                }
            } else if constexpr (f.kind == Kind::REP_MSG) {
                const Array a = load_array(f, rec);
                for (uint32_t j = 0; j < a.count; j++)
                    n += sized_child<*f.child>(f.key_len, a.ptr + size_t(j) * f.child->size, true, memo);
            } else if constexpr (f.kind == Kind::REP_BYTES) {
                const Array a = load_array(f, rec);
                for (uint32_t j = 0; j < a.count; j++) {
                    const vexl_bytes b = load_bytes(a.ptr + j * sizeof(vexl_bytes));
                    n += f.key_len + varint_size(uint32_t(b.len)) + b.len;
                }
            } else {
                const size_t total = packed_size(load_array(f, rec));
                n += f.key_len + varint_size(uint32_t(total)) + total;
            }
        }
    });
    return n;
}

// The unchecked writer's state: the room for the whole encoding is known; the cursor travels
// by value.
struct Fast {
    Memo memo;
    uint8_t *buf;
    uint8_t *cut;  // start of the open buffer piece (scatter-gather)
    vexl_iovec *iov;
    uint32_t cap;
    uint32_t n;
    bool nocopy;
    uint32_t flags;

    [[gnu::always_inline]] void entry(const uint8_t *base, size_t len) {
        if (n < cap) iov[n] = vexl_iovec{base, len};
        n++;
    }
    [[gnu::always_inline]] void close(uint8_t *o, bool always) {
        if (always || o != cut) entry(cut, size_t(o - cut));
        cut = o;
    }
};

template <const Message &D, size_t I>
[[gnu::always_inline]] inline uint8_t *key_fast(uint8_t *o) {
    constexpr Field F = D.fields[I];
    o[0] = F.key[0];
    if constexpr (F.key_len == 2) o[1] = F.key[1];
    return o + F.key_len;
}
[[gnu::always_inline]] inline uint8_t *varint_fast(uint8_t *o, uint64_t v) {
    if (v < 0x80) {
        *o = uint8_t(v);
        return o + 1;
    }
    do {
        *o++ = uint8_t(v | 0x80);
        v >>= 7;
    } while (v >= 0x80);
    *o++ = uint8_t(v);
    return o;
}
[[gnu::always_inline]] inline uint8_t *varint32_fast(uint8_t *o, uint32_t v) {
    if (v < 0x80) {
        *o = uint8_t(v);
        return o + 1;
    }
    if (v < 0x4000) {
        o[0] = uint8_t(v | 0x80);
        o[1] = uint8_t(v >> 7);
        return o + 2;
    }
    return varint_fast(o, v);
}
template <class T>
[[gnu::always_inline]] inline uint8_t *fixed_fast(uint8_t *o, T v) {
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::memcpy(o, &v, sizeof v);
    } else {
        for (size_t i = 0; i < sizeof v; i++) o[i] = uint8_t(uint64_t(v) >> (8 * i));
    }
    return o + sizeof v;
}
template <const Message &D, size_t I, bool kSg>
[[gnu::always_inline]] inline uint8_t *bytes_fast(uint8_t *o, vexl_bytes b, Fast &c) {
    o = key_fast<D, I>(o);
    o = varint32_fast(o, uint32_t(b.len));
    if (c.nocopy) {
        if constexpr (kSg) {
            if (b.len) {
                c.close(o, true);
                c.entry(b.data, b.len);
            }
        }
        return o;
    }
    if (b.len) std::memcpy(o, b.data, b.len);
    return o + b.len;
}

template <const Message &D, bool kSg>
uint8_t *write_msg(const uint8_t *rec, uint8_t *o, Fast &c);
template <const Message &D, bool kSg>
[[gnu::always_inline]] inline uint8_t *write_body(const uint8_t *rec, uint8_t *o, Fast &c);

template <const Message &D, size_t I, bool kSg>
[[gnu::always_inline]] inline uint8_t *child_fast(const uint8_t *child, bool present, uint8_t *o, Fast &c) {
    constexpr const Message &C = *D.fields[I].child;
    const size_t size = child_size(D.fields[I], child, c.memo);
    if (!present && size == 0) return o;
    o = key_fast<D, I>(o);
    o = varint32_fast(o, uint32_t(size));
    if constexpr (C.is_foreign) {
        if constexpr (kSg) c.close(o, true);
        uint32_t room = c.n < c.cap ? c.cap - c.n : 0;
        o += C.foreign->encode(child, o, size, kSg && room ? c.iov + c.n : nullptr, kSg ? &room : nullptr, c.flags);
        if constexpr (kSg) {
            c.n += room;
            c.cut = o;
        }
        return o;
    } else {
        if constexpr (kSg) c.close(o, true);
        if constexpr (kInlineChild<C>) o = write_body<C, kSg>(child, o, c);
        else o = write_msg<C, kSg>(child, o, c);
        if constexpr (kSg) c.close(o, false);
        return o;
    }
}


template <const Message &D, bool kSg>
[[gnu::noinline]] uint8_t *write_msg(const uint8_t *rec, uint8_t *o, Fast &c) {
    return write_body<D, kSg>(rec, o, c);
}

template <const Message &D, bool kSg>
[[gnu::always_inline]] inline uint8_t *write_body(const uint8_t *rec, uint8_t *o, Fast &c) {
    const uint64_t pres = presence_of<D>(rec);
    each_set_field<D>(pres | D.msg_mask, [&](auto idx) __attribute__((always_inline)) {
        constexpr size_t I = decltype(idx)::value;
        constexpr Field f = D.fields[I];
        constexpr uint64_t bit = uint64_t(1) << I;
        const uint8_t *m = rec + f.offset;
        if constexpr (f.kind == Kind::MSG) {
            o = child_fast<D, I, kSg>(m, pres & bit, o, c);
        } else {
            if (!(pres & bit)) return;
            if constexpr (f.kind == Kind::U32) {
                o = varint32_fast(key_fast<D, I>(o), ld<uint32_t>(m));
            } else if constexpr (f.kind == Kind::BOOL) {
                o = varint32_fast(key_fast<D, I>(o), *m);
            } else if constexpr (f.kind == Kind::U64) {
                o = varint_fast(key_fast<D, I>(o), ld<uint64_t>(m));
            } else if constexpr (f.kind == Kind::FIXED32) {
                o = fixed_fast(key_fast<D, I>(o), ld<uint32_t>(m));
            } else if constexpr (f.kind == Kind::FIXED64) {
                o = fixed_fast(key_fast<D, I>(o), ld<uint64_t>(m));
            } else if constexpr (f.kind == Kind::BYTES) {
                o = bytes_fast<D, I, kSg>(o, load_bytes(m), c);
            } else if constexpr (f.kind == Kind::STRING) {
                if (const char *str = ld<const char *>(m)) {
                    const size_t len = std::strlen(str);
                    o = varint32_fast(key_fast<D, I>(o), uint32_t(len));
                    std::memcpy(o, str, len);
                    o += len;
                }
            } else if constexpr (f.kind == Kind::REP_MSG) {
                const Array a = load_array(f, rec);
                for (uint32_t j = 0; j < a.count; j++)
                    o = child_fast<D, I, kSg>(a.ptr + size_t(j) * f.child->size, true, o, c);
            } else if constexpr (f.kind == Kind::REP_BYTES) {
                const Array a = load_array(f, rec);
                for (uint32_t j = 0; j < a.count; j++)
                    o = bytes_fast<D, I, kSg>(o, load_bytes(a.ptr + j * sizeof(vexl_bytes)), c);
            } else {
                const Array a = load_array(f, rec);
                const uint32_t *v = reinterpret_cast<const uint32_t *>(a.ptr);
                const size_t total = packed_size(a);
                o = varint32_fast(key_fast<D, I>(o), uint32_t(total));
                if (total == a.count) {  // every value takes one byte
                    for (uint32_t j = 0; j < a.count; j++) o[j] = uint8_t(v[j]);
                    o += a.count;
                } else {
                    for (uint32_t j = 0; j < a.count; j++) o = varint32_fast(o, v[j]);
                }
            }
        }
    });
    return o;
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
    // Subtrees that own nothing under these flags (prefixes without copies) are not visited.
    for (uint64_t todo = nocopy ? d.owned_nocopy_mask : d.owned_mask; todo; todo &= todo - 1) {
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
            const bool walk = f.kind == Kind::REP_MSG ? (nocopy ? f.child->owns_nocopy : f.child->owns)
                                                      : f.kind == Kind::REP_BYTES && !nocopy;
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

// The release of a message, made from its descriptor: only the fields that own memory under
// the flags are looked at, and element arrays whose elements own nothing are not walked.
template <const Message &D, bool kNoCopy>
void free_t(uint8_t *rec, vexl_free_fn_t fr, void *ctx, uint32_t flags) {
    each_field<D>([&](auto idx) __attribute__((always_inline)) {
        constexpr size_t I = decltype(idx)::value;
        constexpr Field f = D.fields[I];
        constexpr uint64_t owned = kNoCopy ? D.owned_nocopy_mask : D.owned_mask;
        if constexpr ((owned >> I) & 1) {
            uint8_t *m = rec + f.offset;
            if constexpr (f.kind == Kind::STRING || f.kind == Kind::BYTES) {
                if (void *p = ld<void *>(m)) {  // the data pointer is the first member of vexl_bytes
                    fr(p, ctx);
                    st<void *>(m, nullptr);
                }
            } else if constexpr (f.kind == Kind::MSG) {
                if constexpr (f.child->is_foreign) f.child->foreign->free_ext(m, fr, ctx, flags);
                else free_t<*f.child, kNoCopy>(m, fr, ctx, flags);
            } else {
                const Array a = load_array(f, rec);
                if (!a.ptr) return;
                if constexpr (f.kind == Kind::REP_MSG) {
                    constexpr const Message &C = *f.child;
                    if constexpr (kNoCopy ? C.owns_nocopy : C.owns) {
                        for (uint32_t j = 0; j < a.count; j++) {
                            uint8_t *e = a.ptr + size_t(j) * C.size;
                            if constexpr (C.is_foreign) C.foreign->free_ext(e, fr, ctx, flags);
                            else free_t<C, kNoCopy>(e, fr, ctx, flags);
                        }
                    }
                } else if constexpr (f.kind == Kind::REP_BYTES && !kNoCopy) {
                    for (uint32_t j = 0; j < a.count; j++)
                        if (void *p = ld<void *>(a.ptr + j * sizeof(vexl_bytes))) fr(p, ctx);
                }
                fr(a.ptr, ctx);
                store_array(f, rec, nullptr, 0);
            }
        }
    });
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

// The encoding of a null record: nothing, no scatter-gather entry.
inline size_t encode_nothing(uint32_t *iov_count) {
    if (iov_count) *iov_count = 0;
    return 0;
}

}  // namespace detail

// ---- the contract, over a descriptor ---------------------------------------------------------
//
// A null record is refused the same way by every entry point: decode and duplicate answer
// VEXL_ERR_MALFORMED, encode writes nothing and answers size 0 with no entry, free does
// nothing, and compare orders a null record first.

inline int decode(const Message &d, void *msg, const uint8_t *buf, size_t len, vexl_alloc_fn_t alloc,
                  void *ctx, uint32_t flags) {
    if (!msg) return VEXL_ERR_MALFORMED;
    uint8_t *rec = static_cast<uint8_t *>(msg);
    if (!buf) {
        detail::clear(d, rec);
        return len ? VEXL_ERR_MALFORMED : VEXL_OK;
    }
    const detail::DecodeCtx c{alloc, ctx, flags};
    return detail::decode_msg(d, rec, buf, buf + len, c, 0, detail::Start::dirty);
}

// The decoder of a message, made from its descriptor.
template <const Message &D>
int decode(void *msg, const uint8_t *buf, size_t len, vexl_alloc_fn_t alloc, void *ctx, uint32_t flags) {
    if (!msg) return VEXL_ERR_MALFORMED;
    uint8_t *rec = static_cast<uint8_t *>(msg);
    if (!buf) {
        detail::clear(D, rec);
        return len ? VEXL_ERR_MALFORMED : VEXL_OK;
    }
    const detail::DecodeCtx c{alloc, ctx, flags};
    return detail::decode_t<D>(rec, buf, buf + len, c, 0, detail::Start::dirty);
}

// The encoder of a message, made from its descriptor: sizes first, then the unchecked writer
// when the whole encoding fits the buffer, else the checked one.
template <const Message &D>
size_t encode(const void *msg, uint8_t *buf, size_t buflen, vexl_iovec *iov, uint32_t *iov_count, uint32_t flags) {
    if (!msg) return detail::encode_nothing(iov_count);
    const uint8_t *rec = static_cast<const uint8_t *>(msg);
    uint32_t sizes[detail::kMemoSlots];
    detail::Memo memo{sizes, detail::kMemoSlots, 0};
    const size_t total = detail::size_msg<D>(rec, memo);
    const bool nocopy = flags & VEXL_FLAG_NO_COPY;
    if (!buf && !iov_count && !nocopy) return total;
    if (buf && total <= buflen) {
        // The wire size bounds what the buffer receives (referenced bytes stay out of it).
        detail::Fast c{{sizes, detail::kMemoSlots, 0}, buf, buf, nullptr, 0, 0, nocopy, flags};
        if (!iov_count) return size_t(detail::write_msg<D, false>(rec, buf, c) - buf);
        c.iov = iov;
        c.cap = iov ? *iov_count : 0;
        uint8_t *end = detail::write_msg<D, true>(rec, buf, c);
        if (end != c.cut) c.entry(c.cut, size_t(end - c.cut));
        *iov_count = c.n;
        return size_t(end - buf);
    }
    memo.n = 0;
    detail::Sink s{};
    s.memo = &memo;
    s.buf = buf;
    s.buflen = buf ? buflen : 0;
    s.sg = iov_count != nullptr;
    s.iov = iov;
    s.cap = iov && iov_count ? *iov_count : 0;
    s.nocopy = nocopy;
    s.flags = flags;
    detail::write_rt(D, rec, s);
    if (iov_count) {
        detail::close_piece(s, false);
        *iov_count = s.n;
    }
    return s.pos;
}

inline int duplicate(const Message &d, void *dst, const void *src, vexl_alloc_fn_t alloc, void *ctx) {
    if (!dst || !src) return VEXL_ERR_MALFORMED;  // as decode answers a null record
    return detail::duplicate_msg(d, static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), alloc, ctx);
}

template <const Message &D>
void free_ext(void *msg, vexl_free_fn_t fr, void *ctx, uint32_t flags) {
    if (!msg || !fr) return;
    if (flags & VEXL_FLAG_NO_COPY) detail::free_t<D, true>(static_cast<uint8_t *>(msg), fr, ctx, flags);
    else detail::free_t<D, false>(static_cast<uint8_t *>(msg), fr, ctx, flags);
}

inline void free_ext(const Message &d, void *msg, vexl_free_fn_t fr, void *ctx, uint32_t flags) {
    if (msg && fr) detail::free_msg(d, static_cast<uint8_t *>(msg), fr, ctx, flags);
}

// A null record orders before every record, as an absent field orders before a present one.
inline int compare(const Message &d, const void *a, const void *b) {
    if (!a || !b) return detail::order(a != nullptr, b != nullptr);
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
        return ::vexl::decode<M##_desc>(msg, buf, len, alloc, ctx, flags);                                   \
    }                                                                                                     \
    extern "C" EXPORT size_t M##_encode_ext(const M *msg, uint8_t *buf, size_t buflen, vexl_iovec *iov,   \
                                            uint32_t *iov_count, uint32_t flags) {                        \
        return ::vexl::encode<M##_desc>(msg, buf, buflen, iov, iov_count, flags);                            \
    }                                                                                                     \
    extern "C" EXPORT int M##_duplicate(M *dst, const M *src, vexl_alloc_fn_t alloc, void *ctx) {         \
        return ::vexl::duplicate(M##_desc, dst, src, alloc, ctx);                                         \
    }                                                                                                     \
    extern "C" EXPORT void M##_free_ext(M *msg, vexl_free_fn_t free_fn, void *ctx, uint32_t flags) {      \
        ::vexl::free_ext<M##_desc>(msg, free_fn, ctx, flags);                                             \
    }
#define VEXL_DEFINE_COMPARE(M, EXPORT) \
    extern "C" EXPORT int M##_compare(const M *a, const M *b) { return ::vexl::compare(M##_desc, a, b); }

#endif
