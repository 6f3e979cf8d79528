# Fails when the library LIB names another library of the system among the ones it needs.
# Usage: cmake -DLIB=<file> -P check_needed.cmake
execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${out}")
foreach(n IN LISTS needed)
  if(n MATCHES "fwdcore|platform|adjclient|fwdhalbase|statsfetch|gridshim|boardlog")
    message(FATAL_ERROR "${LIB} needs ${n}")
  endif()
endforeach()
message(STATUS "${LIB} needs: ${needed}")
