# cmake -DMODULE=ZadLayers.cmake -DFIXTURE=dir -DWORK=dir -DGENERATOR=g -P configure_fixture.cmake
# Configures the fixture as it is (it must configure), and with a link across
# the graph, plain or in a link group, the source tree on an include path, or
# a target of no layer (each must stop, saying why).
function(configure name expected)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${dir} -G ${GENERATOR} -DZAD_LAYERS_MODULE=${MODULE} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: the fixture as it is does not configure:\n${err}")
    endif()
    return()
  endif()
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: configured, though it breaks the layers")
  endif()
  string(FIND "${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: stopped, but without saying \"${expected}\":\n${err}")
  endif()
endfunction()

configure(as_it_is "")
configure(forbidden_link "zad_upper (upper) links zad_side (side), a layer that upper may not use" -DFORBIDDEN_LINK=ON)
configure(forbidden_group "zad_upper (upper) links zad_side (side), a layer that upper may not use" -DFORBIDDEN_GROUP=ON)
configure(open_tree "zad_lower puts the whole source tree on its include path" -DOPEN_TREE=ON)
configure(no_layer "plain belongs to no layer" -DNO_LAYER=ON)
