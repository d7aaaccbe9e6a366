cmake_minimum_required(VERSION 3.25)
# The provider DLL must not import CredProtectA or CredUnprotectA: a system whose advapi32
# lacks them would leave the import unresolved and end the client process at the first
# call. It looks them up at run time instead.
#   cmake -DTOOL=<objdump> -DLIBRARY=<file> -P check_no_credential_imports.cmake
execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
if(NOT listing MATCHES "DLL Name: [Aa][Dd][Vv][Aa][Pp][Ii]32\\.dll")
  message(FATAL_ERROR "no advapi32 imports listed for ${LIBRARY}: the check would prove nothing")
endif()
foreach(name CredProtectA CredUnprotectA CredProtectW CredUnprotectW)
  if(listing MATCHES "[ \t]${name}[\r\n]")
    message(FATAL_ERROR "${LIBRARY} imports ${name}")
  endif()
endforeach()
message(STATUS "${LIBRARY} imports no credential protection")
