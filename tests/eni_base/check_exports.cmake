# Fails unless LIBRARY defines exactly the sixteen ENI_ exports (besides the
# linker's own section markers).
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(found "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name MATCHES "^(_edata|_end|__bss_start|_init|_fini)$")
    continue()
  endif()
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected ENI_ALERT_cfm ENI_Antenna ENI_Audio ENI_CONNECT_ind ENI_Codec ENI_Facility
  ENI_INFO_cfm ENI_INFO_ind ENI_Init ENI_RELEASE_cfm ENI_RELEASE_ind ENI_Random
  ENI_SETUP_cfm ENI_SETUP_ind ENI_Time ENI_Timer)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${found}\nexpected:\n  ${expected}")
endif()
message(STATUS "16 exports, nothing else")
