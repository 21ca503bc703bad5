# Runs the SANE backend's install rules for one prefix into a staging directory (as DESTDIR does
# for a package) and checks that the library, its dll.d entry and the default configuration
# files land where they are read.
#   cmake -DSCRIPT=<sane-backend/cmake_install.cmake> -DSTAGE=<dir> -DPREFIX=<prefix>
#         -DEXPECT=<path;...> -DENTRY=<dll.d entry path> -P install_layout.cmake
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DCMAKE_INSTALL_PREFIX=${PREFIX} -P "${SCRIPT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install for prefix ${PREFIX} failed:\n${out}")
endif()
foreach(path ${EXPECT} ${ENTRY})
  if(NOT EXISTS "${STAGE}${path}")
    message(FATAL_ERROR "prefix ${PREFIX}: ${path} not installed:\n${out}")
  endif()
endforeach()
file(READ "${STAGE}${ENTRY}" entry)
if(NOT entry STREQUAL "vmfp_merinta\n")
  message(FATAL_ERROR "prefix ${PREFIX}: the dll.d entry holds <${entry}>")
endif()
file(GLOB_RECURSE links LIST_DIRECTORIES false "${STAGE}/*libsane-vmfp_merinta.so")
if(links)
  message(FATAL_ERROR "a development link was installed: ${links}")
endif()
file(REMOVE_RECURSE "${STAGE}")
message(STATUS "prefix ${PREFIX}: ${EXPECT};${ENTRY}")
