# cmake -DBINARY=path -P needs_no_libcurl.cmake
# Fails when the program's dynamic section names libcurl as a needed library.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${BINARY} failed (${rc})")
endif()
# Without any NEEDED entry the check below would pass on an unreadable file.
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*libc\\.so")
  message(FATAL_ERROR "no NEEDED entries read from ${BINARY}:\n${dynamic}")
endif()
if(dynamic MATCHES "\\(NEEDED\\)[^\n]*(libcurl[^]\n]*)")
  message(FATAL_ERROR "${BINARY} needs ${CMAKE_MATCH_1}")
endif()
message(STATUS "${BINARY} does not need libcurl")
