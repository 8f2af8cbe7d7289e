# The static Allegro 4 toolkit of the Windows build, made by
# tools/mingw/build-allegro.sh, as the imported target allegro_static.
set(ZKT_ALLEGRO_PREFIX "${CMAKE_BINARY_DIR}/../allegro-mingw" CACHE PATH
    "Where build-allegro.sh installed the static toolkit (include/, lib/)")
get_filename_component(_zkt_allegro "${ZKT_ALLEGRO_PREFIX}" ABSOLUTE)

if(NOT EXISTS "${_zkt_allegro}/lib/liballeg.a" OR NOT EXISTS "${_zkt_allegro}/include/allegro.h")
  message(FATAL_ERROR "No static toolkit in ${_zkt_allegro}: run tools/mingw/build-allegro.sh "
                      "or set ZKT_ALLEGRO_PREFIX")
endif()

add_library(allegro_static STATIC IMPORTED GLOBAL)
set_target_properties(allegro_static PROPERTIES
  IMPORTED_LOCATION "${_zkt_allegro}/lib/liballeg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_zkt_allegro}/include"
  INTERFACE_COMPILE_DEFINITIONS ALLEGRO_STATICLINK
  # The system libraries the toolkit calls, after liballeg.a on the link line.
  INTERFACE_LINK_LIBRARIES "kernel32;user32;gdi32;comdlg32;ole32;dinput;ddraw;dxguid;winmm;dsound")
unset(_zkt_allegro)
