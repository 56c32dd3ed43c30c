# Helpers that turn files into compiled-in data with qlm-embed-assets (defined in
# tools/embed-assets). Included by every area that embeds something; the tool target is
# resolved when the build is generated, so the areas may come before it.
include_guard(GLOBAL)

# qlm_embed_page(<library> FOLDER <dir> NAMESPACE <ns> [KEYS <key>...] [DEPENDS <files or targets>...])
# A static library whose `<ns>::page_assets()` is the asset table of the page folder. With KEYS,
# a file of the folder that is not one of them fails the build.
function(qlm_embed_page lib)
  cmake_parse_arguments(A "" "FOLDER;NAMESPACE" "KEYS;DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${lib}.cpp)
  set(keys)
  if(A_KEYS)
    set(keys --keys ${A_KEYS})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND qlm-embed-assets page ${A_FOLDER} ${out} ${A_NAMESPACE} ${keys}
    DEPENDS qlm-embed-assets ${A_DEPENDS}
    COMMENT "Embedding the page ${A_FOLDER}"
    VERBATIM)
  add_library(${lib} STATIC ${out})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
endfunction()

# qlm_embed_blobs(<library> <namespace::function> <file> [<namespace::function> <file>]...)
# A static library of functions that each return one file's bytes as a std::string_view.
function(qlm_embed_blobs lib)
  set(outs)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args fn file)
    string(MAKE_C_IDENTIFIER "${fn}" id)
    set(out ${CMAKE_BINARY_DIR}/generated/${lib}/${id}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND qlm-embed-assets blob ${file} ${out} ${fn}
      DEPENDS qlm-embed-assets ${file}
      VERBATIM)
    list(APPEND outs ${out})
  endwhile()
  add_library(${lib} STATIC ${outs})
endfunction()
