# velmo_add_tests(<name> LIBS <libs...> DIRS <dirs...>)
# Every <Unit>Test.cpp in the given folders becomes part of one GoogleTest
# program; CTest discovers its cases.
function(velmo_add_tests name)
  if(NOT VELMO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;DIRS;LABELS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*Test.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # Parametrised cases are named by their generators; CTest need not append
  # the printed parameter as well.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${props})
endfunction()

# Sources of a folder, without its tests.
function(velmo_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER found EXCLUDE REGEX "Test\\.cpp$")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# velmo_bound_tests(<seconds> <tests...>)
# A shell test ends itself once <seconds> have passed, saying at which step it
# was and ending what it started (VELMO_TEST_BOUND, tests/machine/waits.sh);
# CTest ends it 30 s later, should it not.
function(velmo_bound_tests seconds)
  math(EXPR timeout "${seconds} + 30")
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${timeout})
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT VELMO_TEST_BOUND=${seconds})
endfunction()
