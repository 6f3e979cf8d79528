// Descriptors of every wire message of the library, from the same schema lists as the records
// of fib_upd_msg.h: <message>_desc. Internal to the library and its tests.
#ifndef FWDCORE_UPDMSG_FIB_UPD_MSG_DESC_H
#define FWDCORE_UPDMSG_FIB_UPD_MSG_DESC_H

#include "fib_upd_msg.h"
#include "vexl/engine.h"

namespace fib_upd_msg_schema {

// The encap key of the encap-id codec library, embedded by value and coded by that library.
static constexpr vexl::Message vexl_fib_encap_key_adj_desc = vexl::make_foreign<vexl_fib_encap_key_adj>(
    "vexl_fib_encap_key_adj",
    &vexl::foreign_ops<vexl_fib_encap_key_adj, vexl_fib_encap_key_adj_decode_ext, vexl_fib_encap_key_adj_encode_ext,
                       vexl_fib_encap_key_adj_duplicate, vexl_fib_encap_key_adj_free_ext>);

#define VEXL_MSG VEXL_DESC_MSG
#define VEXL_F VEXL_DESC_F
#define VEXL_M VEXL_DESC_M
#define VEXL_END VEXL_DESC_END
#include "fib_upd_msg.def"
#include "fib_cofo_upd_msg.def"
#include "fib_ipc_msg.def"
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END

}  // namespace fib_upd_msg_schema

#endif
