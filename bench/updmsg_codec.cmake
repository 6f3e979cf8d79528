# Wire codec: route decode and encode beside protobuf-c and libprotobuf on the same bytes.
if(TARGET fwd_wire_proto_cpp AND TARGET fwd_wire_proto_c)
  add_executable(updmsg_codec_bench ${CMAKE_CURRENT_SOURCE_DIR}/updmsg_codec_bench.cc)
  target_link_libraries(updmsg_codec_bench PRIVATE fwdcore fwd_wire_proto_cpp fwd_wire_proto_c benchmark::benchmark)
else()
  message(STATUS "updmsg_codec_bench skipped: protobuf-c or libprotobuf (with their compilers) not found")
endif()
