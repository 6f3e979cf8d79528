// The platform-update failure monitor: when a platform update fails, the FIB manager thread
// activates it, and the platform-update detail printed afterwards goes to a file of the thread
// (one slot per manager thread: IPv4, IPv6, main) with the traceback of the failure.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_state.h"
#include "diag/evtmon_internal.h"
#include "diag/report.h"
#include "fib_debug.h"
#include "fib_evtmon.h"
#include "fib_fmt_values.h"
#include "fib_plat_wrappers.h"
#include "fib_types.h"
#include "format/data_type_names.h"
#include "plat/traceback.h"
#include "plat/zu_thread.h"

// Sends the detail printed around a failed platform update to a capture file owned by the calling
// manager thread. Activation opens the file, raises the shared g_active flag and writes the
// failure's traceback. Detail lines then pass through slot_linev or the debug wrapper, and both
// finish in account, which flushes and rolls the file over by size. Deactivation appends the
// traceback fib_dbg_log_traceback stored in the slot, if there is one, and closes the file.
// Threads without a slot write nothing here, and capture_linev sends their lines to the general
// debug file instead.
FIB_DEFINE_PATH_COPY();

namespace {

namespace files = fib::diag::evtmon_files;

constexpr uint32_t kTracebackMax = 32;
constexpr uint64_t kRollover = 1048577;
constexpr size_t kNameSize = 256;
constexpr char kRule[] = "==============================================================================\n";
constexpr char kSeparator[] =
    "------------------------------------------------------------------------------\n";
constexpr char kTrailer[] =
    "******************************************************************************\n";

struct Slot {
    uint32_t protocol = 0;
    FILE *file = nullptr;
    // Survives closing and reopening, since the file is opened for append; only a rotation clears
    // it, so several short captures add up towards one rollover.
    uint64_t bytes = 0;
    uint32_t object_type = 0;
    uint32_t action = 0;
    // Nonzero means a stored traceback is waiting for the next deactivate to write it; 32 entries
    // fit easily in eight bits.
    uint8_t depth = 0;
    void *traceback[kTracebackMax] = {};
    char name[kNameSize] = {};
};

// By thread slot: 0 IPv4, 1 IPv6, 3 main (2 unused). Each thread touches only its own.
Slot g_slots[4];
std::atomic<bool> g_active{false};

// Null for a thread that is not one of the manager threads, so every caller tests the result
// before use.
Slot *slot_of_thread() {
    const int s = fib::diag::evtmon_thread_slot();
    return s >= 0 && s < 4 ? &g_slots[s] : nullptr;
}

const char *object_type_name(uint32_t type) {
    // Type 100 still takes the first formatter, 101 the second.
    return type <= 100 ? fib_dbg_fmt_data_type(type) : fib::fmt::data_type_enum_name_or_error(type);
}

void write_traceback(FILE *file, void *const *addresses, uint32_t depth) {
    for (uint32_t i = 0; i < depth; ++i) {
        // Eight digits is a minimum width: 0x1234 prints as 0x00001234, while a longer address
        // prints in full.
        std::fprintf(file, "0x%08lX ", reinterpret_cast<unsigned long>(addresses[i]));
    }
}

void open_slot_file(Slot &slot, int index, bool rotate) {
    // Must come before the leaf is built, because the internal node name reads as X_NODE until
    // prepare has learned the real one.
    files::prepare();
    char leaf[kNameSize];
    // The protocol part comes from the thread's slot index, not from slot.protocol, which is only
    // used to report a failed open. The object type must already be stored in the slot.
    std::snprintf(leaf, sizeof leaf, "%s.%s.%s.%s", fib::diag::debug_process_name(),
                  files::internal_node_name(), files::protocol_name(static_cast<uint32_t>(index)).c_str(),
                  object_type_name(slot.object_type));
    files::make_name(slot.name, sizeof slot.name, leaf);
    if (rotate) {
        // Renames by name, so the caller closes the old file first; the open below then creates a
        // fresh one.
        files::rotate(slot.name);
        slot.bytes = 0;
    }
    slot.file = files::open_append(slot.name);
    if (slot.file == nullptr) {
        const char *format = "Error: %s. Failed to open file, %s";
        // Taken before any other call can change the errno left by open_append.
        const char *reason = std::strerror(errno);
        if (fib_debug_enabled(FIB_DLT_ERRORS)) {
            fib_dbgout_wrapper(FIB_DLT_ERRORS, slot.protocol, nullptr, nullptr, 0, fib_path_copy, __LINE__,
                               format, reason, slot.name);
        }
        return;
    }
    std::fputs(kRule, slot.file);
    std::fflush(slot.file);
}

void close_slot_file(Slot &slot) {
    if (slot.file != nullptr) {
        std::fclose(slot.file);
        slot.file = nullptr;
    }
}

// Counts what a line wrote; at 1,048,577 bytes the file is closed and opened again rotated.
void account(Slot &slot, int index, int written) {
    std::fflush(slot.file);  // a capture is read while it runs, and kept if the process dies
    // A failed write adds nothing. For example, 1,048,570 bytes plus a line of 10 gives 1,048,580,
    // which passes the limit and starts a rollover. The rules, trailer and tracebacks are not
    // counted.
    slot.bytes += written > 0 ? static_cast<uint64_t>(written) : 0;
    if (slot.bytes < kRollover) {
        return;
    }
    std::fputs(kTrailer, slot.file);
    close_slot_file(slot);
    // May leave the slot without a file if the open fails, so callers must test slot.file again
    // after account.
    open_slot_file(slot, index, true);
    if (slot.protocol <= FIB_PROTOCOL_COMMON) {
        fib_platform_update_debug(slot.protocol, 1);
    }
}

// Valid only for a pointer into g_slots, as slot_of_thread returns.
int index_of(const Slot *slot) { return static_cast<int>(slot - g_slots); }

// "<node> <time> <text>\n" to the slot's file.
void slot_linev(const char *lead, const char *format, va_list args) {
    Slot *slot = slot_of_thread();
    if (slot == nullptr || slot->file == nullptr || format == nullptr) {
        return;
    }
    char stamp[96];
    files::node_and_time(stamp, sizeof stamp);
    int written = std::fprintf(slot->file, "%s %s", stamp, lead != nullptr ? lead : "");
    const int text = std::vfprintf(slot->file, format, args);
    // Added only when positive, so a formatting error cannot reduce the count.
    written += text > 0 ? text : 0;
    written += std::fputc('\n', slot->file) != EOF ? 1 : 0;
    account(*slot, index_of(slot), written);
}

// Declared apart from its definition because GCC does not accept the attribute after the parameter
// list of a definition; it makes the compiler check the arguments against the format.
void slot_line(const char *lead, const char *format, ...) __attribute__((format(printf, 2, 3)));
void slot_line(const char *lead, const char *format, ...) {
    va_list args;
    va_start(args, format);
    slot_linev(lead, format, args);
    va_end(args);
}

}  // namespace

namespace fib::diag {

FILE *pd_update_file_of_slot(int slot) {
    // The range test lets callers pass the -1 of a thread without a slot.
    if (!g_active.load(std::memory_order_relaxed) || slot < 0 || slot >= 4) {
        return nullptr;
    }
    return g_slots[slot].file;
}

void capture_linev(const char *prefix, const char *format, va_list args) {
    const int s = evtmon_thread_slot();
    // Exactly one branch consumes args, as a va_list cannot be walked twice without a copy.
    if (pd_update_file_of_slot(s) != nullptr) {
        slot_linev(prefix, format, args);
    } else {
        fib_dbg_dbgout_to_filev(prefix, format, args);
    }
}

void capture_line(const char *prefix, const char *format, ...) {
    va_list args;
    va_start(args, format);
    capture_linev(prefix, format, args);
    va_end(args);
}

}  // namespace fib::diag

extern "C" {

void fib_dbg_pd_update_activate(uint32_t protocol, uint32_t object_type, uint32_t action) {
    Slot *slot = slot_of_thread();
    if (slot == nullptr) {
        return;
    }
    slot->protocol = protocol;
    slot->object_type = object_type;
    slot->action = action;
    // A file still open from an earlier activation is kept, and the new traceback is appended to
    // it.
    if (slot->file == nullptr) {
        open_slot_file(*slot, index_of(slot), false);
    }
    // Set even when the open failed: capture_linev then falls back to the general debug file, and
    // the next activation tries the open again.
    g_active.store(true, std::memory_order_relaxed);
    if (slot->file == nullptr) {
        return;
    }
    void *addresses[kTracebackMax];
    const int depth = traceback_v2(addresses, kTracebackMax);
    std::fputs("*** PD Update failed ***\nTraceback: ", slot->file);
    write_traceback(slot->file, addresses, depth > 0 ? static_cast<uint32_t>(depth) : 0);
    std::fputs("\n", slot->file);
    std::fputs(kSeparator, slot->file);
    std::fflush(slot->file);
}

uint32_t fib_dbg_log_traceback(void) {
    Slot *slot = slot_of_thread();
    if (slot == nullptr) {
        return 0;
    }
    // Only stored here; deactivate writes it out, and a second call before then replaces the
    // first.
    const int depth = traceback_v2(slot->traceback, kTracebackMax);
    slot->depth = static_cast<uint8_t>(depth > 0 ? depth : 0);
    return slot->depth;
}

void fib_dbg_pd_update_deactivate(void) {
    g_active.store(false, std::memory_order_relaxed);
    Slot *slot = slot_of_thread();
    if (slot == nullptr || slot->file == nullptr) {
        return;
    }
    if (slot->depth != 0) {
        std::fputs(kSeparator, slot->file);
        std::fputs("*** Accessor failed ***\nTraceback: ", slot->file);
        write_traceback(slot->file, slot->traceback, slot->depth);
        std::fputs("\n", slot->file);
        // Cleared so that the next deactivate does not write the same traceback again.
        slot->depth = 0;
    }
    close_slot_file(*slot);
}

bool fib_dbg_pd_update_dbgout_is_enabled(void) { return g_active.load(std::memory_order_relaxed); }

void fib_dbgout_pd_update_wrapper(uint32_t protocol, const fib_table_st *table, const fib_prefix_st *prefix,
                                  uint32_t level, const char *format, ...) {
    (void)table;
    (void)prefix;
    (void)level;
    const unsigned tid = zu_gettid();
    // The dump is a heap string that this function must free; null means there is no context to
    // print.
    if (char *context = fib_dbg_ringlog_dbg_events_dump(nullptr); context != nullptr) {
        slot_line(nullptr, "[Th:%u, Pr:%s] %s", tid, files::protocol_name(protocol).c_str(), context);
        std::free(context);
    }
    // Looked up and tested after the context line, since that line may have caused a rollover
    // whose reopen failed.
    Slot *slot = slot_of_thread();
    if (slot == nullptr || slot->file == nullptr || format == nullptr) {
        return;
    }
    char stamp[96];
    files::node_and_time(stamp, sizeof stamp);
    // The header ends its own line, so the message starts on the next one after a single space.
    int written =
        std::fprintf(slot->file, "%s [Th:%u, Pr:%s] \n ", stamp, tid, files::protocol_name(protocol).c_str());
    va_list args;
    va_start(args, format);
    const int text = std::vfprintf(slot->file, format, args);
    va_end(args);
    written += text > 0 ? text : 0;
    written += std::fputc('\n', slot->file) != EOF ? 1 : 0;
    account(*slot, index_of(slot), written);
}

// Depends only on the thread's file being open, not on g_active, and has no fallback: without a
// file the line is dropped.
void fib_dbg_dbgout_to_file_pd_update(const char *format, ...) {
    va_list args;
    va_start(args, format);
    slot_linev(nullptr, format, args);
    va_end(args);
}

}  // extern "C"
