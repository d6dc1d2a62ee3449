# Run by CTest (through the include file jov_test writes): lists a GoogleTest program's suites and writes
# one CTest test per suite into <suites file>.
#   jov_write_suites(<program> <name> <working dir> <suites file> <seconds per test> <suite seconds>
#                    <labels> <environment> <environment modifications>)
# <suite seconds>: "<Suite>=<seconds per test>" entries for suites whose tests may run longer or less.
function(jov_write_suites program name dir suites_file timeout suite_timeouts labels environment modifications)
  execute_process(COMMAND "${program}" --gtest_list_tests WORKING_DIRECTORY "${dir}" TIMEOUT 60
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${result})")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  set(content "")
  foreach(suite IN LISTS suites)
    # Each test may run its limit; the watchdog ends one that runs longer (cmake/test_watchdog.cpp).
    set(limit ${timeout})
    string(REGEX REPLACE "^.*/" "" bare "${suite}")
    foreach(entry IN LISTS suite_timeouts)
      if(entry MATCHES "^${bare}=([0-9]+)$")
        set(limit ${CMAKE_MATCH_1})
      endif()
    endforeach()
    # The suite may run as long as its tests together, up to 20 minutes, and a minute more for the
    # program's start and end; CTest ends it four minutes after that, which leaves the watchdog the time
    # to write the stacks (it ends the program when its time is up, whichever test runs).
    math(EXPR suite_timeout "${limit} * ${count_${suite}}")
    if(suite_timeout GREATER 1200)
      set(suite_timeout 1200)
    endif()
    if(suite_timeout LESS limit)
      set(suite_timeout ${limit})
    endif()
    math(EXPR deadline "${suite_timeout} + 60")
    math(EXPR suite_timeout "${suite_timeout} + 300")
    set(test_name "${name}/${suite}")
    string(APPEND content
      "add_test([==[${test_name}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY [==[${dir}]==] TIMEOUT ${suite_timeout}"
      " LABELS [==[${labels}]==] ENVIRONMENT [==[${environment};JOV_TEST_LIMIT=${limit};JOV_TEST_DEADLINE=${deadline}]==]"
      " ENVIRONMENT_MODIFICATION [==[${modifications}]==])\n")
  endforeach()
  # Written whole or not at all: another CTest may read it at the same time.
  string(RANDOM LENGTH 8 suffix)
  file(WRITE "${suites_file}.${suffix}" "${content}")
  file(RENAME "${suites_file}.${suffix}" "${suites_file}")
endfunction()
