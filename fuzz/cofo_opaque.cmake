# Cofo opaque objects: key and data blobs of any content through the four printers, the five
# decodes, every accessor at every index, and the cleanups.
fwd_add_fuzzer(cofo_opaque_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cofo_opaque_fuzz.cc LIBS fwdcore)
