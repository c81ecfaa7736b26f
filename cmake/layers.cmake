# The folders are one-way layers.  Each folder is a library (bms_<folder>
# for its core files, bms_<folder>_gui for its window classes) that links
# only the layers below it, and its headers are reachable as "<folder>/x.h"
# only by code that links it: the include path of a layer is a folder that
# holds a link to that layer alone, never the source root.  An include of a
# layer above (or beside, unlinked) does not compile.

# Makes "<folder>/x.h" reachable for `target` (with `scope`).
function(bms_expose_folder target scope folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# The core sources of a folder: lower-case .cpp files, one backend of each
# platform pair (name_posix.cpp / name_win32.cpp).
function(bms_core_sources out folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/[a-z]*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# bms_core_layer(<folder> [DEPENDS <target>...] [EXCLUDE <regex>]):
# bms_<folder> from the folder's core sources.
function(bms_core_layer folder)
  cmake_parse_arguments(arg "" "EXCLUDE" "DEPENDS" ${ARGN})
  bms_core_sources(sources ${folder})
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  if(sources)
    add_library(bms_${folder} STATIC ${sources})
    set(scope PUBLIC)
  else()  # headers only
    add_library(bms_${folder} INTERFACE)
    set(scope INTERFACE)
  endif()
  bms_expose_folder(bms_${folder} ${scope} ${folder})
  target_link_libraries(bms_${folder} ${scope} ${arg_DEPENDS})
endfunction()

# bms_window_layer(<folder> [DEPENDS <target>...]): bms_<folder>_gui from
# the folder's window classes (C*.cpp, C*.h), on top of the folder's core
# library when it has one.
function(bms_window_layer folder)
  cmake_parse_arguments(arg "" "EXCLUDE" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/C*.cpp ${PROJECT_SOURCE_DIR}/${folder}/C*.h)
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  qt_add_library(bms_${folder}_gui STATIC ${sources})
  set_target_properties(bms_${folder}_gui PROPERTIES AUTOMOC ON)
  if(TARGET bms_${folder})
    target_link_libraries(bms_${folder}_gui PUBLIC bms_${folder})
  else()
    bms_expose_folder(bms_${folder}_gui PUBLIC ${folder})
  endif()
  target_link_libraries(bms_${folder}_gui PUBLIC Qt6::Widgets ${arg_DEPENDS})
endfunction()
