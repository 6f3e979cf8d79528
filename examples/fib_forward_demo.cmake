# Software forwarding end to end: an update stream built into shared memory by the test kit's
# builders, uRPF and the encapsulation walk over sample packets, a pcap file and the counters.
find_package(fwdtestkit REQUIRED)
add_executable(fib_forward_demo ${CMAKE_CURRENT_LIST_DIR}/fib_forward_demo.cc)
target_link_libraries(fib_forward_demo PRIVATE fwd::fwdtestkit)
