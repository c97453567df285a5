# Generators for the pictures in assets/. The committed files are what the program embeds; the
# regenerate-assets target rewrites them from their text sources, and the assets.regenerate test
# checks that the committed files are what the sources give.
set(KULIFA_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KULIFA_ASSETS_DIR ${CMAKE_CURRENT_LIST_DIR}/../assets ABSOLUTE)

# fly.txt -> fly.bmp, fly.rgn, mainicon.ico
add_executable(flygen ${KULIFA_TOOLS_DIR}/flygen.cpp)
target_link_libraries(flygen PRIVATE kulifa_assetkit kulifa_region)

# trayicon.txt -> trayicon.ico
add_executable(traygen ${KULIFA_TOOLS_DIR}/traygen.cpp)
target_link_libraries(traygen PRIVATE kulifa_assetkit)

# about-fly.txt -> about.jpg
add_executable(aboutgen
  ${KULIFA_TOOLS_DIR}/aboutgen.cpp
  ${KULIFA_TOOLS_DIR}/about/Drawing.cpp
  ${KULIFA_TOOLS_DIR}/about/Raster.cpp)
target_link_libraries(aboutgen PRIVATE kulifa_assetkit)
# The picture is compared byte for byte with the committed one: keep the compiler from fusing
# multiplies and adds differently from one machine to the next.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(aboutgen PRIVATE -ffp-contract=off)
endif()

add_custom_target(regenerate-assets
  COMMAND flygen ${KULIFA_ASSETS_DIR}/fly.txt ${KULIFA_ASSETS_DIR}
  COMMAND traygen ${KULIFA_ASSETS_DIR}/trayicon.txt ${KULIFA_ASSETS_DIR}/trayicon.ico
  COMMAND aboutgen ${KULIFA_ASSETS_DIR}/about-fly.txt ${KULIFA_ASSETS_DIR}/about.jpg
  COMMENT "Rewriting the pictures in assets/ from their sources"
  VERBATIM)
