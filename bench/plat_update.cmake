# Updates per second through the platform update wrapper with a no-op update slot (object ids
# off and on, timing off and on) beside a direct call of the slot.
if(TARGET fibdb)
  add_executable(plat_update_bench ${CMAKE_CURRENT_LIST_DIR}/plat_update_bench.cc)
  target_link_libraries(plat_update_bench PRIVATE fibdb fwdcore platform benchmark::benchmark)
else()
  message(STATUS "plat_update_bench skipped: needs the test fixtures (FWD_BUILD_TESTS)")
endif()
