// Prints the name of every exported vocabulary function, one per line, for the export check.
#include <cstdio>

#define FIB_VOCAB_GENERATORS  // the function lists of fib_vocab.h are used below
#include "fib_vocab.h"

#define NAME_ITER(T) std::puts(#T "_iterate_over_all_values");
#define NAME_VALID(T) std::puts(#T "_is_valid");
#define NAME_STR(T) std::puts(#T "_get_string");
#define NAME_STR_SHORT(T) std::puts(#T "_get_string_short");
#define NAME_LIST(T) std::puts(#T "_bitmask_snprint_string");
#define NAME_LIST_ALL(T) std::puts(#T "_bitmask_snprint_string_all");
#define NAME_LIST_SHORT(T) std::puts(#T "_bitmask_snprint_string_short");
#define NAME_LIST_SHORT_ALL(T) std::puts(#T "_bitmask_snprint_string_short_all");
#define NAME_COUNT(T) std::puts(#T "_bitmask_get_count");

int main() {
#define VOCAB_GROUP(g)
#define VOCAB_TYPE(T, g, kind, width, names) VOCAB_FNS_##kind##_##names(NAME, T)
#define VOCAB_VAL(v, l, s)
#define VOCAB_END(T)
#include "fib_vocab.def"
    return 0;
}
