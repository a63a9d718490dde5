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

# kestrune_add_fuzz_replay(<name> LIBS ...)
# The fuzz harnesses of the calling folder: each fuzz_<harness>.cpp defines
# LLVMFuzzerTestOneInput. The replay program <name> links them all, each with its entry renamed to
# KestruneFuzz_<harness>, and runs every file of the folder's corpus/<harness>/ through its
# harness; it is registered with CTest as <name>. With clang and KESTRUNE_FUZZERS each harness
# also becomes a real libFuzzer program fuzz_<harness>. The replay program and the harness table
# are those of tests/movie.
function(kestrune_add_fuzz_replay name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  set(replay_dir ${PROJECT_SOURCE_DIR}/tests/movie)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  list(REMOVE_ITEM fuzz_sources ${replay_dir}/fuzz_replay_main.cpp)
  set(fuzz_declarations "")
  set(fuzz_entries "")
  set(fuzz_objects "")
  foreach(source ${fuzz_sources})
    get_filename_component(harness ${source} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" harness_name ${harness})
    add_library(${name}_${harness_name} OBJECT ${source})
    target_link_libraries(${name}_${harness_name} PRIVATE ${F_LIBS})
    target_compile_definitions(${name}_${harness_name}
                               PRIVATE LLVMFuzzerTestOneInput=KestruneFuzz_${harness_name})
    list(APPEND fuzz_objects $<TARGET_OBJECTS:${name}_${harness_name}>)
    string(APPEND fuzz_declarations
           "extern \"C\" int KestruneFuzz_${harness_name}(const uint8_t* data, size_t size);\n")
    string(APPEND fuzz_entries "    {\"${harness_name}\", KestruneFuzz_${harness_name}},\n")
    if(KESTRUNE_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      add_executable(${harness} ${source})
      target_link_libraries(${harness} PRIVATE ${F_LIBS})
      target_compile_options(${harness} PRIVATE -fsanitize=fuzzer)
      target_link_options(${harness} PRIVATE -fsanitize=fuzzer)
    endif()
  endforeach()
  configure_file(${replay_dir}/fuzz_harnesses.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/fuzz_harnesses.cpp
                 @ONLY)
  add_executable(${name} ${replay_dir}/fuzz_replay_main.cpp
                 ${CMAKE_CURRENT_BINARY_DIR}/fuzz_harnesses.cpp ${fuzz_objects})
  target_include_directories(${name} PRIVATE ${replay_dir})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_test(NAME ${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
endfunction()
