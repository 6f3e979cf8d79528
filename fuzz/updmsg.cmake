# The wire codec: one target per message family, from one source.
foreach(family update cofo ipc)
  fwd_add_fuzzer(wire_${family}_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wire_msg_fuzz.cc LIBS fwdcore)
  target_compile_definitions(wire_${family}_fuzz PRIVATE WIRE_FUZZ_FAMILY=${family})
  target_include_directories(wire_${family}_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/fwdcore/updmsg)
endforeach()
