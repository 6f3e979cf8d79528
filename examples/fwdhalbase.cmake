# The forwarding HAL helpers: next-hop compression shared by two processes through the HAL window.
find_package(fwdhalbase REQUIRED)
add_executable(fwdhal_nh_demo ${CMAKE_CURRENT_LIST_DIR}/fwdhal_nh_demo.cc)
target_link_libraries(fwdhal_nh_demo PRIVATE fwd::fwdhalbase)
