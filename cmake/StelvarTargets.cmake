# stelvar_tests(<prefix> <libraries...>)
# Every tests/*.cpp of the calling folder becomes its own test program <prefix>_<file>,
# so a broken test file never stops the others from building. Test programs run with the
# calling folder's tests/ directory as working directory.
function(stelvar_tests prefix)
  if(NOT STELVAR_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE
      STELVAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      STELVAR_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
      STELVAR_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${prefix})
  endforeach()
endfunction()
