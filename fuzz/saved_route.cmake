# Saved-route records as shared memory leaves them: extract around the inline buffer's size,
# label sanity check, and the bounded search of a (possibly damaged) list.
fwd_add_fuzzer(saved_route_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/saved_route_fuzz.cc LIBS fwdcore)
