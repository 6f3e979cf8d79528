# A statistics host: the statistics module answering the system database and the collector
# from counters in FIB windows built by the test kit's builder.
find_package(fwdtestkit REQUIRED)
add_executable(fib_stats_host ${CMAKE_CURRENT_LIST_DIR}/fib_stats_host.cc)
target_link_libraries(fib_stats_host PRIVATE fwd::fwdtestkit)
