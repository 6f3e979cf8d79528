# Encoded statistics bags as a reader receives them from elsewhere.
fwd_add_fuzzer(bag_decode_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bag_decode_fuzz.cc LIBS fwdcore platform)
