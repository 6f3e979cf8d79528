# Packets from fuzz bytes through the uRPF check, the software lookup and the directly-connected
# check over a small database built by the FIB manager's test fixture.
fwd_add_fuzzer(swfwd_packet_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/swfwd_packet_fuzz.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb_ldi.cc
          ${PROJECT_SOURCE_DIR}/testing/fibdb/fibdb_swfwd_b.cc
  LIBS fwdcore platform)
target_include_directories(swfwd_packet_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/testing)
