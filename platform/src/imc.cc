// The interface-manager client: interfaces, flags and attributes that a test defined.
#include "plat/imc.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "plat/testing_imc.h"
#include "state.h"

namespace {

constexpr zerkno kUnknown = 2, kBadHandle = 9, kInval = 22;
constexpr imc_handle_t kFirstHandle = 0x1c0de00;

// The defaults let a test set just one property: an interface created by imc_set_attr has flags 0
// and reports success for them.
struct Interface {
    std::uint32_t flags = 0;
    zerkno flags_result = 0;
    std::map<std::uint32_t, std::uint32_t> attrs;
};

// The mutex guards all fields. Handles are not stored one by one; the range up to last_handle is
// enough because they are given out in sequence and never taken back.
struct ImcState {
    std::mutex mu;
    std::map<std::uint32_t, Interface> interfaces;
    imc_handle_t last_handle = 0;  // handles given are kFirstHandle..last_handle
    int bind_calls = 0, flags_calls = 0, attr_calls = 0;
    int bind_delay_ms = 0;
};

ImcState &st() {
    static auto *s = new ImcState;  // never destroyed: callers may run while the process exits
    return *s;
}

// Leaves last_handle alone, so a handle bound before a reset is still accepted afterwards.
void reset_imc() {
    std::lock_guard lock(st().mu);
    st().interfaces.clear();
    st().bind_calls = st().flags_calls = st().attr_calls = 0;
    st().bind_delay_ms = 0;
}

// The static initializer adds the reset hook once, even when several threads make the first call
// together.
void hook_reset() {
    static const bool hooked = [] {
        plat::detail::add_reset_hook(reset_imc);
        return true;
    }();
    (void)hooked;
}

// The caller must hold the mutex. After two binds 0x1c0de00 and 0x1c0de01 are accepted; before the
// first bind nothing is.
bool bound_handle(imc_handle_t h) {
    return st().last_handle != 0 && h >= kFirstHandle && h <= st().last_handle;
}

}  // namespace

extern "C" {

// Counts the call, waits out the configured delay, and only then checks the arguments, so refused
// binds are counted and delayed as well.
zerkno imc_db_bind(uint32_t request, void *handle, size_t size) {
    hook_reset();
    int delay = 0;
    {
        // The delay is copied out and the lock dropped before sleeping; otherwise a slow bind
        // would hold up every other call here.
        std::lock_guard lock(st().mu);
        ++st().bind_calls;
        delay = st().bind_delay_ms;
    }
    if (delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    if (request != IMC_DB_BIND_REQUEST || handle == nullptr || size != sizeof(imc_handle_t)) {
        return kInval;
    }
    if (std::uint32_t status = 0; plat::detail::should_fail("imc_db_bind", &status)) {
        return status;
    }
    std::lock_guard lock(st().mu);
    st().last_handle = st().last_handle == 0 ? kFirstHandle : st().last_handle + 1;
    // The target is an untyped pointer, so the handle is copied bytewise without assuming
    // alignment.
    std::memcpy(handle, &st().last_handle, sizeof st().last_handle);
    return 0;
}

// The return value covers the call as a whole, while each interface has its own entry in results.
// A caller must check both, since unknown interfaces do not make the call fail.
zerkno imc_interface_get_flags(imc_handle_t handle, uint32_t count, const uint32_t *ifhs, uint32_t *flags,
                               zerkno *results) {
    hook_reset();
    {
        std::lock_guard lock(st().mu);
        ++st().flags_calls;
    }
    // With a count of 0 the arrays may be null; the handle is still checked.
    if (count > 0 && (ifhs == nullptr || flags == nullptr || results == nullptr)) {
        return kInval;
    }
    if (std::uint32_t status = 0; plat::detail::should_fail("imc_interface_get_flags", &status)) {
        return status;
    }
    std::lock_guard lock(st().mu);
    if (!bound_handle(handle)) {
        return kBadHandle;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const auto it = st().interfaces.find(ifhs[i]);
        // An unknown interface gets flags 0 and result 2, and the loop goes on. A defined one gets
        // its flags even if the test gave it a failing result.
        flags[i] = it == st().interfaces.end() ? 0 : it->second.flags;
        results[i] = it == st().interfaces.end() ? kUnknown : it->second.flags_result;
    }
    return 0;
}

// Looks up one 32-bit attribute. An undefined interface and a missing attribute both give
// kUnknown, and value is written on success alone.
zerkno imc_attr_query(imc_handle_t handle, uint32_t ifh, uint32_t attr, void *value, size_t size) {
    hook_reset();
    {
        std::lock_guard lock(st().mu);
        ++st().attr_calls;
    }
    if (value == nullptr || size != sizeof(std::uint32_t)) {
        return kInval;
    }
    if (std::uint32_t status = 0; plat::detail::should_fail("imc_attr_query", &status)) {
        return status;
    }
    std::lock_guard lock(st().mu);
    if (!bound_handle(handle)) {
        return kBadHandle;
    }
    const auto it = st().interfaces.find(ifh);
    if (it == st().interfaces.end()) {
        return kUnknown;
    }
    const auto a = it->second.attrs.find(attr);
    if (a == it->second.attrs.end()) {
        return kUnknown;
    }
    std::memcpy(value, &a->second, sizeof a->second);
    return 0;
}

}  // extern "C"

namespace plat::testing {

// Creates the interface if needed; attributes and a flags result set earlier are kept.
void imc_define_interface(std::uint32_t ifh, std::uint32_t flags) {
    hook_reset();
    std::lock_guard lock(st().mu);
    st().interfaces[ifh].flags = flags;
}

// Also defines the interface when it is new, with flags 0.
void imc_set_attr(std::uint32_t ifh, std::uint32_t attr, std::uint32_t value) {
    hook_reset();
    std::lock_guard lock(st().mu);
    st().interfaces[ifh].attrs[attr] = value;
}

// Sets the result for this one interface, not the return value of imc_interface_get_flags.
void imc_set_flags_result(std::uint32_t ifh, zerkno result) {
    hook_reset();
    std::lock_guard lock(st().mu);
    st().interfaces[ifh].flags_result = result;
}

void imc_set_bind_delay_ms(int ms) {
    hook_reset();
    std::lock_guard lock(st().mu);
    st().bind_delay_ms = ms;
}

// Like the two counters below, this includes refused calls and starts again from 0 on reset.
int imc_bind_calls() {
    std::lock_guard lock(st().mu);
    return st().bind_calls;
}

int imc_flags_calls() {
    std::lock_guard lock(st().mu);
    return st().flags_calls;
}

int imc_attr_calls() {
    std::lock_guard lock(st().mu);
    return st().attr_calls;
}

}  // namespace plat::testing
