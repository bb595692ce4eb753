# Fails unless trelmo.exe loads USER32.dll only when it is the instance that serves, and then
# can make its window. Statically: USER32.dll is not among the DLLs that the loader maps
# before the program runs, yet the program names it (it loads it itself). Then, when an
# emulator is given, by running it: TESTS --gtest_filter=Trelmo.* starts a serving instance
# and a second one, and one without USER32.dll. A window call through a slot that was never
# filled dies there, which reading the tables alone cannot see.
# Run: cmake -DOBJDUMP=... -DPROGRAM=.../trelmo.exe [-DEMULATOR=... -DTESTS=.../companion_tests.exe]
#      -P check_trelmo_user32.cmake
cmake_policy(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(TOLOWER "${dump}" dump)
string(REGEX MATCHALL "dll name: [^\n]*" imported "${dump}")
if("dll name: user32.dll" IN_LIST imported)
  message(FATAL_ERROR "${PROGRAM} imports USER32.dll at load time; every USER32 function it "
                      "calls must be in the table of companion/trelmo/trelmo_user32.c")
endif()
file(STRINGS ${PROGRAM} names REGEX "^user32\\.dll$")
if(NOT names)
  message(FATAL_ERROR "${PROGRAM} does not name user32.dll: it cannot load it itself")
endif()
message(STATUS "${PROGRAM} does not import USER32.dll. Load-time imports:\n${imported}")

if(NOT EMULATOR)
  return()
endif()
get_filename_component(folder ${TESTS} DIRECTORY)
execute_process(COMMAND ${EMULATOR} ${TESTS} --gtest_filter=Trelmo.*
  WORKING_DIRECTORY ${folder} OUTPUT_VARIABLE output ERROR_VARIABLE output
  RESULT_VARIABLE failed)
message("${output}")
if(failed OR NOT output MATCHES "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
   OR output MATCHES "FAILED|wine: Unhandled")
  message(FATAL_ERROR "trelmo.exe did not serve, or a second instance did not end without it")
endif()
