# The module folders are layers: each folder's libraries may link only libraries of folders that
# come before it in the module list, and its sources may include only headers of its own folder
# and of the folders it links (directly or through them).
#
# vf_layer_check(<folders...>) writes the links that point up and what each folder may include
# for the test "layout.DependenciesPointDown" (cmake/CheckLayers.cmake), which reports those links
# and reads every source and header of the modules for includes that point up.
function(vf_layer_check)
  set(_present "")
  foreach(_folder ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${_folder}/CMakeLists.txt)
      list(APPEND _present ${_folder})
    endif()
  endforeach()

  # The folder of each library target.
  foreach(_folder ${_present})
    get_property(_targets DIRECTORY ${CMAKE_SOURCE_DIR}/${_folder} PROPERTY BUILDSYSTEM_TARGETS)
    set(_libs_${_folder} "")
    foreach(_target ${_targets})
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "LIBRARY$")
        set(_folder_of_${_target} ${_folder})
        list(APPEND _libs_${_folder} ${_target})
      endif()
    endforeach()
  endforeach()

  # Direct links between folders; those that do not point down are kept for the test.
  set(_upward "")
  set(_position 0)
  foreach(_folder ${_present})
    set(_position_${_folder} ${_position})
    math(EXPR _position "${_position} + 1")
  endforeach()
  foreach(_folder ${_present})
    set(_links_${_folder} "")
    foreach(_target ${_libs_${_folder}})
      get_target_property(_linked ${_target} LINK_LIBRARIES)
      get_target_property(_interface ${_target} INTERFACE_LINK_LIBRARIES)
      foreach(_dep ${_linked} ${_interface})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _dep "${_dep}")
        if(NOT DEFINED _folder_of_${_dep})
          continue()
        endif()
        set(_to ${_folder_of_${_dep}})
        if(_to STREQUAL _folder)
          continue()
        endif()
        if(NOT _position_${_to} LESS _position_${_folder})
          list(APPEND _upward "${_target} (${_folder}) links ${_dep} (${_to})")
        else()
          list(APPEND _links_${_folder} ${_to})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES _links_${_folder})
  endforeach()

  list(REMOVE_DUPLICATES _upward)

  # What each folder may include: itself and every folder it reaches through links. The folders
  # come in order, so the folders below are complete when a folder is reached.
  set(_lines "set(VF_LAYER_FOLDERS \"${_present}\")\nset(VF_LAYER_UPWARD \"${_upward}\")\n")
  foreach(_folder ${_present})
    set(_reach ${_folder})
    foreach(_to ${_links_${_folder}})
      list(APPEND _reach ${_reach_${_to}})
    endforeach()
    list(REMOVE_DUPLICATES _reach)
    set(_reach_${_folder} ${_reach})
    string(MAKE_C_IDENTIFIER "${_folder}" _id)
    string(APPEND _lines "set(VF_LAYER_REACH_${_id} \"${_reach}\")\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.cmake "${_lines}")

  if(BUILD_TESTING)
    add_test(NAME layout.DependenciesPointDown
             COMMAND ${CMAKE_COMMAND} -DVF_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                     -DVF_LAYERS=${CMAKE_BINARY_DIR}/layers.cmake -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
    set_tests_properties(layout.DependenciesPointDown PROPERTIES LABELS layout)
  endif()
endfunction()
