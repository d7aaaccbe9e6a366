# Checks that every source of a layer includes headers only of the layers it may use
# (cmake/layers.cmake): nothing of a layer above it or beside it, and of the folders
# outside the layers only the interfaces its layers name.
#   cmake -DLAYERS_FILE=cmake/layers.cmake -DSOURCE_DIR=<tree> -P cmake/check_layers.cmake
# Prints every offending include and fails when there is one.
cmake_minimum_required(VERSION 3.25)
include(${LAYERS_FILE})

set(layer_folders "")
foreach(layer IN LISTS QZR_LAYERS)
  list(APPEND layer_folders ${QZR_LAYER_${layer}_FOLDERS})
endforeach()

# The folders that `layer`'s sources may include from, into `out`.
function(allowed_folders layer out)
  qzr_layer_reach(${layer} reach)
  set(folders "")
  foreach(reached IN LISTS reach)
    list(APPEND folders ${QZR_LAYER_${reached}_FOLDERS} ${QZR_LAYER_${reached}_INTERFACES})
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

set(offences "")
foreach(layer IN LISTS QZR_LAYERS)
  allowed_folders(${layer} allowed)
  foreach(folder IN LISTS QZR_LAYER_${layer}_FOLDERS)
    file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
         ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
    foreach(source IN LISTS sources)
      file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
        string(REGEX MATCH "^[^/]*" top "${header}")
        if(header STREQUAL top)
          # A bare name would be found beside the source or anywhere on the path.
          list(APPEND offences "${source} includes ${header}: name its folder")
        elseif(NOT top IN_LIST allowed)
          list(JOIN allowed ", " may)
          list(APPEND offences "${source} includes ${header}: ${layer} may use ${may}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes against the layer order:\n  ${text}")
endif()
message(STATUS "every layer includes only the layers below it")
