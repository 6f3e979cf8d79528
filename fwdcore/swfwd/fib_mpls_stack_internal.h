// Process-local values of the MPLS forwarding code that the label processing and TE parts share.
#pragma once

#include <cstdint>

#include "fib_stats.h"

namespace fib::swfwd {

// Set by fib_mpls_fwding_init; 0 until then.
uint32_t mpls_default_table_id();
uint32_t mpls_default_vrf_id();
// The capability record's stage count and label split mode, cached on first use; 0 (retried on
// the next use) while the record is not available.
uint32_t mpls_fwd_stages();
uint32_t mpls_label_split_mode();
inline bool mpls_single_stage() { return mpls_fwd_stages() == 1; }

}  // namespace fib::swfwd

// The MPLS root record, or NULL (window not open, or no record).
extern "C" fib_mpls_root_st *fib_mpls_get_root(void);
