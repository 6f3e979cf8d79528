// What the slot wrappers and the update path share: the failure print of a slot.
#pragma once

#include <cstdint>

#include "db_common.h"
#include "fib_types.h"
#include "zerkno.h"

namespace fib::db {

// "FIB-PLAT-API-PVT-ERR: %s : Zerk=%s" with the trace-point name (debug type 1), then traced.
void plat_pvt_err(uint32_t trace_id, zerkno rc, uint32_t protocol = FIB_PROTOCOL_COMMON);

}  // namespace fib::db
