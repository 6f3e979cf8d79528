// IPsec calls: scripted answers and counted calls.
#include "plat/ipsec.h"

#include <mutex>

#include "plat/testing_ipsec.h"
#include "state.h"

namespace {

std::mutex g_mu;
plat::testing::IpsecCalls g_calls;
// These starting answers are repeated in clear_all; change both together.
int g_mark = 1;
int g_classify = 0;

void clear_all() {
    std::lock_guard lock(g_mu);
    g_calls = {};
    g_mark = 1;
    g_classify = 0;
}

// The static's initializer runs once even with concurrent callers, so clear_all is registered a
// single time. Callers do this before locking g_mu, which clear_all takes as well and which is not
// recursive.
void hook_once() {
    static const bool hooked = (plat::detail::add_reset_hook(clear_all), true);
    (void)hooked;
}

}  // namespace

extern "C" {

int ipv4_wirepath_ipsec_mark_tunnel_processing_required(pak_wirepath_type *) {
    hook_once();
    std::lock_guard lock(g_mu);
    ++g_calls.mark;
    return g_mark;
}

int ipv4_wirepath_ipsec_classify(pak_wirepath_type *) {
    hook_once();
    std::lock_guard lock(g_mu);
    ++g_calls.classify;
    return g_classify;
}

}  // extern "C"

namespace plat::testing {

void ipsec_answer(int mark, int classify) {
    hook_once();
    std::lock_guard lock(g_mu);
    g_mark = mark;
    g_classify = classify;
}

// Returns a copy made under the lock, so later calls don't alter it.
IpsecCalls ipsec_calls() {
    std::lock_guard lock(g_mu);
    return g_calls;
}

}  // namespace plat::testing
