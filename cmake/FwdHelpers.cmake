# Helpers shared by every deliverable of the tree.
include(GoogleTest)

# Shared-memory objects of the tests are named "/t_<tag>_<program>_<pid>_<window>": the tag
# (from the build directory) keeps the runs of different build trees apart, the pid the cases
# of one program that CTest runs at the same time (testing/test_shm_scope.cc adds it, removes
# what dead processes left and, at exit, what the process made).
string(SHA1 _fwd_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_fwd_build_hash}" 0 6 _fwd_build_tag)
set(FWD_TEST_SHM_PREFIX "/t_${_fwd_build_tag}_")
# Every test requires this fixture: it notes /dev/shm before the first test and checks it
# after the last (fwd_add_shm_check).
set(FWD_SHM_FIXTURE fwd_shm_objects)
# The temporary directory of the tests (TMPDIR of every test program): one per build tree,
# under the TMPDIR of the configuring shell or /tmp, checked by the same fixture.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(FWD_TEST_TMPDIR "$ENV{TMPDIR}/fwd_t_${_fwd_build_tag}")
else()
  set(FWD_TEST_TMPDIR "/tmp/fwd_t_${_fwd_build_tag}")
endif()

# fwd_add_tests(<dir> LIBS <targets...>)
# Registers every *_test.cc in <dir> as one GoogleTest program with CTest.
function(fwd_add_tests dir)
  if(NOT FWD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT TARGET fwd_test_shm_scope)
    add_library(fwd_test_shm_scope OBJECT ${PROJECT_SOURCE_DIR}/testing/test_shm_scope.cc)
    target_link_libraries(fwd_test_shm_scope PUBLIC platform)
    target_compile_definitions(fwd_test_shm_scope PRIVATE FWD_TEST_TMPDIR="${FWD_TEST_TMPDIR}")
    target_include_directories(fwd_test_shm_scope PUBLIC ${PROJECT_SOURCE_DIR}/testing)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cc")
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} fwd_test_shm_scope
                          GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "PLAT_SHM_PREFIX=${FWD_TEST_SHM_PREFIX}${name}_"
                 FIXTURES_REQUIRED ${FWD_SHM_FIXTURE})
  endforeach()
endfunction()

# fwd_add_shm_check()
# The fixture every test requires: a test before the first notes the shared-memory objects
# under the tests' prefix and the entries of the tests' temporary directory, one after the last
# fails listing (and removes) those that are new.
function(fwd_add_shm_check)
  if(NOT FWD_BUILD_TESTS)
    return()
  endif()
  set(args -DPREFIX=${FWD_TEST_SHM_PREFIX} -DSTATE=${CMAKE_BINARY_DIR}/shm_objects_at_start.txt
           -DTEST_TMPDIR=${FWD_TEST_TMPDIR} -P ${PROJECT_SOURCE_DIR}/cmake/ShmObjectsCheck.cmake)
  add_test(NAME shm_objects_at_start COMMAND ${CMAKE_COMMAND} -DACTION=record ${args})
  add_test(NAME shm_objects_left_behind COMMAND ${CMAKE_COMMAND} -DACTION=compare ${args})
  set_tests_properties(shm_objects_at_start PROPERTIES FIXTURES_SETUP ${FWD_SHM_FIXTURE})
  set_tests_properties(shm_objects_left_behind PROPERTIES FIXTURES_CLEANUP ${FWD_SHM_FIXTURE})
endfunction()

# fwd_shared_library(<target> VERSION <v> SOVERSION <n> SOURCES ...)
# A deliverable: shared library with SONAME and the export macro switched on.
function(fwd_shared_library target)
  cmake_parse_arguments(ARG "" "SOVERSION" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${ARG_SOVERSION})
  target_compile_definitions(${target} PRIVATE FWD_BUILDING_LIBRARY)
  # Sanitizer runtimes of the fuzz build live in the executables, so the libraries cannot be
  # linked with every symbol resolved there.
  if(NOT FWD_BUILD_FUZZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# fwd_install_package(<name> EXPORT <set> [DEPENDS <pkg>...] [PC_CFLAGS <flags>])
# Writes <name>Config.cmake (+ version) over the export set and a <name>.pc file; PC_CFLAGS are
# compile flags of the .pc file beside -I${includedir} (where ${includedir} may be used).
function(fwd_install_package name)
  cmake_parse_arguments(ARG "" "EXPORT;PC_LIBS;PC_DESCRIPTION;PC_CFLAGS" "DEPENDS" ${ARGN})
  include(CMakePackageConfigHelpers)
  install(EXPORT ${ARG_EXPORT} NAMESPACE fwd:: DESTINATION ${FWD_INSTALL_CMAKEDIR}/${name})
  set(FWD_PKG_NAME ${name})
  set(FWD_PKG_EXPORT ${ARG_EXPORT})
  set(FWD_PKG_DEPENDS "")
  foreach(dep IN LISTS ARG_DEPENDS)
    string(APPEND FWD_PKG_DEPENDS "find_dependency(${dep})\n")
  endforeach()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${FWD_INSTALL_CMAKEDIR}/${name})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${FWD_INSTALL_CMAKEDIR}/${name})
  # Relocatable: the prefix is found from where the .pc file lies.
  file(RELATIVE_PATH FWD_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
       "${CMAKE_INSTALL_PREFIX}")
  set(FWD_PC_NAME ${name})
  set(FWD_PC_LIBS ${ARG_PC_LIBS})
  set(FWD_PC_DESCRIPTION ${ARG_PC_DESCRIPTION})
  set(FWD_PC_CFLAGS ${ARG_PC_CFLAGS})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
