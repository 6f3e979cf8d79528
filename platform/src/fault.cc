/*
 * Makes named points in the code fail on a chosen passage. A test arms a site with fail_fault, and
 * plat_fault_point, called from the code under test, answers true once when that passage comes.
 * Both share one locked list of armed entries, with an atomic copy of its size so that unarmed
 * runs skip the lock. The reset hook empties everything between tests.
 */
#include "plat/fault.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing_fault.h"
#include "state.h"

namespace {

struct Armed {
    std::string site;
    long remaining;  // passages to let through first
};

struct Faults {
    std::mutex mu;
    std::vector<Armed> armed;
    std::map<std::string, long> passes;
    std::atomic<int> count{0};  // armed.size(), read without the lock
};

Faults &faults() {
    static Faults *f = [] {
        auto *made = new Faults;
        plat::detail::add_reset_hook(plat::testing::reset_faults);
        return made;
    }();
    return *f;
}

}  // namespace

// Passages are counted only while some site is armed, so fault_passes misses those made while the
// list was empty.
extern "C" bool plat_fault_point(const char *site) {
    Faults &f = faults();
    if (f.count.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    std::lock_guard lock(f.mu);
    ++f.passes[site];
    for (auto it = f.armed.begin(); it != f.armed.end(); ++it) {
        if (it->site != site) {
            continue;
        }
        // Only the first entry for a site is touched per passage. Arming a site twice with nth 1
        // therefore fails two passages in a row.
        if (it->remaining > 0) {
            --it->remaining;
            return false;
        }
        f.armed.erase(it);
        f.count.store(static_cast<int>(f.armed.size()), std::memory_order_relaxed);
        return true;
    }
    return false;
}

namespace plat::testing {

// With nth 3, remaining is 2: two passages go through and the third fails. An nth of 1 or less
// fails the very next one.
void fail_fault(const std::string &site, int nth) {
    Faults &f = faults();
    std::lock_guard lock(f.mu);
    f.armed.push_back({site, nth > 1 ? nth - 1 : 0});
    f.count.store(static_cast<int>(f.armed.size()), std::memory_order_relaxed);
}

int pending_faults() {
    Faults &f = faults();
    std::lock_guard lock(f.mu);
    return static_cast<int>(f.armed.size());
}

long fault_passes(const std::string &site) {
    Faults &f = faults();
    std::lock_guard lock(f.mu);
    auto it = f.passes.find(site);
    return it == f.passes.end() ? 0 : it->second;
}

void reset_faults() {
    Faults &f = faults();
    std::lock_guard lock(f.mu);
    f.armed.clear();
    f.passes.clear();
    f.count.store(0, std::memory_order_relaxed);
}

}  // namespace plat::testing
