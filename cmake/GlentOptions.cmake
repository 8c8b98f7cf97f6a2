# Warnings and sanitizers shared by every target of the project. Applied
# through an interface target so third-party code (GoogleTest built from
# source in the cross build) keeps its own flags.
add_library(glent_options INTERFACE)
add_library(glent::options ALIAS glent_options)

target_compile_options(glent_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Werror)

if(GLENT_TEST_HOOKS)
  target_compile_definitions(glent_options INTERFACE GLENT_TEST_HOOKS=1)
endif()

if(WIN32)
  # Unicode W API everywhere; keep <windows.h> lean.
  target_compile_definitions(glent_options INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # Static runtime so the .exe files run without MinGW DLLs beside them.
  target_link_options(glent_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

if(GLENT_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(glent_options INTERFACE ${_san})
  target_link_options(glent_options INTERFACE ${_san})
endif()

# MinGW g++ 12 in C++23 defines std::type_info::operator== inline, and at -O0
# emits an out-of-line copy that clashes with the one in the static
# libstdc++.a (the link fails with a multiple definition once Boost.Asio or
# Beast is used). Any optimisation inlines it away, so a Windows debug build
# uses -Og, which keeps debugging usable; Release builds are unaffected.
if(WIN32)
  string(APPEND CMAKE_CXX_FLAGS_DEBUG " -Og")
endif()
