# cmake -DBUILD=<build folder> -DPREFIX=<folder> -P InstallPrefix.cmake
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
#
# Installs the build into PREFIX, the one installed tree every check of the installed
# form reads (ctest fixture nuntio_prefix). Afterwards PREFIX holds exactly what the
# install puts there: files an earlier run left that this install does not bring are
# removed. Files the install finds up to date keep their time, so the examples built
# against the prefix are not rebuilt for nothing.

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
file(STRINGS ${BUILD}/install_manifest.txt installed)
file(GLOB_RECURSE present LIST_DIRECTORIES false ${PREFIX}/*)
foreach(file IN LISTS present)
  if(NOT file IN_LIST installed)
    message(STATUS "not installed any more: ${file}")
    file(REMOVE ${file})
  endif()
endforeach()
list(LENGTH installed count)
message(STATUS "${count} files installed into ${PREFIX}")
