// Process-wide state of the stand-in platform: captured output and pending failures.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing.h"

namespace plat::detail {

struct PendingFailure {
    std::string service;
    int remaining;  // calls to let through before failing
    std::uint32_t status;
};

struct State {
    std::mutex mu;
    std::vector<testing::CatalogueMessage> catalogue;
    std::vector<testing::SyslogLine> syslog;
    std::vector<testing::DebugLine> debug;
    std::vector<testing::MutexBlockMark> mutex_marks;
    std::vector<std::string> allocations;
    std::vector<std::string> pak_lock_calls;
    std::vector<PendingFailure> failures;
    std::string process_name;
    std::vector<void (*)()> reset_hooks;
};

// Never destroyed, so that calls made while the process exits still find it.
State &state();

// The number of pending failures, readable without the lock: the per-packet services ask on
// every call, so with none pending the question costs one relaxed load.
extern std::atomic<std::size_t> g_failures_pending;

// True (with the status to answer) when this call of `service` is to fail.
bool should_fail_slow(const char *service, std::uint32_t *status);
inline bool should_fail(const char *service, std::uint32_t *status) {
    return g_failures_pending.load(std::memory_order_relaxed) != 0 && should_fail_slow(service, status);
}

// Services that keep captures of their own clear them in testing::reset() through a hook.
void add_reset_hook(void (*hook)());

// Echo of captured output on standard error, while PLAT_DEBUG is set.
void echo(const char *kind, const std::string &text);

// A name into a caller's buffer with its terminator: 0, 22 (no buffer) or 34 (too long; the
// buffer then holds an empty string).
std::uint32_t copy_name(const std::string &name, char *buf, std::size_t size);

// printf into a std::string, whatever the length.
std::string vformat(const char *format, va_list args);

// The hugetlbfs mount PLAT_HUGETLB_DIR names, where windows on huge pages are files; "" when it
// names none.
std::string huge_page_dir();

// Removes a window's object (its name starts with '/') from shared memory and from the huge-page
// mount: 0 when either held it.
int remove_window_object(const std::string &object);

}  // namespace plat::detail
