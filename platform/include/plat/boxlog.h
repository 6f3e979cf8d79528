/* The card trace service: named trace buffers of a card process, opened for a trace control
 * of the process that owns them. A record carries the number of its call site, the letters of
 * its argument types and its format filled with the arguments. */
#ifndef PLAT_BOXLOG_H
#define PLAT_BOXLOG_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C

typedef struct boxlog_buf boxlog_hdl_t;

/* Opens (or finds, by name) a buffer of `size` bytes and stores its handle in *handle: 0, or a
 * non-zero code with *handle left as it was. */
FWD_EXPORT int boxlog_open_internal(boxlog_hdl_t **handle, const char *name, uint32_t size, int mode,
                                    const char *dir, const char *component, int flags);
/* Binds the buffer to the trace control of its owner: 0 or a non-zero code. */
FWD_EXPORT int boxlog_enable_configuration(boxlog_hdl_t *handle, void *control);
/* Writes one record; nothing for a null handle. */
FWD_EXPORT void boxlog_write(boxlog_hdl_t *handle, uint32_t site, const char *types, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

FWD_END_C

#endif
