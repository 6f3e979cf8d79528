// Test controls of the stand-in platform: what the system printed, and how to make platform
// calls fail. Only tests and examples use this header; the system's libraries never do.
#ifndef PLAT_TESTING_H
#define PLAT_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "fwd_export.h"
#include "kex_msg.h"
#include "plat/dbgout.h"
#include "plat/debug.h"
#include "plat/ringlog.h"

namespace plat::testing {

struct CatalogueMessage {
    const kex_msg_rec_st *record;
    int severity;
    std::string text;  // the record's format filled with the arguments
};

struct SyslogLine {
    int priority;
    std::string text;
};

struct DebugLine {
    const debug_event_st *event;
    std::string event_name;  // the record's name, empty when it has none
    const void *filter_ctx;
    std::uint32_t flags;
    std::string text;
};

struct MutexBlockMark {
    const void *mutex;  // null for an unset mark
    std::string function;
    int line;
    unsigned tid;
};

// One stored trace record. A formatted record keeps its string arguments in `strings` (at the
// argument's index) and its numbers in entry.data.
struct RingRecord {
    ringlog_entry_st entry;
    bool formatted;
    std::string strings[7];
};

// A trace buffer as opened, with what it holds now.
struct RingBuffer {
    const ringlog_st *handle;
    std::string path;
    std::uint32_t unique_entries, unique_str_bytes, wrap_entries, wrap_str_bytes, flags, args;
    bool open;
    std::uint64_t written;            // records stored since the open (or the last reset)
    int closes;                       // ringlog_close calls on this handle
    std::vector<RingRecord> records;  // kept-from-start records, then the ring oldest first
};

struct DebugRegistration {
    std::string root;
    debug_event_st *array;
    void *event_manager;
    debug_config_cb callback;
};

// Captured output, oldest first.
FWD_EXPORT std::vector<CatalogueMessage> catalogue_messages();
FWD_EXPORT std::vector<SyslogLine> syslog_lines();
FWD_EXPORT std::vector<DebugLine> debug_lines();
FWD_EXPORT std::vector<MutexBlockMark> mutex_block_marks();
FWD_EXPORT std::vector<std::string> named_allocations();
// The packet-lock calls made, by entry point ("pak_client_mutex_lock", ...), oldest first (at
// least the newest 4096 of them).
FWD_EXPORT std::vector<std::string> pak_lock_calls();

// Every trace buffer opened since the last reset (closed ones included), in open order.
FWD_EXPORT std::vector<RingBuffer> ring_buffers();

// Roots registered with the debug framework and not cleaned up.
FWD_EXPORT std::vector<DebugRegistration> debug_registrations();
// Events given to debug_init_event and not yet cleaned up with their root.
FWD_EXPORT std::vector<debug_event_st *> debug_initialised_events();
// Switches the registered event of that name on or off, as an operator would; false when
// no registered event has the name.
FWD_EXPORT bool debug_set_enabled(const std::string &name, bool on);

// Clears every capture, every pending failure and the process-name override.
FWD_EXPORT void reset();

// The name sysmgr_get_procname answers; empty restores the real program name.
FWD_EXPORT void set_process_name(const std::string &name);

// Makes the nth call (1 = the next one) of `service` fail with `status`. Services are named by
// their entry point: "calloc_named", "sysmgr_get_procname", "strcpy_s", ...
FWD_EXPORT void fail_call(const std::string &service, int nth = 1, std::uint32_t status = 12);
FWD_EXPORT void clear_failures();

}  // namespace plat::testing

#endif
