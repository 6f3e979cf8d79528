// Descriptors of the opaque-object messages, from the same schema list as the records of
// vexl_fib_opaque.h: <message>_desc. Internal to the library and its tests.
#ifndef OPAQUEWIRE_VEXL_FIB_OPAQUE_DESC_H
#define OPAQUEWIRE_VEXL_FIB_OPAQUE_DESC_H

#include "vexl/engine.h"
#include "vexl_fib_opaque.h"

namespace fib_opaque_schema {

#define VEXL_MSG VEXL_DESC_MSG
#define VEXL_F VEXL_DESC_F
#define VEXL_M VEXL_DESC_M
#define VEXL_END VEXL_DESC_END
#include "vexl_fib_opaque.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

}  // namespace fib_opaque_schema

#endif
