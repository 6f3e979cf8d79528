/* The FIB library's message catalogue: one exported record per message and an accessor for
 * each record and each rate-limit record (kex_msg_rec_<name>_getfn, kex_msg_limit_<name>_getfn).
 * Raise a message with kex_errmsg(accessor(), record's severity, arguments of its format). */
#ifndef FIB_CATALOGUE_H
#define FIB_CATALOGUE_H

#include "fwd_export.h"
#include "kex_msg.h"

#define KEX_CATALOGUE_DEF "fib_catalogue.def"
#include "kex_catalogue_decl.h"
#undef KEX_CATALOGUE_DEF

FWD_BEGIN_C
/* The raisers: format into 512 bytes (longer texts are cut to 511 characters) and raise
 * ROUTE_UPDATE_DROP (after a dump of the debug-event context), RECURSIVE_LOOP or
 * ROUTE_TRUNCATE with that text. */
FWD_EXPORT void FIB_KEX_ROUTE_UPDATE_DROP(const char *format, ...) __attribute__((format(printf, 1, 2)));
FWD_EXPORT void FIB_KEX_RECURSIVE_LOOP(const char *format, ...) __attribute__((format(printf, 1, 2)));
FWD_EXPORT void FIB_KEX_ROUTE_TRUNCATE(const char *format, ...) __attribute__((format(printf, 1, 2)));
FWD_END_C

#endif
