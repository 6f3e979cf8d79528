# Longest-match lookup, insert rate and memory of the Patricia trie (through the fib_gtrie_*
# front end) beside DPDK's rte_rib and rte_lpm on the same prefixes and destinations.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(DPDK QUIET IMPORTED_TARGET libdpdk)
endif()
if(TARGET fibdb AND DPDK_FOUND)
  add_executable(gtrie_bench ${CMAKE_CURRENT_LIST_DIR}/gtrie_bench.cc)
  target_link_libraries(gtrie_bench PRIVATE fibdb fwdcore platform PkgConfig::DPDK benchmark::benchmark)
else()
  message(STATUS "gtrie_bench skipped: needs the test fixtures (FWD_BUILD_TESTS) and libdpdk (dpdk-dev)")
endif()
