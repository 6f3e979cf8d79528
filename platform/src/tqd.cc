/*
 * Answers queries for the name and id of a logical router, which the testing call sets together
 * under one mutex; the first argument of both queries is ignored.
 */
#include "plat/tqd.h"

#include <cstring>
#include <mutex>
#include <string>

#include "plat/testing_nodeinfo.h"
#include "state.h"

namespace {

std::mutex g_mu;
std::string g_name;
std::uint32_t g_id = 0;

constexpr const char *kDefaultName = "default";

}  // namespace

extern "C" {

zerkno tqd_query_lr_name(uint32_t, char *buf, size_t size) {
    if (std::uint32_t status = 0; plat::detail::should_fail("tqd_query_lr_name", &status)) {
        return status;
    }
    std::lock_guard lock(g_mu);
    // An empty stored name, as before the first set, is answered as "default". The lock is held
    // through the copy because a setter may replace g_name.
    return plat::detail::copy_name(g_name.empty() ? kDefaultName : g_name, buf, size);
}

zerkno tqd_query_lr_id(uint32_t, uint32_t *lr_id) {
    if (std::uint32_t status = 0; plat::detail::should_fail("tqd_query_lr_id", &status)) {
        return status;
    }
    if (lr_id == nullptr) {
        return 22;
    }
    std::lock_guard lock(g_mu);
    *lr_id = g_id;
    return 0;
}

}  // extern "C"

namespace plat::testing {

void set_logical_router(const std::string &name, std::uint32_t lr_id) {
    std::lock_guard lock(g_mu);
    g_name = name;
    g_id = lr_id;
}

}  // namespace plat::testing
