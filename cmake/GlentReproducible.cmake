# Reproducible programs: the same commit built in any folder, on any machine
# with the same Debian packages, gives byte-identical programs, so anyone can
# check that a shipped binary came from this source.
#
# What would otherwise differ between two builds:
# - the folders: __FILE__, std::source_location (the logger's caller) and the
#   debug information name the source and build folders. Each is mapped to a
#   fixed name; the build folder's map comes last because the last matching
#   map wins and the build folder usually lies inside the source folder
#   (generated sources, the third-party header links).
# - the time: the PE header's link time stamp is left out (it is 0). Nothing
#   of ours reads __DATE__ or __TIME__; `make package` still sets
#   SOURCE_DATE_EPOCH to the commit's time, which GCC uses for them.
option(GLENT_REPRODUCIBLE "Map build paths and leave time stamps out of the programs" OFF)

if(GLENT_REPRODUCIBLE)
  add_compile_options(
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()
