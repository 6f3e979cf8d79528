/* The platform's search of a sorted array of u32 values (interface handles of a label-RPF list,
 * for example). */
#ifndef PLAT_SORTED_ARRAY_H
#define PLAT_SORTED_ARRAY_H

#include <stdint.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* The index of `value` in `array` (`count` values, ascending), or -1 when it is not there or
 * the array is missing. An array that is not sorted is searched without reading outside it;
 * the answer is then only as good as the order. */
FWD_EXPORT int sorted_array_get_index(const uint32_t *array, uint32_t count, uint32_t value);
FWD_END_C

#endif
