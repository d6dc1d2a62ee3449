# Build settings and helpers shared by every module.

# The compiler cache sees paths relative to the checkout, so that another clone of the same sources
# (CI's fresh clone, a second work tree) hits what this one compiled.
# The precompiled header of the test programs (jov_test) is hashed through its checksum file (.pch.sum),
# written at configure time from what goes into it: the header itself holds the paths of its build folder.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(JOV_CCACHE env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_PCH_EXTSUM=true
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${JOV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${JOV_CCACHE})
endif()

# mold links the large test programs in a fraction of ld's time.
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# The test build (and so CI) treats a warning in the project's own code as an error; the headers of the
# libraries it uses come in as system headers (their imported targets), whose warnings are not shown.
if(JOV_WERROR)
  add_compile_options(-Werror)
endif()

if((JOV_FUZZ OR JOV_FUZZ_HARNESSES) AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the libFuzzer harnesses need clang (CXX=clang++)")
endif()
if(JOV_FUZZ)
  set(JOV_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(JOV_SANITIZE AND JOV_TSAN)
  message(FATAL_ERROR "JOV_SANITIZE and JOV_TSAN cannot be combined")
endif()
if(JOV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all the sanitizers' reports need; full debug information was most of the objects'
  # size and of the link time.
  # The code under test is built with -O1: the tests spend most of their time in it, and it runs
  # about twice as fast as unoptimised code under the sanitizers. The test programs' own sources
  # stay unoptimised (jov_test): they are most of the compile time and little of the run time.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-g1 -O1)
  endif()
  # Programs of the sanitizer build are linked at a fixed address: the tests start them some
  # thousand times, and a position-independent program spent half its start applying millions of
  # relocations to the sanitizers' metadata.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(JOV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The machine root a checkout uses when JOV_ROOT is not set.
set(JOV_DEFAULT_ROOT "${CMAKE_SOURCE_DIR}/var")

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# AddressSanitizer's options for the tests, before any the caller sets (later options win). The tests
# move a lot of large buffers through several processes: with the default quarantine (256 MB a
# process) every freed buffer came back as fresh pages, and the periodic release of free memory to
# the system cost as much again; together with shorter allocation stacks in the reports (10 frames
# instead of 30) that was some 40% of the tests' CPU time.
set(JOV_TEST_SANITIZER_OPTIONS
    "ASAN_OPTIONS=string_prepend:quarantine_size_mb=16:malloc_context_size=10:allocator_release_to_os_interval_ms=-1:")

# jov_test(<name> SOURCES <file>... [LIBS <library>...] [LABELS <label>...] [TIMEOUT <seconds per test>]
#          [SUITE_TIMEOUTS <Suite>=<seconds per test>...])
# A GoogleTest executable whose test suites are registered with CTest, one CTest test per suite, named
# "<program>/<Suite>" (value-parameterized: "<program>/<Prefix>/<Suite>"): one process runs a suite's
# tests, as the program itself would, instead of one process per test, whose start under the sanitizers
# cost more than most tests. A gtest filter still runs one test:
# `bin/<program> --gtest_filter=Suite.Test`. Every suite carries the CTest label of its module folder
# (for example platform/storage or win/rwkudfsr) and the LABELS given, so that `ctest -L <label>` runs a
# module or a group of its tests. The suites are listed when CTest starts (cmake/JovSuites.cmake), again
# only after the program changed.
# Each test may run TIMEOUT seconds (default 300), or the seconds SUITE_TIMEOUTS gives its suite (the
# suite's name as gtest lists it, without a value-parameterized prefix), well above what the longest of
# them takes on a loaded two-core machine. The program's watchdog (cmake/test_watchdog.cpp) ends a test
# that runs longer, with the stacks of every thread of its process and of the processes it started.
function(jov_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;SUITE_TIMEOUTS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} jov_test_watchdog GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  jov_test_compile_options(${name})
  if(TARGET jov_test_pch)
    # gtest and gmock come precompiled (jov_test_pch), but not into a source built with an optimisation
    # level of its own: a precompiled header only serves sources compiled as it was.
    target_precompile_headers(${name} REUSE_FROM jov_test_pch)
    foreach(source IN LISTS T_SOURCES)
      get_source_file_property(options ${source} COMPILE_OPTIONS)
      if(options MATCHES "(^|;)-O")
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  jov_module_of(${CMAKE_CURRENT_SOURCE_DIR} module)
  string(JOIN ";" labels ${module} ${T_LABELS})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${name}>]==])
set(suites_file [==[${suites_file}]==])
if(EXISTS \"\${program}\")
  if(NOT EXISTS \"\${suites_file}\" OR NOT \"\${suites_file}\" IS_NEWER_THAN \"\${program}\"
     OR NOT \"\${suites_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${CMAKE_SOURCE_DIR}/cmake/JovSuites.cmake]==])
    jov_write_suites(\"\${program}\" [==[${name}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==] \"\${suites_file}\"
      ${T_TIMEOUT} [==[${T_SUITE_TIMEOUTS}]==] [==[${labels}]==]
      [==[JOV_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR};JOV_BUILD_DIR=${CMAKE_BINARY_DIR}]==]
      [==[${JOV_TEST_SANITIZER_OPTIONS}]==])
  endif()
  include(\"\${suites_file}\")
else()
  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# The compile options of the test programs' own sources: unoptimised in the sanitizer build (see above),
# and position-independent code as a library's (-fPIC, as Qt asks of its users anyway), so that one
# precompiled header serves every test program.
function(jov_test_compile_options target)
  if(JOV_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()

# jov_write_pch_sum(<target> <headers>): the checksum file of the target's precompiled header: a hash of
# every header the given ones include, with their paths. A change to any of them configures again.
function(jov_write_pch_sum target headers)
  list(TRANSFORM headers PREPEND "#include ")
  list(JOIN headers "\n" text)
  set(probe "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_sum.cpp")
  file(WRITE "${probe}" "${text}\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++${CMAKE_CXX_STANDARD} -M "${probe}"
                  OUTPUT_VARIABLE deps RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the headers of ${target} were not found: ${headers}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX MATCHALL "/[^ \n]+" files "${deps}")
  list(REMOVE_ITEM files "${probe}")
  set(sum "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\n")
  foreach(file IN LISTS files)
    if(NOT IS_DIRECTORY "${file}")
      file(SHA256 "${file}" hash)
      string(APPEND sum "${hash} ${file}\n")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
  endforeach()
  string(SHA256 sum "${sum}")
  file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx.pch.sum" CONTENT "${sum}\n")
endfunction()

# The watchdog every test program carries (jov_test).
add_library(jov_test_watchdog OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_watchdog.cpp)
target_link_libraries(jov_test_watchdog PRIVATE GTest::gtest)

# gtest and gmock, precompiled once for every test program (clang; -Xclang -fno-pch-timestamp keeps the
# header's bytes free of the time it was built). The compiler cache hashes the checksum file beside it
# (CCACHE_PCH_EXTSUM above) instead of the header, whose bytes name its build folder: the checksum
# covers the compiler and every header it includes, so another clone's test sources hit the cache.
# The header is built without the compiler cache: an entry from another clone would name that clone's
# files.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_library(jov_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(jov_test_pch PRIVATE GTest::gtest GTest::gmock)
  jov_test_compile_options(jov_test_pch)
  target_compile_options(jov_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  set(JOV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
  target_precompile_headers(jov_test_pch PRIVATE ${JOV_TEST_PCH_HEADERS})
  set_target_properties(jov_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "")
  # Only the precompiled header itself: CMake's default also names its wrapper header (an absolute path
  # in the build folder) on every command line, which the compiler cache would hash.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)
  jov_write_pch_sum(jov_test_pch "${JOV_TEST_PCH_HEADERS}")
endif()

# The module folder (an entry of JOV_ALL_MODULES) that holds `dir`; the path from the top otherwise.
function(jov_module_of dir out)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
  set(found ${relative})
  foreach(module IN LISTS JOV_ALL_MODULES)
    if(relative STREQUAL module OR relative MATCHES "^${module}/")
      set(found ${module})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# jov_benchmark(NAME SOURCES a.cpp LIBS lib1): a Google Benchmark program, built with JOV_BENCHMARKS
# (Release: scripts/bench.sh). Other builds only compile its sources (an object library of the same
# name), so that the test build shows they still compile without linking a program it never runs.
function(jov_benchmark name)
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(JOV_BENCHMARKS)
    add_executable(${name} ${B_SOURCES})
  else()
    # Objects that are never linked or run need no optimisation, sanitizers or debug information: the
    # compile still shows every error, at a fraction of the time. One batch per program.
    add_library(${name} OBJECT ${B_SOURCES})
    target_compile_options(${name} PRIVATE -O0 -g0 -fno-sanitize=all)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# jov_build_paths(<target> <macro> <path below the build folder or the source tree>...): the test
# program finds each at run time (testsupport/build_paths.h); the macro names a std::string. Absolute
# paths are kept out of the compiler's command line, so that every clone shares the compiler cache.
function(jov_build_paths target)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args macro path)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE in_build)
    if(in_build)
      file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${path})
      set(call BuildPath)
    else()
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      set(call SourcePath)
    endif()
    target_compile_definitions(${target} PRIVATE "${macro}=jov::testing::${call}(\"${relative}\")")
  endwhile()
endfunction()
