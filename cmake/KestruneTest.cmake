# kestrune_add_test(<name> SOURCES ... LIBS ...)
# One test executable, registered with CTest as one test. On the Windows build CTest runs it
# through CMAKE_CROSSCOMPILING_EMULATOR (Wine).
function(kestrune_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KESTRUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR};KESTRUNE_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
