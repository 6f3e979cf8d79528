# Flow resolution through load-info graphs (1 and 2 levels, 8 and 64 buckets, class-based)
# beside the floor of one lookup3 hash and a bucket pick per level.
if(TARGET fibdb)
  add_executable(ldi_resolve_bench ${CMAKE_CURRENT_LIST_DIR}/ldi_resolve_bench.cc)
  target_link_libraries(ldi_resolve_bench PRIVATE fibdb fwdcore platform benchmark::benchmark)
else()
  message(STATUS "ldi_resolve_bench skipped: needs the test fixtures (FWD_BUILD_TESTS)")
endif()
