// The prefix-filter action query without its locks, for callers that already hold the
// prefix-filter lock pair (packet lock, then global window lock).
#pragma once

#include <cstdint>

#include "fib_mpls_li.h"

namespace fib::db {

uint8_t prefix_filter_action_locked(fib_prefix_filter_tbl_st *tbl, const uint8_t *addr);

}  // namespace fib::db
