// The IPv4 and IPv6 switching entries: recorded calls and a scripted answer.
#include "plat/ipswitch.h"

#include <mutex>
#include <vector>

#include "plat/testing_ipswitch.h"
#include "state.h"

namespace {

using plat::testing::IpSwitchCall;

std::mutex g_mu;
std::vector<IpSwitchCall> g_calls;
// Indexed by IpSwitchCall::Kind, so a kind's value must be 0 or 1; a further kind needs a larger
// array. Null is the answer until ip_switch_answer sets one.
wirepath_node_st *g_answer[2] = {nullptr, nullptr};

void clear_all() {
    std::lock_guard lock(g_mu);
    g_calls.clear();
    g_answer[0] = g_answer[1] = nullptr;
}

void hook_once() {
    static const bool hooked = (plat::detail::add_reset_hook(clear_all), true);
    (void)hooked;
}

// Both switching entries end here and differ only in kind and in what the last word carries: the
// direction for IPv4, the flags for IPv6. The call is logged and the answer read under one lock,
// so a reset can't fall between them.
wirepath_node_st *record(IpSwitchCall::Kind kind, pak_wirepath_type *pak, wirepath_input_block_st *input,
                         uint32_t word) {
    hook_once();
    std::lock_guard lock(g_mu);
    // Only the pointers are kept; the packet and input block are not read.
    g_calls.push_back({kind, pak, input, word});
    return g_answer[kind];
}

}  // namespace

extern "C" {

wirepath_node_st *ipv4_fib_switch_direction(pak_wirepath_type *pak, wirepath_input_block_st *input,
                                            uint32_t direction) {
    return record(IpSwitchCall::kIpv4, pak, input, direction);
}

wirepath_node_st *ipv6_sw_switch_external(pak_wirepath_type *pak, wirepath_input_block_st *input,
                                          uint32_t flags) {
    return record(IpSwitchCall::kIpv6, pak, input, flags);
}

}  // extern "C"

namespace plat::testing {

void ip_switch_answer(IpSwitchCall::Kind kind, wirepath_node_st *node) {
    hook_once();
    std::lock_guard lock(g_mu);
    g_answer[kind] = node;
}

std::vector<IpSwitchCall> ip_switch_calls() {
    std::lock_guard lock(g_mu);
    return g_calls;
}

}  // namespace plat::testing
