# A reader of the extended statistics over libstatsfetch and libgridshim only: built through
# their CMake packages and, when pkg-config is there, through their pkg-config files.
find_package(statsfetch REQUIRED)
find_package(gridshim REQUIRED)
add_executable(fib_ext_stats_reader ${CMAKE_CURRENT_LIST_DIR}/fib_ext_stats_reader.cc)
target_link_libraries(fib_ext_stats_reader PRIVATE fwd::statsfetch fwd::gridshim)

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FWD_STATS_READER REQUIRED IMPORTED_TARGET statsfetch gridshim)
  add_executable(fib_ext_stats_reader_pc ${CMAKE_CURRENT_LIST_DIR}/fib_ext_stats_reader.cc)
  target_link_libraries(fib_ext_stats_reader_pc PRIVATE PkgConfig::FWD_STATS_READER)
endif()
