# qz_add_fuzz_target(<name> SOURCES ... LIBS ... [CORPUS dir ...])
# A fuzz target is one source that defines LLVMFuzzerTestOneInput.
#  - Every build (tests on): an executable fuzz_replay_<name> that feeds each
#    file of its corpus folders to the target once, registered with CTest, so
#    the sanitizer build replays the corpora on every run.
#  - With QZ_FUZZ=ON (clang only): also fuzz_<name>, a libFuzzer binary that
#    scripts/fuzz runs for a while on the same corpus.
# The target's own corpus lives in tests/fuzz/corpus/<name>; CORPUS adds seed
# folders (data/, test fixtures) that are read but never written.
function(qz_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name} ${F_CORPUS})

  add_executable(fuzz_replay_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE ${F_LIBS})
  set_target_properties(fuzz_replay_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_TEST_OUTPUT_DIR})
  add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} ${corpus})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  if(QZ_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # scripts/fuzz reads this list to know what to run and where its corpus is.
    set_property(GLOBAL APPEND PROPERTY QZ_FUZZ_TARGETS "${name}")
  endif()
endfunction()
