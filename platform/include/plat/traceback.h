/* Tracebacks of the calling thread. */
#ifndef PLAT_TRACEBACK_H
#define PLAT_TRACEBACK_H

#include <stddef.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* Stores up to `max` return addresses of the calling thread, innermost first; returns the count. */
FWD_EXPORT int traceback_v2(void **addresses, int max);
/* Writes the calling thread's traceback as text (one symbol or address per frame, separated
 * by blanks) into `buf`; returns the length written. `skip_self` leaves this call out. */
FWD_EXPORT int traceback_symbolic(char *buf, size_t size, int skip_self);
FWD_END_C

#endif
