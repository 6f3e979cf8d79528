/* Thread services: ids and the blocked-on-mutex markers. */
#ifndef PLAT_ZU_THREAD_H
#define PLAT_ZU_THREAD_H

#include "fwd_export.h"

FWD_BEGIN_C
/* The kernel id of the calling thread. */
FWD_EXPORT unsigned int zu_gettid(void);
/* Marks the calling thread as blocked on `mutex` (for the system's hang diagnosis) until
 * ptd_unset_mutex_block. */
FWD_EXPORT void ptd_set_mutex_block(const void *mutex, const char *function, int line);
FWD_EXPORT void ptd_unset_mutex_block(void);
FWD_END_C

#endif
