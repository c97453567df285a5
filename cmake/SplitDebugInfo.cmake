# kulifa_split_debug_info(TARGET): after each link, the exe's debug information moves to
# <exe>.debug beside it, which gdb finds through the link left in the exe. Loaders copy an exe's
# sections into memory at start when they are not page-aligned in the file (mingw's are not):
# under Wine the debug information of Kulifa2.exe cost every start nine megabytes and several
# milliseconds.
function(kulifa_split_debug_info target)
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
