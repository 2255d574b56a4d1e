# Checks that a Windows plug-in imports no TlsAlloc: a DLL that takes a TLS
# slot in every load, and never gives it back, aborts a host that loads it
# about 1088 times (see platform/win32/plugin_runtime.cpp).
#   cmake -DTOOL=objdump -DLIBRARY=path -P check_imports.cmake
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
endif()
# Import lines look like "	   1419  TlsAlloc".
string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +Tls[A-Za-z]+" rows "${dump}")
set(names "")
foreach(row ${rows})
  string(REGEX REPLACE ".* " "" name "${row}")
  list(APPEND names "${name}")
endforeach()
if("TlsAlloc" IN_LIST names)
  message(FATAL_ERROR "${LIBRARY} imports TlsAlloc (TLS imports: ${names}): the compiler's exception runtime, "
                      "or a thread_local, came into the DLL")
endif()
message(STATUS "${LIBRARY}: no TlsAlloc (TLS imports: ${names})")
