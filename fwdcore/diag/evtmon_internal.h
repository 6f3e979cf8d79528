// The event monitor's state shared by its configuration, capture files and the platform-update
// failure monitor, and its hooks into the debug print.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "diag_state.h"
#include "fib_types.h"
#include "plat/acl.h"

namespace fib::diag {

// One event-monitor configuration (fields in the order operators know them), owned by the
// debug framework through the print filter installed with it.
struct EvtmonConfig {
    uint32_t protocol = FIB_PROTOCOL_COMMON;
    acl_list_st *acl = nullptr;
    char *vrf_name = nullptr;
    uint32_t level = 2;
    uint32_t action = 0;
    uint32_t event = 0;
    uint32_t filter_type = 0;
    fib_prefix_st prefix{FIB_PROTOCOL_COMMON, 0, 0, nullptr};
    uint32_t label = 0x100001;
    uint32_t ifhandle = 0;
    char ifname[64] = {};
    uint64_t object = 0;
    uint32_t object_type = 0;
    uint32_t iterations = 0;
    // The list keeps the family it was looked up in: 1 IPv6, 0 IPv4.
    bool acl_ipv6 = false;
    uint8_t prefix_addr[16] = {};
};

// The FIB manager thread the caller is: 0 IPv4, 1 IPv6, 3 main; -1 for any other thread.
int evtmon_thread_slot();

// True while the event monitor captures for the calling IPv4 or IPv6 thread (a capture desired
// and activated): its prints of every type then go through the monitor's record.
bool evtmon_captures_this_thread();

// The platform-update file of a thread slot while that monitor is active, else null.
FILE *pd_update_file_of_slot(int slot);

// A line of the debug print to the calling thread's capture file: the platform-update file
// while that monitor is active for the thread, else the event-monitor file.
void capture_line(const char *prefix, const char *format, ...) __attribute__((format(printf, 2, 3)));
void capture_linev(const char *prefix, const char *format, va_list args);

// Capture files live in one directory, opened without following links.
namespace evtmon_files {

inline constexpr uint64_t kMiB = 1048576;

// Node names and the capture directory, made ready before any file is named or opened.
void prepare();
const char *external_node_name();
const char *internal_node_name();
// "/disk0:/fib_dbg_evtmon/<leaf>" cut at 255 characters; '/' in the leaf becomes '_', so a
// name never leaves the directory.
void make_name(char *name, size_t size, const char *leaf);
// Removes name.05, moves .04 to .05 ... .01 to .02 and the file itself to name.01.
void rotate(const char *name);
// Opens the file for appending; a link or anything but a regular file is refused.
FILE *open_append(const char *name);
// "<node> <Mon dd HH:MM:SS>.<ms>" into buf; empty when the local time is not available.
void node_and_time(char *buf, size_t size);
using fib::diag::protocol_name;  // the debug lines' protocol names

}  // namespace evtmon_files

}  // namespace fib::diag
