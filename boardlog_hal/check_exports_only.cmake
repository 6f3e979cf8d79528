# Fails unless the library LIB exports exactly the names of NAME_FILES (one per line, '#'
# comments): no name missing, none more.
# Usage: cmake -DLIB=<file> -DNAME_FILES=<file> -P check_exports_only.cmake
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" sym "${line}")
  # Sanitizer builds add their own markers of exported globals.
  if(NOT sym MATCHES "^__(odr_)?asan|^__sanitizer|^__ubsan")
    list(APPEND exported "${sym}")
  endif()
endforeach()
file(STRINGS ${NAME_FILES} wanted REGEX "^[A-Za-z_]")
list(SORT exported)
list(SORT wanted)
if(NOT exported STREQUAL wanted)
  message(FATAL_ERROR "exports of ${LIB}:\n  exported: ${exported}\n  wanted: ${wanted}")
endif()
message(STATUS "exports of ${LIB}: ${exported}")
