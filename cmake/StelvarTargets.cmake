# stelvar_tests(<prefix> <libraries...> [SEPARATE <file.cpp>...])
# Every tests/*.cpp of the calling folder is linked into one test program <prefix>_tests: under
# the sanitizers a link costs far more than a compile, so a folder's tests share one. CTest
# runs every test suite as a process of its own (the suites are found by listing the program's
# tests), with the calling folder's build directory as working directory and the folder's prefix
# as label. A test file therefore keeps its helpers and fixtures in an anonymous namespace, so
# that two files of a folder never define the same name, and a suite's cases leave the process
# as they found it (no application object, frontend or translation left behind).
# A file named after SEPARATE (one that replaces a system function, say) becomes a program of
# its own, <prefix>_<file name>, built the same way.
# A test file that needs more than the others (a compile definition, a generated file) sets it
# on its own source with set_property(SOURCE ...), and the folder adds libraries and
# dependencies to the target <prefix>_tests.
set(STELVAR_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/StelvarTestSuites.cmake)
function(stelvar_tests prefix)
  if(NOT STELVAR_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 tests "" "" "SEPARATE")
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  set(programs)
  foreach(file IN LISTS tests_SEPARATE)
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/tests/${file})
    list(REMOVE_ITEM test_sources ${src})
    get_filename_component(name ${file} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    list(APPEND programs ${prefix}_${name})
  endforeach()
  if(test_sources)
    add_executable(${prefix}_tests ${test_sources})
    list(APPEND programs ${prefix}_tests)
  endif()
  foreach(target IN LISTS programs)
    # The leak checker's suppressions of the libraries below Qt, once in every test program.
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport/lsan_suppressions.cpp)
    # A test file is mostly expanded assertion macros, which the optimiser takes twice as long over
    # as the compiler's front end; the code under test is in the libraries and keeps the build's
    # optimisation, so the sanitizer build compiles the test files themselves unoptimised.
    # The undefined-behaviour checks on pointers (dynamic type, null, alignment, pointer
    # arithmetic) would guard every access to a test's fixture and every assertion's operands:
    # they cost a fifth of a test file's compile time and guard only the test's own code. The
    # test files keep the address checks and the arithmetic checks; the libraries keep them all.
    if(STELVAR_SANITIZE)
      target_compile_options(${target} PRIVATE -O0 -fno-sanitize=vptr,null,alignment,pointer-overflow)
    endif()
    target_link_libraries(${target} PRIVATE ${tests_UNPARSED_ARGUMENTS}
      GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      STELVAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      STELVAR_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
      STELVAR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    # CTest runs the program once per test suite; the suites are listed from the program each
    # time it is linked (cmake/StelvarTestSuites.cmake). Listing starts the whole program once
    # under the sanitizers.
    set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND}
        -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
        -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
        -D TEST_LABEL=${prefix}
        -D TEST_OUTPUT=${suites_file}
        -D TEST_TIMEOUT=180
        -P ${STELVAR_TEST_SUITES_SCRIPT}
      BYPRODUCTS ${suites_file}
      VERBATIM)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
    file(WRITE ${include_file}
      "if(EXISTS [==[${suites_file}]==])\n"
      "  include([==[${suites_file}]==])\n"
      "else()\n"
      "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endforeach()
endfunction()
