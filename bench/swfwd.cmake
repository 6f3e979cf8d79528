# Packets per second through the software lookup on 1M IPv4 routes, beside a DIR-24-8 lookup
# with a next-hop fetch written in the program.
if(TARGET fibdb)
  add_executable(swfwd_bench ${CMAKE_CURRENT_LIST_DIR}/swfwd_bench.cc)
  target_link_libraries(swfwd_bench PRIVATE fibdb fwdcore platform benchmark::benchmark)
else()
  message(STATUS "swfwd_bench skipped: needs the test fixtures (FWD_BUILD_TESTS)")
endif()
