/* Named fault points: a library asks whether a test wants this passage of a site to fail (an
 * allocation, say). Without armed faults the answer costs one load. */
#ifndef PLAT_FAULT_H
#define PLAT_FAULT_H

#include <stdbool.h>

#include "fwd_export.h"

FWD_BEGIN_C
/* True when a test armed `site` (plat/testing_fault.h) and this is the passage it named. */
FWD_EXPORT bool plat_fault_point(const char *site);
FWD_END_C

#endif
