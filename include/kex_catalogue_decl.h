/* Declarations of a library's catalogue records and their accessors, produced from its
 * catalogue table. Before including, define KEX_CATALOGUE_DEF as the table's file name.
 *
 * A table row is one of
 *   KEX_MSG(sym, FACILITY, "NAME", flags, severity, "format")            not rate-limited
 *   KEX_MSG_RL(sym, FACILITY, "NAME", flags, severity, limit, "format")  rate-limited
 * where sym is the lower-case ending of the exported names (kex_msg_rec_<sym>). */
#include "fwd_export.h"
#include "kex_msg.h"

#ifndef KEX_CATALOGUE_DEF
#error "KEX_CATALOGUE_DEF must name the catalogue table"
#endif

FWD_BEGIN_C
#define KEX_MSG(sym, fac, name, flags, sev, fmt)              \
    FWD_EXPORT extern const kex_msg_rec_st kex_msg_rec_##sym; \
    FWD_EXPORT const kex_msg_rec_st *kex_msg_rec_##sym##_getfn(void);
#define KEX_MSG_RL(sym, fac, name, flags, sev, limit, fmt)  \
    KEX_MSG(sym, fac, name, flags, sev, fmt)                \
    FWD_EXPORT extern kex_msg_limit_st kex_msg_limit_##sym; \
    FWD_EXPORT kex_msg_limit_st *kex_msg_limit_##sym##_getfn(void);
#include KEX_CATALOGUE_DEF
#undef KEX_MSG
#undef KEX_MSG_RL
FWD_END_C
