// Package-change notifications: registrations kept in order, callbacks fired by tests.
#include "plat/pkgchange.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "plat/testing_pkgchange.h"
#include "state.h"

namespace {

// The pair of dll and name identifies a registration; id is only handed back to the callback.
struct Registration {
    std::string dll, name;
    wirepath_dll_change_cb callback;
    std::uint32_t id;
};

struct Service {
    std::mutex mu;
    std::vector<Registration> regs;
    std::vector<plat::testing::PkgChangeCall> calls;
};

// Declared early because service() registers it as a hook, while its body calls service().
void reset_service();

Service &service() {
    static Service *s = [] {
        auto *sv = new Service;
        plat::detail::add_reset_hook(reset_service);
        return sv;
    }();
    return *s;
}

void reset_service() {
    Service &s = service();
    std::lock_guard lock(s.mu);
    s.regs.clear();
    s.calls.clear();
}

// Lets null arguments be logged as empty strings; building a std::string from null is undefined.
std::string text(const char *s) { return s != nullptr ? s : ""; }

}  // namespace

extern "C" {

uint32_t wirepath_dll_dll_change_register(const char *dll, const char *name, wirepath_dll_change_cb callback,
                                          uint32_t id) {
    Service &s = service();
    std::uint32_t status = 0;
    // A scripted status skips the argument checks and leaves the registrations untouched, but the
    // call is still logged with that status.
    const bool scripted = plat::detail::should_fail("wirepath_dll_dll_change_register", &status);
    std::lock_guard lock(s.mu);
    if (!scripted) {
        if (dll == nullptr || name == nullptr || callback == nullptr) {
            status = EINVAL;
        } else {
            // Only an equal pair counts as a duplicate, so one dll can be registered under several
            // names. The first registration stays in force.
            for (const Registration &r : s.regs) {
                if (r.dll == dll && r.name == name) {
                    status = WIREPATH_DLL_E_ALREADY;
                }
            }
            if (status == 0) {
                s.regs.push_back({dll, name, callback, id});
            }
        }
    }
    s.calls.push_back({true, text(dll), text(name), id, status});
    return status;
}

uint32_t wirepath_dll_dll_change_unregister(const char *dll, const char *name) {
    Service &s = service();
    std::uint32_t status = 0;
    const bool scripted = plat::detail::should_fail("wirepath_dll_dll_change_unregister", &status);
    std::lock_guard lock(s.mu);
    if (!scripted) {
        // Stays in place unless a match is erased, so null arguments also end with ENOENT.
        status = ENOENT;
        for (auto it = s.regs.begin(); it != s.regs.end(); ++it) {
            if (dll != nullptr && name != nullptr && it->dll == dll && it->name == name) {
                s.regs.erase(it);
                status = 0;
                // erase invalidates the iterator, so the loop must stop here. One match is enough,
                // since registering refuses duplicates.
                break;
            }
        }
    }
    s.calls.push_back({false, text(dll), text(name), 0, status});
    return status;
}

}  // extern "C"

namespace plat::testing {

std::vector<PkgChangeCall> pkgchange_calls() {
    Service &s = service();
    std::lock_guard lock(s.mu);
    return s.calls;
}

std::vector<PkgChangeRegistration> pkgchange_registrations() {
    Service &s = service();
    std::lock_guard lock(s.mu);
    std::vector<PkgChangeRegistration> out;
    for (const Registration &r : s.regs) {
        out.push_back({r.dll, r.name, r.id});
    }
    return out;
}

std::vector<std::uint32_t> pkgchange_fire(const std::string &dll, std::uint32_t change) {
    // Works on a snapshot and calls back without the lock, so callbacks may register or
    // unregister. One removed by an earlier callback in the same round is still called. Results
    // follow registration order.
    std::vector<Registration> regs;
    {
        Service &s = service();
        std::lock_guard lock(s.mu);
        for (const Registration &r : s.regs) {
            if (r.dll == dll) {
                regs.push_back(r);
            }
        }
    }
    std::vector<std::uint32_t> results;
    for (const Registration &r : regs) {
        results.push_back(r.callback(nullptr, change, r.id));
    }
    return results;
}

// Matches by name alone: if two dlls share it, the earlier registration is called. When none
// matches, *result is not written.
bool pkgchange_fire_one(const std::string &name, std::uint32_t change, std::uint32_t *result) {
    Registration reg{};
    bool found = false;
    {
        Service &s = service();
        std::lock_guard lock(s.mu);
        for (const Registration &r : s.regs) {
            if (r.name == name) {
                // Copied so that the callback can run after the lock is released, even if it
                // unregisters itself.
                reg = r;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        return false;
    }
    const std::uint32_t rc = reg.callback(nullptr, change, reg.id);
    if (result != nullptr) {
        *result = rc;
    }
    return true;
}

}  // namespace plat::testing
