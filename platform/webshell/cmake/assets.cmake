# webshell_add_asset_table(<target> DIR <asset-dir> FUNCTION <c-identifier>)
#
# Makes a static library <target> holding the Brotli-compressed files of
# <asset-dir> as an EmbeddedAssetTable returned by `<function>()`, declared in
# the generated header "<function>.hpp". The directory is read at build time on
# every build (unchanged inputs cost a stat per file); when it has no index.html
# a small placeholder page is embedded instead, so the build never waits on the
# interface build.
set(WEBSHELL_PLACEHOLDER_DIR ${CMAKE_CURRENT_LIST_DIR}/../placeholder CACHE INTERNAL "")

function(webshell_add_asset_table target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "webshell_add_asset_table: DIR and FUNCTION are required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  set(cpp ${out}/${ARG_FUNCTION}.cpp)
  add_custom_target(${target}_generate
    COMMAND webshell_assetgen ${out} ${ARG_FUNCTION} ${ARG_DIR} ${WEBSHELL_PLACEHOLDER_DIR}
    BYPRODUCTS ${cpp} ${out}/assets.bin ${out}/include/${ARG_FUNCTION}.hpp
    COMMENT "Embedding web assets from ${ARG_DIR}"
    VERBATIM)
  add_dependencies(${target}_generate webshell_assetgen)
  add_library(${target} STATIC ${cpp})
  add_dependencies(${target} ${target}_generate)
  set_source_files_properties(${cpp} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${out}/assets.bin)
  target_include_directories(${target} PUBLIC ${out}/include)
  target_link_libraries(${target} PUBLIC crv_webshell_base)
endfunction()
