# Third-party dependencies, all from Debian packages. The cross build must
# never see /usr/include (glibc headers would shadow MinGW's), so header-only
# libraries are exposed through a folder of symlinks that holds only them.
set(GLENT_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${GLENT_THIRD_PARTY_INCLUDE})
foreach(_dir nlohmann boost docopt)
  if(EXISTS /usr/include/${_dir} AND NOT EXISTS ${GLENT_THIRD_PARTY_INCLUDE}/${_dir})
    file(CREATE_LINK /usr/include/${_dir} ${GLENT_THIRD_PARTY_INCLUDE}/${_dir} SYMBOLIC)
  endif()
endforeach()

add_library(glent_third_party_headers INTERFACE)
add_library(glent::third_party_headers ALIAS glent_third_party_headers)
target_include_directories(glent_third_party_headers SYSTEM INTERFACE ${GLENT_THIRD_PARTY_INCLUDE})

# docopt.cpp: Debian ships its source beside the headers; it is compiled
# here with the project's compiler so the cross build gets it too, through
# src/third_party/docopt_unit.cpp (which says what it changes from outside
# and why). Its code keeps its own warnings (it is not ours to change), and
# it throws: callers catch at the call.
if(NOT EXISTS /usr/include/docopt/docopt.cpp)
  message(FATAL_ERROR "docopt.cpp sources not found: run scripts/install-deps")
endif()
add_library(glent_docopt STATIC ${PROJECT_SOURCE_DIR}/src/third_party/docopt_unit.cpp)
add_library(glent::docopt ALIAS glent_docopt)
target_include_directories(glent_docopt SYSTEM PUBLIC ${GLENT_THIRD_PARTY_INCLUDE})
target_compile_options(glent_docopt PRIVATE -w)
target_link_libraries(glent_docopt PRIVATE glent_hardening)

if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found: run scripts/install-deps")
endif()

find_package(Threads REQUIRED)

if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  # zlib linked in: loading the shared one costs every start of a program
  # a library (about 0.1 ms), and the early exits of enrollui are measured
  # against a bare `true`. Its symbols are not exported, so libcurl, loaded
  # later, still binds to the system's libz.so.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
endif()

# The DevTools WebSocket: Boost.Beast over Boost.Asio, header-only (Boost
# 1.81; 1.74's Asio misses <utility> under g++ 12 in C++23 mode). Asio needs
# Winsock on Windows.
add_library(glent_websocket INTERFACE)
add_library(glent::websocket ALIAS glent_websocket)
target_link_libraries(glent_websocket INTERFACE glent::third_party_headers Threads::Threads)
target_compile_definitions(glent_websocket INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(WIN32)
  target_link_libraries(glent_websocket INTERFACE ws2_32 mswsock)
endif()
