# Fails unless PROGRAM loads DLL only when first called: the name stands in the program (its
# delay-import descriptor names it) but not in its import tables, which the loader maps
# before the program runs.
# Run: cmake -DOBJDUMP=... -DPROGRAM=... -DDLL=USER32.dll -P check_delay_import.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(TOLOWER "${dump}" dump)
string(TOLOWER "${DLL}" dll)
string(REGEX MATCHALL "dll name: [^\n]*" imported "${dump}")
foreach(line IN LISTS imported)
  if(line STREQUAL "dll name: ${dll}")
    message(FATAL_ERROR "${PROGRAM} imports ${DLL} at load time; every function it calls must "
                        "be in its delay-import list")
  endif()
endforeach()
file(STRINGS ${PROGRAM} names REGEX "^${DLL}$")
if(NOT names)
  message(FATAL_ERROR "${PROGRAM} does not name ${DLL}: it is not delay-loaded")
endif()
message(STATUS "${PROGRAM} loads ${DLL} at its first call. Load-time imports:\n${imported}")
