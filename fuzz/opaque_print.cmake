# Opaque objects (SFI, tunnel endpoints, policy, gRIBI, encap id): blobs of any content through every
# printer and every decode, writer and cleanup.
fwd_add_fuzzer(opaque_print_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opaque_print_fuzz.cc LIBS fwdcore)
