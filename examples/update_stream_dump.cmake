# The update-stream dump: a sample stream (or a file) decoded element by element.
add_executable(fib_upd_stream_dump ${CMAKE_CURRENT_SOURCE_DIR}/fib_upd_stream_dump.cc)
target_link_libraries(fib_upd_stream_dump PRIVATE fwd::fwdcore)
