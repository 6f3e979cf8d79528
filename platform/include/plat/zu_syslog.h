/* The system logger. */
#ifndef PLAT_ZU_SYSLOG_H
#define PLAT_ZU_SYSLOG_H

#include "fwd_export.h"

/* Declares printf-style logging; the attribute makes the compiler check arguments against the
   format. */
FWD_BEGIN_C
FWD_EXPORT void zu_syslog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
FWD_END_C

#endif
