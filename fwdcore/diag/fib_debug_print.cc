// Debug print and the reference-counted start and end of the library's debug and trace set-up.
#include <pthread.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "diag/diag_state.h"
#include "diag/evtmon_internal.h"
#include "diag/report.h"
#include "fib_assert.h"
#include "fib_catalogue.h"
#include "fib_debug.h"
#include "fib_evtmon.h"
#include "fib_ringlog.h"
#include "plat/alloc.h"
#include "plat/debug.h"
#include "plat/kex_errmsg.h"
#include "plat/sysmgr.h"
#include "plat/zerk.h"
#include "plat/zu_thread.h"

FIB_DEFINE_PATH_COPY();

namespace {

constexpr char kTupleRoot[] = "/debug/dyx/";
constexpr size_t kLineSize = 2048;
constexpr size_t kPrefixSize = 264;
// Index of the prefix-ringlogs event in fib_dbg_evts_array; it has to follow the order of the
// names there.
constexpr uint32_t kPrefixRinglogs = 9;
constexpr uint32_t kValueSize = 8;
constexpr char kEmptyValue[kValueSize] = "";
constexpr ringlog_tp_t kTermFailureTp = FIB_RINGLOG_TP(4, 5, 2, 0x2);  // lib: code, text

// The error-checking type returns an error code when a thread locks the mutex twice or unlocks one
// it does not hold, which is why the lock and unlock results are examined below. It guards the
// set-up state that init and term change.
pthread_mutex_t g_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
// Counts the init calls that got the mutex, including those whose set-up then failed, so such a
// call also needs its fib_dbg_ringlog_term.
uint32_t g_refcount = 0;
// One mark per event, set once debug_init_event has succeeded for it. After a failed init the next
// call skips the marked events and carries on with the rest.
uint32_t *g_init_marks = nullptr;
bool g_prefix_ringlogs_on = false;
bool g_root_registered = false;
void *g_event_manager = nullptr;
char g_procname[256];
bool g_is_fib_mgr = false;
fib_dbg_events_format_cb_t g_events_format_cb = nullptr;

const char *base_name(const char *path) {
    if (path == nullptr) {
        return "";
    }
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The two strings fill the Reason and Decoded error reason parts of the FIB INIT text.
void raise_init(const char *reason, zerkno err) {
    const kex_msg_rec_st *rec = kex_msg_rec_fib_init_getfn();
    kex_errmsg(rec, rec->severity, reason, zerk_strerror(err));
}

// Try-lock first; when busy, block with the thread marked as blocked on the mutex.
int lock_startup_mutex(const char *function, int line) {
    int rc = pthread_mutex_trylock(&g_mutex);
    if (rc == EBUSY) {
        ptd_set_mutex_block(&g_mutex, function, line);
        rc = pthread_mutex_lock(&g_mutex);
        ptd_unset_mutex_block();
    }
    return rc;
}

// Prints the event context, when a callback supplies one, and then the line itself. With a capture
// file both go to the capture, and only a FIB_DLT_EVENT_MONITOR line is then printed to its debug
// event as well.
void print_line(uint32_t t, uint32_t protocol, const fib_table_st *table, const fib_prefix_st *prefix_ctx,
                uint32_t level, const char *path, unsigned line, const char *format, va_list args) {
    const fib_dbg_filter_ctx_st filter{protocol, table, prefix_ctx, level, nullptr};
    const unsigned tid = zu_gettid();
    char *context = g_events_format_cb != nullptr ? g_events_format_cb(nullptr) : nullptr;
    FILE *capture = fib_dbg_evtmon_get_file_ptr();
    char prefix[kPrefixSize];
    fib_snprintf(prefix, sizeof prefix, "[Th:%u, Pr:%s] ~%s,%d~ ", tid,
                 fib::diag::protocol_name(protocol).c_str(), base_name(path), static_cast<int>(line));
    fib_dbg_evt_st *evt = fib_dbg_get_evt(t);
    if (context != nullptr) {
        if (capture != nullptr) {
            fib::diag::capture_line(prefix, "%s", context);
        } else {
            fib_dbgout(evt, &filter, 0, prefix, "%s", context);
        }
        // The callback hands over ownership, so it has to return memory from malloc or null.
        std::free(context);
    }
    if (capture != nullptr) {
        // A va_list cannot be read twice, and an event monitor line uses args again in fib_dbgoutv
        // below.
        va_list copy;
        va_copy(copy, args);
        fib::diag::capture_linev(prefix, format, copy);
        va_end(copy);
        if (t != FIB_DLT_EVENT_MONITOR) {
            return;
        }
    }
    fib_dbgoutv(evt, &filter, 0, prefix, format, args);
}

// Reports through the debug print, the ringlog and the catalogue, so it has to run before
// fib_ringlog_term.
void report_term_failure(const char *what, const char *reason, zerkno err) {
    fib_err_dbg(FIB_DLT_ERRORS, FIB_PROTOCOL_COMMON, nullptr, nullptr, 0, err, fib_path_copy, __LINE__,
                "%s failed. Error = %s", what, zerk_strerror(err));
    fib_ringlog_wrapper(nullptr, kTermFailureTp, FIB_PROTOCOL_COMMON, static_cast<uint64_t>(err), what);
    raise_init(reason, err);
}

}  // namespace

namespace fib::diag {

bool process_is_fib_mgr() { return g_is_fib_mgr; }
void set_process_is_fib_mgr(bool is_fib_mgr) { g_is_fib_mgr = is_fib_mgr; }
const char *debug_process_name() { return g_procname; }
void *debug_event_manager() { return g_event_manager; }

// Returns the text by value, so no static buffer is shared between threads. A number outside the
// table, such as 7, gives proto_err 7.
ProtocolName protocol_name(uint32_t protocol) {
    static constexpr const char *kNames[] = {"ipv4", "ipv6", "mpls", "common"};
    ProtocolName name;
    if (protocol < std::size(kNames)) {
        std::snprintf(name.text, sizeof name.text, "%s", kNames[protocol]);
    } else {
        std::snprintf(name.text, sizeof name.text, "proto_err %d", static_cast<int>(protocol));
    }
    return name;
}

}  // namespace fib::diag

extern "C" {

void fib_dbgoutv(const fib_dbg_evt_st *evt, const fib_dbg_filter_ctx_st *filter, uint32_t flags,
                 const char *prefix, const char *format, va_list args) {
    char line[kLineSize + 1];
    size_t used = 0;
    if (prefix != nullptr) {
        used = std::strlen(prefix);
        // A prefix of exactly 2048 characters passes and leaves 1 byte, room for the terminator
        // alone; a 48-character prefix leaves 2001 bytes, or 2000 characters of message.
        if (used > kLineSize) {
            return;  // the prefix alone does not fit: nothing is printed
        }
        std::memcpy(line, prefix, used);
    }
    line[used] = '\0';
    fib_vsnprintf(line + used, sizeof line - used, format, args);
    // The finished line is an argument of %s, so percent signs in it are not interpreted again.
    const fib_dbgout_print_ctx target{evt, filter, flags, "%s"};
    fib_multi_line_print(line, nullptr, &target);
}

void fib_dbgout(const fib_dbg_evt_st *evt, const fib_dbg_filter_ctx_st *filter, uint32_t flags,
                const char *prefix, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fib_dbgoutv(evt, filter, flags, prefix, format, args);
    va_end(args);
}

void fib_dbgout_wrapper(uint32_t t, uint32_t protocol, const fib_table_st *table, const fib_prefix_st *prefix,
                        uint32_t level, const char *path, unsigned line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_line(t, protocol, table, prefix, level, path, line, format, args);
    va_end(args);
}

void fib_err_dbg(uint32_t t, uint32_t protocol, const fib_table_st *table, const fib_prefix_st *prefix,
                 uint32_t level, zerkno err, const char *path, unsigned line, const char *format, ...) {
    // While the monitor captures this thread, fib_dbg_get_evt returns the monitor's enabled
    // record, so an error of a disabled type still reaches the capture. Otherwise a disabled event
    // returns before anything is formatted.
    if (!debug_event_enabled(fib_dbg_get_evt(t))) {
        return;
    }
    va_list args;
    va_start(args, format);
    print_line(t, protocol, table, prefix, level, path, line, format, args);
    va_end(args);
}

void fib_dbg_ringlog_set_dbg_events_format_cb(fib_dbg_events_format_cb_t callback) {
    g_events_format_cb = callback;
}

char *fib_dbg_ringlog_dbg_events_dump(const void *arg) {
    return g_events_format_cb != nullptr ? g_events_format_cb(arg) : nullptr;
}

// Sets up the debug events, the prefix ringlog flag and the debug root in that order, each with
// its own state so that a call after a failure redoes only what is missing. Once the root is
// registered, further calls just raise the count and run fib_ringlog_init.
zerkno fib_dbg_ringlog_init(void *event_manager) {
    int rc = lock_startup_mutex(__func__, __LINE__);
    if (rc != 0) {
        raise_init("Dbg-ringlog-init: Mutex lock", static_cast<zerkno>(rc));
        return static_cast<zerkno>(rc);
    }
    ++g_refcount;
    zerkno result = 0;
    const char *failure = nullptr;
    fib_dbg_evt_st *events = fib_dbg_evts_array;
    if (g_root_registered) {
        result = fib_ringlog_init(1);
    } else {
        if (g_init_marks == nullptr) {
            g_init_marks =
                static_cast<uint32_t *>(calloc_named(FIB_DLT_COUNT, sizeof(uint32_t), "fib_dbg_init_marks"));
        }
        if (g_init_marks == nullptr) {
            result = FIB_ZERK_NO_MEMORY;
            failure = "Dbg-init: Memory allocation failed";
        }
        for (uint32_t i = 0; failure == nullptr && i < FIB_DLT_COUNT; ++i) {
            if (g_init_marks[i] != 0) {
                continue;
            }
            const zerkno err = debug_init_event(&events[i], events, i, 0, events[i].name, kValueSize);
            // An event that already exists counts as done, since term frees the marks and a later
            // init then goes through the events again.
            if (err != 0 && err != DEBUG_ZERK_EVENT_EXISTS) {
                result = err;
                failure = "Dbg-init: debug init event failed";
                break;
            }
            g_init_marks[i] = 1;
        }
        if (failure == nullptr && !g_prefix_ringlogs_on) {
            const zerkno err =
                debug_set_flag_immediate(&events[kPrefixRinglogs], 1, kEmptyValue, kValueSize, 0, 0);
            if (err == 0 || err == DEBUG_ZERK_FLAG_ALREADY_SET) {
                g_prefix_ringlogs_on = true;
            } else {
                result = err;
                failure = "Dbg-init: debug set flag for prefix ringlogs failed";
            }
        }
        if (failure == nullptr) {
            g_event_manager = event_manager;
            const zerkno err =
                debug_register(kTupleRoot, events, event_manager, 0, 0, fib_dbg_evtmon_config_cb, 0);
            if (err == 0 || err == DEBUG_ZERK_ROOT_EXISTS || err == DEBUG_ZERK_ROOT_BUSY) {
                g_root_registered = true;
            } else {
                // Raised here and not through failure, so that the process name is still read
                // below.
                raise_init("Dbg-init: Debug tuple registration failed", err);
                result = err;
            }
            size_t size = sizeof g_procname;
            if (sysmgr_get_procname(g_procname, &size) == 0) {
                // Compares 7 characters only, so a longer name that starts with fib_mgr matches
                // too.
                fib::diag::set_process_is_fib_mgr(std::strncmp(g_procname, "fib_mgr", 7) == 0);
            }
            if (g_root_registered) {
                // Replaces result only when the root is registered; otherwise the registration
                // error is what the caller gets.
                result = fib_ringlog_init(1);
            }
        } else {
            raise_init(failure, result);
        }
    }
    rc = pthread_mutex_unlock(&g_mutex);
    if (rc != 0) {
        raise_init("Dbg-ringlog-init: Mutex unlock", static_cast<zerkno>(rc));
        // An unlock error takes precedence over the set-up result.
        return static_cast<zerkno>(rc);
    }
    return result;
}

// Lowers the count, and on the last call undoes the set-up. With the count at 0 it does nothing
// but take and release the mutex.
void fib_dbg_ringlog_term(void) {
    int rc = lock_startup_mutex(__func__, __LINE__);
    if (rc != 0) {
        raise_init("Dbg-ringlog-term: Mutex lock", static_cast<zerkno>(rc));
        return;
    }
    if (g_refcount >= 2) {
        --g_refcount;
    } else if (g_refcount == 1) {
        g_refcount = 0;
        std::free(g_init_marks);
        g_init_marks = nullptr;
        if (g_prefix_ringlogs_on) {
            const zerkno err = debug_set_flag_immediate(&fib_dbg_evts_array[kPrefixRinglogs], 2, kEmptyValue,
                                                        kValueSize, 0, 0);
            // A failure is reported but the flag is cleared anyway, so the teardown goes on and
            // the next init sets the flag anew.
            if (err != 0) {
                report_term_failure("FIB dbg term: debug per pfx DEL", "Dbg-term: debug per pfx DEL failed",
                                    err);
            }
            g_prefix_ringlogs_on = false;
        }
        if (g_root_registered) {
            const zerkno err = debug_cleanup(kTupleRoot);
            if (err != 0) {
                report_term_failure("FIB dbg term: debug cleanup", "Dbg-term: debug cleanup failed", err);
            }
            g_root_registered = false;
        }
        // Comes last because report_term_failure above writes to the ringlog.
        fib_ringlog_term();
    }
    rc = pthread_mutex_unlock(&g_mutex);
    if (rc != 0) {
        raise_init("Dbg-ringlog-term: Mutex unlock", static_cast<zerkno>(rc));
    }
}

}  // extern "C"
