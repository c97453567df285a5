# The driver of the end-to-end tests' X sessions (Xvfb, a window manager, a tray; the pointer
# through XTest; screenshots), and the headless demo that scripts/run.sh shows the fly with on a
# machine without a display. Neither needs GoogleTest: a build without the tests includes this
# file for the demo alone (KULIFA_DEMO).
find_package(X11 REQUIRED)
find_package(PNG REQUIRED)
if(NOT X11_Xtst_FOUND OR NOT X11_Xext_FOUND)
  message(FATAL_ERROR "The end-to-end tests and the demo need the XTest and Xext development files")
endif()

add_library(kulifa_xdriver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/XDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChildProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Screenshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Bmp.cpp)
target_include_directories(kulifa_xdriver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kulifa_xdriver PUBLIC X11::X11 X11::Xtst X11::Xext PRIVATE kulifa_png)
target_compile_definitions(kulifa_xdriver PRIVATE KULIFA_E2E_WINE_RUN="${PROJECT_SOURCE_DIR}/scripts/wine-run.sh")

add_executable(kulifa_demo ${CMAKE_CURRENT_LIST_DIR}/HeadlessDemo.cpp)
target_link_libraries(kulifa_demo PRIVATE kulifa_xdriver)
# In the same place whichever build made it.
set_target_properties(kulifa_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/e2e)
