/* libopaquewire: the codec of the FIB's opaque objects (SFI, local and remote tunnel endpoint,
 * policy and gRIBI key and data blobs) and of the IP address they embed.
 *
 * Each message has a plain record named after it: one member (or pointer and u32 <name>_count
 * pair for a repeated member) per field in declaration order, then the presence word `presence`
 * (bit i: the i-th declared field is present). The fields are listed in vexl_fib_opaque.def.
 * Every message has <message>_decode_ext, _encode_ext, _duplicate and _free_ext;
 * vexl_fib_ip_addr also has _compare. The contract (hooks, flags, return codes) is in
 * vexl/vexl.h. The library keeps no state and takes no lock. */
#ifndef VEXL_FIB_OPAQUE_H
#define VEXL_FIB_OPAQUE_H

#include "fwd_export.h"
#include "vexl/schema.h"

/* Record types. */
#define VEXL_MSG VEXL_STRUCT_MSG
#define VEXL_F VEXL_STRUCT_F
#define VEXL_M VEXL_STRUCT_M
#define VEXL_END VEXL_STRUCT_END
#include "vexl_fib_opaque.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

FWD_BEGIN_C

/* Functions: four per message, and the order of IP addresses. */
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DECLARE_CODEC(name, FWD_EXPORT)
#include "vexl_fib_opaque.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
VEXL_DECLARE_COMPARE(vexl_fib_ip_addr, FWD_EXPORT)

FWD_END_C

#endif
