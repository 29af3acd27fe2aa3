# Fails when a source of the driver includes a layer above its own, the test
# helpers, a tool or a simulator, or when the port harness includes the
# driver or a simulator. The driver's layers, top to bottom:
#   miniport/  scsi/  engine/  cache/  controller/
# and raiddriver/byte_order.h and raiddriver/command_codes.h beneath them all.
# Inside engine/, its rooms, bottom to top:
#   base/  layouts/  requests/  chores/  configuration/  management/  adapter/
# A header includes only headers of its own room or of rooms beneath it.
# The engine's routines call each other across rooms (a completion enters the
# chore scan, a chore submits requests), so a source may include any room's
# headers, except in base/: the shared records and utilities call no subject,
# and only engine.cpp, which assembles the engine from its rooms, includes
# above base/. And it fails when a source outside a record's owner, the
# tests and the rigs includes the record's edit header or names its routine.
#   cmake -DROOT=<source dir> -P includes_point_down.cmake
set(layers miniport scsi engine cache controller)
set(faults "")

function(rank_of layer out)
  list(FIND layers "${layer}" i)
  set(${out} ${i} PARENT_SCOPE)
endfunction()

foreach(layer IN LISTS layers)
  rank_of(${layer} own)
  file(GLOB_RECURSE sources "${ROOT}/raiddriver/${layer}/*.h" "${ROOT}/raiddriver/${layer}/*.cpp")
  foreach(f IN LISTS sources)
    file(STRINGS "${f}" includes REGEX "^#include \"")
    file(RELATIVE_PATH name "${ROOT}" "${f}")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" target "${line}")
      if(target MATCHES "^raiddriver/([a-z_]+)/")
        set(to "${CMAKE_MATCH_1}")
        rank_of(${to} theirs)
        if(theirs EQUAL -1)
          list(APPEND faults "${name} includes ${target}: no layer of the driver")
        elseif(theirs LESS own)
          list(APPEND faults "${name} includes ${target}: ${to}/ lies above ${layer}/")
        endif()
      elseif(target MATCHES "^(sim|tools)/")
        list(APPEND faults "${name} includes ${target}")
      endif()
    endforeach()
  endforeach()
endforeach()

set(rooms base layouts requests chores configuration management adapter)
file(GLOB_RECURSE engine_files "${ROOT}/raiddriver/engine/*.h" "${ROOT}/raiddriver/engine/*.cpp")
foreach(f IN LISTS engine_files)
  file(RELATIVE_PATH name "${ROOT}" "${f}")
  if(NOT name MATCHES "^raiddriver/engine/([a-z_]+)/[^/]+$")
    list(APPEND faults "${name}: an engine file outside the engine's rooms")
    continue()
  endif()
  set(room "${CMAKE_MATCH_1}")
  list(FIND rooms "${room}" own)
  if(own EQUAL -1)
    list(APPEND faults "${name}: ${room}/ is no room of the engine")
    continue()
  endif()
  get_filename_component(base_name "${f}" NAME)
  file(STRINGS "${f}" includes REGEX "^#include \"raiddriver/engine/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" target "${line}")
    if(NOT target MATCHES "^raiddriver/engine/([a-z_]+)/[^/]+$")
      list(APPEND faults "${name} includes ${target}: outside the engine's rooms")
      continue()
    endif()
    set(to "${CMAKE_MATCH_1}")
    list(FIND rooms "${to}" theirs)
    if(theirs EQUAL -1)
      list(APPEND faults "${name} includes ${target}: no room of the engine")
    elseif(f MATCHES "\\.h$" AND theirs GREATER own)
      list(APPEND faults "${name} includes ${target}: ${to}/ lies above ${room}/")
    elseif(room STREQUAL "base" AND theirs GREATER own AND NOT base_name STREQUAL "engine.cpp")
      list(APPEND faults "${name} includes ${target}: base/ calls no room above it")
    endif()
  endforeach()
endforeach()

# Each of the engine's records is its owner's: Engine holds it privately,
# every subject reads it through a const view of the record's name, and only
# the owner's own sources reach its edit routine (the header that defines it,
# or the routine's name), with the tests and the rigs of raiddriver/testing/
# that arrange the state a case starts from. engine.h declares the routines
# as the engine's friends; engine.cpp assembles it. Each entry: the edit
# header, the routine, the owner (files or directories, as a regular
# expression over the path from the root).
set(owned_records
  "configuration/tables_edit.h|editTables|raiddriver/engine/configuration/"
  "base/driver_entry_edit.h|editEntry|raiddriver/miniport/discovery\\.cpp|raiddriver/engine/base/engine_settings\\.cpp"
  "base/adapter_layer_edit.h|editAdapterLayer|raiddriver/miniport/adapter_layer\\.cpp|raiddriver/engine/adapter/|raiddriver/engine/configuration/hot_plug\\.cpp|raiddriver/engine/base/addresses\\.cpp"
  "requests/admission_edit.h|editAdmission|raiddriver/engine/requests/"
  "chores/chore_state_edit.h|editChores|raiddriver/engine/chores/"
  "chores/write_mark_state_edit.h|editWriteMarks|raiddriver/engine/chores/"
  "scsi_emulation_edit.h|editScsi|raiddriver/scsi/"
  "requests/write_back_edit.h|editWriteBack|raiddriver/engine/requests/buffer_cache\\.cpp"
  "management/console_state_edit.h|editConsole|raiddriver/engine/management/|raiddriver/miniport/management\\.cpp")
file(GLOB top LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
set(all_sources "")
foreach(dir IN LISTS top)
  if(dir MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY "${ROOT}/${dir}")
    continue()
  endif()
  file(GLOB_RECURSE sources "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  list(APPEND all_sources ${sources})
endforeach()
foreach(record IN LISTS owned_records)
  string(REPLACE "|" ";" parts "${record}")
  list(POP_FRONT parts header routine)
  list(JOIN parts "|" owner)
  string(REPLACE "." "\\." header_pattern "${header}")
  foreach(f IN LISTS all_sources)
    file(RELATIVE_PATH name "${ROOT}" "${f}")
    if(name MATCHES "^(${owner})" OR name MATCHES "/${header_pattern}$" OR name MATCHES "^raiddriver/(tests|testing)/" OR
       name MATCHES "^raiddriver/engine/base/engine\\.(h|cpp)$")
      continue()
    endif()
    file(STRINGS "${f}" edits REGEX "${header_pattern}|(^|[^A-Za-z0-9_])${routine}([^A-Za-z0-9_]|$)")
    list(FILTER edits EXCLUDE REGEX "^[ \t]*//")  # a comment may name it
    if(edits)
      list(APPEND faults "${name}: writes a record through ${routine}, which only its owner (${owner}) may")
    endif()
  endforeach()
endforeach()

file(GLOB harness "${ROOT}/platform/scsiport/*.h" "${ROOT}/platform/scsiport/*.cpp")
foreach(f IN LISTS harness)
  file(STRINGS "${f}" includes REGEX "^#include \"(sim|raiddriver|tools)/")
  file(RELATIVE_PATH name "${ROOT}" "${f}")
  foreach(line IN LISTS includes)
    list(APPEND faults "${name}: ${line}")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes that point up or out:\n  ${text}")
endif()
