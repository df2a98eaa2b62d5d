# vantrel_layer_check(<layers>...)
# Adds the build step that reads every `#include "<folder>/…"` of src/ and fails the build
# when a folder includes one above it in <layers> or one whose library its own does not
# link (cmake/check_layers.cmake). Each folder's libraries (vantrel_<folder> and
# vantrel_<folder>_*) depend on the step, so nothing of src/ compiles past a wrong include.
function(vantrel_layer_check)
  set(layers ${ARGN})
  get_target_property(all_libs vantrel_all INTERFACE_LINK_LIBRARIES)
  set(rules "set(LAYERS ${layers})\n")
  set(checked_libs)
  foreach(layer IN LISTS layers)
    set(own)
    foreach(lib IN LISTS all_libs)
      if(lib STREQUAL "vantrel_${layer}" OR lib MATCHES "^vantrel_${layer}_")
        list(APPEND own ${lib})
      endif()
    endforeach()
    list(APPEND checked_libs ${own})
    # Every vantrel_ library the folder's own libraries reach, directly or through others.
    set(reached)
    set(work ${own})
    while(work)
      list(POP_FRONT work lib)
      if(NOT TARGET ${lib} OR lib IN_LIST reached)
        continue()
      endif()
      list(APPEND reached ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(deps ${lib} LINK_LIBRARIES)
      endif()
      foreach(dep IN LISTS deps)
        if(dep MATCHES "^vantrel_[a-z_]+$")
          list(APPEND work ${dep})
        endif()
      endforeach()
    endwhile()
    string(APPEND rules "set(LINKS_${layer} ${reached})\n")
  endforeach()
  set(rules_file ${CMAKE_BINARY_DIR}/layer_rules.cmake)
  file(CONFIGURE OUTPUT ${rules_file} CONTENT "${rules}")

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp
       ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.in)
  set(stamp ${CMAKE_BINARY_DIR}/layer_check.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -DRULES=${rules_file} -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${sources} ${rules_file} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of src/ against the layer order"
    VERBATIM)
  add_custom_target(layer_check ALL DEPENDS ${stamp})
  foreach(lib IN LISTS checked_libs)
    add_dependencies(${lib} layer_check)
  endforeach()
endfunction()
