# The layers' libraries and include folders, shared by the product's build and the fuzz build.
# Both define qlm_warnings(target) before including this.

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
