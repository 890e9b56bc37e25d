include(GoogleTest)

# Registers a GoogleTest executable. Its main (tests/support/TestMain.cpp) sets
# the environment every test runs in: a UTF-8 C locale, UTC, Qt without a
# display; the executable under test and the fixtures are compiled in, so a test
# binary run by hand behaves as under CTest.
function(meterly_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE meterly_test_support ${ARG_LIBRARIES} GTest::gmock meterly_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
