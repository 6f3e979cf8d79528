// The capability intercept library: loaded first, never closed; it only counts its loads.
#include <atomic>

extern "C" {
__attribute__((visibility("default"))) std::atomic<int> intercept_cap_loads{0};
}

__attribute__((constructor)) static void cap_loaded() { intercept_cap_loads.fetch_add(1); }
