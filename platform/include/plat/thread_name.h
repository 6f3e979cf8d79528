/* Names of threads, as the system's process listings show them. */
#ifndef PLAT_THREAD_NAME_H
#define PLAT_THREAD_NAME_H

#include "fwd_export.h"

FWD_BEGIN_C
/* Names the calling thread (the kernel keeps the first 15 characters); 0, or 22 for no name. */
FWD_EXPORT int set_thread_name(const char *name);
FWD_END_C

#endif
