# Shared build rules for the project's modules, tests, fuzz targets and benchmarks.

# Warnings of our own code, errors with VF_WERROR.
set(VF_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow)
if(VF_WERROR)
  list(APPEND VF_WARNINGS -Werror)
endif()

# vf_inner_headers(<target>)
# The module's implementation headers and test seams under inner/ (include paths vf/.../Inner/...):
# private to the module, and offered to its tests through the interface target <target>_inner.
function(vf_inner_headers target)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/inner)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/inner)
    if(NOT TARGET ${target}_inner)
      add_library(${target}_inner INTERFACE)
      target_include_directories(${target}_inner INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/inner)
    endif()
  endif()
endfunction()

# vf_module(<target> LINK <libs...> [PRIVATE_LINK <libs...>])
# A module library built from every source under src/ with its public headers under include/
# and its implementation headers under src/ and inner/ (see vf_inner_headers).
function(vf_module target)
  cmake_parse_arguments(VM "" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  vf_inner_headers(${target})
  target_compile_options(${target} PRIVATE ${VF_WARNINGS})
  if(VM_LINK)
    target_link_libraries(${target} PUBLIC ${VM_LINK})
  endif()
  if(VM_PRIVATE_LINK)
    target_link_libraries(${target} PRIVATE ${VM_PRIVATE_LINK})
  endif()
endfunction()

# vf_module_usb_variants(<target> LINK <libs...>)
# A module that reaches USB access, built twice: <target> over the libusb and usblp access (the
# scanner backend's build) and <target>_nousb over the USB build in which every operation answers
# NOT_SUPPORTED (the discovery program's build). The second links vf_usb_unsupported for vf_usb
# and the _nousb build of every linked module that has one.
function(vf_module_usb_variants target)
  cmake_parse_arguments(VU "" "" "LINK" ${ARGN})
  vf_module(${target} LINK ${VU_LINK})
  set(_nousb_links)
  foreach(_lib ${VU_LINK})
    if(_lib STREQUAL "vf_usb")
      list(APPEND _nousb_links vf_usb_unsupported)
    elseif(TARGET ${_lib}_nousb)
      list(APPEND _nousb_links ${_lib}_nousb)
    else()
      list(APPEND _nousb_links ${_lib})
    endif()
  endforeach()
  vf_module(${target}_nousb LINK ${_nousb_links})
endfunction()

# vf_gtests(LABEL <label> LINK <libs...> [TSAN_BLIND <sources...>])
# Every *_test.cpp of the calling directory becomes one test program; its cases carry the label.
# The programs named under TSAN_BLIND run code of a library that ThreadSanitizer cannot see into
# (a preloaded NSS module, umockdev's worker thread): their label is <label>-tsan-blind, which
# "ctest -L <label>" still selects and the TSan run leaves out with "-LE tsan-blind".
function(vf_gtests)
  cmake_parse_arguments(VT "" "LABEL" "LINK;TSAN_BLIND" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    get_filename_component(_file ${_src} NAME)
    set(_exe ${VT_LABEL}_${_name})
    add_executable(${_exe} ${_src})
    target_compile_options(${_exe} PRIVATE ${VF_WARNINGS})
    target_link_libraries(${_exe} PRIVATE ${VT_LINK} vf_test_support GTest::gmock GTest::gtest_main Threads::Threads)
    set(_label ${VT_LABEL})
    if(_file IN_LIST VT_TSAN_BLIND)
      set(_label ${VT_LABEL}-tsan-blind)
    endif()
    vf_discover_tests(${_exe} ${_label})
  endforeach()
endfunction()

# vf_discover_tests(<program> <label>)
# The program's cases as tests with one label, listed when the tests run (PRE_TEST), so that the
# build never has to run a test program.
function(vf_discover_tests program label)
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# vf_fuzz(<name> <source> LINK <libs...>): a libFuzzer target with its seed corpus in fuzz/corpus/<name>.
function(vf_fuzz name src)
  cmake_parse_arguments(VZ "" "" "LINK" ${ARGN})
  add_executable(fuzz_${name} ${src})
  target_compile_options(fuzz_${name} PRIVATE ${VF_WARNINGS} -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${VZ_LINK})
  set_property(GLOBAL APPEND PROPERTY VF_FUZZ_TARGETS fuzz_${name})
endfunction()

# vf_bench(<name> <sources...> LINK <libs...>)
function(vf_bench name)
  cmake_parse_arguments(VB "" "" "LINK" ${ARGN})
  add_executable(bench_${name} ${VB_UNPARSED_ARGUMENTS})
  target_compile_options(bench_${name} PRIVATE ${VF_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${VB_LINK} benchmark::benchmark Threads::Threads)
endfunction()
