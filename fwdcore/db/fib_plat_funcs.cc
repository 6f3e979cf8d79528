// The platform plug-in's slot table and the wrappers of its slots that the per-protocol
// operations call. The binding at load fills the table.
#include "fib_plat_funcs.h"

#include "diag/report.h"
#include "fib_debug.h"
#include "fib_types.h"
#include "plat/zerk.h"

FIB_DEFINE_PATH_COPY();

fib_plat_funcs_st fib_plat_funcs;

zerkno fib_platform_lba_wrapper(uint32_t pkt_proto_id, fib_lb_tuple_st *tuple, uint32_t lbl_type,
                                uint32_t lbl_lvl, uint32_t max_idx, uint32_t *hash) {
    if (fib_plat_funcs.fpf_lba_funcp == nullptr) {
        return FIB_ZERK_EMPTY_SLOT;  // not bound (the library was loaded without its start-up)
    }
    const zerkno rc = fib_plat_funcs.fpf_lba_funcp(pkt_proto_id, tuple, lbl_type, lbl_lvl, max_idx, hash);
    if (rc != 0) {
        fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, rc, fib_path_copy, __LINE__,
                    "FIB-PLAT-API-PVT-ERR: %s : Zerk=%s", "PlatfLba", zerk_strerror(rc));
    }
    return rc;
}
