// Test controls of the loader: every _dlopen call is recorded, in order, and the calls of
// __in_dlclose are counted. Failures are injected with plat::testing::fail_call("_dlopen", nth,
// status): status becomes errno. A failed _dlopen leaves its text for dlerror(3).
#pragma once

#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

struct DlOpenCall {
    std::string name;  // the name asked for
    int flags;
    std::string path;  // the file that was loaded; empty when the load failed
    bool ok;
    std::string error;  // the dlerror(3) text a failed load left; empty when it loaded
};

FWD_EXPORT std::vector<DlOpenCall> dl_open_calls();
FWD_EXPORT void dl_clear_calls();
// Calls of __in_dlclose since the start (or testing::reset()).
FWD_EXPORT long dl_in_dlclose_calls();

}  // namespace plat::testing
