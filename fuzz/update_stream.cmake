# The update stream: a whole buffer walked element by element, each element decoded by its id
# and read through every accessor.
fwd_add_fuzzer(update_stream_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/update_stream_fuzz.cc LIBS fwdcore)
