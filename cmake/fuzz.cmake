# Fuzz targets. Each target is one source file defining
# LLVMFuzzerTestOneInput over the project's own libraries, a seed corpus
# folder, and optionally a dictionary.
#
# sd_add_fuzz_target(<name> SOURCES ... LINK ... CORPUS <dir> [DICT <file>])
#
# In the fuzz build (SD_FUZZ, clang) it makes the libFuzzer program
# fuzz_<name>, added to the target `fuzz-targets` that the fuzz preset builds.
# In every other build it makes the same source into a replay program, run by
# CTest (label `fuzz`) over the target's corpus, so the seeds and every
# reproducer kept there are checked by the sanitizer build too.
#
# scripts/fuzz reads the list of targets from fuzz-targets.txt in the build
# folder: one line "<name> <program> <corpus> <dict or ->".

if(SD_FUZZ)
  add_custom_target(fuzz-targets)
endif()

add_library(sd_fuzz_support INTERFACE)
target_include_directories(sd_fuzz_support INTERFACE ${PROJECT_SOURCE_DIR})

function(sd_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LINK" ${ARGN})
  if(NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "sd_add_fuzz_target(${name}) needs SOURCES and CORPUS")
  endif()
  get_filename_component(corpus "${F_CORPUS}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "sd_add_fuzz_target(${name}): corpus folder ${corpus} is missing")
  endif()
  set(dict "-")
  if(F_DICT)
    get_filename_component(dict "${F_DICT}" ABSOLUTE)
  endif()

  set(program fuzz_${name})
  if(SD_FUZZ)
    add_executable(${program} ${F_SOURCES})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz-targets ${program})
  else()
    add_executable(${program} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/common/replay_main.cpp)
    add_test(NAME fuzz_replay.${name} COMMAND ${program} ${corpus})
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz ENVIRONMENT "${SD_TEST_ENV}")
  endif()
  target_link_libraries(${program} PRIVATE sd_fuzz_support ${F_LINK})
  set_property(GLOBAL APPEND_STRING PROPERTY SD_FUZZ_LINES "${name} $<TARGET_FILE:${program}> ${corpus} ${dict}\n")
endfunction()

# Writes fuzz-targets.txt; called once, after the last target.
function(sd_write_fuzz_list)
  get_property(lines GLOBAL PROPERTY SD_FUZZ_LINES)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz-targets.txt" CONTENT "${lines}")
endfunction()
