# Searches of the balanced trees in a FIB window that readers make without the lock: next-hop
# lookups by address, exact searches of a tree object and of a WAVL root.
if(TARGET fibdb)
  add_executable(tree_search_bench ${CMAKE_CURRENT_LIST_DIR}/tree_search_bench.cc)
  target_link_libraries(tree_search_bench PRIVATE fibdb fwdcore platform benchmark::benchmark)
else()
  message(STATUS "tree_search_bench skipped: needs the test fixtures (FWD_BUILD_TESTS)")
endif()
