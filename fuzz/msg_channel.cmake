# The message channel's framing as a peer writing the socket itself may send it: replies to a
# client waiting on its request, and requests to a server.
fwd_add_fuzzer(msg_channel_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/msg_channel_fuzz.cc LIBS platform)
