# A request's round trip on the message channel (msg_send to a server thread that answers with
# msg_receive + msg_reply): a status-sized reply and a notification-fetch-sized one.
add_executable(msg_channel_bench ${CMAKE_CURRENT_LIST_DIR}/msg_channel_bench.cc)
target_link_libraries(msg_channel_bench PRIVATE platform benchmark::benchmark)
