# The packet-reading operations of the per-protocol tables over arbitrary packets.
fwd_add_fuzzer(packet_ops_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/packet_ops_fuzz.cc LIBS fwdcore platform)
