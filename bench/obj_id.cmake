# Object-id allocator: allocation and free, lookup by id and by base id, and update, on a
# domain in a shared-memory window and on one in process memory.
add_executable(obj_id_bench ${CMAKE_CURRENT_LIST_DIR}/obj_id_bench.cc)
target_link_libraries(obj_id_bench PRIVATE fwdcore platform benchmark::benchmark)
