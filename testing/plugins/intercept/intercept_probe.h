// What the test intercept libraries and their tests share. A match call whose argument is an
// InterceptProbe answers the probe's verdict, counts itself and, while the probe says so,
// waits inside the library until released; the library marks the last probe it saw when it is
// unloaded.
#pragma once

#include <atomic>
#include <cstdint>

struct InterceptProbe {
    std::atomic<int> verdict{0};
    std::atomic<int> calls{0};
    std::atomic<bool> block{false};    // wait inside the match call until cleared
    std::atomic<bool> entered{false};  // a blocked call is inside the library
    std::atomic<int> unloaded{0};      // the library's destructor ran (after the probe was seen)
};

// The path library's record of its slot-1 calls, read through intercept_path_state().
struct InterceptPathState {
    std::atomic<int> init_calls{0};
    std::atomic<uint32_t> last_id{0};
    std::atomic<const void *> last_event_manager{nullptr};
    std::atomic<uint32_t> init_answer{0};
};
