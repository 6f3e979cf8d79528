# Load-info graphs from fuzz bytes through flow resolution and the load-info and path-list walks.
fwd_add_fuzzer(ldi_graph_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ldi_graph_fuzz.cc LIBS fwdcore)
