# Event-monitor values as an operator sets them: configuration, filter, match and capture files.
fwd_add_fuzzer(evtmon_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/evtmon_fuzz.cc LIBS fwdcore)
