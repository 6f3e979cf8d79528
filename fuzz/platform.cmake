# Trees in shared memory, as another process may leave them.
fwd_add_fuzzer(shm_tree_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shm_tree_fuzz.cc LIBS platform)
