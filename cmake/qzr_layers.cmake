# One static library per layer (cmake/layers.cmake), qzr<layer>, linked to the layers
# it uses only. Each gets an include root of its own in the build folder holding links to
# its folders alone; the roots of the layers below come with their libraries.
include(${CMAKE_SOURCE_DIR}/cmake/layers.cmake)

function(qzr_add_layers)
  foreach(layer IN LISTS QZR_LAYERS)
    set(root ${CMAKE_BINARY_DIR}/layers/${layer})
    file(MAKE_DIRECTORY ${root})
    foreach(folder IN LISTS QZR_LAYER_${layer}_FOLDERS QZR_LAYER_${layer}_INTERFACES)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endforeach()
    add_library(qzr${layer} STATIC)
    target_include_directories(qzr${layer} PUBLIC ${root})
    foreach(used IN LISTS QZR_LAYER_${layer}_USES)
      target_link_libraries(qzr${layer} PUBLIC qzr${used})
    endforeach()
  endforeach()
endfunction()

# The layer library that builds the sources of `folder`, into `out`.
function(qzr_layer_of folder out)
  foreach(layer IN LISTS QZR_LAYERS)
    if(folder IN_LIST QZR_LAYER_${layer}_FOLDERS)
      set(${out} qzr${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${folder} belongs to no layer of cmake/layers.cmake")
endfunction()
