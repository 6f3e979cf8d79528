// The catalogue's records and accessors, produced from the table, and the three raisers.
#include "fib_catalogue.h"

#include <cstdarg>

#include "fib_assert.h"
#include "plat/kex_errmsg.h"

#define KEX_CATALOGUE_DEF "fib_catalogue.def"
// The last two columns build msg_id: the facility number in the upper 16 bits and the index of its
// first message below, so FIB starts at 0x091d0006.
#define KEX_CATALOGUE_FACILITIES(F)          \
    F(FIB, "FIB", "ROUTING", 0x091d, 6)      \
    F(FIB_IPV4, "FIB_IPV4", "L2", 0x091f, 0) \
    F(FIB_IPV6, "FIB_IPV6", "L2", 0x0920, 0)
#include "kex_catalogue_gen.h"

namespace {

constexpr size_t kRaiseBuf = 512;

// Expands the caller's format first; the result, cut to 511 characters, is then the argument of
// the record's own format.
void raise_formatted(const kex_msg_rec_st *rec, const char *format, va_list args) {
    char text[kRaiseBuf];
    fib_vsnprintf(text, sizeof text, format, args);
    kex_errmsg(rec, rec->severity, text);
}

}  // namespace

extern "C" {

void FIB_KEX_ROUTE_UPDATE_DROP(const char *format, ...) {
    // Comes before the drop message so that the context precedes it in the output.
    fib_assert_display_debug_event_ctx();
    va_list args;
    va_start(args, format);
    raise_formatted(kex_msg_rec_fib_route_update_drop_getfn(), format, args);
    va_end(args);
}

void FIB_KEX_RECURSIVE_LOOP(const char *format, ...) {
    va_list args;
    va_start(args, format);
    raise_formatted(kex_msg_rec_fib_recursive_loop_getfn(), format, args);
    va_end(args);
}

void FIB_KEX_ROUTE_TRUNCATE(const char *format, ...) {
    va_list args;
    va_start(args, format);
    raise_formatted(kex_msg_rec_fib_route_truncate_getfn(), format, args);
    va_end(args);
}

}  // extern "C"
