/*
 * Names the calling thread, in the kernel and in a thread-local copy, and adds each name to a
 * process-wide list that a reset hook empties.
 */
#include "plat/thread_name.h"

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing_sysctl.h"
#include "state.h"

namespace {

thread_local std::string current_name;

struct Names {
    std::mutex mu;
    std::vector<std::string> set;
};

// Made on first use and not deleted, so threads still running at exit can use it.
Names &names() {
    static Names *n = [] {
        auto *created = new Names;
        plat::detail::add_reset_hook([] {
            std::lock_guard lock(names().mu);
            names().set.clear();
        });
        return created;
    }();
    return *n;
}

}  // namespace

extern "C" int set_thread_name(const char *name) {
    if (name == nullptr) {
        return EINVAL;
    }
    // Linux takes 15 characters and a terminator and refuses a longer name outright, so the kernel
    // gets the first 15 while the full name is kept here.
    char kernel_name[16] = {};
    std::string(name).copy(kernel_name, sizeof kernel_name - 1);
    pthread_setname_np(pthread_self(), kernel_name);
    current_name = name;
    std::lock_guard lock(names().mu);
    names().set.emplace_back(name);
    return 0;
}

namespace plat::testing {

std::string thread_name() { return current_name; }

std::vector<std::string> thread_names_set() {
    std::lock_guard lock(names().mu);
    return names().set;
}

}  // namespace plat::testing
