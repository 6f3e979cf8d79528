/*
 * Builds an assertion report, sends it to syslog and the message catalogue, and ends the process
 * when a flag or hook asks for it. fib_assert_do and fib_assert_compat both lead to fib_assert_va,
 * which shortens the path in place, so the compat form first copies its const path. The context
 * hook's text goes out before the report, and the abort decision comes last, after the
 * after_report hook. Long text is split by fib_multi_line_print.
 */
#include "fib_assert.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "fib_catalogue.h"
#include "fib_ringlog.h"
#include "plat/dbgout.h"
#include "plat/kex_errmsg.h"
#include "plat/strsafe.h"
#include "plat/zerk.h"
#include "plat/zu_syslog.h"
#include "report.h"

FIB_DEFINE_PATH_COPY();


namespace {

constexpr size_t kReportSize = 2048;
constexpr size_t kPieceChars = 312;
// Must equal the precision in "%.49s" below: the head buffer is sized from it, and a larger
// precision would leave too little room for the trailer.
constexpr size_t kCatalogueChars = 49;
constexpr size_t kCompatPathSize = 100;
constexpr int kSyslogPriority = 3;
constexpr int kAssertSeverity = 3;
constexpr char kMoreInfo[] = " <<<more info in 'show logging'>>>";

// Recognised by its address: a caller passes exactly this string to report without text.
constexpr char kNoHelpFormat[] = " ";

// Starts out zeroed, and each hook is tested for null before its call, so reports work with none
// installed.
fib_assert_lib_hooks_t g_hooks{};

// The first report of a file rewrites its path copy; a second report racing it must not
// read a half-rewritten copy.
std::mutex g_shorten_mu;

void raise_assert(const char *text) { kex_errmsg(kex_msg_rec_fib_assert_getfn(), kAssertSeverity, text); }
void raise_assert_rl(const char *text) {
    kex_errmsg(kex_msg_rec_fib_assert_rl_getfn(), kAssertSeverity, text);
}
void raise_ctx(const char *text) { kex_errmsg(kex_msg_rec_fib_assert_ctx_getfn(), kAssertSeverity, text); }
void raise_ctx_rl(const char *text) {
    kex_errmsg(kex_msg_rec_fib_assert_ctx_rl_getfn(), kAssertSeverity, text);
}

// fib/common/src/fib_db_cl.c becomes "db cl"; a copy without '/' is left as it is.
void shorten_path(char *path) {
    std::lock_guard lock(g_shorten_mu);
    // The rewrite removes the slashes, so a later report from the same site returns here with "db
    // cl" intact.
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return;
    }
    const char *src = slash + 1;
    if (std::strncmp(src, "fib_", 4) == 0) {
        src += 4;
    }
    char *dst = path;  // always behind src, so the forward copy is safe
    // Stops at the first dot, not the last: fib_a.b.c becomes "a".
    for (; *src != '\0' && *src != '.'; ++src, ++dst) {
        *dst = *src == '_' ? ' ' : *src;
    }
    *dst = '\0';
}

void dump_debug_event_ctx(bool rate_limited) {
    if (g_hooks.fill_ctx == nullptr) {
        return;
    }
    // One byte more than the hook is told of, so text that fills the whole size can still be
    // terminated.
    char ctx[kReportSize + 1];
    ctx[0] = '\0';
    g_hooks.fill_ctx(ctx, kReportSize);
    ctx[kReportSize] = '\0';
    if (ctx[0] != '\0') {
        fib_multi_line_print(ctx, rate_limited ? raise_ctx_rl : raise_ctx, nullptr);
    }
}

}  // namespace

namespace fib::diag {

// Records the format as given, not the expanded text.
void trace_report(char *path, unsigned line, const char *format) {
    fib_ringlog_wrapper(nullptr, FIB_ASSERT_TP, FIB_PROTOCOL_COMMON, path, static_cast<uint64_t>(line),
                        format);
}

}  // namespace fib::diag

extern "C" {

fib_assert_lib_hooks_t *fib_assert_lib_get_hooks(void) { return &g_hooks; }

const char *fib_assert_get_no_help_format_str(void) { return kNoHelpFormat; }

const char *fib_dbg_assert_get_no_help_format_str(void) { return fib_assert_get_no_help_format_str(); }

void fib_assert_display_debug_event_ctx(void) { dump_debug_event_ctx(true); }

void fib_assert_va(char *path, const char *function, unsigned line, const char *expr, uint8_t *counter,
                   fib_assert_flags_t flags, const char *format, va_list args) {
    // The site's counter is shared by every thread that reaches the site: count atomically.
    bool plain = false;
    if (counter != nullptr) {
        std::atomic_ref<uint8_t> count(*counter);
        uint8_t seen = count.load(std::memory_order_relaxed);
        // Stopping at 3 keeps the uint8_t from wrapping to 0. A failed exchange reloads seen, and
        // the limit is tested again.
        while (seen < 3 && !count.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
        }
        // seen is the count before this report: 0, 1 and 2 go out plain, 3 is rate-limited.
        // Without a counter every report is rate-limited.
        plain = seen < 3;
    }
    char missing_path[] = "";
    if (path == nullptr) {
        path = missing_path;
    }
    shorten_path(path);

    char report[kReportSize];
    char *p = report;
    size_t left = sizeof report;
    report[0] = '\0';
    size_t n = 0;
    if (format == nullptr || format == kNoHelpFormat) {
        n = fib_snprintf(p, left, "%s %u", path, line);
    } else {
        n = fib_snprintf(p, left, "%s %u ", path, line);
        // Relies on the return value being the characters stored; a wanted length beyond the
        // buffer would make left wrap.
        p += n;
        left -= n;
        n = fib_vsnprintf(p, left, format, args);
    }
    p += n;
    left -= n;
    if (function != nullptr) {
        fib_snprintf(p, left, " *** ASSERT: f(%s) l(%d) %s ***\n", function, static_cast<int>(line),
                     expr != nullptr ? expr : "");
    } else if (expr != nullptr) {
        fib_snprintf(p, left, " *** ASSERT: %s ***\n", expr);
    }

    dump_debug_event_ctx(!plain);
    fib_multi_line_print(report, plain ? raise_assert : raise_assert_rl, nullptr);
    // Runs before the abort decision, so the hook gets its turn even when the process is about to
    // end.
    if (g_hooks.after_report != nullptr) {
        g_hooks.after_report();
    }
    // Must end the process in every build type, so not assert(), which NDEBUG removes.
    if ((flags & FIB_ASSERT_FLAG_ABORT) != 0 ||
        (g_hooks.should_abort != nullptr && g_hooks.should_abort() != 0)) {
        __assert_fail("FALSE", path, line, function != nullptr ? function : "fib_assert_va");
    }
}

void fib_assert_do(char *path, const char *function, unsigned line, const char *expr, uint8_t *counter,
                   fib_assert_flags_t flags, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fib_assert_va(path, function, line, expr, counter, flags, format, args);
    va_end(args);
}

void fib_assert_compat(const char *path, const char *function, unsigned line, const char *expr,
                       const char *format, ...) {
    if (format == nullptr) {
        format = kNoHelpFormat;
    }
    char copy[kCompatPathSize];
    copy[0] = '\0';
    // A null path, or one of 100 characters or more, doesn't fit the copy; the assertion is then
    // still reported, with an empty file name.
    const int err = strcpy_s(copy, sizeof copy, path);
    if (err != 0) {
        copy[0] = '\0';
        FIB_REPORT("dst=%p dst_size=%zu src=%p errno %s(%#x)", static_cast<void *>(copy), sizeof copy,
                   static_cast<const void *>(path), zerk_strerror(static_cast<zerkno>(err)), err);
    }
    va_list args;
    va_start(args, format);
    // With no counter and no flags, the report is rate-limited and only the should_abort hook can
    // end the process.
    fib_assert_va(copy, function, line, expr, nullptr, 0, format, args);
    va_end(args);
    // Comes after the report, so copy is already shortened, and it isn't reached when the process
    // ends.
    fib::diag::trace_report(copy, line, format);
}

void fib_multi_line_print(const char *text, void (*printer)(const char *),
                          const fib_dbgout_print_ctx *target) {
    if (text == nullptr || (printer == nullptr && target == nullptr)) {
        return;
    }
    const size_t len = std::strlen(text);
    size_t off = 0;
    // The body runs at least once, so an empty text still prints one empty line. 700 characters go
    // out as 312, 312 and 76.
    do {
        char piece[kPieceChars + 1];
        const size_t n = len - off < kPieceChars ? len - off : kPieceChars;
        std::memcpy(piece, text + off, n);
        piece[n] = '\0';
        if (target != nullptr) {
            // Passed through "%s", so a percent sign in the text isn't taken for a conversion.
            dbgout(target->evt, target->filter_ctx, target->flags, "%s", piece);
        } else {
            zu_syslog(kSyslogPriority, "%s", piece);
        }
        off += n;
    } while (off < len);

    if (printer != nullptr) {
        char head[kCatalogueChars + sizeof kMoreInfo];
        fib_snprintf(head, sizeof head, "%.49s%s", text, kMoreInfo);
        printer(head);
    }
}

}  // extern "C"
