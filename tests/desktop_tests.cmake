# Registration of the desktop tests (tests/e2e), shared by tests/CMakeLists.txt and the small
# project of tests/e2e/time_limit_test.py, which checks what a test stopped at its limit leaves.

# Runs a test command in a temporary folder of its own that is removed, with every process of
# the test, however the test ends (CTest's time limit kills with SIGKILL). Given --test and the
# CTest test's name, it names that test with the processes the test left behind.
set(KORVANE_TEST_GUARD /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/support/guarded_run.py)

# One CTest test per test method of tests/e2e/NAME_test.py, named desktop_NAME.METHOD (without
# its test_ prefix), each run alone through the guard with unbuffered output and its test's
# name printed as it starts. The file is read again whenever it changes, so a new method is a
# new CTest test. ARGN: the tests' environment (NAME=VALUE ...).
function(korvane_desktop_tests name timeout)
  set(file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/${name}_test.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines REGEX "^class [A-Za-z0-9_]+\\(|^    def test_[A-Za-z0-9_]+\\(")
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z0-9_]+)")
      set(class ${CMAKE_MATCH_1})
    elseif(line MATCHES "def test_([A-Za-z0-9_]+)")
      set(test desktop_${name}.${CMAKE_MATCH_1})
      add_test(NAME ${test} COMMAND ${KORVANE_TEST_GUARD} --test ${test} /usr/bin/python3 -u ${file} -v ${class}.test_${CMAKE_MATCH_1})
      set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${ARGN}")
    endif()
  endforeach()
endfunction()
