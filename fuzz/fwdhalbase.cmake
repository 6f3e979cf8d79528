# libfwdhalbase: debug strings as an operator types them, and buffer-index objects as the engine
# fills them.
fwd_add_fuzzer(hal_debug_string_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hal_debug_string_fuzz.cc LIBS fwdhalbase platform)
fwd_add_fuzzer(hal_buf_idx_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hal_buf_idx_fuzz.cc LIBS fwdhalbase platform)
