# Route decode into the decoded-route record beside protobuf-c on the same bytes.
if(TARGET fwd_wire_proto_cpp AND TARGET fwd_wire_proto_c)
  add_executable(update_stream_decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/update_stream_decode_bench.cc)
  target_link_libraries(update_stream_decode_bench PRIVATE fwdcore fwd_wire_proto_cpp fwd_wire_proto_c benchmark::benchmark)
else()
  message(STATUS "update_stream_decode_bench skipped: protobuf-c or libprotobuf (with their compilers) not found")
endif()
