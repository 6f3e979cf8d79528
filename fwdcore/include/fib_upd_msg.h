/* Wire messages of the FIB: the update family (vexl_fib_upd_msg_*), the cofo-update family
 * (vexl_fib_cofo_upd_msg_*) and the IPC family (vexl_fib_ipc_msg_*, vexl_fib_ipc_msg).
 *
 * Each message has a plain record named after it: one member (or pointer and u32 <name>_count
 * pair for repeated fields) per field in declaration order, then the presence word `presence`
 * (bit i: the i-th declared field is present). The fields are listed in fib_upd_msg.def,
 * fib_cofo_upd_msg.def and fib_ipc_msg.def. Every message has <message>_decode_ext,
 * _encode_ext, _duplicate and _free_ext; update messages also have _compare. The contract
 * (hooks, flags, return codes) is in vexl/vexl.h. */
#ifndef FIB_UPD_MSG_H
#define FIB_UPD_MSG_H

#include "fwd_export.h"
#include "plat/encapwire.h"
#include "vexl/schema.h"

/* Record types. */
#define VEXL_MSG VEXL_STRUCT_MSG
#define VEXL_F VEXL_STRUCT_F
#define VEXL_M VEXL_STRUCT_M
#define VEXL_END VEXL_STRUCT_END
#include "fib_upd_msg.def"
#include "fib_cofo_upd_msg.def"
#include "fib_ipc_msg.def"
#undef VEXL_MSG

FWD_BEGIN_C

/* Functions: five per update message, four per cofo-update and IPC message. */
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DECLARE_CODEC(name, FWD_EXPORT) VEXL_DECLARE_COMPARE(name, FWD_EXPORT)
#include "fib_upd_msg.def"
#undef VEXL_MSG
#define VEXL_MSG(name, ptype) VEXL_DECLARE_CODEC(name, FWD_EXPORT)
#include "fib_cofo_upd_msg.def"
#include "fib_ipc_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

/* The hooks that every decode and release inside the library passes, with a null context:
 * the heap (malloc and free); ctx is ignored. */
FWD_EXPORT void *fib_upd_msg_decode_vexl_alloc(size_t size, void *ctx);
FWD_EXPORT void fib_upd_msg_decode_vexl_free(void *ptr, void *ctx);

FWD_END_C

#endif
