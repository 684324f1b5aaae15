# The layers that the build holds.
#
# Every library and program belongs to a layer (a folder of the tree), and
# the top CMakeLists.txt says once, with zad_layer(), which layers each layer
# may use.  Two things then hold the graph:
#
#  - Each library exports only its own headers: they are staged into a
#    folder of its own in the build tree (build/include/TARGET/), under the
#    names the code spells them by ("sim/pc/machine.h"), and that folder, not
#    the source tree, is its include directory.  A file sees the headers of
#    its own library and of what its library links, nothing else: including
#    any other header fails to compile.
#  - Linking is checked against the graph when the build is configured: a
#    target that links a library of a layer that its own layer may not use
#    stops the configuration, naming both.  So does a target of no layer,
#    and any include directory that opens the whole source tree.
#
# Use:
#   zad_layer(NAME [USES LAYER...])                   in the top CMakeLists.txt, lowest first
#   zad_library(TARGET LAYER L [STATIC|OBJECT|INTERFACE] SOURCES ... [HEADERS ...]
#               [PUBLIC LIB...] [PRIVATE LIB...] [HEADER_BASE DIR])
#   zad_program(TARGET LAYER L SOURCES ... [HEADERS ...] [LIBS LIB...] [LINK_ONLY LIB...])
#   zad_layer_of(TARGET LAYER L)                     for a target made otherwise (a custom one)
#   zad_headers_of(TARGET VAR)                       the folder of TARGET's staged headers
# HEADERS defaults to the *.h of the folder that makes the target; HEADER_BASE
# (default: the project's root) is what their names are relative to.
# LINK_ONLY libraries are linked but give no headers (a program's platform,
# linked under the system's code that may not see it); they are not checked.

set(ZAD_STAGED_HEADERS ${CMAKE_BINARY_DIR}/include)

# The tests' own helpers ("tests/line/pty_fixture.h"), for tests and
# benchmarks only: the tests folder under its own name, and nothing else of
# the tree.
set(ZAD_TEST_HEADERS ${ZAD_STAGED_HEADERS}/zad_tests)
file(MAKE_DIRECTORY ${ZAD_TEST_HEADERS})
if(EXISTS ${PROJECT_SOURCE_DIR}/tests AND NOT EXISTS ${ZAD_TEST_HEADERS}/tests)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tests ${ZAD_TEST_HEADERS}/tests SYMBOLIC)
endif()

function(zad_layer name)
  cmake_parse_arguments(L "" "" "USES" ${ARGN})
  get_property(known GLOBAL PROPERTY ZAD_LAYERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "layer ${name} is declared twice")
  endif()
  set(mayUse)
  foreach(used IN LISTS L_USES)
    if(NOT used IN_LIST known)
      message(FATAL_ERROR "layer ${name} uses ${used}, which is not declared before it (lower layers come first)")
    endif()
    get_property(below GLOBAL PROPERTY ZAD_LAYER_USES_${used})
    list(APPEND mayUse ${used} ${below})
  endforeach()
  list(REMOVE_DUPLICATES mayUse)
  set_property(GLOBAL APPEND PROPERTY ZAD_LAYERS ${name})
  set_property(GLOBAL PROPERTY ZAD_LAYER_USES_${name} "${mayUse}")
endfunction()

function(zad_layer_of target)
  cmake_parse_arguments(L "" "LAYER" "" ${ARGN})
  get_property(known GLOBAL PROPERTY ZAD_LAYERS)
  if(NOT L_LAYER IN_LIST known)
    message(FATAL_ERROR "${target}: no such layer '${L_LAYER}' (the top CMakeLists.txt declares the layers)")
  endif()
  set_property(TARGET ${target} PROPERTY ZAD_LAYER ${L_LAYER})
endfunction()

# Links the headers in place under the folder of `target`'s own and makes it
# the target's include directory (for its users too, unless PRIVATE).
function(zad_stage_headers target)
  cmake_parse_arguments(S "PRIVATE" "BASE" "HEADERS" ${ARGN})
  if(NOT S_BASE)
    set(S_BASE ${PROJECT_SOURCE_DIR})
  endif()
  set(dir ${ZAD_STAGED_HEADERS}/${target})
  # Made anew on every configuration: a header that moved away is gone.
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(header IN LISTS S_HEADERS)
    cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE source)
    file(RELATIVE_PATH name ${S_BASE} ${source})
    cmake_path(GET name PARENT_PATH parent)
    file(MAKE_DIRECTORY ${dir}/${parent})
    file(CREATE_LINK ${source} ${dir}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  elseif(S_PRIVATE OR type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
  set_property(TARGET ${target} PROPERTY ZAD_HEADERS_DIR ${dir})
endfunction()

function(zad_headers_of target var)
  set(${var} ${ZAD_STAGED_HEADERS}/${target} PARENT_SCOPE)
endfunction()

function(zad_library target)
  cmake_parse_arguments(Z "STATIC;OBJECT;INTERFACE" "LAYER;HEADER_BASE" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  if(Z_INTERFACE)
    add_library(${target} INTERFACE)
  elseif(Z_OBJECT)
    add_library(${target} OBJECT ${Z_SOURCES})
  else()
    add_library(${target} STATIC ${Z_SOURCES})
  endif()
  zad_layer_of(${target} LAYER ${Z_LAYER})
  if(NOT DEFINED Z_HEADERS AND NOT "HEADERS" IN_LIST Z_KEYWORDS_MISSING_VALUES)
    file(GLOB Z_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  zad_stage_headers(${target} HEADERS ${Z_HEADERS} BASE ${Z_HEADER_BASE})
  if(Z_INTERFACE)
    target_link_libraries(${target} INTERFACE ${Z_PUBLIC})
  else()
    target_link_libraries(${target} PUBLIC ${Z_PUBLIC} PRIVATE ${Z_PRIVATE})
  endif()
endfunction()

function(zad_program target)
  cmake_parse_arguments(Z "" "LAYER" "SOURCES;HEADERS;LIBS;LINK_ONLY" ${ARGN})
  add_executable(${target} ${Z_SOURCES})
  zad_layer_of(${target} LAYER ${Z_LAYER})
  if(Z_HEADERS)
    zad_stage_headers(${target} HEADERS ${Z_HEADERS})
  endif()
  target_link_libraries(${target} PRIVATE ${Z_LIBS})
  foreach(lib IN LISTS Z_LINK_ONLY)
    target_link_libraries(${target} PRIVATE "$<LINK_ONLY:${lib}>")
  endforeach()
endfunction()

# ---- the check, once every folder has made its targets --------------------------

function(zad_targets_below dir var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zad_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# `property` and INTERFACE_`property` of `target` together (an interface
# library has only the latter).
function(zad_own_and_interface target property var)
  get_target_property(type ${target} TYPE)
  set(names INTERFACE_${property})
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND names ${property})
  endif()
  set(values)
  foreach(name IN LISTS names)
    get_target_property(found ${target} ${name})
    if(found)
      list(APPEND values ${found})
    endif()
  endforeach()
  set(${var} ${values} PARENT_SCOPE)
endfunction()

function(zad_check_layers)
  zad_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(problems)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(layer ${target} ZAD_LAYER)
    if(NOT layer)
      list(APPEND problems "${target} belongs to no layer: make it with zad_library() or zad_program(), or give it one with zad_layer_of()")
      continue()
    endif()
    get_property(mayUse GLOBAL PROPERTY ZAD_LAYER_USES_${layer})
    zad_own_and_interface(${target} INCLUDE_DIRECTORIES dirs)
    zad_own_and_interface(${target} LINK_LIBRARIES links)
    foreach(dir IN LISTS dirs)
      cmake_path(NORMAL_PATH dir OUTPUT_VARIABLE normal)
      string(REGEX REPLACE "/$" "" normal "${normal}")
      if(normal STREQUAL PROJECT_SOURCE_DIR)
        list(APPEND problems "${target} puts the whole source tree on its include path: its headers are staged by zad_library()")
      endif()
    endforeach()
    set(linked)
    foreach(item IN LISTS links)
      # A link-only item gives no headers; a private one of a static
      # library shows as $<LINK_ONLY:x> among its users' and is checked
      # where it is linked.  A group gives its members' headers.
      if(item MATCHES "^\\$<LINK_ONLY:")
        continue()
      elseif(item MATCHES "^\\$<LINK_GROUP:[^,]*,(.*)>$")
        string(REPLACE "," ";" members "${CMAKE_MATCH_1}")
        list(APPEND linked ${members})
      else()
        list(APPEND linked ${item})
      endif()
    endforeach()
    foreach(lib IN LISTS linked)
      if(NOT TARGET ${lib})
        continue()
      endif()
      get_target_property(libLayer ${lib} ZAD_LAYER)
      if(NOT libLayer OR libLayer STREQUAL layer OR libLayer IN_LIST mayUse)
        continue()
      endif()
      list(APPEND problems "${target} (${layer}) links ${lib} (${libLayer}), a layer that ${layer} may not use")
    endforeach()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The layers are not held (the top CMakeLists.txt lists which layer may use which):\n  ${text}")
  endif()
endfunction()
