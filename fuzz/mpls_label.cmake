# The per-packet MPLS label stack over arbitrary packets, MPLS area words and feature data.
fwd_add_fuzzer(mpls_label_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpls_label_fuzz.cc LIBS fwdcore platform)
