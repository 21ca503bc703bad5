# Build and install rules of the deliverables, by GNUInstallDirs and the SANE and CUPS conventions;
# DESTDIR is honoured for a package build. (The CUPS filters have their own install rules.)

# vf_sane_backend(<name> SOURCES <sources...> LINK <libs...> [EXPORTS <symbols...>])
# The SANE backend library libsane-<name>.so.1 (target sane-<name>): hidden visibility, so the
# sources mark each entry point with VF_SANE_EXPORT (defined here to default visibility), and a
# linker version script that exports only sane_<name>_* and the EXPORTS; no
# undefined symbols left for the front end to supply, and -z nodelete so that the library (with
# the logger's registry and log4cplus inside it) stays loaded after the front end's dlclose:
# threads may still log while it unloads, and a front end that loads it again must not find a
# torn-down logger. Installed into $(libdir)/sane with its dll.d entry in the SANE configuration
# directory (VF_SANE_DLL_D_DIR when set).
#
# The SANE configuration directory: where the dll.d entry goes, where vmfp.conf is installed and
# where the backend reads it, one directory for all three. By default sane.d in the system
# configuration directory of the install prefix as GNUInstallDirs lays it out: /etc/sane.d for
# /usr (Debian's SANE reads its dll.d there), <prefix>/etc/sane.d for /usr/local, /etc/opt/X/sane.d
# for /opt/X. It is fixed when the build is configured: make install PREFIX=... configures with
# that prefix.
# A build tree configured before the directory followed the prefix holds the old fixed default.
get_property(_vf_help CACHE VF_SANE_CONFIG_DIR PROPERTY HELPSTRING)
if(_vf_help STREQUAL "Directory of vmfp.conf and the vmfp-* model configurations" AND
   VF_SANE_CONFIG_DIR STREQUAL "/usr/local/etc/sane.d")
  unset(VF_SANE_CONFIG_DIR CACHE)
endif()
set(VF_SANE_CONFIG_DIR "" CACHE PATH
    "Directory of the dll.d entry, vmfp.conf and the vmfp-* model configurations (empty: sane.d in the install prefix's sysconfdir)")
if(NOT VF_SANE_CONFIG_DIR)
  set(VF_SANE_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/sane.d")
endif()
set(VF_SANE_DLL_D_DIR "" CACHE PATH
    "Where the SANE dll backend reads the dll.d entries (empty: dll.d in VF_SANE_CONFIG_DIR)")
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
  set(_dll_d "${VF_SANE_DLL_D_DIR}")
  if(NOT _dll_d)
    set(_dll_d "${VF_SANE_CONFIG_DIR}/dll.d")
  endif()
  install(FILES ${_entry} DESTINATION ${_dll_d} COMPONENT sane-config)
endfunction()

# vf_cups_program(<target> <kind>): installs a CUPS program where CUPS runs programs of that kind
# (filter, backend): cups-config --serverbin, else <prefix>/lib/cups, then /<kind>. The setting
# VF_CUPS_<KIND>_DIR overrides the folder. Mode 0755: CUPS runs a backend that others may not
# execute as root, which none of these programs needs.
function(vf_cups_program target kind)
  string(TOUPPER "${kind}" _kind)
  set(_var VF_CUPS_${_kind}_DIR)
  if(NOT ${_var})
    find_program(CUPS_CONFIG cups-config)
    if(CUPS_CONFIG)
      execute_process(COMMAND ${CUPS_CONFIG} --serverbin OUTPUT_VARIABLE _serverbin
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(NOT _serverbin)
      set(_serverbin "${CMAKE_INSTALL_PREFIX}/lib/cups")
    endif()
    set(${_var} "${_serverbin}/${kind}" CACHE PATH "Where CUPS looks for ${kind}s")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${${_var}}
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

function(vf_cups_backend target)
  vf_cups_program(${target} backend)
endfunction()

function(vf_cups_filter target)
  vf_cups_program(${target} filter)
endfunction()
