# Runs after a test program is linked (cmake -P): lists the program's test cases and writes a
# CTest file with one test per test suite, run as "<program> --gtest_filter=<suite>.*".
# Under the sanitizers a process costs a fifth of a second to start and to check for leaks at its
# end, and a test that needs OpenGL starts an X server of its own; a suite shares both among
# its cases. A suite whose every case is disabled is added as a disabled test.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_LABEL, TEST_OUTPUT, TEST_TIMEOUT (seconds
# the listing may take).
foreach(var TEST_EXECUTABLE TEST_WORKING_DIR TEST_LABEL TEST_OUTPUT TEST_TIMEOUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${TEST_OUTPUT}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# The listing names a suite on a line of its own ("Suite." or "Prefix/Suite/0.", perhaps followed
# by "  # TypeParam = ...") and its cases below it, indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
    set(enabled_${suite} 0)
  elseif(suite AND line MATCHES "^  ([^ ]+)$")
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
    if(NOT suite MATCHES "^(.*/)?DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR enabled_${suite} "${enabled_${suite}} + 1")
    endif()
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()

set(script "# Written by StelvarTestSuites.cmake from the listing of ${TEST_EXECUTABLE}.\n")
foreach(suite IN LISTS suites)
  string(APPEND script
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    # Without timings from an earlier run CTest starts the costliest tests first; a suite's
    # number of cases is the best guess a fresh build has.
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " LABELS [==[${TEST_LABEL}]==] COST ${cases_${suite}}"
    " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  if(enabled_${suite} EQUAL 0)
    string(APPEND script "set_tests_properties([==[${suite}]==] PROPERTIES DISABLED TRUE)\n")
  endif()
endforeach()
file(WRITE "${TEST_OUTPUT}" "${script}")
