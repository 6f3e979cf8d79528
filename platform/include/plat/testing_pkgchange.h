// Test controls of the package-change service: every register and unregister call recorded in
// order with its answer, the registrations held, and a change fired as the packet path would.
// Scripted answers go through fail_call("wirepath_dll_dll_change_register" or
// "wirepath_dll_dll_change_unregister", nth, status); a scripted answer changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

struct PkgChangeCall {
    bool is_register;
    std::string dll, name;
    std::uint32_t id;  // registrations only
    std::uint32_t status;
};
FWD_EXPORT std::vector<PkgChangeCall> pkgchange_calls();

struct PkgChangeRegistration {
    std::string dll, name;
    std::uint32_t id;
};
FWD_EXPORT std::vector<PkgChangeRegistration> pkgchange_registrations();

// Calls the callback of every registration against `dll` (in registration order) with
// `change`; answers their results. The callbacks run without the service's lock.
FWD_EXPORT std::vector<std::uint32_t> pkgchange_fire(const std::string &dll, std::uint32_t change);
// The callback of one registration by name; false when the name is not registered.
FWD_EXPORT bool pkgchange_fire_one(const std::string &name, std::uint32_t change, std::uint32_t *result);

}  // namespace plat::testing
