# Builds the page (ui/) with Vite and embeds its output into the executable.
set(VELMORA_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(VELMORA_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(VELMORA_PAGE_FILES_CPP ${CMAKE_BINARY_DIR}/generated/page_files.cpp)

find_program(NPM npm REQUIRED)
# A cross build runs the embedding tool built for the build machine.
if(VELMORA_EMBED_PAGE)
  set(embed_command ${VELMORA_EMBED_PAGE})
  set(embed_depends ${VELMORA_EMBED_PAGE})
else()
  set(embed_command embed_page)
  set(embed_depends embed_page)
endif()
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${VELMORA_UI_DIR}/src/* ${VELMORA_UI_DIR}/public/*)
file(GLOB ui_config CONFIGURE_DEPENDS ${VELMORA_UI_DIR}/*.json ${VELMORA_UI_DIR}/*.ts
     ${VELMORA_UI_DIR}/index.html)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-modules.stamp
  COMMAND ${PROJECT_SOURCE_DIR}/tools/npm-install.sh ${VELMORA_UI_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-modules.stamp
  DEPENDS ${VELMORA_UI_DIR}/package.json ${VELMORA_UI_DIR}/package-lock.json
  COMMENT "Installing the page's npm packages")

add_custom_command(
  OUTPUT ${VELMORA_PAGE_FILES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${NPM} exec --no -- vite build --outDir ${VELMORA_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${embed_command} ${VELMORA_UI_DIST} ${VELMORA_PAGE_FILES_CPP}
  DEPENDS ${CMAKE_BINARY_DIR}/ui-modules.stamp ${ui_sources} ${ui_config} ${embed_depends}
  WORKING_DIRECTORY ${VELMORA_UI_DIR}
  COMMENT "Building and embedding the page")
