# Run by the assets.regenerate test: cmake -DFLYGEN=... -DTRAYGEN=... -DABOUTGEN=... -DASSETS=... -DOUT=...
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}")
  endif()
endfunction()

run(${FLYGEN} ${ASSETS}/fly.txt ${OUT})
run(${TRAYGEN} ${ASSETS}/trayicon.txt ${OUT}/trayicon.ico)
run(${ABOUTGEN} ${ASSETS}/about-fly.txt ${OUT}/about.jpg)

set(stale)
foreach(f fly.bmp fly.rgn mainicon.ico trayicon.ico about.jpg)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ASSETS}/${f} ${OUT}/${f} RESULT_VARIABLE differ)
  if(differ)
    list(APPEND stale ${f})
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "assets/ differs from what its sources give: ${stale} "
                      "(build the regenerate-assets target and look at the result)")
endif()
