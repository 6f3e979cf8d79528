/* Inconsistency reports and bounded formatting.
 *
 * An inconsistency found at run time is reported, not fatal: fib_assert_do writes the report
 * to the system log and raises a short catalogue message, plain for the first three reports
 * of a call site and rate-limited after; the process ends only when asked. */
#ifndef FIB_ASSERT_H
#define FIB_ASSERT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "fib_debug.h"
#include "fwd_export.h"

FWD_BEGIN_C

typedef uint32_t fib_assert_flags_t;
#define FIB_ASSERT_FLAG_ABORT 0x1u /* end the process after the report */

/* Trace point that follows every report: debug type assert, 3 arguments, 1st and 3rd strings. */
#define FIB_ASSERT_TP 0x53358000000ull

/* Hooks of the loading process; all empty at load. */
typedef struct fib_assert_lib_hooks_t {
    int (*should_abort)(void);                /* nonzero ends the process after a report */
    void (*after_report)(void);               /* called after every report */
    void (*fill_ctx)(char *buf, size_t size); /* current debug-event context as text */
} fib_assert_lib_hooks_t;

FWD_EXPORT fib_assert_lib_hooks_t *fib_assert_lib_get_hooks(void);

/* `path` is the reporting source file's own writable path copy, shortened in place by the
 * first report. `counter` is the call site's own counter (or null). The format must not be
 * null: pass fib_assert_get_no_help_format_str() for a report without text. */
FWD_EXPORT void fib_assert_do(char *path, const char *function, unsigned line, const char *expr,
                              uint8_t *counter, fib_assert_flags_t flags, const char *format, ...);
FWD_EXPORT void fib_assert_va(char *path, const char *function, unsigned line, const char *expr,
                              uint8_t *counter, fib_assert_flags_t flags, const char *format, va_list args);
FWD_EXPORT const char *fib_assert_get_no_help_format_str(void);
FWD_EXPORT const char *fib_dbg_assert_get_no_help_format_str(void);
FWD_EXPORT void fib_assert_display_debug_event_ctx(void);
/* The older assertion form: a read-only path, its function and condition text. */
FWD_EXPORT void fib_assert_compat(const char *path, const char *function, unsigned line, const char *expr,
                                  const char *format, ...);

/* Prints a text of any length in pieces of at most 312 characters: to the debug output of
 * `target` when given, else to the system log; then, when `printer` is given, raises it once
 * with the first 49 characters and a pointer to the log. */
FWD_EXPORT void fib_multi_line_print(const char *text, void (*printer)(const char *),
                                     const fib_dbgout_print_ctx *target);

/* Bounded append: never writes past `size`; returns the text's length capped at `size`, so a
 * chain of appends that advances by the result stops once the buffer is full. */
FWD_EXPORT size_t fib_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
FWD_EXPORT size_t fib_vsnprintf(char *buf, size_t size, const char *format, va_list args);

FWD_END_C

#endif
