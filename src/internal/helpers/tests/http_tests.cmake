# The HTTP client's tests: unit tests of its own logic, and one contract
# suite that runs against real TLS servers on loopback on both backends.
# Included from the package's CMakeLists.txt.

set(_http_test_sources
  tests/http_contract_test.cpp
  tests/http_unit_test.cpp
)

if(NOT WIN32)
  # Each test program starts its own servers in-process.
  glent_add_test(NAME http_tests
    SOURCES ${_http_test_sources} tests/http_test_server_host.cpp
    LIBS glent::helpers glent_test_https_server glent::third_party_headers ZLIB::ZLIB
         OpenSSL::SSL)
  return()
endif()

# Windows: the servers are a host program (the tests run under Wine, which
# cannot start a Linux program and keep a handle on it). A fixture starts
# it before the first case and stops it after the last. The host build must
# exist first; the Makefile builds it before the Windows one.
set(GLENT_HOST_BIN_DIR "${PROJECT_SOURCE_DIR}/build/host/bin" CACHE PATH
    "bin folder of the host build, which holds glent-test-https-server")
set(_server_dir "${CMAKE_BINARY_DIR}/test-https-server")
set(_server_names)
foreach(_prefix "" "eu." "aus.")
  list(APPEND _server_names --name "${GLENT_AGENT_API_LABEL}.${_prefix}${GLENT_SERVICE_DOMAIN}")
endforeach()
# Must match kWrongHostName of tests/http_test_server.h.
list(APPEND _server_names --wrong-name wrong-host.test.invalid)

add_test(NAME http_test_server_start
  COMMAND sh ${PROJECT_SOURCE_DIR}/tools/test-https-server/fixture.sh start ${_server_dir}
          ${GLENT_HOST_BIN_DIR}/glent-test-https-server ${_server_names})
set_tests_properties(http_test_server_start PROPERTIES FIXTURES_SETUP glent_https_server)
add_test(NAME http_test_server_stop
  COMMAND sh ${PROJECT_SOURCE_DIR}/tools/test-https-server/fixture.sh stop ${_server_dir})
set_tests_properties(http_test_server_stop PROPERTIES FIXTURES_CLEANUP glent_https_server)

add_executable(http_tests ${_http_test_sources} tests/http_test_server_win.cpp)
# Wine shows the host's root as drive Z:.
target_compile_definitions(http_tests PRIVATE GLENT_TEST_HTTPS_SERVER_DIR="Z:${_server_dir}")
target_link_libraries(http_tests PRIVATE glent::helpers glent::third_party_headers z
  GTest::gmock GTest::gtest GTest::gtest_main glent::options)
gtest_discover_tests(http_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED glent_https_server)
