/*
 * Opens the slow and the fast ring log of a process. Both entry points hand their kind and sizes
 * to one helper, which refuses null arguments, then lets should_fail end the call with a status of
 * its own, and only then asks ringlog_init4 for the buffer.
 */
#include "plat/adjclient_ringlog.h"

#include <string>

#include "state.h"

namespace {

// Buffer sizes: a few hundred kept from the start, then a ring of the latest.
constexpr std::uint32_t kSlowUnique = 256;
constexpr std::uint32_t kSlowWrap = 1024;
constexpr std::uint32_t kFastUnique = 0;
constexpr std::uint32_t kFastWrap = 8192;
constexpr std::uint32_t kStringBytes = 64 * 1024;
constexpr std::uint32_t kArgs = 7;

zerkno open_buffer(const char *service, const char *process_name, const char *kind, std::uint32_t unique,
                   std::uint32_t wrap, ringlog_st **buffer) {
    if (process_name == nullptr || buffer == nullptr) {
        return 22;
    }
    std::uint32_t status = 0;
    if (plat::detail::should_fail(service, &status)) {
        return status;
    }
    // The kind keeps the two logs of one process apart: process "foo" gets "aib/foo/slow" and
    // "aib/foo/fast".
    const std::string path = std::string("aib/") + process_name + "/" + kind;
    return ringlog_init4(path.c_str(), unique, kStringBytes, wrap, kStringBytes, 0, buffer, kArgs);
}

}  // namespace

extern "C" zerkno adjclient_slow_ringlog_init(const char *process_name, ringlog_st **buffer) {
    return open_buffer("adjclient_slow_ringlog_init", process_name, "slow", kSlowUnique, kSlowWrap, buffer);
}

extern "C" zerkno adjclient_fast_ringlog_init(const char *process_name, ringlog_st **buffer) {
    return open_buffer("adjclient_fast_ringlog_init", process_name, "fast", kFastUnique, kFastWrap, buffer);
}
