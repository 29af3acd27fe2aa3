# Fails when a source of the driver includes a layer above its own, the test
# helpers, a tool or a simulator, or when the port harness includes the
# driver or a simulator. The driver's layers, top to bottom:
#   miniport/  scsi/  engine/  cache/  controller/
# and raiddriver/byte_order.h and raiddriver/command_codes.h beneath them all.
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
