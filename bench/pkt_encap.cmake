# Per-packet cost of the GRE step of the encapsulation walk, the outer header update and the
# label-stack writer.
if(TARGET fibdb AND TARGET packets)
  add_executable(pkt_encap_bench ${CMAKE_CURRENT_LIST_DIR}/pkt_encap_bench.cc)
  target_link_libraries(pkt_encap_bench PRIVATE fibdb packets fwdcore adjclient platform benchmark::benchmark)
else()
  message(STATUS "pkt_encap_bench skipped: needs the test fixtures")
endif()
