# qz_add_test(<name> SOURCES ... LIBS ... [QT] [TIMEOUT s] [PROPERTIES name value ...])
# One GoogleTest executable per subsystem. QT gives it a main() that creates a
# QApplication on the offscreen platform. Tests are listed at test time, not at
# build time, so building never needs a display.
set(QZ_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests)

function(qz_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(T_QT)
    target_link_libraries(${name} PRIVATE qztestsupport_qt)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    QZ_PROGRAM_DIR="${QZ_PROGRAM_DIR}"
    QZ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QZ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_TEST_OUTPUT_DIR})
  add_dependencies(${name} program_files)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
