# Run by CTest (through the include file jov_test writes): lists a GoogleTest program's suites and writes
# one CTest test per suite into <suites file>.
#   jov_write_suites(<program> <name> <working dir> <suites file> <timeout per test> <labels> <environment>
#                    <environment modifications>)
function(jov_write_suites program name dir suites_file timeout labels environment modifications)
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
    # A suite may run as long as its tests together, up to 40 minutes.
    math(EXPR suite_timeout "${timeout} * ${count_${suite}}")
    if(suite_timeout GREATER 2400)
      set(suite_timeout 2400)
    endif()
    if(suite_timeout LESS timeout)
      set(suite_timeout ${timeout})
    endif()
    set(test_name "${name}/${suite}")
    string(APPEND content
      "add_test([==[${test_name}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY [==[${dir}]==] TIMEOUT ${suite_timeout}"
      " LABELS [==[${labels}]==] ENVIRONMENT [==[${environment}]==]"
      " ENVIRONMENT_MODIFICATION [==[${modifications}]==])\n")
  endforeach()
  # Written whole or not at all: another CTest may read it at the same time.
  string(RANDOM LENGTH 8 suffix)
  file(WRITE "${suites_file}.${suffix}" "${content}")
  file(RENAME "${suites_file}.${suffix}" "${suites_file}")
endfunction()
