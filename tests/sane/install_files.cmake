# Runs the SANE backend's install rules of this build into a staging directory (as DESTDIR does for
# a package) and checks that the library, its dll.d entry and the default configuration files
# land where they are read, and that no development link is installed.
#   cmake -DSCRIPT=<sane-backend/cmake_install.cmake> -DSTAGE=<dir> -DEXPECT=<path;...> -P install_files.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${SCRIPT}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed:\n${out}")
endif()
foreach(path ${EXPECT})
  if(NOT EXISTS "${STAGE}${path}")
    message(FATAL_ERROR "${path} not installed:\n${out}")
  endif()
endforeach()
file(GLOB_RECURSE links LIST_DIRECTORIES false "${STAGE}/*libsane-vmfp_merinta.so")
if(links)
  message(FATAL_ERROR "a development link was installed: ${links}")
endif()
file(REMOVE_RECURSE "${STAGE}")
