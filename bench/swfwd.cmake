# Packets per second through the software lookup on 1M IPv4 routes, beside DPDK's rte_lpm lookup
# with a next-hop fetch on the same routes and destinations.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(DPDK QUIET IMPORTED_TARGET libdpdk)
endif()
if(TARGET fibdb AND DPDK_FOUND)
  add_executable(swfwd_bench ${CMAKE_CURRENT_LIST_DIR}/swfwd_bench.cc)
  target_link_libraries(swfwd_bench PRIVATE fibdb fwdcore platform PkgConfig::DPDK benchmark::benchmark)
else()
  message(STATUS "swfwd_bench skipped: needs the test fixtures (FWD_BUILD_TESTS) and libdpdk (dpdk-dev)")
endif()
