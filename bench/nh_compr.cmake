# Next-hop compression: uncompress of an id and a lookup-only compress of an address, the reads
# a HAL engine process makes per next hop, on lists of one node and of twelve.
add_executable(nh_compr_bench ${CMAKE_CURRENT_LIST_DIR}/nh_compr_bench.cc)
target_link_libraries(nh_compr_bench PRIVATE fwdhalbase platform benchmark::benchmark)
target_include_directories(nh_compr_bench PRIVATE ${PROJECT_SOURCE_DIR}/testing)
