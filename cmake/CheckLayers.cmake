cmake_policy(VERSION 3.25)
# cmake -DVF_SOURCE_DIR=<tree> -DVF_LAYERS=<layers.cmake> -P CheckLayers.cmake
# No library links a library of a folder that is not below its own (VF_LAYER_UPWARD), and every
# #include "vf/..." in a module folder names a header of that folder or of a folder it links
# (VF_LAYER_REACH_<folder>, written by vf_layer_check); a header that no module folder provides
# is an error as well. Fails with the list of offending links and lines.
include(${VF_LAYERS})

set(_faults "")
foreach(_link ${VF_LAYER_UPWARD})
  string(APPEND _faults "  ${_link}: not below\n")
endforeach()

# Which folder provides each header, by its include path.
foreach(_folder ${VF_LAYER_FOLDERS})
  foreach(_root include inner)
    file(GLOB_RECURSE _headers RELATIVE ${VF_SOURCE_DIR}/${_folder}/${_root}
         ${VF_SOURCE_DIR}/${_folder}/${_root}/vf/*.h)
    foreach(_header ${_headers})
      string(MAKE_C_IDENTIFIER "${_header}" _hid)
      set(_provider_${_hid} ${_folder})
    endforeach()
  endforeach()
endforeach()

set(_checked 0)
foreach(_folder ${VF_LAYER_FOLDERS})
  string(MAKE_C_IDENTIFIER "${_folder}" _id)
  set(_reach ${VF_LAYER_REACH_${_id}})
  file(GLOB_RECURSE _files ${VF_SOURCE_DIR}/${_folder}/*.h ${VF_SOURCE_DIR}/${_folder}/*.cpp)
  foreach(_file ${_files})
    math(EXPR _checked "${_checked} + 1")
    file(STRINGS ${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"vf/")
    foreach(_line ${_includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _header "${_line}")
      string(MAKE_C_IDENTIFIER "${_header}" _hid)
      file(RELATIVE_PATH _where ${VF_SOURCE_DIR} ${_file})
      if(NOT DEFINED _provider_${_hid})
        string(APPEND _faults "  ${_where}: ${_header} is in no module folder\n")
      elseif(NOT _provider_${_hid} IN_LIST _reach)
        string(APPEND _faults "  ${_where}: ${_header} is in ${_provider_${_hid}}, which ${_folder} does not link\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  message(FATAL_ERROR "Dependencies that do not point down:\n${_faults}")
endif()
message(STATUS "${_checked} files of ${VF_LAYER_FOLDERS}: every link and include points down")
