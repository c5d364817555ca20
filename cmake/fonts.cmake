# The program's default font set, cut from Debian's font packages at build time and
# compiled in, so nothing but the CJK candidates is read from disk at run time.
find_program(TESSALINE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(FONT_OUT "${CMAKE_BINARY_DIR}/fonts")
set(DEJAVU_TTF /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(SYMBOLA_TTF /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf)
set(NOTO_TTC /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc)
set(UI_TEXT "${CMAKE_SOURCE_DIR}/src/core/ui_text.h")
foreach(f ${DEJAVU_TTF} ${SYMBOLA_TTF} ${NOTO_TTC})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "Font ${f} missing: run scripts/deps.sh")
  endif()
endforeach()

set(SUBSET ${TESSALINE_PYTHON} -m fontTools.subset --no-hinting --layout-features= --name-IDs=
           --drop-tables+=DSIG,GSUB,GPOS,GDEF,BASE,VORG)
add_custom_command(
  OUTPUT "${FONT_OUT}/latin.ttf" "${FONT_OUT}/emoji.ttf" "${FONT_OUT}/cjk-ui.otf"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${FONT_OUT}"
  # Latin text and the status symbols (bullet, check, cross, gear).
  COMMAND ${SUBSET} ${DEJAVU_TTF} "--unicodes=U+0020-007E,U+00A0-00FF,U+2010-2027,U+25CF,U+2713,U+2717,U+2699,U+FFFD"
          "--output-file=${FONT_OUT}/latin.ttf"
  # The clapperboard of the start button, monochrome.
  COMMAND ${SUBSET} ${SYMBOLA_TTF} "--unicodes=U+1F3AC" "--output-file=${FONT_OUT}/emoji.ttf"
  # Every character of the interface's own texts, so the labels read even without a CJK font.
  COMMAND ${SUBSET} ${NOTO_TTC} --font-number=2 "--text-file=${UI_TEXT}" "--output-file=${FONT_OUT}/cjk-ui.otf"
  DEPENDS ${UI_TEXT}
  VERBATIM)

add_custom_command(
  OUTPUT "${FONT_OUT}/default_fonts.cpp"
  COMMAND ${CMAKE_COMMAND} -DOUT=${FONT_OUT}/default_fonts.cpp
          "-DINPUTS=latin:${FONT_OUT}/latin.ttf;emoji:${FONT_OUT}/emoji.ttf;cjk_ui:${FONT_OUT}/cjk-ui.otf"
          -P "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
  DEPENDS "${FONT_OUT}/latin.ttf" "${FONT_OUT}/emoji.ttf" "${FONT_OUT}/cjk-ui.otf"
          "${CMAKE_SOURCE_DIR}/cmake/embed.cmake"
  VERBATIM)

# Every text of ui_text.h must be in text::all, which the atlas is built from.
add_custom_command(
  OUTPUT "${FONT_OUT}/ui_text_listed.cpp"
  COMMAND ${CMAKE_COMMAND} -DUI_TEXT=${UI_TEXT} -DOUT=${FONT_OUT}/ui_text_listed.cpp
          -P "${CMAKE_SOURCE_DIR}/cmake/ui-text-listed.cmake"
  DEPENDS ${UI_TEXT} "${CMAKE_SOURCE_DIR}/cmake/ui-text-listed.cmake"
  VERBATIM)

add_library(default_fonts STATIC "${FONT_OUT}/default_fonts.cpp" "${FONT_OUT}/ui_text_listed.cpp")
target_include_directories(default_fonts PUBLIC "${CMAKE_SOURCE_DIR}/src")

