// The exported codec functions of the opaque-object messages: one-line wrappers over the
// descriptors. Nothing else: no state, no lock, no hooks of its own.
#include "vexl_fib_opaque_desc.h"

using namespace fib_opaque_schema;

#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DEFINE_CODEC(name, FWD_EXPORT)
#include "vexl_fib_opaque.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

VEXL_DEFINE_COMPARE(vexl_fib_ip_addr, FWD_EXPORT)
