# Host-filled statistics records through the collector's conversions, blocks and flattening.
fwd_add_fuzzer(stats_host_records_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stats_host_records_fuzz.cc
  LIBS fwdcore platform)
