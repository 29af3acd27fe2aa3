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
# above base/. (Who may write each record: edit_headers.cmake.)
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
