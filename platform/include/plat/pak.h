/* The packet library's packet locks: one for the packet-switching process, one for clients.
 * Each returns 0 or a positive errno value. */
#ifndef PLAT_PAK_H
#define PLAT_PAK_H

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT int pak_wirepath_mutex_lock(void);
FWD_EXPORT int pak_wirepath_mutex_unlock(void);
FWD_EXPORT int pak_client_mutex_lock(void);
FWD_EXPORT int pak_client_mutex_unlock(void);
FWD_END_C

#endif
