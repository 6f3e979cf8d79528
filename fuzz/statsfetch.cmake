# Replies of the system database to the extended-statistics batch reader.
fwd_add_fuzzer(statsfetch_reply_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/statsfetch_reply_fuzz.cc
  LIBS statsfetch platform)
