# IPv6 packets from fuzz bytes (SRH chains, bad lengths) through the IPv6 packet details and the
# SRv6 packet operation, with a local-SID record whose behaviour, formats and prefix length come
# from the input.
fwd_add_fuzzer(srv6_srh_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/srv6_srh_fuzz.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb_ldi.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb_srv6.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb_swfwd_b.cc
  LIBS fwdcore platform)
target_include_directories(srv6_srh_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/testing)
