/*
 * Answers queries about this node's name and id, and about how node ids relate to VMs and
 * processors, from process-wide state that tests fill in. Setters and queries share one mutex, so
 * a name and id set together change in one step, although a reader fetches them in separate calls.
 * The first call of a relation setter registers a reset hook that empties the VM set and the
 * processor map; name and id stay until set_node() replaces them.
 */
#include "plat/nodeinfo.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "plat/testing_nodeinfo.h"
#include "state.h"

namespace {

std::mutex g_mu;
std::string g_name;
std::uint32_t g_nodeid = 0x100;

constexpr const char *kDefaultName = "0_RP0_CPU0";
constexpr zerkno kNoSuchNode = 2;

struct DpNodes {
    std::uint32_t active, standby;
};
// Node relations set by tests; forgotten by testing::reset().
std::set<std::uint32_t> g_vm_nodes;
std::map<std::uint32_t, DpNodes> g_dp_nodes;

void reset_relations() {
    std::lock_guard lock(g_mu);
    g_vm_nodes.clear();
    g_dp_nodes.clear();
}

// The static initializer runs once per process, even with concurrent callers, so repeated setter
// calls add one hook. Both setters call this before they lock g_mu.
void hook_reset() {
    static const bool hooked = [] {
        plat::detail::add_reset_hook(reset_relations);
        return true;
    }();
    (void)hooked;
}

// A nonzero return leaves *out untouched: 22 for a null pointer, the injected status, or 2 for a
// node id without an entry.
zerkno dp_node(const char *service, std::uint32_t nodeid, std::uint32_t *out, bool standby) {
    if (out == nullptr) {
        return 22;
    }
    if (std::uint32_t status = 0; plat::detail::should_fail(service, &status)) {
        return status;
    }
    std::lock_guard lock(g_mu);
    const auto it = g_dp_nodes.find(nodeid);
    if (it == g_dp_nodes.end()) {
        return kNoSuchNode;
    }
    *out = standby ? it->second.standby : it->second.active;
    return 0;
}

}  // namespace

extern "C" {

zerkno platform_get_node_name(char *buf, size_t size) {
    if (std::uint32_t status = 0; plat::detail::should_fail("platform_get_node_name", &status)) {
        return status;
    }
    std::lock_guard lock(g_mu);
    // An empty g_name stands for the default, so set_node("", id) restores it.
    return plat::detail::copy_name(g_name.empty() ? kDefaultName : g_name, buf, size);
}

uint32_t platform_get_my_nodeid(void) {
    std::lock_guard lock(g_mu);
    return g_nodeid;
}

bool nodeid_is_nodeid_vm(uint32_t nodeid) {
    std::lock_guard lock(g_mu);
    return g_vm_nodes.contains(nodeid);
}

zerkno nodeid_dp_processor_nodeid_for_nodeid(uint32_t nodeid, uint32_t *dp_nodeid) {
    return dp_node("nodeid_dp_processor_nodeid_for_nodeid", nodeid, dp_nodeid, false);
}

zerkno nodeid_dp_standby_processor_nodeid_for_nodeid(uint32_t nodeid, uint32_t *dp_nodeid) {
    return dp_node("nodeid_dp_standby_processor_nodeid_for_nodeid", nodeid, dp_nodeid, true);
}

}  // extern "C"

namespace plat::testing {

void set_node(const std::string &name, std::uint32_t nodeid) {
    std::lock_guard lock(g_mu);
    g_name = name;
    g_nodeid = nodeid;
}

void set_node_vm(std::uint32_t nodeid, bool vm) {
    hook_reset();
    std::lock_guard lock(g_mu);
    if (vm) {
        g_vm_nodes.insert(nodeid);
    } else {
        g_vm_nodes.erase(nodeid);
    }
}

void set_dp_processors(std::uint32_t nodeid, std::uint32_t active, std::uint32_t standby) {
    hook_reset();
    std::lock_guard lock(g_mu);
    g_dp_nodes[nodeid] = {active, standby};
}

}  // namespace plat::testing
