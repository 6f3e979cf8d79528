/* The flag word of an object, written by the flag printer of its data type. */
#ifndef FIB_FMT_OBJ_FLAGS_H
#define FIB_FMT_OBJ_FLAGS_H

#include <stddef.h>
#include <stdint.h>

#include "fib_format.h"
#include "fwd_export.h"

FWD_BEGIN_C

/* Appends the flag word as the flag list of the data type's printer ("0x%x" for a type
 * without one) into `room` bytes of `buf`; the level is not used. Returns the characters
 * appended; a room of 0 writes nothing. */
FWD_EXPORT size_t fib_fmt_obj_flags(char *buf, size_t room, fib_dbg_lvl_type level, uint32_t data_type,
                                    uint32_t flags);
/* The same in a pooled buffer sized by the level. */
FWD_EXPORT const char *fib_dbg_fmt_obj_flags(fib_dbg_lvl_type level, uint32_t data_type, uint32_t flags);

FWD_END_C

#endif
