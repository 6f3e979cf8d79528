/* The FIB accessor library that a platform process supplies to its FIB helpers: platform
 * information from the FIB windows, notices to the FIB manager and the thread names of the
 * platform's FIB threads. */
#ifndef PLAT_FWDACCESS_H
#define PLAT_FWDACCESS_H

#include <stddef.h>
#include <stdint.h>

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* The platform information item `what` (19: the next-hop compression handle), or null. */
FWD_EXPORT void *fib_shm_get_platform_info(uint32_t what);
/* Asks the FIB manager to reprogram the platform (reason, flags). */
FWD_EXPORT zerkno fib_notify_reprogram(uint32_t reason, uint32_t flags);
/* Tells the FIB manager that a platform resource ran out (or recovered). */
FWD_EXPORT zerkno fib_notify_oor(uint32_t protocol, uint32_t resource, uint32_t in_oor);
/* Copies the platform's global configuration (at most `size` bytes) into `cfg`. */
FWD_EXPORT zerkno fib_access_get_platf_gbl_cfg(void *cfg, size_t size);
/* The calling thread's name as the platform's FIB threads are named ("fib_main", "fib_ipv4",
 * ...), NUL-terminated in `name`; 22 for a bad argument, 2 when the thread has no name. */
FWD_EXPORT zerkno fib_get_pd_thread_name(char *name, size_t size);
FWD_END_C

#endif
