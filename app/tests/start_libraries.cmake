# cmake -DPROGRAM=<program> -P start_libraries.cmake: fails when the program's start maps the HTTP
# library or the TLS, LDAP and RTMP libraries it brings; the update client loads them on first use.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE mapped ERROR_VARIABLE problem RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed: ${problem}")
endif()
# ldd must have listed the whole closure, not just failed quietly.
if(NOT mapped MATCHES "libwebkit2gtk-4\\.1\\.so")
  message(FATAL_ERROR "ldd ${PROGRAM} did not list the program's libraries:\n${mapped}")
endif()
foreach(library libcurl libgnutls libnettle libldap librtmp)
  if(mapped MATCHES "[\t /]${library}[-.][^\n]*")
    message(FATAL_ERROR "${PROGRAM} maps ${library} at start: ${CMAKE_MATCH_0}")
  endif()
endforeach()
