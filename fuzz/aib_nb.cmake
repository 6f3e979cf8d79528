# Messages from the AIB server on the non-blocking consumer and producer connections.
foreach(name aib_nb_consumer_fuzz aib_nb_producer_fuzz)
  fwd_add_fuzzer(${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cc ${PROJECT_SOURCE_DIR}/testing/aibdb/aibdb.cc
    LIBS adjclient platform)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testing ${PROJECT_SOURCE_DIR}/adjclient)
endforeach()
