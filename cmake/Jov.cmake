# Build settings and helpers shared by every module.

# The compiler cache sees paths relative to the checkout, so that another clone of the same sources
# (CI's fresh clone, a second work tree) hits what this one compiled.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(JOV_CCACHE env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${JOV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${JOV_CCACHE})
endif()

# mold links the large test programs in a fraction of ld's time.
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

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

# jov_test(<name> SOURCES <file>... [LIBS <library>...] [LABELS <label>...] [TIMEOUT <seconds per test>])
# A GoogleTest executable whose test suites are registered with CTest, one CTest test per suite, named
# "<program>/<Suite>" (value-parameterized: "<program>/<Prefix>/<Suite>"): one process runs a suite's
# tests, as the program itself would, instead of one process per test, whose start under the sanitizers
# cost more than most tests. A gtest filter still runs one test:
# `bin/<program> --gtest_filter=Suite.Test`. Every suite carries the CTest label of its module folder
# (for example platform/storage or win/rwkudfsr) and the LABELS given, so that `ctest -L <label>` runs a
# module or a group of its tests. The suites are listed when CTest starts (cmake/JovSuites.cmake), again
# only after the program changed.
function(jov_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(JOV_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -O0)
  endif()
  jov_module_of(${CMAKE_CURRENT_SOURCE_DIR} module)
  string(JOIN ";" labels ${module} ${T_LABELS})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${name}>]==])
set(suites_file [==[${suites_file}]==])
if(EXISTS \"\${program}\")
  if(NOT EXISTS \"\${suites_file}\" OR NOT \"\${suites_file}\" IS_NEWER_THAN \"\${program}\")
    include([==[${CMAKE_SOURCE_DIR}/cmake/JovSuites.cmake]==])
    jov_write_suites(\"\${program}\" [==[${name}]==] [==[${CMAKE_CURRENT_BINARY_DIR}]==] \"\${suites_file}\"
      ${T_TIMEOUT} [==[${labels}]==]
      [==[JOV_TEST_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR};JOV_BUILD_DIR=${CMAKE_BINARY_DIR}]==])
  endif()
  include(\"\${suites_file}\")
else()
  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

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
    add_library(${name} OBJECT ${B_SOURCES})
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
