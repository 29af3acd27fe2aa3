# Fails when one of FILES (shared libraries, separated by '|') needs a
# simulator's library at run time: the driver and the port harness stand on
# the bus interface alone, and the simulated machine is linked by whoever
# builds one (the tests, the tools).
#   cmake -DFILES=a.so|b.so -P links_no_simulator.cmake
string(REPLACE "|" ";" files "${FILES}")
if(NOT files)
  message(FATAL_ERROR "no libraries named")
endif()
foreach(f IN LISTS files)
  execute_process(COMMAND readelf -d "${f}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${f}: ${err}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${out}")
  if(NOT needed)
    message(FATAL_ERROR "${f} names no library it needs: not the shared library expected")
  endif()
  foreach(n IN LISTS needed)
    if(n MATCHES "libsim")
      message(FATAL_ERROR "${f} links a simulator: ${n}")
    endif()
  endforeach()
  message(STATUS "${f}: ${needed}")
endforeach()
