# Replies of the AIB server: fetch, create, platform-library registration, MTU, MAC statistics.
fwd_add_fuzzer(aib_server_reply_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/aib_server_reply_fuzz.cc ${PROJECT_SOURCE_DIR}/testing/aibdb/aibdb.cc
  LIBS adjclient platform)
target_include_directories(aib_server_reply_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/testing ${PROJECT_SOURCE_DIR}/adjclient)
