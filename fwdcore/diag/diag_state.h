// State that the debug start-up shares with the trace buffers and the event monitor.
#pragma once

#include <cstdint>

namespace fib::diag {

// Set by the debug start-up when the process name begins with "fib_mgr": only the FIB manager
// reads and writes the trace multiplier file.
bool process_is_fib_mgr();
void set_process_is_fib_mgr(bool is_fib_mgr);

// The process name read by the debug start-up (empty before it) and the event manager it was
// given; the event monitor names its files and looks its access lists up with them.
const char *debug_process_name();
void *debug_event_manager();

// The protocol's name in debug lines ("ipv4", "ipv6", "mpls", "common"), else "proto_err <n>".
// The text lives in the returned value, so threads printing at once never share it; use it
// within the expression that asked for it.
struct ProtocolName {
    char text[64];
    const char *c_str() const { return text; }
};
ProtocolName protocol_name(uint32_t protocol);

}  // namespace fib::diag
