// Reporting inside the FIB library: every source file that reports keeps one writable copy of
// its own path (shortened in place by its first report) and follows each report with a trace.
#pragma once

#include <cstdint>

#include "fib_assert.h"

// The C library's assertion failure, declared here because <assert.h> hides it under NDEBUG.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file, unsigned int line,
                                           const char *function) noexcept;

// A broken precondition of the code itself: ends the process in every build type, with the
// standard assertion failure (assert() is gone under NDEBUG).
#define FIB_FATAL(condition_text) __assert_fail(condition_text, fib_path_copy, __LINE__, __func__)

// One per source file, before its first report.
#define FIB_DEFINE_PATH_COPY() static char fib_path_copy[] = __FILE__

// Report an inconsistency from this call site (flags 0), then trace it.
#define FIB_REPORT(...)                                                                                \
    do {                                                                                               \
        static std::uint8_t fib_site_counter_;                                                         \
        fib_assert_do(fib_path_copy, __func__, __LINE__, nullptr, &fib_site_counter_, 0, __VA_ARGS__); \
        fib::diag::trace_report(fib_path_copy, __LINE__, FIB_REPORT_FIRST_(__VA_ARGS__, ""));          \
    } while (0)
#define FIB_REPORT_FIRST_(first, ...) first

namespace fib::diag {

// The trace record that follows a report: FIB_ASSERT_TP with the path copy, the line and the
// format, on the common protocol row.
void trace_report(char *path, unsigned line, const char *format);

}  // namespace fib::diag
