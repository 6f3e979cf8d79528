# The wire schemas as .proto files, compiled by protoc (C++, libprotobuf) and protoc-c (C,
# libprotobuf-c) into object libraries for the interoperability tests and the benchmark:
#   fwd_wire_proto_cpp   when libprotobuf and protoc are found
#   fwd_wire_proto_c     when libprotobuf-c and protoc-c are found
# Without them the build goes on and the interoperability tests are skipped.
set(FWD_WIRE_PROTO_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FWD_WIRE_PROTOS fib_upd_msg fib_cofo_upd_msg fib_ipc_msg encapwire fib_opaque)
set(FWD_WIRE_PROTO_OUT ${CMAKE_BINARY_DIR}/wire_proto)
file(MAKE_DIRECTORY ${FWD_WIRE_PROTO_OUT})

find_package(Protobuf QUIET)
find_program(FWD_PROTOC_C protoc-c)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FWD_PROTOBUF_C QUIET IMPORTED_TARGET libprotobuf-c)
endif()

set(proto_files "")
foreach(p IN LISTS FWD_WIRE_PROTOS)
  list(APPEND proto_files ${FWD_WIRE_PROTO_DIR}/${p}.proto)
endforeach()

if(Protobuf_FOUND AND TARGET protobuf::protoc AND NOT TARGET fwd_wire_proto_cpp)
  set(cpp_out "")
  foreach(p IN LISTS FWD_WIRE_PROTOS)
    list(APPEND cpp_out ${FWD_WIRE_PROTO_OUT}/${p}.pb.cc ${FWD_WIRE_PROTO_OUT}/${p}.pb.h)
  endforeach()
  add_custom_command(OUTPUT ${cpp_out}
    COMMAND protobuf::protoc --cpp_out=${FWD_WIRE_PROTO_OUT} -I ${FWD_WIRE_PROTO_DIR} ${proto_files}
    DEPENDS ${proto_files} VERBATIM)
  add_library(fwd_wire_proto_cpp OBJECT ${cpp_out})
  target_include_directories(fwd_wire_proto_cpp PUBLIC ${FWD_WIRE_PROTO_OUT})
  target_link_libraries(fwd_wire_proto_cpp PUBLIC protobuf::libprotobuf)
  target_compile_options(fwd_wire_proto_cpp PRIVATE -w)
endif()

if(FWD_PROTOC_C AND FWD_PROTOBUF_C_FOUND AND NOT TARGET fwd_wire_proto_c)
  set(c_out "")
  foreach(p IN LISTS FWD_WIRE_PROTOS)
    list(APPEND c_out ${FWD_WIRE_PROTO_OUT}/${p}.pb-c.c ${FWD_WIRE_PROTO_OUT}/${p}.pb-c.h)
  endforeach()
  add_custom_command(OUTPUT ${c_out}
    COMMAND ${FWD_PROTOC_C} --c_out=${FWD_WIRE_PROTO_OUT} -I ${FWD_WIRE_PROTO_DIR} ${proto_files}
    DEPENDS ${proto_files} VERBATIM)
  add_library(fwd_wire_proto_c OBJECT ${c_out})
  target_include_directories(fwd_wire_proto_c PUBLIC ${FWD_WIRE_PROTO_OUT})
  target_link_libraries(fwd_wire_proto_c PUBLIC PkgConfig::FWD_PROTOBUF_C)
  target_compile_options(fwd_wire_proto_c PRIVATE -w)
endif()

if(FWD_BUILD_TESTS)
  if(TARGET fwd_wire_proto_cpp)
    add_executable(wire_interop_test ${FWD_WIRE_PROTO_DIR}/wire_interop_test.cc)
    target_include_directories(wire_interop_test PRIVATE ${PROJECT_SOURCE_DIR}/fwdcore/updmsg)
    target_link_libraries(wire_interop_test PRIVATE fwd_wire_proto_cpp fwdcore GTest::gtest GTest::gtest_main)
    gtest_discover_tests(wire_interop_test DISCOVERY_MODE PRE_TEST)
    add_executable(encap_interop_test ${FWD_WIRE_PROTO_DIR}/encap_interop_test.cc)
    target_include_directories(encap_interop_test PRIVATE ${PROJECT_SOURCE_DIR}/fwdcore/updmsg
      ${PROJECT_SOURCE_DIR}/fwdcore/updmsg/gen ${PROJECT_SOURCE_DIR}/fwdcore/include)
    target_link_libraries(encap_interop_test PRIVATE fwd_wire_proto_cpp platform GTest::gtest GTest::gtest_main)
    gtest_discover_tests(encap_interop_test DISCOVERY_MODE PRE_TEST)
  else()
    message(STATUS "wire interop tests skipped: libprotobuf-dev and protobuf-compiler not found")
  endif()
endif()
