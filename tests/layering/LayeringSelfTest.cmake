# The layering check finds each kind of break: fixture/src breaks every rule once (and keeps
# them elsewhere: a backend's own window-system headers, links passed on through PUBLIC, a Linux
# backend including what the Linux backends share).
include(${CMAKE_CURRENT_LIST_DIR}/Layering.cmake)

kulifa_check_layering(${CMAKE_CURRENT_LIST_DIR}/fixture/src found)
set(expected
  "src/app/Main.cpp:3: #include \"WinApi.h\": a toolkit or window-system header outside src/platform/<backend>/"
  "src/components/Region.cpp:1: #include \"ui/Forms.h\": kulifa_region does not link kulifa_ui (src/components/CMakeLists.txt)"
  "src/platform/Platform.cpp:1: #include \"platform/xcb/XcbBackend.h\": the headers of platform/xcb/ are for that backend alone"
  "src/platform/win32/WinApi.h:3: #include \"platform/linux/SessionBus.h\": the headers of platform/linux/ are for the Linux backends alone"
  "src/platform/xcb/XcbBackend.cpp:2: #include \"platform/win32/WinApi.h\": the headers of platform/win32/ are for that backend alone"
  "src/platform/xcb/XcbBackend.cpp:3: #include \"ui/Forms.h\": platform includes ui, a layer above it (app -> components -> ui -> platform)"
  "src/ui/Forms.cpp:2: #include \"components/Tray.h\": ui includes components, a layer above it (app -> components -> ui -> platform)"
  "src/ui/Forms.cpp:3: #include <xcb/shape.h>: a toolkit or window-system header outside src/platform/<backend>/")
if(NOT found STREQUAL expected)
  list(JOIN found "\n" found_text)
  list(JOIN expected "\n" expected_text)
  message(FATAL_ERROR "the layering check found:\n${found_text}\n\nexpected:\n${expected_text}")
endif()
