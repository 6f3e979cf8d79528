/*
 * Answers the two HAL engine queries from process-wide atomics that the setters overwrite, and
 * counts each query before answering it; until set, the answers are 0 and 64.
 */
#include "fwdhal_engine.h"

#include <atomic>

namespace {
std::atomic<int> g_cache{0};
std::atomic<uint16_t> g_size{64};
// Nothing resets the counts, so a test compares values taken before and after.
std::atomic<uint32_t> g_cache_questions{0};
std::atomic<uint32_t> g_size_questions{0};
}  // namespace

extern "C" {

int fib_hal_engine_is_cache_nhcompr_lib_handle(void) {
    g_cache_questions.fetch_add(1);
    return g_cache.load();
}

uint16_t fib_hal_engine_get_global_buffer_size(void) {
    g_size_questions.fetch_add(1);
    return g_size.load();
}

void fwdhal_engine_set_cache_nhcompr(int cache) { g_cache.store(cache); }
void fwdhal_engine_set_global_buffer_size(uint16_t size) { g_size.store(size); }
uint32_t fwdhal_engine_cache_questions(void) { return g_cache_questions.load(); }
uint32_t fwdhal_engine_size_questions(void) { return g_size_questions.load(); }

}  // extern "C"
