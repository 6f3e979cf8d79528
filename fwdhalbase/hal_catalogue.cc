// The catalogue's records and accessors, produced from the table.
#include "fwdhalbase.h"

#define KEX_CATALOGUE_DEF "hal_catalogue.def"
#define KEX_CATALOGUE_FACILITIES(F)                        \
    F(PLAT_FIB_HAL, "PLAT_FIB_HAL", "PLATFORM", 0x0FDD, 0) \
    F(HAL_COMM_DBG, "HAL_COMM_DBG", "PLATFORM", 0x0FDD, 10)
#include "kex_catalogue_gen.h"
