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

# The installer beside the zip: a per-user MSI made by wixl (Debian's msitools) from
# data/windows/Kulifa2.wxs, with the same stripped exe and the program's icon for the Start-menu
# shortcut and "Apps & features".
#   cmake --build build-windows/i686 --target windows-msi
# Kulifa2-<version>-win32.msi for i686, -win64.msi for x86_64, written to KULIFA_ZIP_DIR.
string(REGEX REPLACE "\\.zip$" ".msi" msi_name ${zip_name})
find_program(KULIFA_WIXL wixl)
if(KULIFA_WIXL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(msi_arch x64)
  else()
    set(msi_arch x86)
  endif()
  # wixl takes the files the description names from the folder it runs in.
  set(msi_stage ${CMAKE_BINARY_DIR}/msi-stage)
  file(MAKE_DIRECTORY ${msi_stage})
  add_custom_command(
    OUTPUT ${KULIFA_ZIP_DIR}/${msi_name}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Kulifa2> ${msi_stage}/Kulifa2.exe
    COMMAND ${CMAKE_STRIP} --remove-section=.gnu_debuglink ${msi_stage}/Kulifa2.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/assets/mainicon.ico ${msi_stage}/Kulifa2.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KULIFA_ZIP_DIR}
    COMMAND ${KULIFA_WIXL} --arch ${msi_arch} -D Version=${PROJECT_VERSION} -o ${KULIFA_ZIP_DIR}/${msi_name}
            ${PROJECT_SOURCE_DIR}/data/windows/Kulifa2.wxs
    WORKING_DIRECTORY ${msi_stage}
    DEPENDS Kulifa2 ${PROJECT_SOURCE_DIR}/data/windows/Kulifa2.wxs ${PROJECT_SOURCE_DIR}/assets/mainicon.ico
    COMMENT "Making ${msi_name}"
    VERBATIM)
  add_custom_target(windows-msi DEPENDS ${KULIFA_ZIP_DIR}/${msi_name})
else()
  add_custom_target(windows-msi
    COMMAND ${CMAKE_COMMAND} -E echo "wixl is not installed (scripts/setup.sh --windows installs it): no ${msi_name}"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
