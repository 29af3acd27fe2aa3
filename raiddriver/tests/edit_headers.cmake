# Fails when a file outside a record's owner includes the owner's edit header
# or names one of its edit routines (in code, not in a comment). The engine
# lends its shared records as const views; each owner writes its record
# through the routines of its edit header, and every other subject calls the
# owner's routines instead. Tests and the test rigs (raiddriver/tests/,
# raiddriver/testing/) may arrange state through any edit header; engine.h
# declares the routines (as friends) and engine.cpp assembles the engine.
#   cmake -DROOT=<source dir> -P edit_headers.cmake
#
# One row a header: "header|routine,routine|owner path,owner path" (an owner
# path is a folder, ending in /, or a file, below the source dir).
set(rows
  "raiddriver/engine/adapter/adapter_edit.h|editFound,editTimerPass,editTaskRecords|raiddriver/engine/adapter/,raiddriver/miniport/discovery.cpp,raiddriver/miniport/adapter_layer.cpp"
  "raiddriver/engine/management/console_edit.h|editAdapterConsole|raiddriver/engine/management/"
  "raiddriver/engine/requests/requests_edit.h|editRequests|raiddriver/engine/requests/"
  "raiddriver/engine/chores/chores_edit.h|editAdapterChores|raiddriver/engine/chores/"
  "raiddriver/engine/configuration/configuration_edit.h|editConfiguration|raiddriver/engine/configuration/"
  "raiddriver/engine/base/pools_edit.h|editPools|raiddriver/engine/base/pools.cpp,raiddriver/engine/base/queues.cpp"
  "raiddriver/engine/configuration/tables_edit.h|editTables|raiddriver/engine/configuration/"
  "raiddriver/engine/base/driver_entry_edit.h|editEntry|raiddriver/miniport/discovery.cpp,raiddriver/engine/base/engine_settings.cpp"
  "raiddriver/engine/base/adapter_layer_edit.h|editAdapterLayer|raiddriver/miniport/adapter_layer.cpp,raiddriver/engine/adapter/,raiddriver/engine/configuration/hot_plug.cpp,raiddriver/engine/base/addresses.cpp"
  "raiddriver/engine/requests/admission_edit.h|editAdmission|raiddriver/engine/requests/"
  "raiddriver/engine/chores/chore_state_edit.h|editChores|raiddriver/engine/chores/"
  "raiddriver/engine/chores/write_mark_state_edit.h|editWriteMarks|raiddriver/engine/chores/"
  "raiddriver/scsi/scsi_emulation_edit.h|editScsi|raiddriver/scsi/"
  "raiddriver/engine/requests/write_back_edit.h|editWriteBack|raiddriver/engine/requests/buffer_cache.cpp"
  "raiddriver/engine/management/console_state_edit.h|editConsole|raiddriver/engine/management/,raiddriver/miniport/management.cpp"
)
set(free raiddriver/tests/ raiddriver/testing/ raiddriver/engine/base/engine.h raiddriver/engine/base/engine.cpp)
set(faults "")

function(under path places out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(p IN LISTS places)
    string(LENGTH "${p}" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL p)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Every source of the project, the build folders left out.
file(GLOB top LIST_DIRECTORIES true RELATIVE "${ROOT}" "${ROOT}/*")
set(sources "")
foreach(dir IN LISTS top)
  if(dir MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY "${ROOT}/${dir}")
    continue()
  endif()
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  list(APPEND sources ${found})
endforeach()
foreach(f IN LISTS sources)
  file(RELATIVE_PATH name "${ROOT}" "${f}")
  under("${name}" "${free}" exempt)
  if(exempt)
    continue()
  endif()
  file(READ "${f}" text)
  string(REGEX REPLACE "//[^\n]*" "" code "${text}")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 header)
    list(GET parts 1 routines)
    list(GET parts 2 owners)
    string(REPLACE "," ";" routines "${routines}")
    string(REPLACE "," ";" owners "${owners}")
    if(name STREQUAL header)
      continue()
    endif()
    under("${name}" "${owners}" owned)
    if(owned)
      continue()
    endif()
    if(code MATCHES "#include \"${header}\"")
      list(APPEND faults "${name} includes ${header}: only its owner writes that record")
    endif()
    foreach(routine IN LISTS routines)
      if(code MATCHES "(^|[^A-Za-z0-9_])${routine}[ \t]*\\(")
        list(APPEND faults "${name} calls ${routine}: only its owner writes that record")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "edit routines used outside their owners:\n  ${text}")
endif()
