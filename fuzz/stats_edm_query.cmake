# Query paths of system-database readers through the statistics backend and its item handlers.
fwd_add_fuzzer(stats_edm_query_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stats_edm_query_fuzz.cc LIBS fwdcore platform)
