#include "plat/nodeinfo.h"

#include <cstring>
#include <mutex>
#include <string>

#include "plat/testing_nodeinfo.h"
#include "state.h"

namespace {

std::mutex g_mu;
std::string g_name;
std::uint32_t g_nodeid = 0x100;

constexpr const char *kDefaultName = "0_RP0_CPU0";

}  // namespace

extern "C" {

zerkno platform_get_node_name(char *buf, size_t size) {
    if (std::uint32_t status = 0; plat::detail::should_fail("platform_get_node_name", &status)) {
        return status;
    }
    std::lock_guard lock(g_mu);
    return plat::detail::copy_name(g_name.empty() ? kDefaultName : g_name, buf, size);
}

uint32_t platform_get_my_nodeid(void) {
    std::lock_guard lock(g_mu);
    return g_nodeid;
}

}  // extern "C"

namespace plat::testing {

void set_node(const std::string &name, std::uint32_t nodeid) {
    std::lock_guard lock(g_mu);
    g_name = name;
    g_nodeid = nodeid;
}

}  // namespace plat::testing
