/* The message-catalogue logger: raises a catalogue message given its record. */
#ifndef PLAT_KEX_ERRMSG_H
#define PLAT_KEX_ERRMSG_H

#include "fwd_export.h"
#include "kex_msg.h"

FWD_BEGIN_C
/* The arguments fill the record's format text. The result tells whether the message was
 * logged (0) and is not used by the system's libraries. */
FWD_EXPORT int kex_errmsg(const kex_msg_rec_st *rec, int severity, ...);
FWD_END_C

#endif
