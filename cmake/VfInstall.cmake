# Build and install rules of the deliverables, by GNUInstallDirs and the SANE and CUPS conventions;
# DESTDIR is honoured for a package build. (The CUPS filters have their own install rules.)

# vf_sane_backend(<name> SOURCES <sources...> LINK <libs...> [EXPORTS <symbols...>])
# The SANE backend library libsane-<name>.so.1 (target sane-<name>): hidden visibility, so the
# sources mark each entry point with VF_SANE_EXPORT (defined here to default visibility), and a
# linker version script that exports only sane_<name>_* and the EXPORTS; no
# undefined symbols left for the front end to supply, and -z nodelete so that the library (with
# the logger's registry and log4cplus inside it) stays loaded after the front end's dlclose:
# threads may still log while it unloads, and a front end that loads it again must not find a
# torn-down logger. Installed into $(libdir)/sane with its dll.d entry in the sane.d directory of
# the install prefix's system configuration (VF_SANE_DLL_D_DIR when set).
set(VF_SANE_DLL_D_DIR "" CACHE PATH
    "Where the SANE dll backend reads the dll.d entries (empty: sane.d/dll.d of the install prefix's sysconfdir)")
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
  if(VF_SANE_DLL_D_DIR)
    install(FILES ${_entry} DESTINATION ${VF_SANE_DLL_D_DIR})
  else()
    # Decided at install time, since "cmake --install --prefix" (make install PREFIX=...) changes
    # the prefix after configuration: /usr (and /) keep their configuration in /etc, /opt/X in
    # /etc/opt/X, as GNUInstallDirs lays out; so Debian's SANE (/etc/sane.d) finds the entry.
    install(CODE "
      set(_sysconf \"${CMAKE_INSTALL_SYSCONFDIR}\")
      if(NOT IS_ABSOLUTE \"\${_sysconf}\")
        if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\")
          set(_sysconf \"/\${_sysconf}\")
        elseif(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/\")
          set(_sysconf \"/\${_sysconf}\${CMAKE_INSTALL_PREFIX}\")
        else()
          set(_sysconf \"\${CMAKE_INSTALL_PREFIX}/\${_sysconf}\")
        endif()
      endif()
      file(INSTALL DESTINATION \"\${_sysconf}/sane.d/dll.d\" TYPE FILE FILES \"${_entry}\")")
  endif()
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
