// The platform's shape: answers that a test sets.
#include "plat/platform.h"

#include <atomic>

#include "plat/testing_platform.h"
#include "state.h"

namespace {

std::atomic<bool> g_centralized{false};
std::atomic<std::uint32_t> g_router_type{0};

void reset_shape() {
    g_centralized.store(false);
    g_router_type.store(0);
}

void hook_reset() {
    static const bool hooked = [] {
        plat::detail::add_reset_hook(reset_shape);
        return true;
    }();
    (void)hooked;
}

}  // namespace

extern "C" {

bool platform_is_centralized(void) { return g_centralized.load(); }

uint32_t platform_get_router_type(void) { return g_router_type.load(); }

}  // extern "C"

namespace plat::testing {

void set_centralized(bool centralized) {
    hook_reset();
    g_centralized.store(centralized);
}

void set_router_type(std::uint32_t router_type) {
    hook_reset();
    g_router_type.store(router_type);
}

}  // namespace plat::testing
