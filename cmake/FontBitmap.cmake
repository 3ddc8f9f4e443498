# The info panel's font atlas is generated at build time by tools/fontgen.cpp,
# a small FreeType program that has to run on the build machine. It is
# therefore compiled with the build machine's own C++ compiler and FreeType,
# never with the target toolchain, and in the same way for the native and the
# cross build, so both embed the same bytes.
#
# Needs on the build machine: a C++17 compiler as `c++`, pkg-config, FreeType's
# development files (libfreetype-dev) and DejaVu Sans Mono Bold
# (fonts-dejavu-core). Sets TARVIDO_FONT_BITMAP_SOURCE to the generated source.

# With the cross toolchain, programs are searched on the build machine only.
find_program(TARVIDO_BUILD_CXX NAMES c++ g++ clang++ REQUIRED
  DOC "C++ compiler of the build machine, for the font generator")
find_program(TARVIDO_PKG_CONFIG NAMES pkg-config REQUIRED)
set(TARVIDO_HUD_FONT_FILE /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf
  CACHE FILEPATH "DejaVu Sans Mono Bold, rendered into the info panel's font atlas")
if(NOT EXISTS "${TARVIDO_HUD_FONT_FILE}")
  message(FATAL_ERROR "Font ${TARVIDO_HUD_FONT_FILE} not found (Debian package fonts-dejavu-core)")
endif()

execute_process(
  COMMAND ${TARVIDO_PKG_CONFIG} --cflags freetype2
  OUTPUT_VARIABLE _tarvido_ft_cflags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tarvido_ft_rc1)
execute_process(
  COMMAND ${TARVIDO_PKG_CONFIG} --libs freetype2
  OUTPUT_VARIABLE _tarvido_ft_libs OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tarvido_ft_rc2)
if(NOT _tarvido_ft_rc1 EQUAL 0 OR NOT _tarvido_ft_rc2 EQUAL 0)
  message(FATAL_ERROR "pkg-config found no freetype2 on the build machine (Debian package libfreetype-dev)")
endif()
separate_arguments(_tarvido_ft_cflags UNIX_COMMAND "${_tarvido_ft_cflags}")
separate_arguments(_tarvido_ft_libs UNIX_COMMAND "${_tarvido_ft_libs}")

set(_tarvido_fontgen ${CMAKE_BINARY_DIR}/tools/fontgen)
set(TARVIDO_FONT_BITMAP_SOURCE ${CMAKE_BINARY_DIR}/generated/HudFontBitmap.cpp)
# A picture of the atlas beside it, for looking at the glyphs.
set(TARVIDO_FONT_ATLAS_PGM ${CMAKE_BINARY_DIR}/generated/hud_font_atlas.pgm)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tools ${CMAKE_BINARY_DIR}/generated)

add_custom_command(
  OUTPUT ${_tarvido_fontgen}
  COMMAND ${TARVIDO_BUILD_CXX} -std=c++17 -O2 ${_tarvido_ft_cflags}
          ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp -o ${_tarvido_fontgen} ${_tarvido_ft_libs}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/fontgen.cpp
  COMMENT "Building the font generator for the build machine"
  VERBATIM)
add_custom_command(
  OUTPUT ${TARVIDO_FONT_BITMAP_SOURCE} ${TARVIDO_FONT_ATLAS_PGM}
  COMMAND ${_tarvido_fontgen} ${TARVIDO_HUD_FONT_FILE} ${TARVIDO_FONT_BITMAP_SOURCE} ${TARVIDO_FONT_ATLAS_PGM}
  DEPENDS ${_tarvido_fontgen} ${TARVIDO_HUD_FONT_FILE}
  COMMENT "Rendering the info panel's font atlas"
  VERBATIM)
