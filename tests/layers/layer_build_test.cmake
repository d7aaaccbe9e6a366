# Compiles against the include roots of the token layer (and the layers below it): a
# header of that layer compiles, a header of each layer above is not found.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" roots "${ROOTS}")
set(arguments -std=c++17 -fsyntax-only)
foreach(root IN LISTS roots)
  list(APPEND arguments -I${root})
endforeach()
if(DEFINITIONS)
  string(REPLACE "|" ";" definitions "${DEFINITIONS}")
  foreach(definition IN LISTS definitions)
    list(APPEND arguments -D${definition})
  endforeach()
endif()

# header | whether it is reachable from the token layer
set(cases
  "cryptoki/cryptoki_library.h|yes"
  "encoding/secure_buffer.h|yes"
  "auth/token_login.h|no"
  "keys/ksp_key.h|no"
  "operations/key_pair_operations.h|no"
  "hash/md0_hash_provider.h|no"
  "provider/provider_config.h|no"
)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 header)
  list(GET fields 1 reachable)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  set(probe ${WORK_DIR}/${stem}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} ${arguments} ${probe}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(reachable)
    if(NOT result EQUAL 0)
      list(APPEND failures "${header} does not compile in the token layer:\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${header} compiles in the token layer")
  elseif(NOT output MATCHES "${header}: No such file or directory")
    list(APPEND failures "${header} fails otherwise than not found:\n${output}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
