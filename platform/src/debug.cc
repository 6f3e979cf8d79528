/*
 * Models a debug-event framework in memory behind a C interface, with test functions that inspect
 * and drive it. debug_register stores a root whose events are chained from its array, and the test
 * setters find events by walking those chains, so an event has a settable name only once its root
 * is registered. Setting a string runs the root's callback, which can ask for the value's type
 * through debug_get_type_value. Installed filters are consulted by dbgout through
 * debug_filter_passes. One mutex guards the shared tables and is released before a callback or a
 * filter runs.
 */
#include "plat/debug.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "debug_filter.h"
#include "plat/testing_debug.h"
#include "state.h"

namespace {

// The filter pointer is not owned: it is handed to check as its second argument and returned by
// debug_get_app_reference.
struct InstalledFilter {
    debug_filter_check_fn check;
    void *filter;
};

struct Framework {
    std::mutex mu;
    std::vector<plat::testing::DebugRegistration> roots;
    std::vector<debug_event_st *> events;
    // Keyed by the address of the record, so two events with the same name have separate filters.
    std::unordered_map<const debug_event_st *, InstalledFilter> filters;
    std::unordered_map<const debug_event_st *, std::string> strings;  // string values set
    // Values handed to a configuration callback that is running: context -> value type.
    std::unordered_map<const void *, std::uint32_t> live_values;
    std::uint64_t dll_hooks = 0;
    std::uint64_t evh_calls = 0;
};

Framework &framework() {
    static Framework *f = new Framework;
    return *f;
}

// Forgets the records but does not write to them: an event that was enabled keeps its enabled word
// across a reset.
void reset_framework() {
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    f.roots.clear();
    f.events.clear();
    f.filters.clear();
    f.strings.clear();
    f.live_values.clear();
    f.dll_hooks = 0;
    f.evh_calls = 0;
}

void hook_reset() {
    // The comma expression adds the hook and yields true; the static makes this happen once.
    static const bool hooked = (plat::detail::add_reset_hook(reset_framework), true);
    (void)hooked;
}

// The word is read by printing threads while it changes.
void set_enabled(debug_event_st *event, bool on) {
    // atomic_ref gives atomic access to a plain field of a C struct. Relaxed order is enough
    // because the word publishes no other data.
    std::atomic_ref(event->enabled).store(on ? 1 : 0, std::memory_order_relaxed);
}

// Writes *status just when the call is to fail, so the callers return it at once and otherwise
// carry on.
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
    hook_reset();
    zerkno status = 0;
    if (failing("debug_init_event", &status)) {
        return status;
    }
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    // Duplicates are judged by the record's address, not by its name.
    if (std::find(f.events.begin(), f.events.end(), record) != f.events.end()) {
        return DEBUG_ZERK_EVENT_EXISTS;
    }
    f.events.push_back(record);
    return 0;
}

extern "C" zerkno debug_set_flag_immediate(debug_event_st *record, int operation, const void *value,
                                           uint32_t value_size, uint32_t flags, uint32_t reserved) {
    // Operation 1 enables the event and 2 disables it; other values are refused before the word is
    // touched.
    if (record == nullptr || (operation != 1 && operation != 2)) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_set_flag_immediate", &status)) {
        return status;
    }
    set_enabled(record, operation == 1);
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
            // The earlier registration stays in place with its array and callback.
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
        // These erasures drop pointers and leave the record itself alone, so e->next can still be
        // read. The caller must keep the chain alive until this returns.
        std::erase(f.events, e);
        f.filters.erase(e);
        f.strings.erase(e);
    }
    // Comes after the walk, which starts from the array held in this entry.
    f.roots.erase(it);
    return 0;
}

extern "C" zerkno debug_dll_hook(void *event_manager, uint32_t flags) {
    if (event_manager == nullptr) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_dll_hook", &status)) {
        return status;
    }
    hook_reset();
    std::lock_guard lock(framework().mu);
    ++framework().dll_hooks;
    return 0;
}

extern "C" zerkno debug_events_evh(void *event_manager) {
    if (event_manager == nullptr) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_events_evh", &status)) {
        return status;
    }
    hook_reset();
    std::lock_guard lock(framework().mu);
    ++framework().evh_calls;
    return 0;
}

extern "C" zerkno debug_install_filter(debug_event_st *record, debug_filter_check_fn check, void *filter) {
    if (record == nullptr) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_install_filter", &status)) {
        return status;
    }
    hook_reset();
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    // A null check uninstalls, after which debug_filter_passes lets the event's lines through.
    // Installing over an existing filter replaces it.
    if (check == nullptr) {
        f.filters.erase(record);
    } else {
        f.filters[record] = {check, filter};
    }
    return 0;
}

extern "C" void *debug_get_app_reference(const debug_event_st *record) {
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    auto it = f.filters.find(record);
    // Null can also mean that a filter was installed with a null pointer of its own.
    return it == f.filters.end() ? nullptr : it->second.filter;
}

extern "C" zerkno debug_get_type_value(const void *debug_ctx, uint32_t *type, const void **value) {
    if (debug_ctx == nullptr || type == nullptr || value == nullptr) {
        return 22;
    }
    zerkno status = 0;
    if (failing("debug_get_type_value", &status)) {
        return status;
    }
    Framework &f = framework();
    std::lock_guard lock(f.mu);
    // Finds a context just while its callback runs; afterwards debug_set_typed_value has removed
    // it and the same pointer gives 22.
    auto it = f.live_values.find(debug_ctx);
    if (it == f.live_values.end()) {
        return 22;
    }
    *type = it->second;
    *value = debug_ctx;
    return 0;
}

namespace plat::detail {

bool debug_filter_passes(const debug_event_st *event, const void *filter_ctx) {
    InstalledFilter installed{};
    {
        Framework &f = framework();
        std::lock_guard lock(f.mu);
        auto it = f.filters.find(event);
        if (it == f.filters.end()) {
            return true;
        }
        // Both members are copied under the lock, so the check and its argument belong together
        // even if another thread replaces the filter.
        installed = it->second;
    }
    // Called outside the lock, as a framework calls it on the printing thread: the filter may
    // be replaced meanwhile, so its owner must keep the old one readable.
    return installed.check(filter_ctx, installed.filter) != 0;
}

}  // namespace plat::detail

namespace plat::testing {

std::vector<DebugRegistration> debug_registrations() {
    std::lock_guard lock(framework().mu);
    return framework().roots;
}

std::vector<debug_event_st *> debug_initialised_events() {
    std::lock_guard lock(framework().mu);
    return framework().events;
}

zerkno debug_set_string(const std::string &name, const char *text) {
    return debug_set_typed_value(name, DEBUG_VALUE_STRING, text);
}

zerkno debug_set_typed_value(const std::string &name, std::uint32_t type, const char *text) {
    hook_reset();
    debug_event_st *event = nullptr;
    debug_config_cb callback = nullptr;
    std::string value;
    {
        Framework &f = framework();
        std::lock_guard lock(f.mu);
        for (const auto &r : f.roots) {
            // The first match in registration order wins: once event is set, the walks over later
            // roots end at once. The callback is taken from the same root as the event.
            for (debug_event_st *e = r.array; e != nullptr && event == nullptr; e = e->next) {
                if (e->name != nullptr && name == e->name && e->value_size == DEBUG_VALUE_STRING) {
                    event = e;
                    callback = r.callback;
                }
            }
        }
        if (event == nullptr) {
            return 2;
        }
        // Setting stores the text for a later clear. Clearing takes the stored text out, so the
        // callback is told what is being removed: after "bad", a null text passes "bad" with
        // operation 2. With nothing stored it passes an empty string.
        if (text != nullptr) {
            f.strings[event] = text;
            value = text;
        } else {
            auto it = f.strings.find(event);
            if (it != f.strings.end()) {
                value = it->second;
                f.strings.erase(it);
            }
        }
        // Changed before the callback runs and not undone if it refuses: a callback returning 22
        // for a new text still leaves the event enabled.
        set_enabled(event, text != nullptr);
    }
    if (callback == nullptr) {
        return 0;
    }
    // The value can be read back through its context while the callback runs.
    const void *ctx = value.data();
    {
        // The key is the address of this call's own buffer, so value must not be modified until
        // the entry is erased.
        std::lock_guard lock(framework().mu);
        framework().live_values[ctx] = type;
    }
    // Runs without the mutex, because debug_get_type_value takes it and would otherwise deadlock.
    const zerkno rc = callback(text != nullptr ? 1 : 2, event, value.data());
    std::lock_guard lock(framework().mu);
    // Erased while value still exists, so a later string at the same address is not mistaken for a
    // live context.
    framework().live_values.erase(ctx);
    return rc;
}

std::uint64_t debug_dll_hook_calls() {
    std::lock_guard lock(framework().mu);
    return framework().dll_hooks;
}

std::uint64_t debug_events_evh_calls() {
    std::lock_guard lock(framework().mu);
    return framework().evh_calls;
}

bool debug_set_enabled(const std::string &name, bool on) {
    std::lock_guard lock(framework().mu);
    // Writes the enabled word alone: no callback runs and the value size is not looked at, so this
    // also reaches events that debug_set_string answers with 2.
    for (const auto &r : framework().roots) {
        for (debug_event_st *e = r.array; e != nullptr; e = e->next) {
            if (e->name != nullptr && name == e->name) {
                set_enabled(e, on);
                return true;
            }
        }
    }
    return false;
}

}  // namespace plat::testing
