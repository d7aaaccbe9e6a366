# Shared CMake helpers of the project.

find_package(Threads REQUIRED)

# Sanitizer builds of the host target (scripts/test puts them in build/asan and
# build/tsan), on GCC's own runtimes, and the fuzz build (scripts/fuzz, build/fuzz,
# clang). Every library the tests load is built with the same flags. How the sanitizers
# report (first report fatal, leaks checked at exit) is compiled into each test program
# (tests/common/sanitizer_options.cpp), so a suite run by hand reports as under CTest.
if(QZR_SANITIZE AND NOT WIN32)
  if(QZR_SANITIZE STREQUAL "address")
    set(QZR_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                            -fno-omit-frame-pointer)
    set(runtime libasan.so)
  elseif(QZR_SANITIZE STREQUAL "thread")
    set(QZR_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    set(runtime libtsan.so)
  elseif(QZR_SANITIZE STREQUAL "fuzzer")
    # Everything instrumented for libFuzzer's coverage and checked by AddressSanitizer and
    # UndefinedBehaviorSanitizer; only the fuzz targets link libFuzzer itself. clang warns
    # where GCC does not: the warnings are shown but do not stop this build, which is not
    # a product target.
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "QZR_SANITIZE=fuzzer needs clang: CC=clang CXX=clang++")
    endif()
    set(QZR_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined
                            -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(-Wno-error)
    # The sanitizer runtime as a shared library, so that the modules the targets load
    # (linked with --no-undefined) find it as the programs do.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE fuzz_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(fuzz_runtime_dir "${fuzz_runtime}" DIRECTORY)
    add_link_options(-shared-libsan -Wl,-rpath,${fuzz_runtime_dir})
    set(runtime "")
  else()
    message(FATAL_ERROR
            "QZR_SANITIZE must be address, thread, fuzzer or empty, not ${QZR_SANITIZE}")
  endif()
  # A program built without the sanitizer (a PKCS #11 client of the system) that loads one
  # of our libraries needs the sanitizer's runtime put in front of it: tests find it here.
  set(QZR_SANITIZER_ENVIRONMENT "")
  if(runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(runtime_path "${runtime_path}" REALPATH)
    set(QZR_SANITIZER_ENVIRONMENT "QZR_SANITIZER_RUNTIME=${runtime_path}")
  endif()
  add_compile_options(${QZR_SANITIZER_FLAGS})
  add_link_options(${QZR_SANITIZER_FLAGS})
  if(NOT QZR_SANITIZE STREQUAL "fuzzer")
    # Less optimisation and line tables only: the sanitizers still report every fault with
    # its file and line, and the build takes a third of the time (GCC's undefined-behaviour
    # checks are dear to optimise); later options win over the build type's -O2 -g.
    add_compile_options(-O1 -g1)
  endif()
  # The runtime's dlopen interceptor makes the runtime the caller, and a caller's
  # DT_RUNPATH is all that dlopen reads; the executable's DT_RPATH is read whoever calls,
  # so a test still finds the libraries beside it on its run path.
  add_link_options(-Wl,--disable-new-dtags)
endif()

# A test program of a sanitizer build: the sanitizers' report settings and environment.
function(qzr_sanitized_test_program target)
  if(QZR_SANITIZE AND NOT WIN32)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common/sanitizer_options.cpp)
  endif()
endfunction()

# The sanitizer environment for a test registered by hand with add_test.
function(qzr_sanitizer_environment test)
  if(QZR_SANITIZER_ENVIRONMENT)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${QZR_SANITIZER_ENVIRONMENT})
  endif()
endfunction()

# GoogleTest: the Debian package on the host; built from its sources for Windows so the
# test executables are Windows programs.
macro(qzr_setup_gtest)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(t gtest gtest_main gmock gmock_main)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE -Wno-error)
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endmacro()

# The RSA checks of the tests that sign, decrypt and export: a library that shares no code
# with the software token, OpenSSL on the host and libgcrypt's own padding code in the
# Windows build. Sets QZR_RSA_CHECK_SOURCES and QZR_RSA_CHECK_LIBS in the caller's scope.
macro(qzr_rsa_check)
  set(QZR_RSA_CHECK_SOURCES ${CMAKE_SOURCE_DIR}/tests/operations/rsa_check_common.cpp)
  if(WIN32)
    list(APPEND QZR_RSA_CHECK_SOURCES ${CMAKE_SOURCE_DIR}/tests/operations/rsa_check_gcrypt.cpp)
    set(QZR_RSA_CHECK_LIBS qzrgcrypt)
  else()
    find_package(OpenSSL REQUIRED)
    list(APPEND QZR_RSA_CHECK_SOURCES ${CMAKE_SOURCE_DIR}/tests/operations/rsa_check_openssl.cpp)
    set(QZR_RSA_CHECK_LIBS OpenSSL::Crypto)
  endif()
endmacro()

# qzr_add_test(NAME sources... [LIBS libs...] [LABELS labels...] [MODULES targets...])
# One test executable per subsystem folder, registered with CTest as one test per case.
# MODULES: the libraries the tests load at run time (the software token, PIN dialogs),
# built with the suite. They sit at the top of the build folder, where a bare module name
# is found through the executable's run path on Linux, and the
# fixed test keys of tests/data are named by QZR_TEST_DATA_DIR.
function(qzr_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;MODULES" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  qzr_sanitized_test_program(${name})
  target_link_libraries(${name} PRIVATE qzrcore ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
    target_compile_definitions(${name} PRIVATE
      QZR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
    if(NOT WIN32)
      set_target_properties(${name} PROPERTIES BUILD_RPATH ${CMAKE_BINARY_DIR})
    endif()
  endif()
  if(WIN32)
    # Under Wine a process start is dear: one CTest test per executable.
    if(CMAKE_CROSSCOMPILING_EMULATOR OR NOT CMAKE_CROSSCOMPILING)
      add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      # The suites share one Wine prefix and so one machine registry, where several of
      # them write the provider's configuration: they take turns.
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" RESOURCE_LOCK wine_registry)
    endif()
    return()
  endif()
  # An empty value would drop out of the list and shift the pairs after it.
  set(properties "")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(QZR_SANITIZER_ENVIRONMENT)
    # A single entry: the discovered tests' properties cannot carry a list.
    list(APPEND properties ENVIRONMENT "${QZR_SANITIZER_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# The version every shipped DLL and program carries: the product's 2.0, as in the registry
# key of its settings.
set(QZR_VERSION 2.0.0.0)

# Hardening of everything built here. Stack protection on every target and build: a
# function with a local array or a local whose address is taken checks a canary before it
# returns. The fortified C library calls (a copy into an object of known size checked
# against that size) where the build is optimised, which they need, and no sanitizer
# stands in for those calls (AddressSanitizer's own interceptors clash with them). On
# Windows both come from GCC's libssp, which the link of each DLL and program names when it
# is given the flag and which the static link puts inside the file, so the files still
# import system DLLs only; and the loader's ASLR (high-entropy on 64-bit) and DEP are
# asked for explicitly rather than left to the linker's defaults.
macro(qzr_hardening)
  add_compile_options(-fstack-protector-strong)
  if(NOT QZR_SANITIZE)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
  if(WIN32)
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      add_link_options(-Wl,--high-entropy-va)
    endif()
  endif()
endmacro()

# The lock rules written in the code (sys/thread_annotations.h) are checked wherever clang
# compiles, and a broken one stops the build: also the fuzz build, whose other warnings
# do not. GCC and mingw-w64 have no such analysis; the annotations are empty there.
macro(qzr_thread_safety)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-Wthread-safety -Werror=thread-safety)
  endif()
endmacro()

# qzr_release_artifact(TARGET "file description")
# A DLL or program that ships: on Windows a version resource (file and product version,
# product name, the description, the original file name); in every build but the
# sanitizer and fuzz ones, stripped after linking, its debug information kept beside it
# in FILE.debug, which a debug link in the file names.
function(qzr_release_artifact target description)
  get_target_property(type ${target} TYPE)
  if(WIN32)
    set(QZR_FILE_DESCRIPTION "${description}")
    set(QZR_INTERNAL_NAME ${target})
    if(type STREQUAL "EXECUTABLE")
      set(QZR_FILE_TYPE VFT_APP)
      set(QZR_FILE_NAME ${target}.exe)
    else()
      set(QZR_FILE_TYPE VFT_DLL)
      set(QZR_FILE_NAME ${target}.dll)
    endif()
    set(QZR_VERSION_TEXT ${QZR_VERSION})
    string(REPLACE "." "," QZR_VERSION_WORDS ${QZR_VERSION})
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
  endif()
  if(QZR_SANITIZE)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
