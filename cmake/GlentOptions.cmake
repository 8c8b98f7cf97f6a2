# Warnings and sanitizers shared by every target of the project. Applied
# through an interface target so third-party code (GoogleTest built from
# source in the cross build) keeps its own flags.
add_library(glent_options INTERFACE)
add_library(glent::options ALIAS glent_options)

target_compile_options(glent_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>)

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

# Hardening of the Windows programs, the GCC counterparts of what Microsoft's
# tools set and BinSkim checks (packaging/tests/check_pe_hardening.py reads
# each of them back from the release programs):
# - stack protection (MSVC's /GS): a canary in every function with an array
#   or an address-taken local; libssp (linked statically) holds the guard
#   and the failure handler, so the option goes to the link too;
# - _FORTIFY_SOURCE=2: mingw-w64's string and stdio headers turn memcpy,
#   strcpy and the like into their checked forms where the compiler knows
#   the destination's size (it needs optimisation, which every Windows
#   build has: Release, or -Og below);
# - the linker's flags spelt out rather than left to binutils' defaults:
#   relocatable (ASLR) with 64-bit entropy, DEP, and the image base above
#   4 GB, where 64-bit ASLR puts an image anyway.
# A separate target, so that third-party code compiled into the programs
# (docopt, cmake/GlentDeps.cmake) gets the same without our warnings.
add_library(glent_hardening INTERFACE)
if(WIN32)
  target_compile_options(glent_hardening INTERFACE -fstack-protector-strong)
  target_compile_definitions(glent_hardening INTERFACE _FORTIFY_SOURCE=2)
  target_link_options(glent_hardening INTERFACE -fstack-protector-strong
    LINKER:--dynamicbase,--high-entropy-va,--nxcompat,--image-base=0x140000000)
endif()
target_link_libraries(glent_options INTERFACE glent_hardening)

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

# glent_program(<target>): a program the agent ships. On the host, unless
# sanitized, its C++ runtime is linked in: loading and relocating the shared
# libstdc++ costs each start about 2 ms, as much again as the whole start
# of a C program, and our programs' early exits (enrollui --skip, --version)
# should cost no more than that. None of them links a shared library that
# would share C++ objects with it (libcurl, loaded later, is C). Windows
# links its runtime statically already (above).
#
# Two more link options, for the same reason: unused sections are dropped
# (fewer pages to map), and the position-independent program's few thousand
# relative relocations are stored packed (DT_RELR, read by glibc 2.36 and
# later), a table of about 2 KiB for the loader instead of 128 KiB.
if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" GLENT_HAVE_PACKED_RELOCS)
endif()
#
# On Windows each program gets its version resource and manifest
# (cmake/GlentVersionResource.cmake) with the DESCRIPTION given (Explorer
# shows it as the file's description; default "Glent <target>"), and its
# link writes a map (maps/<program>.map in the build folder): which archive
# members went into the program, from which libraries, read by the bill of
# materials (packaging/sbom/).
function(glent_program target)
  cmake_parse_arguments(P "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32 AND NOT GLENT_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections
      $<$<BOOL:${GLENT_HAVE_PACKED_RELOCS}>:-Wl,-z,pack-relative-relocs>)
  endif()
  if(WIN32)
    if(NOT P_DESCRIPTION)
      set(P_DESCRIPTION "Glent ${target}")
    endif()
    glent_version_resource(${target} "${P_DESCRIPTION}")
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/maps)
    target_link_options(${target} PRIVATE LINKER:-Map=${CMAKE_BINARY_DIR}/maps/${target}.map)
  endif()
endfunction()
