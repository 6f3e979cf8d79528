# Helpers shared by every deliverable of the tree.
include(GoogleTest)

# fwd_add_tests(<dir> LIBS <targets...>)
# Registers every *_test.cc in <dir> as one GoogleTest program with CTest.
function(fwd_add_tests dir)
  if(NOT FWD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cc")
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "PLAT_SHM_PREFIX=/t_${name}_")
  endforeach()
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

# fwd_install_package(<name> EXPORT <set> [DEPENDS <pkg>...])
# Writes <name>Config.cmake (+ version) over the export set and a <name>.pc file.
function(fwd_install_package name)
  cmake_parse_arguments(ARG "" "EXPORT;PC_LIBS;PC_DESCRIPTION" "DEPENDS" ${ARGN})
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
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
