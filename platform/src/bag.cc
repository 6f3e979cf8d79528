/*
 * Keeps an in-memory record of bag registrations made in batches: start opens a batch, register
 * adds names to it, end moves them to the registered list and abort drops them. The entry points
 * share one registry under one lock and log themselves before anything can fail, so the call log
 * also shows refused calls. A planted failure is looked up next, ahead of the checks on state and
 * arguments.
 */
#include "plat/bag.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing_sysctl.h"
#include "state.h"

namespace {

// One batch at a time: registrations are held until the batch ends.
struct Registry {
    std::mutex mu;
    bool open = false;
    std::vector<std::string> pending;
    std::vector<std::string> registered;
    std::vector<std::string> calls;
};

Registry &registry() {
    // Built on first use and not deleted, so the reset hook can still reach it late. The hook
    // calls registry() when it runs, which must not happen while this initialiser is still going
    // on.
    static Registry *r = [] {
        auto *created = new Registry;
        plat::detail::add_reset_hook([] {
            Registry &reg = registry();
            std::lock_guard lock(reg.mu);
            reg.open = false;
            reg.pending.clear();
            reg.registered.clear();
            reg.calls.clear();
        });
        return created;
    }();
    return *r;
}

}  // namespace

extern "C" zerkno bag_register_start(void) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.calls.emplace_back("start");
    std::uint32_t status = 0;
    if (plat::detail::should_fail("bag_register_start", &status)) {
        return status;
    }
    if (r.open) {
        return EBUSY;
    }
    r.open = true;
    r.pending.clear();
    return 0;
}

extern "C" zerkno bag_register(const bag_desc_st *desc) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    // A null descriptor or name is logged as an empty name and refused further down.
    const std::string name = desc != nullptr && desc->name != nullptr ? desc->name : "";
    r.calls.emplace_back("register " + name);
    std::uint32_t status = 0;
    if (plat::detail::should_fail("bag_register", &status)) {
        return status;
    }
    if (!r.open || desc == nullptr || desc->name == nullptr || desc->format != 1) {
        return EINVAL;
    }
    r.pending.push_back(name);
    return 0;
}

extern "C" void bag_register_abort(void) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.calls.emplace_back("abort");
    r.open = false;
    r.pending.clear();
}

extern "C" zerkno bag_register_end(void) {
    Registry &r = registry();
    std::lock_guard lock(r.mu);
    r.calls.emplace_back("end");
    std::uint32_t status = 0;
    if (plat::detail::should_fail("bag_register_end", &status)) {
        // A planted failure still closes the batch, so the next start does not answer EBUSY.
        r.open = false;
        r.pending.clear();
        return status;
    }
    if (!r.open) {
        return EINVAL;
    }
    r.open = false;
    r.registered.insert(r.registered.end(), r.pending.begin(), r.pending.end());
    r.pending.clear();
    return 0;
}

namespace plat::testing {

std::vector<std::string> bag_calls() {
    std::lock_guard lock(registry().mu);
    return registry().calls;
}

std::vector<std::string> bags_registered() {
    std::lock_guard lock(registry().mu);
    return registry().registered;
}

}  // namespace plat::testing
