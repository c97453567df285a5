# The zip file a Windows user downloads: the stripped exe (without the link to its debug
# information, which stays in the build) and a short read-me in Czech and English.
#   cmake --build build-windows/i686 --target windows-zip
# Kulifa2-<version>-win32.zip for i686, -win64.zip for x86_64, written to KULIFA_ZIP_DIR.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(zip_name Kulifa2-${PROJECT_VERSION}-win64.zip)
else()
  set(zip_name Kulifa2-${PROJECT_VERSION}-win32.zip)
endif()
set(stage ${CMAKE_BINARY_DIR}/zip-stage)

# Notepad before Windows 10 reads only CRLF lines, and UTF-8 only with a byte-order mark (the
# template starts with one).
configure_file(${PROJECT_SOURCE_DIR}/data/windows/ReadMe.txt.in ${stage}/ReadMe.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_command(
  OUTPUT ${KULIFA_ZIP_DIR}/${zip_name}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Kulifa2> ${stage}/Kulifa2.exe
  COMMAND ${CMAKE_STRIP} --remove-section=.gnu_debuglink ${stage}/Kulifa2.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KULIFA_ZIP_DIR}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${KULIFA_ZIP_DIR}/${zip_name} --format=zip Kulifa2.exe ReadMe.txt
  WORKING_DIRECTORY ${stage}
  DEPENDS Kulifa2 ${stage}/ReadMe.txt
  COMMENT "Making ${zip_name}"
  VERBATIM)
add_custom_target(windows-zip DEPENDS ${KULIFA_ZIP_DIR}/${zip_name})
