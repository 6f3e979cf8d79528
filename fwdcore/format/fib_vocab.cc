// The vocabulary engine: one implementation of the enumeration and flag-word functions,
// driven by the type descriptors produced from fib_vocab.def; the exported per-type
// functions are one-line wrappers over it.
#define FIB_VOCAB_GENERATORS  // the function lists of fib_vocab.h are used below
#include "fib_vocab.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The kind says how an argument is read: ENUM takes the value itself, MASK a word with one bit
// set, and BITNUM the number of a bit. Bit 3 is thus passed as 8 to a MASK type and as 3 to a
// BITNUM type.
enum class Kind : uint8_t { ENUM, MASK, BITNUM };

struct Value {
    uint32_t value;  // the value of an enumeration, the bit number of a flag word
    const char *long_name;
    const char *short_name;
};

// The illegal texts of one string group: every type of the group writes into these.
struct Group {
    // Room for the longest number the format can give: 8 characters of "illegal-", 20 for the
    // lowest 64-bit value and the terminator make 29. The short form needs 2 question marks in
    // place of the 8 characters, hence 23.
    char illegal_long[29];
    char illegal_short[23];
};

// The values must be in ascending order and not empty, since the range checks read the first and
// last entry. For MASK and BITNUM the bit number is also the index into the table, so bits must
// start at 0 and leave no gap; an unused bit still needs its row.
struct Type {
    Kind kind;
    uint8_t width;
    const Value *values;
    uint32_t count;
    Group *group;
};

// The highest group number, not the number of groups, which is why the array has one element more.
constexpr int kMaxGroup = 38;
Group g_groups[kMaxGroup + 1];

// Shifting a 32-bit value by 32 is undefined, so full width is handled apart. A width of 8 gives
// 0xff.
constexpr uint32_t width_mask(uint8_t width) { return width >= 32 ? 0xffffffffu : (1u << width) - 1; }

const char *name_of(const Value &v, bool short_names) { return short_names ? v.short_name : v.long_name; }

// Enumerations are consecutive except for a few sparse ones, which are searched.
const Value *find_enum(const Type &t, uint32_t v) {
    // The caller has already checked that the value lies between the first and last entries; the
    // direct index below depends on it.
    const uint32_t lo = t.values[0].value;
    // In an ascending table without duplicates, a span equal to the count means no gaps: values 4
    // to 7 span 4 and have 4 entries, so 6 is at index 2.
    if (t.values[t.count - 1].value - lo + 1 == t.count) {
        return &t.values[v - lo];
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.values[i].value == v) {
            return &t.values[i];
        }
    }
    // A value inside the range but in a gap of a sparse enumeration; get_string turns this into an
    // empty text.
    return nullptr;
}

// Calls back in table order and stops at the first nonzero result, which becomes the return value.
// A null callback visits nothing and gives 0.
int iterate(const Type &t, fib_vocab_iter_cb cb, void *ctx) {
    int result = 0;
    if (cb == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        // Callers get the form that the other functions accept, so bit 3 of a MASK type is passed
        // as 8.
        const uint32_t v = t.kind == Kind::MASK ? 1u << t.values[i].value : t.values[i].value;
        result = cb(v, ctx);
        if (result != 0) {
            break;
        }
    }
    return result;
}

bool is_valid(const Type &t, uint32_t arg) {
    switch (t.kind) {
        case Kind::ENUM: {
            // Bits above the width are dropped first, so an 8-bit type reads 0x121 as 0x21. Only
            // the range is tested, so a gap in a sparse enumeration counts as valid.
            const uint32_t v = arg & width_mask(t.width);
            return v >= t.values[0].value && v <= t.values[t.count - 1].value;
        }
        case Kind::MASK:
            // Zero and words with several bits fail the first test, and a single bit above the
            // last declared one fails the second.
            return std::popcount(arg) == 1 && arg <= 1u << t.values[t.count - 1].value;
        case Kind::BITNUM:
            return (arg & 0xffu) < t.count;
    }
    return false;
}

// The returned text lives in the group's buffer and lasts until the next illegal text of the same
// form in that group. A caller that needs it longer must copy it.
const char *illegal(const Type &t, uint32_t arg, bool short_names) {
    char *buf = short_names ? t.group->illegal_short : t.group->illegal_long;
    const size_t size = short_names ? sizeof t.group->illegal_short : sizeof t.group->illegal_long;
    if (t.kind == Kind::MASK) {
        // One hex digit for four bits of width. This is a minimum, so a 16-bit type shows 3 as
        // 0x0003 but 0x10000 with all five digits.
        const int digits = t.width / 4;
        std::snprintf(buf, size, short_names ? "?0x%0*x?" : "illegal-0x%0*x", digits, arg);
        return buf;
    }
    const uint32_t v = arg & width_mask(t.kind == Kind::BITNUM ? 8 : t.width);
    // Only 32-bit enumerations are shown signed: 0xffffffff gives -1 there, and 255 in an 8-bit
    // type.
    const long long shown =
        t.width == 32 && t.kind == Kind::ENUM ? static_cast<int32_t>(v) : static_cast<long long>(v);
    std::snprintf(buf, size, short_names ? "?%lld?" : "illegal-%lld", shown);
    return buf;
}

const char *get_string(const Type &t, uint32_t arg, bool short_names) {
    // Must come before the validity check, which refuses zero; no bit set gives an empty text, not
    // an illegal one.
    if (t.kind == Kind::MASK && arg == 0) {
        return "";
    }
    if (!is_valid(t, arg)) {
        return illegal(t, arg, short_names);
    }
    switch (t.kind) {
        case Kind::ENUM: {
            const Value *v = find_enum(t, arg & width_mask(t.width));
            return v != nullptr ? name_of(*v, short_names) : "";
        }
        case Kind::MASK:
            // The check above left exactly one bit, so the count of zeros below it is the table
            // index: 4 gives index 2.
            return name_of(t.values[std::countr_zero(arg)], short_names);
        case Kind::BITNUM:
            return name_of(t.values[arg & 0xffu], short_names);
    }
    return "";
}

// Appends into a buffer of `length` characters plus the terminator; every append is cut to
// the room left.
class Appender {
public:
    // The buffer must have length + 1 bytes. Even a length of 0 writes the terminator.
    Appender(char *buf, uint32_t length) : buf_(buf), length_(length) { buf_[0] = '\0'; }

    void append(const char *text) {
        if (text == nullptr) {
            return;
        }
        // The position never passes the length, so this subtraction cannot wrap.
        const size_t n = std::min<size_t>(std::strlen(text), length_ - pos_);
        std::memcpy(buf_ + pos_, text, n);
        pos_ += n;
        buf_[pos_] = '\0';
    }

    // A text that reached the length ends in "..." (or is the start of "...").
    size_t finish() {
        // A text that fits exactly is also marked, since by now it looks the same as one that was
        // cut. The terminator is already in place at the length.
        if (pos_ == length_) {
            if (length_ >= 3) {
                std::memcpy(buf_ + length_ - 3, "...", 3);
            } else {
                std::memcpy(buf_, "...", length_);
            }
        }
        return pos_;
    }

    size_t length() const { return pos_; }

    // Starts a list item: the separator goes before every item but the first.
    void item(const char *separator) {
        // Counts items rather than characters, so a list that is already full still keeps its
        // count right.
        if (items_++ != 0) {
            append(separator);
        }
    }

private:
    char *buf_;
    size_t length_;
    size_t pos_ = 0;
    size_t items_ = 0;
};

// Both list printers: an empty mask prints the empty text alone (no "..." rule); otherwise
// the items the walk appends, with the "..." rule at the end.
template <typename Walk>
size_t print_list(const Type &t, char *buf, uint32_t length, uint32_t mask, const char *empty_text,
                  Walk walk) {
    if (buf == nullptr) {
        return 0;
    }
    Appender out(buf, length);
    // Bits outside the width go before the zero test, so 0x10000 in a 16-bit type prints the empty
    // text.
    mask &= width_mask(t.width);
    if (mask == 0) {
        out.append(empty_text);
        return out.length();
    }
    walk(out, mask);
    return out.finish();
}

// Walks the bits of the word, not the table, so a set bit without a declared value appears as an
// illegal text.
size_t list_set_bits(const Type &t, bool short_names, char *buf, uint32_t length, uint32_t mask,
                     const char *separator, const char *empty_text) {
    return print_list(t, buf, length, mask, empty_text, [&](Appender &out, uint32_t set) {
        for (uint32_t bit = 0; bit < 31; ++bit) {  // bit 31 is never printed
            if ((set & (1u << bit)) == 0) {
                continue;
            }
            // An illegal name sits in the shared group buffer; it is copied into the output before
            // the next bit can overwrite it.
            const char *name = get_string(t, t.kind == Kind::BITNUM ? bit : 1u << bit, short_names);
            // Tested before the separator is added, so an empty name leaves no doubled separator.
            if (name[0] != '\0') {
                out.item(separator);
                out.append(name);
            }
        }
    });
}

// Walks the table, so each declared bit with a name is listed, set or clear, and undeclared bits
// do not show.
size_t list_all_bits(const Type &t, bool short_names, char *buf, uint32_t length, uint32_t mask,
                     const char *separator, const char *empty_text, const char *set_mark,
                     const char *clear_mark) {
    return print_list(t, buf, length, mask, empty_text, [&](Appender &out, uint32_t set) {
        for (uint32_t i = 0; i < t.count; ++i) {
            const char *name = name_of(t.values[i], short_names);
            if (name == nullptr || name[0] == '\0') {
                continue;
            }
            out.item(separator);
            const char *mark = (set & (1u << t.values[i].value)) != 0 ? set_mark : clear_mark;
            // A leading '^' puts the mark before the name: "^+" on ip-addr gives "+ip-addr", while
            // "-" gives "ip-addr-". A null mark adds nothing.
            if (mark != nullptr && mark[0] == '^') {
                out.append(mark + 1);
                out.append(name);
            } else {
                out.append(name);
                out.append(mark);
            }
        }
    });
}

// Counts undeclared bits too, as long as they lie within the width: 0x1ff in an 8-bit type gives
// 8.
uint32_t bit_count(const Type &t, uint32_t mask) { return std::popcount(mask & width_mask(t.width)); }

// Name tables, one per type.
#define VOCAB_GROUP(g)
// Opens the table of one type; the value lines become its rows and VOCAB_END closes it.
#define VOCAB_TYPE(T, g, kind, width, names) constexpr Value T##_values[] = {
#define VOCAB_VAL(v, l, s) {v, l, s},
#define VOCAB_END(T) \
    }                \
    ;
#include "fib_vocab.def"
#undef VOCAB_TYPE
#undef VOCAB_VAL
#undef VOCAB_END

// Type descriptors.
#define VOCAB_TYPE(T, g, kind, width, names)                                                             \
    static_assert(g <= kMaxGroup);                                                                       \
    constexpr Type T##_desc{Kind::kind, width, T##_values, static_cast<uint32_t>(std::size(T##_values)), \
                            &g_groups[g]};
// The descriptors need no rows, so values expand to nothing. This and VOCAB_END stay defined for
// the third pass below, which redefines only VOCAB_TYPE.
#define VOCAB_VAL(v, l, s)
#define VOCAB_END(T)
#include "fib_vocab.def"
#undef VOCAB_TYPE

}  // namespace

// The exported functions.
#define VOCAB_DEF_ITER(T) \
    int T##_iterate_over_all_values(fib_vocab_iter_cb cb, void *ctx) { return iterate(T##_desc, cb, ctx); }
#define VOCAB_DEF_VALID(T) \
    bool T##_is_valid(uint32_t value) { return is_valid(T##_desc, value); }
#define VOCAB_DEF_STR(T) \
    const char *T##_get_string(uint32_t value) { return get_string(T##_desc, value, false); }
#define VOCAB_DEF_STR_SHORT(T) \
    const char *T##_get_string_short(uint32_t value) { return get_string(T##_desc, value, true); }
// The length passed in leaves out the terminator, as the engine expects.
#define VOCAB_DEF_LIST(T)                                                                         \
    size_t T##_bitmask_snprint_string(char *buf, uint32_t length, uint32_t mask, const char *sep, \
                                      const char *empty) {                                        \
        return list_set_bits(T##_desc, false, buf, length, mask, sep, empty);                     \
    }
#define VOCAB_DEF_LIST_SHORT(T)                                                                         \
    size_t T##_bitmask_snprint_string_short(char *buf, uint32_t length, uint32_t mask, const char *sep, \
                                            const char *empty) {                                        \
        return list_set_bits(T##_desc, true, buf, length, mask, sep, empty);                            \
    }
#define VOCAB_DEF_LIST_ALL(T)                                                                         \
    size_t T##_bitmask_snprint_string_all(char *buf, uint32_t length, uint32_t mask, const char *sep, \
                                          const char *empty, const char *set, const char *clear) {    \
        return list_all_bits(T##_desc, false, buf, length, mask, sep, empty, set, clear);             \
    }
#define VOCAB_DEF_LIST_SHORT_ALL(T)                                                                         \
    size_t T##_bitmask_snprint_string_short_all(char *buf, uint32_t length, uint32_t mask, const char *sep, \
                                                const char *empty, const char *set, const char *clear) {    \
        return list_all_bits(T##_desc, true, buf, length, mask, sep, empty, set, clear);                    \
    }
#define VOCAB_DEF_COUNT(T) \
    uint32_t T##_bitmask_get_count(uint32_t mask) { return bit_count(T##_desc, mask); }

extern "C" {
// Kind and names are pasted into the name of a function list, which applies the VOCAB_DEF macros
// above to the type. A new combination in the definitions needs a list of that name.
#define VOCAB_TYPE(T, g, kind, width, names) VOCAB_FNS_##kind##_##names(VOCAB_DEF, T)
#include "fib_vocab.def"
#undef VOCAB_TYPE

// mark walk: invalid; sweep walk: RIB sweep; purge walks of VTN and IDB: VTN table delete and
// VTN interface unbind.
const uint8_t fib_nhid_mark_or_sweep_reason_to_delete_reason[4] = {0, 2, 3, 4};
}
