# The front end's build output (ui/dist), Brotli-compressed into the program by a small host tool
# and served from memory (src/shell/assets.h). Without ui/dist the table is simply empty: the window
# and serve mode then answer 404 for the page. The glob is re-checked at every build, so a new
# front-end build (new hashed file names included) is embedded again without re-running CMake by hand.
add_executable(orvanta_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(orvanta_embed_assets PRIVATE PkgConfig::BROTLI)

set(ORV_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(ORV_UI_FILES)
if(ORVANTA_WITH_UI)
  file(GLOB_RECURSE ORV_UI_FILES CONFIGURE_DEPENDS ${ORV_UI_DIST}/*)
endif()

set(ORV_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${ORV_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND orvanta_embed_assets ${ORV_ASSETS_CPP} ${ORV_UI_DIST} ${ORV_UI_FILES}
  DEPENDS orvanta_embed_assets ${ORV_UI_FILES}
  COMMENT "Embedding the front end (Brotli)"
  VERBATIM)

add_library(orvanta_assets STATIC ${ORV_ASSETS_CPP})
target_link_libraries(orvanta_assets PUBLIC orvanta_core)
