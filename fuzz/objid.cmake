# The object-id allocator under an operation script, checked against a model.
fwd_add_fuzzer(obj_id_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/obj_id_fuzz.cc LIBS fwdcore)
