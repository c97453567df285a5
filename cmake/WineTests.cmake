# Tests of a Windows build run under Wine, each test program in a private copy of one prepared
# Wine prefix (scripts/wine-run.sh), so parallel tests never share a wineserver.
#
#   kulifa_wine_test(NAME TARGET [LABELS ...] [TIMEOUT seconds] [DISPLAY])
#
# adds one ctest entry that runs the whole test program: every Wine start costs a good fraction
# of a second, so the program's own cases are not listed one by one. DISPLAY gives the program
# a private X display (Xvfb) for Wine's windows.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(KULIFA_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
  "The Wine prefix that each test copies; prepared by the first test run (about 15 s)")
set(KULIFA_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --template ${KULIFA_WINE_TEMPLATE})

# Preparing the prefix is a test of its own, so its time is not charged to the first test program
# and a broken Wine installation shows up by name.
add_test(NAME windows.wineprefix COMMAND ${KULIFA_WINE_RUN} --prepare)
set_tests_properties(windows.wineprefix PROPERTIES
  LABELS windows FIXTURES_SETUP kulifa_wineprefix TIMEOUT 300)

function(kulifa_wine_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DISPLAY" "TIMEOUT" "LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(run ${KULIFA_WINE_RUN})
  if(arg_DISPLAY)
    list(APPEND run --display)
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${run}")
  add_test(NAME ${name} COMMAND ${target})
  set_tests_properties(${name} PROPERTIES
    LABELS "windows;${arg_LABELS}" FIXTURES_REQUIRED kulifa_wineprefix TIMEOUT ${arg_TIMEOUT})
endfunction()
