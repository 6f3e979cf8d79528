// Encap-id codec: the schema of plat/encapwire.h run by the shared codec engine.
#include "plat/encapwire.h"

#include "vexl/engine.h"

namespace {
#define VEXL_MSG VEXL_DESC_MSG
#define VEXL_F VEXL_DESC_F
#define VEXL_M VEXL_DESC_M
#define VEXL_END VEXL_DESC_END
PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
}  // namespace

VEXL_DEFINE_CODEC(vexl_fib_encap_key_adj, FWD_EXPORT)
