# The presenters' downloads, built with tessaline.exe into <build>/dist:
# tessaline-<version>-windows-x64.zip and tessaline-<version>-setup.exe (per-user NSIS).
find_program(TESSALINE_MAKENSIS makensis REQUIRED)
set(PKG_FILES "${CMAKE_BINARY_DIR}/package")
set(PKG_DIST "${CMAKE_BINARY_DIR}/dist")
set(PKG_ZIP "${PKG_DIST}/tessaline-${PROJECT_VERSION}-windows-x64.zip")
set(PKG_SETUP "${PKG_DIST}/tessaline-${PROJECT_VERSION}-setup.exe")
set(PKG_CONTENTS "${PKG_FILES}/tessaline.exe" "${PKG_FILES}/README.txt"
                 "${PKG_FILES}/THIRD-PARTY-NOTICES.txt")

add_custom_command(
  OUTPUT "${PKG_FILES}/tessaline.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${CMAKE_STRIP} -o "${PKG_FILES}/tessaline.exe" "$<TARGET_FILE:tessaline>"
  DEPENDS tessaline
  VERBATIM)

# Read by Notepad on every Windows: a byte-order mark and CRLF line ends.
add_custom_command(
  OUTPUT "${PKG_FILES}/README.txt"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${TESSALINE_PYTHON} -c
          "import sys; t = open(sys.argv[1], encoding='utf-8').read(); open(sys.argv[2], 'w', encoding='utf-8-sig', newline='\\r\\n').write(t)"
          "${CMAKE_SOURCE_DIR}/res/README.txt" "${PKG_FILES}/README.txt"
  DEPENDS "${CMAKE_SOURCE_DIR}/res/README.txt"
  VERBATIM)

# What the linker and the compilers used, traced to Debian's copyright files.
add_custom_command(
  OUTPUT "${PKG_FILES}/THIRD-PARTY-NOTICES.txt"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${TESSALINE_PYTHON} "${CMAKE_SOURCE_DIR}/scripts/third-party-notices.py"
          --build "${CMAKE_BINARY_DIR}" --map "$<TARGET_FILE_DIR:tessaline>/tessaline.map"
          --version "${PROJECT_VERSION}" --file "${DEJAVU_TTF}" --file "${SYMBOLA_TTF}"
          --file "${NOTO_TTC}" --sources "${TESSALINE_DEPS_DIR}" --ignore "${CMAKE_SOURCE_DIR}"
          --out "${PKG_FILES}/THIRD-PARTY-NOTICES.txt"
  DEPENDS tessaline "${CMAKE_SOURCE_DIR}/scripts/third-party-notices.py"
  VERBATIM)

add_custom_command(
  OUTPUT "${PKG_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_DIST}"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${PKG_ZIP}"
  COMMAND ${TESSALINE_PYTHON} -m zipfile -c "${PKG_ZIP}" tessaline.exe README.txt
          THIRD-PARTY-NOTICES.txt
  WORKING_DIRECTORY "${PKG_FILES}"
  DEPENDS ${PKG_CONTENTS}
  VERBATIM)

add_custom_command(
  OUTPUT "${PKG_SETUP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_DIST}"
  COMMAND ${TESSALINE_MAKENSIS} -V2 -INPUTCHARSET UTF8 "-DVERSION=${PROJECT_VERSION}"
          "-DVERSION_QUAD=${PROJECT_VERSION}.0" "-DFILES=${PKG_FILES}" "-DOUT=${PKG_SETUP}"
          "-DICON=${CMAKE_SOURCE_DIR}/res/tessaline.ico"
          "${CMAKE_SOURCE_DIR}/res/installer.nsi"
  DEPENDS ${PKG_CONTENTS} "${CMAKE_SOURCE_DIR}/res/installer.nsi" "${CMAKE_SOURCE_DIR}/res/tessaline.ico"
  VERBATIM)

add_custom_target(packages ALL DEPENDS "${PKG_ZIP}" "${PKG_SETUP}")
