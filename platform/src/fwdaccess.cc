/*
 * Stands in for the forwarding code's platform access calls in tests. Most entry points log their
 * name and arguments, then answer from injected failures or values a test has set. The log and the
 * info table share one lock and are emptied by a reset hook. Thread names are kept per thread,
 * outside that state.
 */
#include "plat/fwdaccess.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "plat/testing_fwdaccess.h"
#include "state.h"

namespace {

struct Access {
    std::mutex mu;
    std::vector<plat::testing::FwdAccessCall> calls;
    std::map<std::uint32_t, void *> info;
};

Access &access_state() {
    // Never deleted, so calls made during process exit still find it.
    static Access *a = new Access;
    return *a;
}

void reset_access() {
    Access &a = access_state();
    std::lock_guard lock(a.mu);
    a.calls.clear();
    a.info.clear();
}

void record(const char *function, std::vector<std::uint64_t> args) {
    // The static initializer registers the hook once, on the first recorded call; the comma
    // expression only supplies a value to store.
    static const bool hooked = (plat::detail::add_reset_hook(reset_access), true);
    (void)hooked;
    Access &a = access_state();
    std::lock_guard lock(a.mu);
    a.calls.push_back({function, std::move(args)});
}

// Each thread sees only the name it set itself, and reset_access does not clear it.
thread_local std::string t_thread_name;

}  // namespace

extern "C" {

void *fib_shm_get_platform_info(uint32_t what) {
    // Must come before the lock below, because record takes the same mutex.
    record("fib_shm_get_platform_info", {what});
    Access &a = access_state();
    std::lock_guard lock(a.mu);
    auto it = a.info.find(what);
    return it == a.info.end() ? nullptr : it->second;
}

zerkno fib_notify_reprogram(uint32_t reason, uint32_t flags) {
    record("fib_notify_reprogram", {reason, flags});
    std::uint32_t status = 0;
    return plat::detail::should_fail("fib_notify_reprogram", &status) ? status : 0;
}

zerkno fib_notify_oor(uint32_t protocol, uint32_t resource, uint32_t in_oor) {
    record("fib_notify_oor", {protocol, resource, in_oor});
    std::uint32_t status = 0;
    return plat::detail::should_fail("fib_notify_oor", &status) ? status : 0;
}

zerkno fib_access_get_platf_gbl_cfg(void *cfg, size_t size) {
    record("fib_access_get_platf_gbl_cfg", {reinterpret_cast<std::uintptr_t>(cfg), size});
    std::uint32_t status = 0;
    if (plat::detail::should_fail("fib_access_get_platf_gbl_cfg", &status)) {
        return status;
    }
    if (cfg == nullptr) {
        return 22;
    }
    // Success means a configuration of all zeros; cfg must have room for size bytes.
    std::memset(cfg, 0, size);
    return 0;
}

// Returns 2 with an empty string if this thread has no name. Longer names are cut to fit: "worker"
// with size 4 becomes "wor".
zerkno fib_get_pd_thread_name(char *name, size_t size) {
    if (name == nullptr || size == 0) {
        return 22;
    }
    if (t_thread_name.empty()) {
        name[0] = '\0';
        return 2;
    }
    const size_t n = std::min(size - 1, t_thread_name.size());
    std::memcpy(name, t_thread_name.data(), n);
    name[n] = '\0';
    return 0;
}

}  // extern "C"

namespace plat::testing {

std::vector<FwdAccessCall> fwdaccess_calls() {
    Access &a = access_state();
    std::lock_guard lock(a.mu);
    return a.calls;
}

void fwdaccess_set_platform_info(std::uint32_t what, void *value) {
    // Registered here too, since a test may set a value before any call is recorded. If both hooks
    // exist, the second merely clears empty containers.
    static const bool hooked = (plat::detail::add_reset_hook(reset_access), true);
    (void)hooked;
    Access &a = access_state();
    std::lock_guard lock(a.mu);
    a.info[what] = value;
}

void fwdaccess_set_thread_name(const std::string &name) { t_thread_name = name; }

}  // namespace plat::testing
