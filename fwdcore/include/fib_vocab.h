/* The enumeration and flag-word vocabulary of the FIB library.
 *
 * Every type T of the vocabulary table (fib_vocab.def) has a fixed set of exported functions,
 * chosen by its kind and by which names it has:
 *   T_iterate_over_all_values (cb, ctx)   every declared value, ascending; stops at a nonzero result
 *   T_is_valid (value)
 *   T_get_string (value), T_get_string_short (value)
 *   T_bitmask_snprint_string[_short] (buf, length, mask, separator, empty_text)
 *   T_bitmask_snprint_string[_short]_all (..., set_mark, clear_mark)
 *   T_bitmask_get_count (mask)
 * Single values are passed as a 32-bit word (an 8-bit type looks at the low byte only; a
 * bit-number flag word takes a bit number). A list printer writes at most `length`
 * characters and a terminator: a caller with a room of n bytes passes n - 1.
 * Texts of illegal values live in a static buffer shared by the types of a string group,
 * valid until the next illegal value of that group is looked up. */
#ifndef FIB_VOCAB_H
#define FIB_VOCAB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

typedef int (*fib_vocab_iter_cb)(uint32_t value, void *ctx);

/* The functions of each kind of type, as lists of components. X is the prefix of the
 * component macros (X##_ITER, X##_VALID, ...) that declare or define one function. */
#define VOCAB_FNS_ENUM_LONG(X, T) X##_ITER(T) X##_VALID(T) X##_STR(T)
#define VOCAB_FNS_ENUM_SHORT(X, T) X##_ITER(T) X##_VALID(T) X##_STR_SHORT(T)
#define VOCAB_FNS_ENUM_BOTH(X, T) X##_ITER(T) X##_VALID(T) X##_STR(T) X##_STR_SHORT(T)
#define VOCAB_FNS_ENUM_NONE(X, T) X##_ITER(T) X##_VALID(T)
#define VOCAB_FNS_MASK_LONG(X, T) X##_ITER(T) X##_VALID(T) X##_STR(T) X##_LIST(T) X##_LIST_ALL(T) X##_COUNT(T)
#define VOCAB_FNS_MASK_SHORT(X, T) \
    X##_ITER(T) X##_VALID(T) X##_STR_SHORT(T) X##_LIST_SHORT(T) X##_LIST_SHORT_ALL(T) X##_COUNT(T)
#define VOCAB_FNS_MASK_BOTH(X, T)                                                                      \
    X##_ITER(T) X##_VALID(T) X##_STR(T) X##_STR_SHORT(T) X##_LIST(T) X##_LIST_ALL(T) X##_LIST_SHORT(T) \
        X##_LIST_SHORT_ALL(T) X##_COUNT(T)
#define VOCAB_FNS_MASK_NONE(X, T) X##_ITER(T) X##_VALID(T) X##_COUNT(T)
#define VOCAB_FNS_BITNUM_LONG(X, T) VOCAB_FNS_MASK_LONG(X, T)

#define VOCAB_DECL_ITER(T) FWD_EXPORT int T##_iterate_over_all_values(fib_vocab_iter_cb cb, void *ctx);
#define VOCAB_DECL_VALID(T) FWD_EXPORT bool T##_is_valid(uint32_t value);
#define VOCAB_DECL_STR(T) FWD_EXPORT const char *T##_get_string(uint32_t value);
#define VOCAB_DECL_STR_SHORT(T) FWD_EXPORT const char *T##_get_string_short(uint32_t value);
#define VOCAB_DECL_LIST(T)                                                                  \
    FWD_EXPORT size_t T##_bitmask_snprint_string(char *buf, uint32_t length, uint32_t mask, \
                                                 const char *separator, const char *empty_text);
#define VOCAB_DECL_LIST_ALL(T)                                                                      \
    FWD_EXPORT size_t T##_bitmask_snprint_string_all(char *buf, uint32_t length, uint32_t mask,     \
                                                     const char *separator, const char *empty_text, \
                                                     const char *set_mark, const char *clear_mark);
#define VOCAB_DECL_LIST_SHORT(T)                                                                  \
    FWD_EXPORT size_t T##_bitmask_snprint_string_short(char *buf, uint32_t length, uint32_t mask, \
                                                       const char *separator, const char *empty_text);
#define VOCAB_DECL_LIST_SHORT_ALL(T)                                                                      \
    FWD_EXPORT size_t T##_bitmask_snprint_string_short_all(char *buf, uint32_t length, uint32_t mask,     \
                                                           const char *separator, const char *empty_text, \
                                                           const char *set_mark, const char *clear_mark);
#define VOCAB_DECL_COUNT(T) FWD_EXPORT uint32_t T##_bitmask_get_count(uint32_t mask);

#define VOCAB_GROUP(g)
#define VOCAB_TYPE(T, g, kind, width, names) VOCAB_FNS_##kind##_##names(VOCAB_DECL, T)
#define VOCAB_VAL(v, l, s)
#define VOCAB_END(T)
#include "fib_vocab.def"
#undef VOCAB_GROUP
#undef VOCAB_TYPE
#undef VOCAB_VAL
#undef VOCAB_END
/* The generators stay defined only for the library's own sources that make the functions from
 * the same lists (they define FIB_VOCAB_GENERATORS before the first include). */
#ifndef FIB_VOCAB_GENERATORS
#undef VOCAB_FNS_ENUM_LONG
#undef VOCAB_FNS_ENUM_SHORT
#undef VOCAB_FNS_ENUM_BOTH
#undef VOCAB_FNS_ENUM_NONE
#undef VOCAB_FNS_MASK_LONG
#undef VOCAB_FNS_MASK_SHORT
#undef VOCAB_FNS_MASK_BOTH
#undef VOCAB_FNS_MASK_NONE
#undef VOCAB_FNS_BITNUM_LONG
#undef VOCAB_DECL_ITER
#undef VOCAB_DECL_VALID
#undef VOCAB_DECL_STR
#undef VOCAB_DECL_STR_SHORT
#undef VOCAB_DECL_LIST
#undef VOCAB_DECL_LIST_ALL
#undef VOCAB_DECL_LIST_SHORT
#undef VOCAB_DECL_LIST_SHORT_ALL
#undef VOCAB_DECL_COUNT
#endif

/* The next-hop-id delete reason (fib_nhid_delete_reason_t) that goes with each mark/sweep walk
 * reason (fib_nhid_mark_or_sweep_reason_t, 0..3): the walk's deletes are recorded with it. */
FWD_EXPORT extern const uint8_t fib_nhid_mark_or_sweep_reason_to_delete_reason[4];

FWD_END_C

#endif
