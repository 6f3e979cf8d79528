// The debug framework's print filters, as dbgout consults them.
#pragma once

#include "plat/dbgout.h"

namespace plat::detail {

// True when no filter is installed on the event or its check passes the filter context.
bool debug_filter_passes(const debug_event_st *event, const void *filter_ctx);

}  // namespace plat::detail
