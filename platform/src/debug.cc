#include "plat/debug.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "state.h"

namespace {

struct Framework {
    std::mutex mu;
    std::vector<plat::testing::DebugRegistration> roots;
    std::vector<debug_event_st *> events;
};

Framework &framework() {
    static Framework *f = new Framework;
    return *f;
}

void reset_framework() {
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    f.roots.clear();
    f.events.clear();
}

bool failing(const char *service, zerkno *status) {
    std::uint32_t s = 0;
    if (plat::detail::should_fail(service, &s)) {
        *status = s;
        return true;
    }
    return false;
}

}  // namespace

extern "C" zerkno debug_init_event(debug_event_st *record, debug_event_st *array, uint32_t index,
                                   uint32_t flags, const char *name, uint32_t value_size) {
    if (record == nullptr || name == nullptr) {
        return 22;
    }
    static const bool hooked = (plat::detail::add_reset_hook(reset_framework), true);
    (void)hooked;
    zerkno status = 0;
    if (failing("debug_init_event", &status)) {
        return status;
    }
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    if (std::find(f.events.begin(), f.events.end(), record) != f.events.end()) {
        return DEBUG_ZERK_EVENT_EXISTS;
    }
    f.events.push_back(record);
    return 0;
}

extern "C" zerkno debug_set_flag_immediate(debug_event_st *record, int operation, const void *value,
                                           uint32_t value_size, uint32_t flags, uint32_t reserved) {
    if (record == nullptr || (operation != 1 && operation != 2)) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_set_flag_immediate", &status)) {
        return status;
    }
    record->enabled = operation == 1 ? 1 : 0;
    return 0;
}

extern "C" zerkno debug_register(const char *root, debug_event_st *array, void *event_manager, uint32_t flags,
                                 uint32_t reserved, debug_config_cb callback, uint32_t reserved2) {
    if (root == nullptr || array == nullptr) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_register", &status)) {
        return status;
    }
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    for (const auto &r : f.roots) {
        if (r.root == root) {
            return DEBUG_ZERK_ROOT_EXISTS;
        }
    }
    f.roots.push_back({root, array, event_manager, callback});
    return 0;
}

extern "C" zerkno debug_cleanup(const char *root) {
    if (root == nullptr) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_cleanup", &status)) {
        return status;
    }
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    auto it = std::find_if(f.roots.begin(), f.roots.end(), [&](const auto &r) { return r.root == root; });
    if (it == f.roots.end()) {
        return 2;
    }
    // The root's events leave the framework with it: they are the records chained from its array.
    for (const debug_event_st *e = it->array; e != nullptr; e = e->next) {
        std::erase(f.events, e);
    }
    f.roots.erase(it);
    return 0;
}

namespace plat::testing {

std::vector<DebugRegistration> debug_registrations() {
    std::lock_guard lock(framework().mu);
    return framework().roots;
}

std::vector<debug_event_st *> debug_initialised_events() {
    std::lock_guard lock(framework().mu);
    return framework().events;
}

bool debug_set_enabled(const std::string &name, bool on) {
    std::lock_guard lock(framework().mu);
    for (const auto &r : framework().roots) {
        for (debug_event_st *e = r.array; e != nullptr; e = e->next) {
            if (e->name != nullptr && name == e->name) {
                e->enabled = on ? 1 : 0;
                return true;
            }
        }
    }
    return false;
}

}  // namespace plat::testing
