/*
 * Answers two questions about the calling process: its name, which the shared state may override,
 * and a job id derived from its pid.
 */
#include "plat/sysmgr.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "state.h"

using plat::detail::state;

extern "C" zerkno sysmgr_get_procname(char *buf, size_t *size) {
    if (buf == nullptr || size == nullptr || *size == 0) {
        return EINVAL;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("sysmgr_get_procname", &status)) {
        return status;
    }
    std::string name;
    {
        std::lock_guard lock(state().mu);
        name = state().process_name;
    }
    if (name.empty()) {
        name = program_invocation_short_name;
    }
    // Leaves room for the terminator: a name of 10 bytes in a buffer of 8 copies 7, stores 7 in
    // size and returns ERANGE, with the shortened text still usable.
    const size_t n = name.size() < *size ? name.size() : *size - 1;
    std::memcpy(buf, name.data(), n);
    buf[n] = '\0';
    *size = n;
    return n < name.size() ? ERANGE : 0;
}

extern "C" zerkno sysmgr_get_job_id(uint32_t *job_id) {
    if (job_id == nullptr) {
        return EINVAL;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail("sysmgr_get_job_id", &status)) {
        return status;
    }
    *job_id = static_cast<std::uint32_t>(getpid()) + 1000000u;
    return 0;
}
