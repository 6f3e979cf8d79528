/*
 * Zeroed allocation that records the requested name under the state lock, unless should_fail first
 * makes the call return null.
 */
#include "plat/alloc.h"

#include <cstdlib>

#include "state.h"

using plat::detail::state;

extern "C" void *calloc_named(size_t count, size_t size, const char *name) {
    std::uint32_t status = 0;
    if (plat::detail::should_fail("calloc_named", &status)) {
        return nullptr;
    }
    {
        std::lock_guard lock(state().mu);
        state().allocations.emplace_back(name != nullptr ? name : "");
    }
    return std::calloc(count, size);
}
