# Per-packet details and flow hash of the per-protocol operations beside DPDK's packet-type
# parser (rte_net_get_ptype) on mbufs of the same bytes.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(DPDK QUIET IMPORTED_TARGET libdpdk)
endif()
if(TARGET fibdb AND TARGET packets AND DPDK_FOUND)
  add_executable(packet_ops_bench ${CMAKE_CURRENT_LIST_DIR}/packet_ops_bench.cc)
  target_link_libraries(packet_ops_bench PRIVATE fibdb packets fwdcore platform PkgConfig::DPDK
                                                 benchmark::benchmark)
else()
  message(STATUS "packet_ops_bench skipped: needs the test fixtures and libdpdk (dpdk-dev)")
endif()
