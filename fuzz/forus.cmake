# Packets from fuzz bytes through the for-us dispatch to a handler library loaded by name
# (the test handler, built beside the target as libforus_fuzz.so).
add_library(forus_fuzz_handler SHARED ${PROJECT_SOURCE_DIR}/testing/plugins/forus/forus_handler.cc)
target_include_directories(forus_fuzz_handler PRIVATE $<TARGET_PROPERTY:fwdcore,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(forus_fuzz_handler PRIVATE fwd_headers platform)
set_target_properties(forus_fuzz_handler PROPERTIES OUTPUT_NAME forus_fuzz
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/forus_plugins)
fwd_add_fuzzer(forus_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/forus_fuzz.cc LIBS fwdcore platform)
target_include_directories(forus_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/testing/plugins/forus)
target_compile_definitions(forus_fuzz PRIVATE FORUS_FUZZ_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}/forus_plugins")
add_dependencies(forus_fuzz forus_fuzz_handler)
