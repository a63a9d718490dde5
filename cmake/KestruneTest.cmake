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

# kestrune_add_fuzz_replay(<prefix> LIBS ...)
# Fuzz harnesses of the current source folder: each fuzz_<name>.cpp defines
# LLVMFuzzerTestOneInput. The replay program <prefix>_fuzz_replay links them all, each with its
# entry renamed to KestruneFuzz_<name>, and CTest runs every file of corpus/<name>/ through its
# harness. With clang and KESTRUNE_FUZZERS each also becomes a real libFuzzer program
# fuzz_<name>.
function(kestrune_add_fuzz_replay prefix)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  set(replay_dir ${PROJECT_SOURCE_DIR}/tests/movie)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  list(REMOVE_ITEM fuzz_sources ${replay_dir}/fuzz_replay_main.cpp)
  set(fuzz_declarations "")
  set(fuzz_entries "")
  set(fuzz_objects "")
  foreach(source ${fuzz_sources})
    get_filename_component(harness ${source} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" name ${harness})
    add_library(fuzz_replay_${name} OBJECT ${source})
    target_link_libraries(fuzz_replay_${name} PRIVATE ${F_LIBS})
    target_compile_definitions(fuzz_replay_${name} PRIVATE LLVMFuzzerTestOneInput=KestruneFuzz_${name})
    list(APPEND fuzz_objects $<TARGET_OBJECTS:fuzz_replay_${name}>)
    string(APPEND fuzz_declarations
           "extern \"C\" int KestruneFuzz_${name}(const uint8_t* data, size_t size);\n")
    string(APPEND fuzz_entries "    {\"${name}\", KestruneFuzz_${name}},\n")
    if(KESTRUNE_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      add_executable(${harness} ${source})
      target_link_libraries(${harness} PRIVATE ${F_LIBS})
      target_compile_options(${harness} PRIVATE -fsanitize=fuzzer)
      target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
    endif()
  endforeach()
  configure_file(${replay_dir}/fuzz_harnesses.cpp.in
                 ${CMAKE_CURRENT_BINARY_DIR}/fuzz_harnesses.cpp @ONLY)
  # The replay program reads the corpus through the toolbox's file class.
  add_executable(${prefix}_fuzz_replay ${replay_dir}/fuzz_replay_main.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/fuzz_harnesses.cpp ${fuzz_objects})
  target_include_directories(${prefix}_fuzz_replay PRIVATE ${replay_dir})
  target_link_libraries(${prefix}_fuzz_replay PRIVATE ${F_LIBS} kestrune_movie)
  add_test(NAME ${prefix}_fuzz_replay
           COMMAND ${prefix}_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
endfunction()
