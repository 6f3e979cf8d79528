# The CTest fixture around the tests: a run leaves /dev/shm as it found it.
#   cmake -DACTION=record|compare -DPREFIX=/t_<tag>_ -DSTATE=<file> -P ShmObjectsCheck.cmake
# record:  notes the objects under PREFIX before any test runs;
# compare: after the last test, fails listing the objects under PREFIX that were not there at
#          the start, and removes them so that the next run starts clean.
# Only PREFIX counts (the tests of this build tree): objects that were there before or belong
# to other prefixes are never reported or touched.
string(REGEX REPLACE "^/" "" bare "${PREFIX}")
if(bare STREQUAL "" OR bare MATCHES "/" OR NOT STATE)
  message(FATAL_ERROR "usage: cmake -DACTION=record|compare -DPREFIX=/prefix_ -DSTATE=file -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
file(GLOB now LIST_DIRECTORIES false RELATIVE /dev/shm "/dev/shm/${bare}*")
list(SORT now)
list(LENGTH now count)

if(ACTION STREQUAL "record")
  file(WRITE "${STATE}" "${now}")
  message(STATUS "${count} shared-memory objects under ${PREFIX} before the tests")
elseif(ACTION STREQUAL "compare")
  set(before "")
  if(EXISTS "${STATE}")
    file(READ "${STATE}" before)
  endif()
  set(new ${now})
  if(before AND new)
    list(REMOVE_ITEM new ${before})
  endif()
  if(new)
    list(LENGTH new left)
    foreach(name IN LISTS new)
      file(REMOVE "/dev/shm/${name}")
    endforeach()
    string(REPLACE ";" "\n  /dev/shm/" listing "${new}")
    message(FATAL_ERROR "the tests left ${left} shared-memory objects (now removed):\n  /dev/shm/${listing}")
  endif()
  file(REMOVE "${STATE}")
  message(STATUS "no shared-memory object left under ${PREFIX} (${count} there, as before the tests)")
else()
  message(FATAL_ERROR "ACTION must be record or compare")
endif()
