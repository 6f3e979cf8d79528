# Cost of the shared-memory statistics calls: the packet path's increment and the host's reads
# and clears of the global and L2TPv3 counters.
if(TARGET fibdb)
  add_executable(stats_shm_bench ${CMAKE_CURRENT_LIST_DIR}/stats_shm_bench.cc)
  target_link_libraries(stats_shm_bench PRIVATE fibdb fwdcore platform benchmark::benchmark)
else()
  message(STATUS "stats_shm_bench skipped: needs the test fixtures")
endif()
