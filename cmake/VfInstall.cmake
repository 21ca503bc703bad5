# Build and install rules of the deliverables, by GNUInstallDirs and the SANE and CUPS conventions.
# Every destination is relative to CMAKE_INSTALL_PREFIX (or its GNUInstallDirs full form), so that
# "cmake --install --prefix" and DESTDIR both work for a package build.

# Where CUPS looks for its backends and filters, below the prefix: CUPS's server bin directory
# is "lib/cups" on every distribution, multiarch or not.
set(VF_CUPS_SERVERBIN "lib/cups" CACHE STRING "CUPS server bin directory, relative to the prefix")

# vf_sane_backend(<name> SOURCES <sources...> LINK <libs...> [EXPORTS <symbols...>])
# The SANE backend library libsane-<name>.so.1 (target sane-<name>): hidden visibility, so the
# sources mark each entry point with VF_SANE_EXPORT (defined here to default visibility), and a
# linker version script that exports only sane_<name>_* and the EXPORTS; no
# undefined symbols left for the front end to supply, and -z nodelete so that the library (with
# the logger's registry and log4cplus inside it) stays loaded after the front end's dlclose:
# threads may still log while it unloads, and a front end that loads it again must not find a
# torn-down logger. Installed into $(libdir)/sane with its dll.d entry in $(sysconfdir)/sane.d.
function(vf_sane_backend name)
  cmake_parse_arguments(VS "" "" "SOURCES;LINK;EXPORTS" ${ARGN})
  set(_target sane-${name})
  add_library(${_target} SHARED ${VS_SOURCES})
  set_target_properties(${_target} PROPERTIES
    OUTPUT_NAME sane-${name}
    VERSION 1
    SOVERSION 1
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${_target} PRIVATE ${VF_WARNINGS})
  target_compile_definitions(${_target} PRIVATE "VF_SANE_EXPORT=__attribute__((visibility(\"default\")))")
  target_link_libraries(${_target} PRIVATE ${VS_LINK})

  set(_globals "sane_${name}_*;")
  foreach(_symbol ${VS_EXPORTS})
    string(APPEND _globals " ${_symbol};")
  endforeach()
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${_target}.map)
  file(WRITE ${_script} "{\n  global: ${_globals}\n  local: *;\n};\n")
  set_property(TARGET ${_target} APPEND PROPERTY LINK_DEPENDS ${_script})
  target_link_options(${_target} PRIVATE "LINKER:--version-script=${_script}" "LINKER:-z,nodelete")
  # Sanitizer runtimes are linked into the programs, not into shared libraries (clang): their
  # symbols are left for the program to supply there.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${_target} PRIVATE "LINKER:-z,defs")
  endif()

  # The front end's dll backend loads libsane-<name>.so.1 by name: no development link is installed.
  install(TARGETS ${_target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/sane NAMELINK_SKIP)
  set(_entry ${CMAKE_CURRENT_BINARY_DIR}/dll.d/${name})
  file(WRITE ${_entry} "${name}\n")
  install(FILES ${_entry} DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/sane.d/dll.d)
endfunction()

# vf_cups_backend(<target>): installs a backend program into $(prefix)/lib/cups/backend. Mode
# 0755: CUPS runs a backend that is not executable by others as root, which a network listing
# does not need.
function(vf_cups_backend target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VF_CUPS_SERVERBIN}/backend
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# vf_cups_filter(<target>): installs a filter program into $(prefix)/lib/cups/filter.
function(vf_cups_filter target)
  install(TARGETS ${target} RUNTIME DESTINATION ${VF_CUPS_SERVERBIN}/filter
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
