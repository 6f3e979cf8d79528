#include "plat/pak.h"

#include <pthread.h>

#include "state.h"

namespace {

constexpr std::size_t kKeptLockCalls = 4096;

// Error-checking, so that a double lock or a foreign unlock is answered instead of hanging.
pthread_mutex_t g_wirepath = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
pthread_mutex_t g_client = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

int call(const char *service, pthread_mutex_t *mu, bool lock) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail(service, &status)) {
        return static_cast<int>(status);
    }
    {
        // A long run (a benchmark, a fuzz target) locks millions of times: keep the newest calls.
        std::lock_guard guard(plat::detail::state().mu);
        auto &calls = plat::detail::state().pak_lock_calls;
        if (calls.size() >= 2 * kKeptLockCalls) {
            calls.erase(calls.begin(), calls.end() - kKeptLockCalls);
        }
        calls.emplace_back(service);
    }
    return lock ? pthread_mutex_lock(mu) : pthread_mutex_unlock(mu);
}

}  // namespace

extern "C" int pak_wirepath_mutex_lock(void) { return call("pak_wirepath_mutex_lock", &g_wirepath, true); }
extern "C" int pak_wirepath_mutex_unlock(void) { return call("pak_wirepath_mutex_unlock", &g_wirepath, false); }
extern "C" int pak_client_mutex_lock(void) { return call("pak_client_mutex_lock", &g_client, true); }
extern "C" int pak_client_mutex_unlock(void) { return call("pak_client_mutex_unlock", &g_client, false); }

namespace plat::testing {

std::vector<std::string> pak_lock_calls() {
    std::lock_guard guard(detail::state().mu);
    return detail::state().pak_lock_calls;
}

}  // namespace plat::testing
