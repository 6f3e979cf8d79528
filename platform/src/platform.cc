// The platform's shape and the interface-handle calls: answers that a test sets.
#include "plat/platform.h"

#include <atomic>
#include <map>
#include <mutex>

#include "plat/testing_platform.h"
#include "state.h"

namespace {

std::atomic<bool> g_centralized{false};
std::atomic<std::uint32_t> g_router_type{0};

struct Ifhandle {
    std::uint32_t nodeid;
    bool is_virtual;
};
std::mutex g_ifh_mu;
std::map<std::uint32_t, Ifhandle> g_ifhandles;

// Copies the definition out under the lock, so no caller holds a reference into the map. On a miss
// *out is left as it was, which ifhandle_of relies on to keep its defaults.
bool find_ifhandle(std::uint32_t ifh, Ifhandle *out) {
    std::lock_guard lock(g_ifh_mu);
    const auto it = g_ifhandles.find(ifh);
    if (it == g_ifhandles.end()) {
        return false;
    }
    *out = it->second;
    return true;
}

void reset_shape() {
    g_centralized.store(false);
    g_router_type.store(0);
    std::lock_guard lock(g_ifh_mu);
    g_ifhandles.clear();
}

// The static's initializer runs once per process, so reset_shape is registered a single time
// however often the setters call this.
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

// A handle nobody defined is a physical interface of this node.
Ifhandle ifhandle_of(uint32_t ifh) {
    // The defaults go in first; find_ifhandle overwrites both fields only when the handle is
    // defined.
    Ifhandle h{platform_get_my_nodeid(), false};
    find_ifhandle(ifh, &h);
    return h;
}

bool platform_ifhandle_is_virtual(uint32_t ifh) { return ifhandle_of(ifh).is_virtual; }

// True for an undefined handle as well, since its default nodeid is this node's own.
bool platform_ifhandle_is_local(uint32_t ifh) { return ifhandle_of(ifh).nodeid == platform_get_my_nodeid(); }

zerkno platform_ifhandle_parse_ifhandle(uint32_t ifh, uint32_t *nodeid) {
    if (nodeid == nullptr) {
        return 22;
    }
    // Comes after the null check, so a null nodeid gives 22 even with a failure armed; on an
    // injected failure *nodeid stays unwritten.
    if (std::uint32_t status = 0; plat::detail::should_fail("platform_ifhandle_parse_ifhandle", &status)) {
        return status;
    }
    *nodeid = ifhandle_of(ifh).nodeid;
    return 0;
}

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

void define_ifhandle(std::uint32_t ifh, std::uint32_t nodeid, bool is_virtual) {
    hook_reset();
    std::lock_guard lock(g_ifh_mu);
    // Defining a handle again replaces its earlier values.
    g_ifhandles[ifh] = {nodeid, is_virtual};
}

}  // namespace plat::testing
