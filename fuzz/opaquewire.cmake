# The opaque-object codec of libopaquewire: every message from one target. libplatform only for
# the test helpers shared with the update-message codec (see opaquewire/CMakeLists.txt).
fwd_add_fuzzer(opaque_msg_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opaque_msg_fuzz.cc LIBS opaquewire platform)
target_include_directories(opaque_msg_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/opaquewire ${PROJECT_SOURCE_DIR}/fwdcore/updmsg ${PROJECT_SOURCE_DIR}/fwdcore/updmsg/gen
  ${PROJECT_SOURCE_DIR}/fwdcore/include ${PROJECT_SOURCE_DIR}/platform/include)
