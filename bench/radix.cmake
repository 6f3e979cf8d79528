add_executable(radix_bench ${CMAKE_CURRENT_LIST_DIR}/radix_bench.cc)
target_link_libraries(radix_bench PRIVATE platform benchmark::benchmark)
