// Test controls of the FIB accessor library: calls recorded, answers set per call and per thread.
// Failures are injected with plat::testing::fail_call(<entry point>, nth, status).
#ifndef PLAT_TESTING_FWDACCESS_H
#define PLAT_TESTING_FWDACCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

struct FwdAccessCall {
    std::string function;
    std::vector<std::uint64_t> args;
};

FWD_EXPORT std::vector<FwdAccessCall> fwdaccess_calls();
// What fib_shm_get_platform_info(what) answers (null until set).
FWD_EXPORT void fwdaccess_set_platform_info(std::uint32_t what, void *value);
// The name fib_get_pd_thread_name answers on the calling thread; empty: the thread has none.
FWD_EXPORT void fwdaccess_set_thread_name(const std::string &name);

}  // namespace plat::testing

#endif
