# Configures the project for one install prefix in a scratch directory (nothing is built), then
# installs the SANE configuration into a staging directory as DESTDIR does for a package, and
# checks that the directory compiled into the backend, the one vmfp.conf lands in and the one of
# the dll.d entry are the same: the one expected for the prefix.
#   cmake -DSOURCE=<project> -DSTAGE=<dir> -DPREFIX=<prefix> -DEXPECT=<sane.d directory>
#         -P install_layout.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${STAGE}/build" -G Ninja
                        -DCMAKE_INSTALL_PREFIX=${PREFIX} -DBUILD_TESTING=OFF -DVF_BENCH=OFF
                        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring for prefix ${PREFIX} failed:\n${out}")
endif()
# The directory the backend reads, as its sources are compiled.
file(READ "${STAGE}/build/compile_commands.json" commands)
string(REGEX MATCH "VF_SANE_CONFIG_DIR=[^/]*(/[a-zA-Z0-9_./+-]*)" found "${commands}")
if(NOT found)
  message(FATAL_ERROR "prefix ${PREFIX}: no VF_SANE_CONFIG_DIR in the compile commands")
endif()
set(compiled "${CMAKE_MATCH_1}")
if(NOT compiled STREQUAL EXPECT)
  message(FATAL_ERROR "prefix ${PREFIX}: the backend reads ${compiled} instead of ${EXPECT}")
endif()
set(ENV{DESTDIR} "${STAGE}/root")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${STAGE}/build" --component sane-config
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install for prefix ${PREFIX} failed:\n${out}")
endif()
foreach(path "${EXPECT}/vmfp.conf" "${EXPECT}/dll.d/vmfp_merinta")
  if(NOT EXISTS "${STAGE}/root${path}")
    file(GLOB_RECURSE staged RELATIVE "${STAGE}/root" "${STAGE}/root/*")
    message(FATAL_ERROR "prefix ${PREFIX}: ${path} not installed; staged: ${staged}")
  endif()
endforeach()
file(READ "${STAGE}/root${EXPECT}/dll.d/vmfp_merinta" entry)
if(NOT entry STREQUAL "vmfp_merinta\n")
  message(FATAL_ERROR "prefix ${PREFIX}: the dll.d entry holds <${entry}>")
endif()
file(REMOVE_RECURSE "${STAGE}")
message(STATUS "prefix ${PREFIX}: ${EXPECT}")
