include(GoogleTest)

# Environment every test runs in: no display, no inherited machine, and the
# sanitizers set to fail loudly.
set(SD_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "SIM_MACHINE="
  "SD_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "SD_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# sd_add_test(<name> LABEL <tool> SOURCES ... [LIBS ...])
# One GoogleTest binary per module; each test case becomes a CTest test
# carrying the tool's label.
function(sd_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "sd_add_test(${name}) needs a LABEL")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${SD_TEST_ENV}")
endfunction()

# sd_stage(<target> <folder inside the default machine>)
# Copies a built program or library into the staged default machine (and its
# template) after every build, e.g. sd_stage(lpxwin "drive_c/Program Files/Norbeck/LPXWin").
# A copy, not a link: a program finds its files beside its own executable.
function(sd_stage target folder)
  set(commands)
  foreach(machine ${SD_STAGED_MACHINE_DIRS})
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${machine}/${folder}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${target}>" "${machine}/${folder}/")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
endfunction()

# sd_stage_target_files(<name> <folder> TARGETS ...)
# The same for targets made in another folder, which a POST_BUILD step cannot
# reach: a target <name> copies them after they are built, and copies a file
# again only when its target was built anew (or the copy is missing), so a
# build with nothing to do copies nothing.
function(sd_stage_target_files name folder)
  cmake_parse_arguments(S "" "" "TARGETS" ${ARGN})
  set(outputs)
  foreach(target ${S_TARGETS})
    get_target_property(base ${target} OUTPUT_NAME)
    if(NOT base)
      set(base ${target})
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set(prefix "${CMAKE_SHARED_LIBRARY_PREFIX}")
      set(suffix "${CMAKE_SHARED_LIBRARY_SUFFIX}")
    elseif(type STREQUAL "MODULE_LIBRARY")
      set(prefix "${CMAKE_SHARED_MODULE_PREFIX}")
      set(suffix "${CMAKE_SHARED_MODULE_SUFFIX}")
    else()
      set(prefix "")
      set(suffix "${CMAKE_EXECUTABLE_SUFFIX}")
    endif()
    foreach(property PREFIX SUFFIX)
      get_target_property(value ${target} ${property})
      if(NOT value STREQUAL "value-NOTFOUND")
        string(TOLOWER ${property} variable)
        set(${variable} "${value}")
      endif()
    endforeach()
    foreach(machine ${SD_STAGED_MACHINE_DIRS})
      set(out "${machine}/${folder}/${prefix}${base}${suffix}")
      add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${machine}/${folder}"
        COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${out}"
        DEPENDS ${target} VERBATIM)
      list(APPEND outputs "${out}")
    endforeach()
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()

# sd_stage_files(<name> <folder> FILES ...)
# Copies data files (lists, pictures, texts) into the staged default machine
# and its template.
function(sd_stage_files name folder)
  cmake_parse_arguments(S "" "" "FILES" ${ARGN})
  set(outputs)
  foreach(f ${S_FILES})
    get_filename_component(base "${f}" NAME)
    get_filename_component(abs "${f}" ABSOLUTE)
    foreach(machine ${SD_STAGED_MACHINE_DIRS})
      set(out "${machine}/${folder}/${base}")
      add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${machine}/${folder}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${abs}" "${out}"
        DEPENDS "${abs}" VERBATIM)
      list(APPEND outputs "${out}")
    endforeach()
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${outputs})
endfunction()

# sd_embed(<target> <symbol> <file> [NAMESPACE <ns>])
# The file's bytes in the target, made into a source file at build time (and
# again whenever the file changes), as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>Size;
# in namespace <ns> when given; the code that uses them declares the two.
function(sd_embed target symbol file)
  cmake_parse_arguments(E "" "NAMESPACE" "" ${ARGN})
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol} -DNAMESPACE=${E_NAMESPACE}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS "${abs}" ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
