// The test HAL engine: what libfwdhalbase asks of the engine library, with settable answers.
#pragma once

#include <cstdint>

#include "fwd_export.h"

FWD_BEGIN_C
// Asked by libfwdhalbase.
FWD_EXPORT int fib_hal_engine_is_cache_nhcompr_lib_handle(void);
FWD_EXPORT uint16_t fib_hal_engine_get_global_buffer_size(void);

// Test controls: the answers, and how often each was asked.
FWD_EXPORT void fwdhal_engine_set_cache_nhcompr(int cache);
FWD_EXPORT void fwdhal_engine_set_global_buffer_size(uint16_t size);
FWD_EXPORT uint32_t fwdhal_engine_cache_questions(void);
FWD_EXPORT uint32_t fwdhal_engine_size_questions(void);
FWD_END_C
