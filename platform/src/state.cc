/*
 * Keeps the platform's captured output, scheduled failures and process name behind one mutex, and
 * gives tests access to them. fail_call queues a failure and publishes the queue's size in an
 * atomic; should_fail reads that number and enters should_fail_slow, which takes the lock, only
 * when it is nonzero. The capture getters return copies made under the lock. Code that changes the
 * failure list must update the atomic before unlocking, or calls would miss failures.
 */
#include "state.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plat::detail {

State &state() {
    static State *s = new State;
    return *s;
}

// constinit guarantees a valid zero even for calls made during the dynamic initialization of other
// globals.
constinit std::atomic<std::size_t> g_failures_pending{0};

// Entries for one service are scanned in order, and the one that fires ends the scan. With nth 1
// and then nth 2 queued, call one fires the first entry without counting for the second; call two
// lowers the second to 0 and passes; call three fails.
bool should_fail_slow(const char *service, std::uint32_t *status) {
    State &s = state();
    std::lock_guard lock(s.mu);
    for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
        if (it->service != service) {
            continue;
        }
        if (it->remaining > 0) {
            --it->remaining;
            continue;
        }
        *status = it->status;
        s.failures.erase(it);
        g_failures_pending.store(s.failures.size(), std::memory_order_release);
        return true;
    }
    return false;
}

void add_reset_hook(void (*hook)()) {
    std::lock_guard lock(state().mu);
    state().reset_hooks.push_back(hook);
}

void echo(const char *kind, const std::string &text) {
    // The environment is read once, at the first echo; later changes to it have no effect.
    static const bool on = std::getenv("PLAT_DEBUG") != nullptr;
    if (on) {
        std::fprintf(stderr, "[plat %s] %s\n", kind, text.c_str());
    }
}

std::string vformat(const char *format, va_list args) {
    // Measuring consumes an argument list, so the first pass works on a copy and leaves args for
    // the second.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    // The extra byte is the string's own terminator slot, where vsnprintf writes its final zero.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::uint32_t copy_name(const std::string &name, char *buf, std::size_t size) {
    if (buf == nullptr || size == 0) {
        return 22;
    }
    // A size of 4 holds at most three characters plus the terminator.
    if (name.size() >= size) {
        buf[0] = '\0';
        return 34;
    }
    std::memcpy(buf, name.c_str(), name.size() + 1);
    return 0;
}

}  // namespace plat::detail

namespace plat::testing {

using detail::state;

std::vector<CatalogueMessage> catalogue_messages() {
    std::lock_guard lock(state().mu);
    return state().catalogue;
}

std::vector<SyslogLine> syslog_lines() {
    std::lock_guard lock(state().mu);
    return state().syslog;
}

std::vector<DebugLine> debug_lines() {
    std::lock_guard lock(state().mu);
    return state().debug;
}

std::vector<MutexBlockMark> mutex_block_marks() {
    std::lock_guard lock(state().mu);
    return state().mutex_marks;
}

std::vector<std::string> named_allocations() {
    std::lock_guard lock(state().mu);
    return state().allocations;
}

void reset() {
    auto &s = state();
    std::vector<void (*)()> hooks;
    {
        // The hooks are copied out and run without the lock, since the mutex is not recursive and
        // a hook that took it would deadlock.
        std::lock_guard lock(s.mu);
        hooks = s.reset_hooks;
    }
    for (auto hook : hooks) {
        hook();
    }
    std::lock_guard lock(s.mu);
    s.catalogue.clear();
    s.syslog.clear();
    s.debug.clear();
    s.mutex_marks.clear();
    s.allocations.clear();
    s.pak_lock_calls.clear();
    s.failures.clear();
    plat::detail::g_failures_pending.store(0, std::memory_order_release);
    s.process_name.clear();
}

void set_process_name(const std::string &name) {
    std::lock_guard lock(state().mu);
    state().process_name = name;
}

void fail_call(const std::string &service, int nth, std::uint32_t status) {
    std::lock_guard lock(state().mu);
    // Stores the number of calls to let through: nth 3 becomes 2, so the third call fails. An nth
    // of 1 or less fails the next call.
    state().failures.push_back({service, nth > 1 ? nth - 1 : 0, status});
    plat::detail::g_failures_pending.store(state().failures.size(), std::memory_order_release);
}

void clear_failures() {
    std::lock_guard lock(state().mu);
    state().failures.clear();
    plat::detail::g_failures_pending.store(0, std::memory_order_release);
}

}  // namespace plat::testing
