# The layers' libraries and include folders, shared by the product's build and the fuzz build.
# Both define qlm_warnings(target) before including this.

# The one table of the layers (cmake/layers.txt): QLM_LAYERS lists them lowest first, and
# QLM_LAYER_USES_<layer> what each may use besides itself.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt qlm_layer_lines REGEX "^[a-z]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
set(QLM_LAYERS "")
foreach(line IN LISTS qlm_layer_lines)
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words layer)
  list(APPEND QLM_LAYERS ${layer})
  set(QLM_LAYER_USES_${layer} ${words})
endforeach()

# The folders of the layers, lowest first (config sits at the top of the tree, the rest in src/).
function(qlm_layer_folders out)
  set(folders "")
  foreach(layer IN LISTS QLM_LAYERS)
    if(layer STREQUAL "config")
      list(APPEND folders config)
    else()
      list(APPEND folders src/${layer})
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# A layer's library may link only the layers its line names; outside libraries are not checked.
# A layer's own libraries are named qlm_<layer> or qlm_<layer>_<part>; config's are qlm_config and
# config_identity.
function(qlm_check_layer_links layer)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^config_")
      set(to config)
    elseif(lib MATCHES "^qlm_([a-z]+)")
      set(to ${CMAKE_MATCH_1})
    else()
      continue()
    endif()
    if(to STREQUAL layer OR NOT to IN_LIST QLM_LAYERS)
      continue()
    endif()
    if(NOT to IN_LIST QLM_LAYER_USES_${layer})
      message(FATAL_ERROR "the layer '${layer}' links ${lib}, but cmake/layers.txt lets it use only: "
                          "${QLM_LAYER_USES_${layer}}")
    endif()
  endforeach()
endfunction()

# A layer's include folder holds the layer alone (a link named after the folder), so that
# "area/file.hpp" is found only by targets that link the area. A layer then sees just itself and
# what it links, and an include of a layer above it does not build.
# The layer is the current folder unless FOLDER names another.
function(qlm_layer_includes target scope)
  cmake_parse_arguments(A "" "FOLDER" "" ${ARGN})
  if(NOT A_FOLDER)
    set(A_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(area ${A_FOLDER} NAME)
  set(view ${CMAKE_BINARY_DIR}/include/${area})
  file(MAKE_DIRECTORY ${view})
  file(CREATE_LINK ${A_FOLDER} ${view}/${area} SYMBOLIC)
  target_include_directories(${target} ${scope} ${view})
endfunction()

# An area's library: every .cpp of the folder (and of its linux/ backend), minus the ones named
# in EXCLUDE. An area without sources (or of headers only) is an interface library, so the others
# can link it. LIBS are the layers below it and the outside libraries it uses.
function(qlm_area_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  foreach(x IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT layer IN_LIST QLM_LAYERS)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} is not a layer of cmake/layers.txt")
  endif()
  qlm_check_layer_links(${layer} ${A_LIBS})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    qlm_warnings(${name})
    qlm_layer_includes(${name} PUBLIC)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  else()
    add_library(${name} INTERFACE)
    qlm_layer_includes(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
endfunction()
