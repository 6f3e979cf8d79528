/* Texts of error codes. */
#ifndef PLAT_ZERK_H
#define PLAT_ZERK_H

#include "fwd_export.h"
#include "zerkno.h"

FWD_BEGIN_C
/* A stable text for every code: the same code always gives the same text. Never null. */
FWD_EXPORT const char *zerk_strerror(zerkno code);
FWD_END_C

#endif
