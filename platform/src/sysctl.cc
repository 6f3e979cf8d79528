/*
 * Serves boolean settings from a process-wide map and counts the reads of each key. Lookups fall
 * back to the caller's default, while the testing functions set, clear and inspect the store under
 * its mutex.
 */
#include "plat/sysctl.h"

#include <map>
#include <mutex>
#include <string>

#include "plat/testing_sysctl.h"
#include "state.h"

namespace {

struct Store {
    std::mutex mu;
    std::map<std::string, bool> keys;
    std::map<std::string, std::uint64_t> reads;
};

Store &store() {
    // The initializer runs once, so the reset hook is registered once. The hook calls store()
    // itself, which works because it runs later, from reset, when s is set.
    static Store *s = [] {
        auto *created = new Store;
        plat::detail::add_reset_hook([] {
            std::lock_guard lock(store().mu);
            store().keys.clear();
            store().reads.clear();
        });
        return created;
    }();
    return *s;
}

}  // namespace

extern "C" bool zu_sysctl_get_bool(const char *key, bool dflt) {
    if (key == nullptr) {
        return dflt;
    }
    Store &s = store();
    std::lock_guard lock(s.mu);
    // Counted before the lookup, so reads of unset keys count too; null keys return earlier and do
    // not.
    ++s.reads[key];
    const auto it = s.keys.find(key);
    return it != s.keys.end() ? it->second : dflt;
}

namespace plat::testing {

void set_sysctl_bool(const std::string &key, bool value) {
    std::lock_guard lock(store().mu);
    store().keys[key] = value;
}

void clear_sysctl() {
    std::lock_guard lock(store().mu);
    // The read counts stay; only reset clears them as well.
    store().keys.clear();
}

std::uint64_t sysctl_reads(const std::string &key) {
    std::lock_guard lock(store().mu);
    const auto it = store().reads.find(key);
    return it != store().reads.end() ? it->second : 0;
}

}  // namespace plat::testing
