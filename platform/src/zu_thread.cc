/*
 * Returns the kernel's thread id and appends mutex marks to one list under the shared lock:
 * setting records the mutex and call site, unsetting a null mutex.
 */
#include "plat/zu_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "state.h"

using plat::detail::state;

extern "C" unsigned int zu_gettid(void) { return static_cast<unsigned int>(syscall(SYS_gettid)); }

extern "C" void ptd_set_mutex_block(const void *mutex, const char *function, int line) {
    std::lock_guard lock(state().mu);
    state().mutex_marks.push_back({mutex, function != nullptr ? function : "", line, zu_gettid()});
}

extern "C" void ptd_unset_mutex_block(void) {
    std::lock_guard lock(state().mu);
    state().mutex_marks.push_back({nullptr, "", 0, zu_gettid()});
}
