/* Texts of error codes. */
#ifndef PLAT_ZERK_H
#define PLAT_ZERK_H

#include "fwd_export.h"
#include "zerkno.h"

#include <stdint.h>

/* An error module of a library: its codes are (class << 29) | (module << 15) | (index << 9),
 * and texts[index] names each of its `count` conditions. Registered once, kept by pointer. */
typedef struct zerk_data {
    const char *module_name;
    uint32_t module;
    uint32_t count;
    const char *const *texts;
} zerk_data;

FWD_BEGIN_C
/* Makes zerk_strerror know the module's codes; 0, also when the same module is registered
 * again; 22 for a bad record; 17 when another record holds the module number. */
FWD_EXPORT zerkno zerk_register(const zerk_data *data);
/* A stable text for every code: the same code always gives the same text. Never null. */
FWD_EXPORT const char *zerk_strerror(zerkno code);
FWD_END_C

#endif
