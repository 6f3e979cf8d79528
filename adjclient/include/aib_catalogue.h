/* The message catalogue of the AIB library: one exported record per message and an accessor for
 * each record and each rate-limit record (kex_msg_rec_<name>_getfn, kex_msg_limit_<name>_getfn).
 * The AIB server links the same records; the library itself raises ADJCLIENT ADJ_SANITY_CHK and
 * EXTRA_UNLOCK, AIB SHM_FAIL and SYSTEM_FAIL. */
#ifndef AIB_CATALOGUE_H
#define AIB_CATALOGUE_H

#include "fwd_export.h"
#include "kex_msg.h"

#define KEX_CATALOGUE_DEF "aib_catalogue.def"
#include "kex_catalogue_decl.h"
#undef KEX_CATALOGUE_DEF

#endif
