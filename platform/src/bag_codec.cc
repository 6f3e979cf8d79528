// The bag library's encoding: a record described by its descriptor (compact schema and field
// offsets) becomes a self-describing byte string, and back.
//
// Encoded form (all integers little-endian):
//   "bag1"  u32 total length  u16 name length, name  u16 schema length, compact schema
//   then the record's fields in schema order, depth first:
//     H u64 | D u32 | b u8 (0 or 1) | Ns u16 length (0xffff: no string), then the characters
//     nA(X) u32 n, then n elements of X | $N the fields of the nested record
// The attributes P and %h travel in the schema only. A reader checks the name and the schema
// against its own descriptor before it reads a value.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plat/bag.h"
#include "plat/testing_bag.h"
#include "state.h"

namespace {

using plat::testing::BagDef;
using plat::testing::BagField;
using plat::testing::BagType;

constexpr char kMagic[4] = {'b', 'a', 'g', '1'};
constexpr std::uint16_t kNoString = 0xffff;
constexpr int kMaxDepth = 16;  // nesting of records and arrays a schema may use

// ---- schema -------------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    bool parse(std::vector<BagDef> *defs, std::string *error) {
        while (pos_ < s_.size()) {
            BagDef def;
            if (!take('$') || !number(&def.bag) || !take('=')) {
                return fail(error, "definition expected");
            }
            while (pos_ < s_.size() && s_[pos_] != ';') {
                BagField field;
                if (peek() == '{') {
                    const std::size_t end = s_.find('}', pos_);
                    if (end == std::string_view::npos || end == pos_ + 1) {
                        return fail(error, "bad field name");
                    }
                    field.name = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
                    pos_ = end + 1;
                }
                field.p = take('P');
                if (!type(&field.type, 0, true)) {
                    return fail(error, "unknown type");
                }
                if (take('%')) {
                    if (!take('h')) {
                        return fail(error, "unknown attribute");
                    }
                    field.h = true;
                }
                def.fields.push_back(std::move(field));
            }
            if (!take(';')) {
                return fail(error, "';' expected");
            }
            defs->push_back(std::move(def));
        }
        return !defs->empty() || fail(error, "empty schema");
    }

private:
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool number(std::uint32_t *out) {
        std::uint64_t v = 0;
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9' && pos_ - start < 9) {
            v = v * 10 + static_cast<std::uint64_t>(s_[pos_++] - '0');
        }
        *out = static_cast<std::uint32_t>(v);
        return pos_ > start;
    }
    bool type(BagType *t, int depth, bool top) {
        if (depth > kMaxDepth) {
            return false;
        }
        const char c = peek();
        if (c == 'H' || c == 'D' || c == 'b') {
            t->kind = c;
            ++pos_;
            return true;
        }
        if (c == '$') {
            ++pos_;
            t->kind = '$';
            if (!number(&t->n)) {
                return false;
            }
            t->dot = top && take('.');
            return true;
        }
        if (!number(&t->n)) {
            return false;
        }
        if (take('s')) {
            t->kind = 's';
            return true;
        }
        if (take('A') && take('(')) {
            t->kind = 'A';
            t->elem.emplace_back();
            return type(&t->elem[0], depth + 1, false) && take(')');
        }
        return false;
    }
    bool fail(std::string *error, const char *why) {
        if (error != nullptr) {
            *error = std::string(why) + " at " + std::to_string(pos_);
        }
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

void render_type(const BagType &t, bool long_form, bool top, std::string *out) {
    switch (t.kind) {
        case 'H':
        case 'D':
        case 'b':
            out->push_back(t.kind);
            break;
        case 's':
            *out += std::to_string(t.n) + "s";
            break;
        case 'A':
            *out += std::to_string(t.n) + "A(";
            render_type(t.elem.at(0), long_form, false, out);
            out->push_back(')');
            break;
        case '$':
            *out += "$" + std::to_string(t.n);
            if (top && !long_form) {
                out->push_back('.');
            }
            break;
        default:
            break;
    }
}

// ---- descriptor layout ----------------------------------------------------------------------

// The schema's definitions joined with the descriptor's field information: definition k is
// described by field_info[k] (the bag's own record first, then its nested types in order).
struct Layout {
    std::vector<BagDef> defs;
    const bag_field_info_st *info = nullptr;

    int def_of(std::uint32_t bag) const {
        for (std::size_t k = 1; k < defs.size(); ++k) {
            if (defs[k].bag == bag) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }
    // Bytes the type takes in a record; 0 when it cannot be placed.
    std::uint64_t size_of(const BagType &t) const {
        switch (t.kind) {
            case 'H':
            case 's':
                return 8;
            case 'D':
            case 'b':
                return 4;
            case 'A': {
                const std::uint64_t elem = size_of(t.elem.at(0));
                return elem > UINT32_MAX ? 0 : t.n * elem;  // n < 10^9: no overflow
            }
            case '$': {
                const int k = def_of(t.n);
                return k < 0 ? 0 : info[k].size;
            }
            default:
                return 0;
        }
    }
};

// Reads and checks a descriptor: its schema parses, its field information matches the
// definitions, and every field lies inside its record.
bool load_layout(const bag_desc_st *desc, Layout *layout) {
    if (desc == nullptr || desc->schema == nullptr || desc->field_info == nullptr ||
        !Parser(desc->schema).parse(&layout->defs, nullptr)) {
        return false;
    }
    const bag_field_info_st *info = desc->field_info;
    layout->info = info;
    if (info[0].number != layout->defs.size() - 1) {
        return false;
    }
    for (std::size_t k = 0; k < layout->defs.size(); ++k) {
        if (k > 0 && info[k].number != layout->defs[k].bag) {
            return false;
        }
        const std::vector<BagField> &fields = layout->defs[k].fields;
        if (!fields.empty() && info[k].offsets == nullptr) {
            return false;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::uint64_t size = layout->size_of(fields[i].type);
            if (size == 0 || info[k].offsets[i] > info[k].size || size > info[k].size - info[k].offsets[i]) {
                return false;
            }
        }
    }
    return true;
}

// Calls fn(type, address) for every value of definition k of a record at `base`, depth first.
template <typename Fn>
bool walk(const Layout &l, std::size_t k, unsigned char *base, int depth, Fn &fn);

template <typename Fn>
bool walk_type(const Layout &l, const BagType &t, unsigned char *p, int depth, Fn &fn) {
    if (t.kind == '$') {
        const int k = l.def_of(t.n);
        return depth < kMaxDepth && walk(l, static_cast<std::size_t>(k), p, depth + 1, fn);
    }
    if (t.kind == 'A') {
        if (!fn.array(t.n)) {
            return false;
        }
        const std::uint64_t stride = l.size_of(t.elem[0]);
        for (std::uint32_t i = 0; i < t.n; ++i) {
            if (!walk_type(l, t.elem[0], p + i * stride, depth + 1, fn)) {
                return false;
            }
        }
        return true;
    }
    return fn.value(t, p);
}

template <typename Fn>
bool walk(const Layout &l, std::size_t k, unsigned char *base, int depth, Fn &fn) {
    const std::vector<BagField> &fields = l.defs[k].fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!walk_type(l, fields[i].type, base + l.info[k].offsets[i], depth, fn)) {
            return false;
        }
    }
    return true;
}

// ---- encode ----------------------------------------------------------------------------------

struct Writer {
    std::vector<unsigned char> out;
    zerkno rc = 0;

    void put(std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    void put_text(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
    bool array(std::uint32_t n) {
        put(n, 4);
        return true;
    }
    bool value(const BagType &t, const unsigned char *p) {
        std::uint64_t u64 = 0;
        std::uint32_t u32 = 0;
        const char *str = nullptr;
        switch (t.kind) {
            case 'H':
                std::memcpy(&u64, p, 8);
                put(u64, 8);
                return true;
            case 'D':
                std::memcpy(&u32, p, 4);
                put(u32, 4);
                return true;
            case 'b':
                std::memcpy(&u32, p, 4);
                put(u32 != 0 ? 1 : 0, 1);
                return true;
            case 's': {
                std::memcpy(&str, p, sizeof str);
                if (str == nullptr) {
                    put(kNoString, 2);
                    return true;
                }
                const std::size_t len = strnlen(str, std::size_t{t.n} + 1);
                if (len > t.n || len >= kNoString) {
                    rc = EMSGSIZE;
                    return false;
                }
                put(len, 2);
                put_text(std::string_view(str, len));
                return true;
            }
            default:
                rc = EINVAL;
                return false;
        }
    }
};

// ---- decode ----------------------------------------------------------------------------------

struct Reader {
    const unsigned char *in;
    std::size_t len;
    std::size_t pos = 0;
    zerkno rc = 0;

    bool get(std::uint64_t *v, int bytes) {
        if (len - pos < static_cast<std::size_t>(bytes)) {
            rc = EBADMSG;
            return false;
        }
        *v = 0;
        for (int i = 0; i < bytes; ++i) {
            *v |= std::uint64_t{in[pos++]} << (8 * i);
        }
        return true;
    }
    bool get_text(std::string_view want) {
        std::uint64_t n = 0;
        if (!get(&n, 2) || n != want.size() || len - pos < n ||
            std::memcmp(in + pos, want.data(), want.size()) != 0) {
            rc = EBADMSG;
            return false;
        }
        pos += n;
        return true;
    }
    bool array(std::uint32_t n) {
        std::uint64_t got = 0;
        if (!get(&got, 4) || got != n) {
            rc = EBADMSG;
            return false;
        }
        return true;
    }
    bool value(const BagType &t, unsigned char *p) {
        std::uint64_t v = 0;
        switch (t.kind) {
            case 'H':
                if (!get(&v, 8)) {
                    return false;
                }
                std::memcpy(p, &v, 8);
                return true;
            case 'D':
            case 'b': {
                if (!get(&v, t.kind == 'D' ? 4 : 1) || (t.kind == 'b' && v > 1)) {
                    rc = EBADMSG;
                    return false;
                }
                const auto u32 = static_cast<std::uint32_t>(v);
                std::memcpy(p, &u32, 4);
                return true;
            }
            case 's': {
                if (!get(&v, 2)) {
                    return false;
                }
                if (v == kNoString) {
                    return true;  // the record was zeroed: no string
                }
                // A C string cannot carry a NUL of its own.
                if (v > t.n || len - pos < v || std::memchr(in + pos, 0, v) != nullptr) {
                    rc = EBADMSG;
                    return false;
                }
                char *s = static_cast<char *>(std::malloc(v + 1));
                if (s == nullptr) {
                    rc = ENOMEM;
                    return false;
                }
                std::memcpy(s, in + pos, v);
                s[v] = '\0';
                pos += v;
                std::memcpy(p, &s, sizeof s);
                return true;
            }
            default:
                rc = EINVAL;
                return false;
        }
    }
};

struct Freer {
    bool array(std::uint32_t) { return true; }
    bool value(const BagType &t, unsigned char *p) {
        if (t.kind == 's') {
            char *s = nullptr;
            std::memcpy(&s, p, sizeof s);
            std::free(s);
            s = nullptr;
            std::memcpy(p, &s, sizeof s);
        }
        return true;
    }
};

}  // namespace

extern "C" zerkno bag_encode(char **buf, uint32_t *len, const void *record, const bag_desc_st *desc) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("bag_encode", &status)) {
        return status;
    }
    Layout layout;
    if (buf == nullptr || len == nullptr || record == nullptr || desc == nullptr || desc->name == nullptr ||
        !load_layout(desc, &layout)) {
        return EINVAL;
    }
    const std::string_view name = desc->name, schema = desc->schema;
    if (name.size() >= kNoString || schema.size() >= kNoString) {
        return EINVAL;
    }
    Writer w;
    w.put_text(std::string_view(kMagic, sizeof kMagic));
    w.put(0, 4);  // total length, set below
    w.put(name.size(), 2);
    w.put_text(name);
    w.put(schema.size(), 2);
    w.put_text(schema);
    if (!walk(layout, 0, static_cast<unsigned char *>(const_cast<void *>(record)), 0, w)) {
        return w.rc != 0 ? w.rc : EINVAL;
    }
    if (w.out.size() > UINT32_MAX) {
        return EMSGSIZE;
    }
    const auto total = static_cast<std::uint32_t>(w.out.size());
    for (int i = 0; i < 4; ++i) {
        w.out[4 + i] = static_cast<unsigned char>(total >> (8 * i));
    }
    void *out = std::realloc(*buf, total);
    if (out == nullptr) {
        return ENOMEM;  // the buffer handed in stays the caller's
    }
    std::memcpy(out, w.out.data(), total);
    *buf = static_cast<char *>(out);
    *len = total;
    return 0;
}

namespace plat::testing {

bool bag_schema_parse(const char *schema, std::vector<BagDef> *defs, std::string *error) {
    if (schema == nullptr || defs == nullptr) {
        return false;
    }
    defs->clear();
    return Parser(schema).parse(defs, error);
}

std::string bag_schema_render(const std::vector<BagDef> &defs, bool long_form) {
    std::string out;
    for (const BagDef &def : defs) {
        out += "$" + std::to_string(def.bag) + "=";
        for (const BagField &f : def.fields) {
            if (long_form) {
                out += "{" + f.name + "}";
            }
            if (f.p) {
                out.push_back('P');
            }
            render_type(f.type, long_form, true, &out);
            if (f.h) {
                out += "%h";
            }
        }
        out.push_back(';');
    }
    return out;
}

zerkno bag_decode(const void *buf, std::size_t len, const bag_desc_st *desc, void *record, std::size_t size) {
    Layout layout;
    if ((buf == nullptr && len != 0) || record == nullptr || desc == nullptr || desc->name == nullptr ||
        !load_layout(desc, &layout) || size < desc->field_info[0].size) {
        return EINVAL;
    }
    std::memset(record, 0, desc->field_info[0].size);
    Reader r{static_cast<const unsigned char *>(buf), len};
    std::uint64_t total = 0;
    if (len < sizeof kMagic || std::memcmp(buf, kMagic, sizeof kMagic) != 0) {
        return EBADMSG;
    }
    r.pos = sizeof kMagic;
    if (!r.get(&total, 4) || total != len || !r.get_text(desc->name) || !r.get_text(desc->schema)) {
        return EBADMSG;
    }
    if (!walk(layout, 0, static_cast<unsigned char *>(record), 0, r) || r.pos != len) {
        bag_decoded_free(record, desc);
        return r.rc != 0 ? r.rc : EBADMSG;
    }
    return 0;
}

void bag_decoded_free(void *record, const bag_desc_st *desc) {
    Layout layout;
    if (record == nullptr || !load_layout(desc, &layout)) {
        return;
    }
    Freer f;
    walk(layout, 0, static_cast<unsigned char *>(record), 0, f);
}

}  // namespace plat::testing
