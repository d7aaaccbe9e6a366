# Compiles small probes against the provider's include roots: each world's status goes
# where its own type is asked for, and a status of another world (a CNG status for a token
# result, a token result for a CNG status, a PKCS #11 result for a system result, a login's
# or a PIN prompt's answer for a PKCS #11 result, a number or a CNG status) is refused by
# the compiler.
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

set(prelude "#include \"auth/pin_dialog_library.h\"\n#include \"auth/token_login.h\"\n#include \"cryptoki/check_ck_rv.h\"\n#include \"platform/cng.h\"\n#include \"sys/os_sync.h\"\n")
# A login and a PIN prompt to take the answers of; the probes are only compiled.
set(login "static_cast<CTokenLogin*>(nullptr)->Run()")
set(prompt "static_cast<const CPinDialogLibrary*>(nullptr)->GetPin(nullptr, WString(), *static_cast<CSecureBuffer*>(nullptr), 0, 0, 0)")
# name | declaration in a function body (no semicolon: it separates list items) | compiles
set(cases
  "token result of a PKCS #11 result|CTokenResult r = CKR_OK|yes"
  "token result of a finding|CTokenResult r = CTokenResult::Found(CTokenResult::Finding::kNoKeyPair)|yes"
  "translation of a token result|SECURITY_STATUS s = static_cast<SECURITY_STATUS>(TranslateTokenResult(CKR_OK))|yes"
  "token result of a CNG status|CTokenResult r = NTE_BAD_KEYSET|no"
  "token result of a plain number|CTokenResult r = 0u|no"
  "token result compared with a CNG status|bool b = CTokenResult(CKR_OK) == NTE_BAD_KEYSET|no"
  "CNG status of a token result|SECURITY_STATUS s = CTokenResult(CKR_OK)|no"
  "PKCS #11 result of a token result|CK_RV rv = CTokenResult(CKR_OK)|no"
  "system result of a PKCS #11 result|OsResult r = CKR_OK|no"
  "PKCS #11 result of a system result|CK_RV rv = OsResult::kOk|no"
  "token result of a login|CTokenResult r = ${login}|yes"
  "PKCS #11 result of a login|CK_RV rv = ${login}|no"
  "CNG status of a login|SECURITY_STATUS s = ${login}|no"
  "PIN dialog result of a prompt|CPinDialogResult r = ${prompt}|yes"
  "plain number of a prompt|uint32_t n = ${prompt}|no"
  "CNG status of a prompt|SECURITY_STATUS s = ${prompt}|no"
  "token result of a prompt|CTokenResult r = ${prompt}|no"
  "PIN dialog result of a plain number|CPinDialogResult r = 0u|no"
  "PIN dialog result of a CNG status|CPinDialogResult r = NTE_SILENT_CONTEXT|no"
  "PIN dialog result compared with a plain number|bool b = ${prompt} == 0u|no"
)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 statement)
  list(GET fields 2 compiles)
  math(EXPR index "${index} + 1")
  set(probe ${WORK_DIR}/probe${index}.cpp)
  file(WRITE ${probe} "${prelude}void Probe() { ${statement}; }\n")
  execute_process(COMMAND ${COMPILER} ${arguments} ${probe}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(compiles AND NOT result EQUAL 0)
    list(APPEND failures "${name}: refused\n${output}")
  elseif(NOT compiles AND result EQUAL 0)
    list(APPEND failures "${name}: compiles")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
