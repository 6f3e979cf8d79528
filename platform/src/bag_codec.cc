// The bag library's encoding: a record described by its descriptor (compact schema and field
// offsets) becomes a self-describing byte string, and back.
//
// Encoded form (all integers little-endian):
//   "bag1"  u32 total length  u16 name length, name  u16 schema length, compact schema
//   then the record's fields in schema order, depth first:
//     H u64 | D u32 | b u8 (0 or 1) | Ns u16 length (0xffff: no string), then the characters
//     nA(X) u32 n, then n elements of X | $N the fields of the nested record
//     C u8 | e u32 | y u32 length, then the bytes | a(X) u32 count, then the elements
//     ?(...) u32 discriminator, then the value of its arm
// The attributes P, %h and %n travel in the schema only. A reader checks the name and the schema
// against its own descriptor before it reads a value.
#include <algorithm>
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
// Takes the top value of the 16-bit length, so a real string, a bag name or a schema can have at
// most 65534 characters.
constexpr std::uint16_t kNoString = 0xffff;
constexpr int kMaxDepth = 16;  // nesting of records and arrays a schema may use

// ---- schema -------------------------------------------------------------------------------

class Parser {
public:
    // Keeps a view and not a copy: the text must outlive the parser.
    explicit Parser(std::string_view s) : s_(s) {}

    // Reads definitions of the form $N=fields; one after another. "$7=H8s;" gives bag 7 with two
    // fields. Results are appended, so after a failure `defs` still holds the definitions
    // completed before it.
    bool parse(std::vector<BagDef> *defs, std::string *error) {
        while (pos_ < s_.size()) {
            BagDef def;
            if (!take('$') || !number(&def.bag) || !take('=')) {
                return fail(error, "definition expected");
            }
            while (pos_ < s_.size() && s_[pos_] != ';') {
                BagField field;
                // The local variable hides the method of the same name, hence the this->.
                if (!this->field(&field, 0, true, error)) {
                    return false;
                }
                def.fields.push_back(std::move(field));
            }
            if (!take(';')) {
                return fail(error, "';' expected");
            }
            defs->push_back(std::move(def));
        }
        // Refusing an empty schema guarantees at least one definition, which load_layout() needs
        // when it takes defs.size() - 1.
        return !defs->empty() || fail(error, "empty schema");
    }

private:
    // A field is an optional {name}, an optional P, the type, and at most one of %h and %n, in
    // this order. render_field() writes the same order and has to follow any change here.
    bool field(BagField *field, int depth, bool top, std::string *error) {
        if (peek() == '{') {
            const std::size_t end = s_.find('}', pos_);
            if (end == std::string_view::npos || end == pos_ + 1) {
                return fail(error, "bad field name");
            }
            field->name = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
        }
        field->p = take('P');
        if (!type(&field->type, depth, top)) {
            return fail(error, "unknown type");
        }
        if (take('%')) {
            if (take('h')) {
                field->h = true;
            } else if (take('n')) {
                field->n = true;
            } else {
                return fail(error, "unknown attribute");
            }
        }
        return true;
    }
    // The text up to `close` (not empty), after the opening character.
    bool label(char close, std::string *out) {
        // pos_ still stands on the opening character, so the text starts one further on. For
        // "[ab]e" the label is "ab", and the caller then takes the 'e'.
        const std::size_t end = s_.find(close, pos_);
        if (end == std::string_view::npos || end == pos_ + 1) {
            return false;
        }
        *out = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
        pos_ = end + 1;
        return true;
    }
    // A comma stands before each arm, the first one too: "?(<u>,1:D,2:8s)" gives the cases 1 and
    // 2. Entry i of `cases` belongs to entry i of `arms`. The arms get no error pointer, since the
    // outermost field reports the failure.
    bool union_arms(BagType *t, int depth) {
        if (peek() == '<' && !label('>', &t->label)) {
            return false;
        }
        while (take(',')) {
            std::uint32_t value = 0;
            BagField arm;
            if (!number(&value) || !take(':') || !field(&arm, depth + 1, false, nullptr)) {
                return false;
            }
            t->cases.push_back(value);
            t->arms.push_back(std::move(arm));
        }
        return !t->arms.empty() && take(')');
    }
    // Gives NUL at the end of the text, so take() simply fails there and callers need no bounds
    // check of their own.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    // Stops after nine digits, so the largest value is 999999999 and fits 32 bits. A tenth digit
    // is left unread and fails the next take(): "$1234567890=" stops at the '0' where '=' is
    // expected.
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
        // The recursion follows the text, so this limit is what keeps a deeply nested schema from
        // using up the stack.
        if (depth > kMaxDepth) {
            return false;
        }
        const char c = peek();
        if (c == 'H' || c == 'D' || c == 'b' || c == 'C' || c == 'e' || c == 'y') {
            t->kind = c;
            ++pos_;
            return true;
        }
        if (c == '[') {  // the long form names an enumeration
            t->kind = 'e';
            return label(']', &t->label) && take('e');
        }
        if (c == 'a' || c == 'p') {
            ++pos_;
            t->kind = c;
            t->elem.emplace_back();
            return take('(') && type(&t->elem[0], depth + 1, false) && take(')');
        }
        if (c == '?') {
            ++pos_;
            t->kind = '?';
            return take('(') && union_arms(t, depth);
        }
        if (c == '$') {
            ++pos_;
            t->kind = '$';
            if (!number(&t->n)) {
                return false;
            }
            // The trailing dot is accepted only on a field directly in a definition, not inside an
            // array or a union arm.
            t->dot = top && take('.');
            return true;
        }
        // What is left starts with a number: "64s" is a string of up to 64 characters and "4A(D)"
        // is four D values in a row.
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
    // Returns false so that callers can return its result directly. The position is where parsing
    // stopped, which may lie beyond the start of the faulty field.
    bool fail(std::string *error, const char *why) {
        if (error != nullptr) {
            *error = std::string(why) + " at " + std::to_string(pos_);
        }
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Declared ahead because the two render functions call each other through union arms.
void render_field(const BagField &f, bool long_form, bool top, std::string *out);

// The long form keeps names and labels; the short form leaves them out, so they cannot be
// recovered from it.
void render_type(const BagType &t, bool long_form, bool top, std::string *out) {
    switch (t.kind) {
        case 'e':
            if (long_form && !t.label.empty()) {
                *out += "[" + t.label + "]";
            }
            out->push_back('e');
            break;
        case 'H':
        case 'D':
        case 'b':
        case 'C':
        case 'y':
            out->push_back(t.kind);
            break;
        case 'a':
        case 'p':
            out->push_back(t.kind);
            out->push_back('(');
            render_type(t.elem.at(0), long_form, false, out);
            out->push_back(')');
            break;
        case '?':
            *out += "?(";
            if (long_form && !t.label.empty()) {
                *out += "<" + t.label + ">";
            }
            for (std::size_t i = 0; i < t.arms.size(); ++i) {
                *out += "," + std::to_string(t.cases.at(i)) + ":";
                render_field(t.arms[i], long_form, false, out);
            }
            out->push_back(')');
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
            // The dot depends on the place and the form alone, not on whether the parsed text had
            // one.
            if (top && !long_form) {
                out->push_back('.');
            }
            break;
        default:
            break;
    }
}

void render_field(const BagField &f, bool long_form, bool top, std::string *out) {
    if (long_form && !f.name.empty()) {  // a union standing alone in its definition has no name
        *out += "{" + f.name + "}";
    }
    if (f.p) {
        out->push_back('P');
    }
    render_type(f.type, long_form, top, out);
    if (f.h) {
        *out += "%h";
    }
    if (f.n) {
        *out += "%n";
    }
}

// ---- descriptor layout ----------------------------------------------------------------------

// The schema's definitions joined with the descriptor's field information: definition k is
// described by field_info[k] (the bag's own record first, then its nested types in order).
struct Layout {
    std::vector<BagDef> defs;
    // Borrowed from the descriptor, which has to outlive the layout.
    const bag_field_info_st *info = nullptr;

    // The search starts at 1, so the bag's own record cannot be found as a nested type. An unknown
    // number gives -1.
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
        // These are sizes in memory, not in the encoded form: a 'b' takes four bytes in a record
        // and one byte when encoded.
        switch (t.kind) {
            case 'H':
            case 's':
            case 'p':
                return 8;
            case 'D':
            case 'b':
            case 'e':
                return 4;
            case 'C':
                return 1;
            // Both are a 32-bit length or count followed by a pointer, which with padding makes 16
            // bytes. The data itself lies elsewhere.
            case 'y':
            case 'a':
                return 16;
            case '?': {
                std::uint64_t most = 0;
                for (const BagField &arm : t.arms) {
                    const std::uint64_t size = size_of(arm.type);
                    if (size == 0) {
                        return 0;
                    }
                    most = std::max(most, size);
                }
                // The size is that of the largest arm behind the discriminator. Arms D and H give
                // 8 + 8 = 16, while arms D and C give 4 + 4 = 8.
                return union_value_at(t) + most;
            }
            case 'A': {
                const std::uint64_t elem = size_of(t.elem.at(0));
                // With elem below 2^32 and n below 2^30 the product stays below 2^62. A count of
                // zero gives size 0, which load_layout() refuses as a field.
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
    // Where a union's value follows its u32 discriminator: after 8 bytes when an arm holds
    // 8-byte values, else after 4.
    std::uint64_t union_value_at(const BagType &t) const {
        for (const BagField &arm : t.arms) {
            // Nested records, fixed arrays and unions count as 8-byte values whatever they hold,
            // so an arm of 4A(C) also starts at 8.
            const char k = arm.type.kind;
            if (k == 'H' || k == 's' || k == 'p' || k == 'y' || k == 'a' || k == '$' || k == 'A' || k == '?') {
                return 8;
            }
        }
        return 4;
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
    // Entry 0 carries the number of nested definitions. It is compared before any other entry is
    // read, because it is what tells that info[1] and the rest exist.
    if (info[0].number != layout->defs.size() - 1) {
        return false;
    }
    for (std::size_t k = 0; k < layout->defs.size(); ++k) {
        // Definitions and field information are matched by index, so nested types listed in a
        // different order are refused.
        if (k > 0 && info[k].number != layout->defs[k].bag) {
            return false;
        }
        const std::vector<BagField> &fields = layout->defs[k].fields;
        if (!fields.empty() && info[k].offsets == nullptr) {
            return false;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::uint64_t size = layout->size_of(fields[i].type);
            // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids
            // an overflowing sum. In a record of 24 bytes an H at 16 fits exactly, while a y there
            // needs 16 bytes with 8 left.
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

// Writer, Reader and Freer all run through this one traversal, so they agree on the order of the
// values. The visitor handles single values, discriminators and counts, and a false from it ends
// the whole walk at once.
template <typename Fn>
bool walk_type(const Layout &l, const BagType &t, unsigned char *p, int depth, Fn &fn) {
    if (t.kind == '$') {
        const int k = l.def_of(t.n);
        // A nested record adds nothing of its own to the encoding. The depth test is needed
        // because nested definitions can refer to each other, which the parser's limit on the text
        // does not catch.
        return depth < kMaxDepth && walk(l, static_cast<std::size_t>(k), p, depth + 1, fn);
    }
    if (t.kind == '?') {
        std::size_t arm = 0;
        // The visitor handles the discriminator and reports the index of the matching arm, not the
        // case value.
        if (depth >= kMaxDepth || !fn.choice(t, p, &arm)) {
            return false;
        }
        // Writer and Reader fail on an unknown discriminator, so this path is taken for Freer.
        if (arm >= t.arms.size()) {
            return true;  // no arm to visit (a reader's record left unfilled)
        }
        return walk_type(l, t.arms[arm].type, p + l.union_value_at(t), depth + 1, fn);
    }
    if (t.kind == 'a') {
        const std::uint64_t stride = l.size_of(t.elem[0]);
        unsigned char *elems = nullptr;
        std::uint32_t n = 0;
        // varray() must supply the address and the count before any element is visited, since the
        // elements lie outside the record.
        if (depth >= kMaxDepth || !fn.varray(t, stride, p, &elems, &n)) {
            return false;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!walk_type(l, t.elem[0], elems + i * stride, depth + 1, fn)) {
                return false;
            }
        }
        // Called after the last element, so that Freer can release what the elements own before it
        // frees the array holding them.
        return fn.varray_done(t, p);
    }
    if (t.kind == 'A') {
        if (!fn.array(t.n)) {
            return false;
        }
        // The elements lie inside the record itself, one stride apart: for 3A(D) at p they are at
        // p, p + 4 and p + 8.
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
        // Fields are visited in schema order, whatever order their offsets have in memory.
        if (!walk_type(l, fields[i].type, base + l.info[k].offsets[i], depth, fn)) {
            return false;
        }
    }
    return true;
}

// ---- encode ----------------------------------------------------------------------------------

struct Writer {
    std::vector<unsigned char> out;
    // Stays 0 when the walk stops for a reason of its own, such as the depth limit. bag_encode()
    // then answers EINVAL.
    zerkno rc = 0;

    // Shifting fixes the byte order on any host, low byte first: put(0x0102, 2) appends 02 and
    // then 01.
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
    bool choice(const BagType &t, const unsigned char *p, std::size_t *arm) {
        std::uint32_t tag = 0;
        std::memcpy(&tag, p, 4);
        for (std::size_t i = 0; i < t.cases.size(); ++i) {
            if (t.cases[i] == tag) {
                put(tag, 4);
                *arm = i;
                return true;
            }
        }
        // A discriminator without an arm cannot be encoded, because a reader would not know what
        // follows it.
        rc = EINVAL;
        return false;
    }
    bool varray(const BagType &, std::uint64_t, const unsigned char *p, unsigned char **elems, std::uint32_t *n) {
        bag_array_st a;
        std::memcpy(&a, p, sizeof a);
        // A count without elements would send the walk through a null pointer. Count 0 with a null
        // pointer is a valid empty array.
        if (a.count != 0 && a.elems == nullptr) {
            rc = EINVAL;
            return false;
        }
        put(a.count, 4);
        *elems = static_cast<unsigned char *>(a.elems);
        *n = a.count;
        return true;
    }
    bool varray_done(const BagType &, const unsigned char *) { return true; }
    bool value(const BagType &t, const unsigned char *p) {
        std::uint64_t u64 = 0;
        std::uint32_t u32 = 0;
        const char *str = nullptr;
        switch (t.kind) {
            case 'H':
                // Values are copied with memcpy because the offsets come from the descriptor and
                // are not checked for alignment.
                std::memcpy(&u64, p, 8);
                put(u64, 8);
                return true;
            case 'D':
            case 'e':
                std::memcpy(&u32, p, 4);
                put(u32, 4);
                return true;
            case 'C':
                put(*p, 1);
                return true;
            case 'y': {
                bag_bytes_st b;
                std::memcpy(&b, p, sizeof b);
                if (b.len != 0 && b.data == nullptr) {
                    rc = EINVAL;
                    return false;
                }
                put(b.len, 4);
                out.insert(out.end(), b.data, b.data + b.len);
                return true;
            }
            case 'b':
                std::memcpy(&u32, p, 4);
                // Any nonzero value becomes 1, as Reader refuses a byte greater than 1.
                put(u32 != 0 ? 1 : 0, 1);
                return true;
            case 's': {
                std::memcpy(&str, p, sizeof str);
                if (str == nullptr) {
                    // Keeps a null pointer apart from an empty string: null is ff ff, empty is 00
                    // 00.
                    put(kNoString, 2);
                    return true;
                }
                // Looks at no more than one character past the limit, which is enough to notice
                // text that is too long or not terminated. For 8s at most nine characters are
                // read, and a length of nine fails with EMSGSIZE.
                const std::size_t len = strnlen(str, std::size_t{t.n} + 1);
                if (len > t.n || len >= kNoString) {
                    rc = EMSGSIZE;
                    return false;
                }
                put(len, 2);
                put_text(std::string_view(str, len));
                return true;
            }
            // A 'p' ends here and in the same branch of Reader. A schema may contain it and be
            // parsed, rendered and laid out, but a record that has one is neither encoded nor
            // decoded.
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
    // Stays at or below len, so len - pos is the number of bytes left and cannot wrap. New code
    // must check against that difference before it moves pos.
    std::size_t pos = 0;
    zerkno rc = 0;

    bool get(std::uint64_t *v, int bytes) {
        // A short input fails before anything is consumed or stored.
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
    // The text must match to the last character, so an encoding made with even a slightly
    // different schema is refused here instead of being read wrongly.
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
        // The count is fixed by the schema, and the copy in the input serves only as a check.
        if (!get(&got, 4) || got != n) {
            rc = EBADMSG;
            return false;
        }
        return true;
    }
    bool choice(const BagType &t, unsigned char *p, std::size_t *arm) {
        std::uint64_t tag = 0;
        if (!get(&tag, 4)) {
            return false;
        }
        for (std::size_t i = 0; i < t.cases.size(); ++i) {
            if (t.cases[i] == tag) {
                const auto u32 = static_cast<std::uint32_t>(tag);
                // The discriminator is stored before its value is read, so that Freer finds the
                // same arm if the value fails halfway.
                std::memcpy(p, &u32, 4);
                *arm = i;
                return true;
            }
        }
        rc = EBADMSG;
        return false;
    }
    // The elements are allocated zeroed and hung into the record before they are read, so a
    // failure later releases them with the rest.
    bool varray(const BagType &, std::uint64_t stride, unsigned char *p, unsigned char **elems, std::uint32_t *n) {
        std::uint64_t count = 0;
        if (!get(&count, 4)) {
            return false;
        }
        // Every element takes at least a byte of the input: the count cannot exceed what is left.
        if (count > len - pos) {
            rc = EBADMSG;
            return false;
        }
        bag_array_st a{static_cast<std::uint32_t>(count), nullptr};
        if (count != 0) {
            // calloc checks the multiplication for overflow itself. The zeroed elements also let
            // Freer pass over those that were not reached, since their pointers are null.
            a.elems = std::calloc(count, stride == 0 ? 1 : stride);
            if (a.elems == nullptr) {
                rc = ENOMEM;
                return false;
            }
        }
        std::memcpy(p, &a, sizeof a);
        *elems = static_cast<unsigned char *>(a.elems);
        *n = a.count;
        return true;
    }
    bool varray_done(const BagType &, unsigned char *) { return true; }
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
            case 'e':
            case 'b': {
                // A 'b' is one byte in the input and is widened to 32 bits in the record. Values
                // other than 0 and 1 are refused, so each bool has a single encoding.
                if (!get(&v, t.kind == 'b' ? 1 : 4) || (t.kind == 'b' && v > 1)) {
                    rc = EBADMSG;
                    return false;
                }
                const auto u32 = static_cast<std::uint32_t>(v);
                std::memcpy(p, &u32, 4);
                return true;
            }
            case 'C':
                if (!get(&v, 1)) {
                    return false;
                }
                *p = static_cast<unsigned char>(v);
                return true;
            case 'y': {
                if (!get(&v, 4)) {
                    return false;
                }
                // The stated length is compared with what is left before the allocation, so a few
                // bytes of input cannot ask for gigabytes.
                if (len - pos < v) {
                    rc = EBADMSG;
                    return false;
                }
                bag_bytes_st b{static_cast<std::uint32_t>(v), nullptr};
                if (v != 0) {
                    b.data = static_cast<std::uint8_t *>(std::malloc(v));
                    if (b.data == nullptr) {
                        rc = ENOMEM;
                        return false;
                    }
                    std::memcpy(b.data, in + pos, v);
                    pos += v;
                }
                std::memcpy(p, &b, sizeof b);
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
                // One byte more than the length, for the terminator that the encoded form does not
                // carry.
                char *s = static_cast<char *>(std::malloc(v + 1));
                if (s == nullptr) {
                    rc = ENOMEM;
                    return false;
                }
                std::memcpy(s, in + pos, v);
                s[v] = '\0';
                pos += v;
                // Stored only once it is complete. Had a check above failed, the field would still
                // be null from the zeroing of the record.
                std::memcpy(p, &s, sizeof s);
                return true;
            }
            default:
                rc = EINVAL;
                return false;
        }
    }
};

// Releases what Reader allocated by walking the record again, without any input. Freed pointers
// are set to null, so a second run over the same record finds nothing to release.
struct Freer {
    bool array(std::uint32_t) { return true; }
    bool choice(const BagType &t, unsigned char *p, std::size_t *arm) {
        std::uint32_t tag = 0;
        std::memcpy(&tag, p, 4);
        *arm = t.cases.size();
        for (std::size_t i = 0; i < t.cases.size(); ++i) {
            if (t.cases[i] == tag) {
                *arm = i;
            }
        }
        return true;
    }
    bool varray(const BagType &, std::uint64_t, unsigned char *p, unsigned char **elems, std::uint32_t *n) {
        bag_array_st a;
        std::memcpy(&a, p, sizeof a);
        *elems = static_cast<unsigned char *>(a.elems);
        *n = a.elems == nullptr ? 0 : a.count;
        return true;
    }
    bool varray_done(const BagType &, unsigned char *p) {
        bag_array_st a;
        std::memcpy(&a, p, sizeof a);
        std::free(a.elems);
        // Clears the count along with the pointer, so the record reads as holding an empty array
        // afterwards.
        a = bag_array_st{0, nullptr};
        std::memcpy(p, &a, sizeof a);
        return true;
    }
    bool value(const BagType &t, unsigned char *p) {
        if (t.kind == 'y') {
            bag_bytes_st b;
            std::memcpy(&b, p, sizeof b);
            std::free(b.data);
            b = bag_bytes_st{0, nullptr};
            std::memcpy(p, &b, sizeof b);
        }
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

// Declared ahead because the test entry point below uses it before its definition, as
// decode_record() itself does with free_record().
zerkno decode_record(const void *buf, std::size_t len, const bag_desc_st *desc, void *record, std::size_t size);
void free_record(void *record, const bag_desc_st *desc);

}  // namespace

// *buf must be null or come from malloc, because it is passed to realloc, and the caller frees it.
// The encoding is built in a vector of its own first, so *buf and *len change only on success.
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
    // The walk takes a writable pointer because Reader shares it. Writer's methods take const
    // pointers and only read the record.
    if (!walk(layout, 0, static_cast<unsigned char *>(const_cast<void *>(record)), 0, w)) {
        return w.rc != 0 ? w.rc : EINVAL;
    }
    if (w.out.size() > UINT32_MAX) {
        return EMSGSIZE;
    }
    const auto total = static_cast<std::uint32_t>(w.out.size());
    // Fills in the four bytes after the magic. The total covers the header too: 300 is 0x12c and
    // is stored as 2c 01 00 00.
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

// Clears `defs` first. A null argument gives false without an error text, while a parse failure
// fills `error` if there is one.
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
            render_field(f, long_form, true, &out);
        }
        out.push_back(';');
    }
    return out;
}

// Goes straight to the decoder, so unlike the C function of the same name it is not subject to
// planted failures.
zerkno bag_decode(const void *buf, std::size_t len, const bag_desc_st *desc, void *record, std::size_t size) {
    return decode_record(buf, len, desc, record, size);
}

}  // namespace plat::testing

namespace {

zerkno decode_record(const void *buf, std::size_t len, const bag_desc_st *desc, void *record, std::size_t size) {
    Layout layout;
    // These failures leave the record untouched. `size` is what the caller provides and may be
    // larger than the record that the descriptor describes.
    if ((buf == nullptr && len != 0) || record == nullptr || desc == nullptr || desc->name == nullptr ||
        !load_layout(desc, &layout) || size < desc->field_info[0].size) {
        return EINVAL;
    }
    // Must come before any reading: it makes strings, byte blocks and arrays that were not reached
    // null, which free_record() relies on after a failure.
    std::memset(record, 0, desc->field_info[0].size);
    Reader r{static_cast<const unsigned char *>(buf), len};
    std::uint64_t total = 0;
    // The length test comes first, so memcmp does not read past a short buffer or from a null one.
    if (len < sizeof kMagic || std::memcmp(buf, kMagic, sizeof kMagic) != 0) {
        return EBADMSG;
    }
    r.pos = sizeof kMagic;
    // The buffer must hold exactly one encoding, as a stated total that is larger or smaller than
    // len is refused.
    if (!r.get(&total, 4) || total != len || !r.get_text(desc->name) || !r.get_text(desc->schema)) {
        return EBADMSG;
    }
    // Bytes left over after the last field are an error as well. The walk has succeeded in that
    // case and rc is 0, hence the EBADMSG below.
    if (!walk(layout, 0, static_cast<unsigned char *>(record), 0, r) || r.pos != len) {
        // Releases whatever was read so far, so the caller has nothing to free after a failure.
        free_record(record, desc);
        return r.rc != 0 ? r.rc : EBADMSG;
    }
    return 0;
}

// Builds the layout afresh, so it needs the descriptor the record was decoded with. An unusable
// descriptor makes it return without freeing anything.
void free_record(void *record, const bag_desc_st *desc) {
    Layout layout;
    if (record == nullptr || !load_layout(desc, &layout)) {
        return;
    }
    Freer f;
    walk(layout, 0, static_cast<unsigned char *>(record), 0, f);
}

}  // namespace

namespace plat::testing {

void bag_decoded_free(void *record, const bag_desc_st *desc) { free_record(record, desc); }

}  // namespace plat::testing

// Takes the descriptor first, unlike the function it forwards to. After a success the strings,
// byte blocks and arrays belong to the caller, who releases them with bag_free_indirections().
extern "C" zerkno bag_decode(const bag_desc_st *desc, const char *buf, uint32_t len, void *record, uint32_t size) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("bag_decode", &status)) {
        return status;
    }
    return decode_record(buf, len, desc, record, size);
}

// Frees what hangs off the record and not the record itself, whose memory stays the caller's.
extern "C" void bag_free_indirections(const bag_desc_st *desc, void *record) { free_record(record, desc); }
