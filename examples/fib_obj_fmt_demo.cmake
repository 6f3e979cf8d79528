# The object formatters: a sample leaf, its load info and a next hop at levels 0 to 3.
add_executable(fib_obj_fmt_demo ${CMAKE_CURRENT_LIST_DIR}/fib_obj_fmt_demo.cc)
target_link_libraries(fib_obj_fmt_demo PRIVATE fwd::fwdcore)
