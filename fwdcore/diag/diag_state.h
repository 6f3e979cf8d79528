// State that the debug start-up shares with the trace buffers.
#pragma once

namespace fib::diag {

// Set by the debug start-up when the process name begins with "fib_mgr": only the FIB manager
// reads and writes the trace multiplier file.
bool process_is_fib_mgr();
void set_process_is_fib_mgr(bool is_fib_mgr);

}  // namespace fib::diag
