# Packets from fuzz bytes through the packet-path entry points of a forwarding client over the
# fixture's database: details, for-us dispatch (the test handler, built by forus.cmake), GRE
# encapsulation and the LISP punt.
file(GLOB wirepath_fuzz_fixture CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/testing/fibdb/*.cc
     ${PROJECT_SOURCE_DIR}/testing/aibdb/*.cc)
list(FILTER wirepath_fuzz_fixture EXCLUDE REGEX "_test\\.cc$")
fwd_add_fuzzer(wirepath_entry_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wirepath_entry_fuzz.cc
               ${wirepath_fuzz_fixture} LIBS fwdcore adjclient platform)
target_include_directories(wirepath_entry_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/testing ${PROJECT_SOURCE_DIR}/adjclient
                           ${PROJECT_SOURCE_DIR}/testing/plugins/forus)
target_compile_definitions(wirepath_entry_fuzz PRIVATE WIREPATH_FUZZ_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/forus_plugins")
add_dependencies(wirepath_entry_fuzz forus_fuzz_handler)
