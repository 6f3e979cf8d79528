// Test controls of the loader: every _dlopen call is recorded, in order. Failures are
// injected with plat::testing::fail_call("_dlopen", nth, status): status becomes errno.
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
};

FWD_EXPORT std::vector<DlOpenCall> dl_open_calls();
FWD_EXPORT void dl_clear_calls();

}  // namespace plat::testing
