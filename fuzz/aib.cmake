# The AIB window as another process may leave it: entries, chains, lengths and client data.
fwd_add_fuzzer(aib_window_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/aib_window_fuzz.cc ${PROJECT_SOURCE_DIR}/testing/aibdb/aibdb.cc
  LIBS adjclient platform)
target_include_directories(aib_window_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/testing ${PROJECT_SOURCE_DIR}/adjclient)
