// MPLS ingress switching: one fixed ingress node; calls recorded for the tests.
#include "plat/mpls_switch.h"

#include <mutex>
#include <vector>

#include "plat/testing_mpls_switch.h"
#include "state.h"

namespace {

std::mutex g_mu;
std::vector<plat::testing::MplsIngressCall> g_calls;

void clear_all() {
    std::lock_guard lock(g_mu);
    g_calls.clear();
}

// Runs on each ingress call, but registers clear_all only the first time.
void hook_once() {
    static const bool hooked = (plat::detail::add_reset_hook(clear_all), true);
    (void)hooked;
}

// Shared by all callers and never reset: clear_all drops the recorded calls but leaves changes
// made to this node in place.
wirepath_node_st g_node = {"mpls-ingress", nullptr, 13, 0, {}};

}  // namespace

extern "C" wirepath_node_st *mpls_switch_ingress(wirepath_node_st *element, pak_wirepath_type *pak) {
    hook_once();
    std::lock_guard lock(g_mu);
    g_calls.push_back({element, pak});
    return &g_node;
}

namespace plat::testing {

// The same address that mpls_switch_ingress returns, so callers can compare pointers.
wirepath_node_st *mpls_ingress_node() { return &g_node; }

std::vector<MplsIngressCall> mpls_ingress_calls() {
    std::lock_guard lock(g_mu);
    return g_calls;
}

}  // namespace plat::testing
