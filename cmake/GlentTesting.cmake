# GoogleTest: the host build uses Debian's packaged libraries; the cross
# build compiles /usr/src/googletest with the MinGW compiler.
include(GoogleTest)
if(WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_t gtest gtest_main gmock gmock_main)
    target_compile_options(${_t} PRIVATE -w)
  endforeach()
  # googletest's own CMakeLists defines the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()

# glent_add_test(NAME <target> SOURCES <files...> LIBS <targets...>
#                [LABELS <label>] [RESOURCE_LOCK <name>])
# Builds one GoogleTest program and registers each of its cases with ctest.
# RESOURCE_LOCK keeps its cases from running at the same time as any other
# case holding the same lock (e.g. "glent_data_folder" for tests that use
# the fixed C:\ProgramData\Glent folder, which is shared under Wine).
# Windows test programs are discovered and run through the cross-compiling
# emulator (Wine); discovery waits until test time so a build without Wine
# still succeeds.
function(glent_add_test)
  cmake_parse_arguments(T "" "NAME;RESOURCE_LOCK;LABELS" "SOURCES;LIBS" ${ARGN})
  # The properties reach set_tests_properties as a flat list of name/value
  # pairs in which an empty value vanishes and a list value splits, so only
  # properties with a value are passed, each with a single value.
  set(_props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND _props LABELS ${T_LABELS})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main glent::options)
  if(WIN32)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ${_props})
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
      PROPERTIES ${_props})
  endif()
endfunction()
