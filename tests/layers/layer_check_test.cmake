# Runs the layer check over small trees, each with one kind of include, and checks its
# verdict and that it names the offending file and header.
cmake_minimum_required(VERSION 3.25)

# name | files as path=include,include;... | expected offence text, empty: passes
set(cases
  "downwards|cryptoki/a.cpp=encoding/b.h,cryptoki/c.h,sys/d.h,platform/e.h|"
  "interface of its layer|auth/a.cpp=pindialog/x.h,cryptoki/b.h|"
  "interface reached through a lower layer|operations/a.cpp=pindialog/x.h|"
  "upwards|cryptoki/a.cpp=encoding/b.h,provider/p.h|cryptoki/a.cpp includes provider/p.h"
  "upwards from a header|sys/a.h=cryptoki/t.h|sys/a.h includes cryptoki/t.h"
  "upwards from a sub-folder|platform/posix/a.cpp=provider/p.h|posix/a.cpp includes provider/p.h"
  "beside|hash/a.cpp=keys/k.h|hash/a.cpp includes keys/k.h"
  "interface of a layer above|cryptoki/a.h=pindialog/x.h|cryptoki/a.h includes pindialog/x.h"
  "outside every layer|encoding/a.cpp=softtoken/c.h|encoding/a.cpp includes softtoken/c.h"
  "bare name|sys/a.cpp=a.h|sys/a.cpp includes a.h"
)

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 expected)
  math(EXPR index "${index} + 1")
  set(tree ${WORK_DIR}/${index})
  file(REMOVE_RECURSE ${tree})
  string(REGEX REPLACE "=.*$" "" path "${file}")
  string(REGEX REPLACE "^[^=]*=" "" includes "${file}")
  string(REPLACE "," ";" includes "${includes}")
  set(text "")
  foreach(header IN LISTS includes)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${tree}/${path} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLAYERS_FILE=${LAYERS_FILE} -DSOURCE_DIR=${tree}
                          -P ${CHECKER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: refused\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: passed")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: does not say '${expected}'\n${output}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
