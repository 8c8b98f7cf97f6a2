# Version information and application manifest of the Windows programs.
#
# Windows reads a program's identity from its VERSIONINFO resource: Explorer's
# Details, Windows Installer (a versioned file is compared by version, an
# unversioned one by hash), inventory and detection rules by file version,
# and AppLocker and WDAC publisher rules (signer plus product name, file name
# and version). The values come from the build identity
# (cmake/GlentBuildIdentity.cmake) and the three settings below.
set(GLENT_COMPANY_NAME "Glent" CACHE STRING "CompanyName of the programs' version resource")
set(GLENT_PRODUCT_NAME "Glent" CACHE STRING
    "ProductName of the programs' version resource (what publisher rules match)")
set(GLENT_LEGAL_COPYRIGHT "Copyright (C) Glent. All rights reserved." CACHE STRING
    "LegalCopyright of the programs' version resource")

if(NOT WIN32)
  return()
endif()
enable_language(RC)

# The binary version is four 16-bit numbers; the fourth is always 0, since
# the version has three (the package's product version has no fourth either).
if(NOT GLENT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "GLENT_VERSION '${GLENT_VERSION}' is not a.b.c")
endif()
foreach(_part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  if(_part GREATER 65535)
    message(FATAL_ERROR "GLENT_VERSION '${GLENT_VERSION}': ${_part} does not fit a version resource")
  endif()
endforeach()
set(GLENT_VERSION_BINARY "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

# A resource script string: a double quote is written twice; a backslash
# starts an escape in windres, so it is doubled as well.
function(_glent_rc_quote out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# glent_version_resource(<target> <file description>): generates the target's
# resource script and manifest in its build folder and compiles them in.
# windres writes no time into its object (the resource directories' time
# stamps are 0; packaging/tests/check_version_resources.py reads them back).
function(glent_version_resource target description)
  set(RC_TARGET "${target}")
  _glent_rc_quote(RC_COMPANY_NAME "${GLENT_COMPANY_NAME}")
  _glent_rc_quote(RC_PRODUCT_NAME "${GLENT_PRODUCT_NAME}")
  _glent_rc_quote(RC_COPYRIGHT "${GLENT_LEGAL_COPYRIGHT}")
  _glent_rc_quote(RC_DESCRIPTION "${description}")
  _glent_rc_quote(RC_VERSION "${GLENT_VERSION}")
  set(RC_VERSION_BINARY "${GLENT_VERSION_BINARY}")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(RC_MANIFEST "${target}.manifest")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/resources/program.manifest.in
    ${_dir}/${target}.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/resources/program.rc.in ${_dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${_dir}/${target}.rc)
  # windres finds the manifest beside the script (its folder is on the
  # include path); Ninja learns of it here, since windres writes no
  # dependency file.
  set_source_files_properties(${_dir}/${target}.rc PROPERTIES
    INCLUDE_DIRECTORIES ${_dir} OBJECT_DEPENDS ${_dir}/${target}.manifest)
endfunction()
