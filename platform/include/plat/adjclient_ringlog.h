/* The AIB library's trace-buffer set-up: the slow buffer (rare events: start-up, bindings,
 * failures) and the fast buffer (the lookup path) of a process, opened in the ring trace-buffer
 * service under "aib/<process name>/slow" and "aib/<process name>/fast". */
#ifndef PLAT_ADJCLIENT_RINGLOG_H
#define PLAT_ADJCLIENT_RINGLOG_H

#include "fwd_export.h"
#include "plat/ringlog.h"
#include "zerkno.h"

FWD_BEGIN_C
/* Each opens its buffer for `process_name` into *buffer: 0, 22 for a missing argument, or the
 * ring service's code. Both can be made to fail by their own names and through ringlog_init4. */
FWD_EXPORT zerkno adjclient_slow_ringlog_init(const char *process_name, ringlog_st **buffer);
FWD_EXPORT zerkno adjclient_fast_ringlog_init(const char *process_name, ringlog_st **buffer);
FWD_END_C

#endif
