# The presenters' downloads, built with tessaline.exe into <build>/dist:
# tessaline-<version>-windows-x64.zip, tessaline-<version>-setup.exe (per-user NSIS) and
# tessaline-<version>-x64.msi (machine-wide, for IT), all with the bundled ffmpeg.exe; the source archive of that ffmpeg.exe,
# tessaline-<version>-ffmpeg-source.tar; SHA256SUMS of the three, and the bill of
# materials tessaline-<version>-sbom.spdx.json.
# Unsigned here, and the same bytes from every build of one commit
# (scripts/package-windows.sh signs when given a key).
find_program(TESSALINE_MAKENSIS makensis REQUIRED)
set(PKG_FILES "${CMAKE_BINARY_DIR}/package")
set(PKG_DIST "${CMAKE_BINARY_DIR}/dist")
set(PKG_ZIP "${PKG_DIST}/tessaline-${PROJECT_VERSION}-windows-x64.zip")
set(PKG_SETUP "${PKG_DIST}/tessaline-${PROJECT_VERSION}-setup.exe")
set(PKG_MSI "${PKG_DIST}/tessaline-${PROJECT_VERSION}-x64.msi")
set(PKG_SUMS "${PKG_DIST}/SHA256SUMS")
set(PKG_SBOM "${PKG_DIST}/tessaline-${PROJECT_VERSION}-sbom.spdx.json")
set(PKG_FFMPEG_SOURCE "${PKG_DIST}/tessaline-${PROJECT_VERSION}-ffmpeg-source.tar")
# Where scripts/build-ffmpeg.sh builds, once per clone.
set(FFMPEG_BUILD "${CMAKE_SOURCE_DIR}/build/ffmpeg")

# The commit's time is the only time written into the downloads (zip entries, the
# bill of materials), and its hash names the bill of materials. SOURCE_DATE_EPOCH,
# when set, wins, as in other reproducible builds. Rewritten only when it changes,
# so that a new commit repacks and nothing else does.
find_package(Git QUIET)
set(PKG_COMMIT unknown)
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -c safe.directory=* log -1 "--format=%ct %H"
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE git_head
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_head MATCHES "^([0-9]+) ([0-9a-f]+)$")
    set(PKG_EPOCH "${CMAKE_MATCH_1}")
    set(PKG_COMMIT "${CMAKE_MATCH_2}")
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PKG_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(NOT PKG_EPOCH)
  message(WARNING "No commit and no SOURCE_DATE_EPOCH: the downloads carry 1980-01-01")
  set(PKG_EPOCH 315532800)
endif()
set(PKG_STAMP "${CMAKE_BINARY_DIR}/source-date.txt")
file(CONFIGURE OUTPUT "${PKG_STAMP}" CONTENT "${PKG_EPOCH} ${PKG_COMMIT}\n")
set(PKG_CONTENTS "${PKG_FILES}/tessaline.exe" "${PKG_FILES}/ffmpeg.exe" "${PKG_FILES}/config.json"
                 "${PKG_FILES}/README.txt" "${PKG_FILES}/THIRD-PARTY-NOTICES.txt"
                 "${PKG_FILES}/tessaline-msi.dll" "${PKG_FILES}/tessaline-setup-check.exe")

# The bundled ffmpeg.exe: the script returns at once while its sources, options and
# tools are those it was built with; copied only when it changed, so that nothing is
# repacked otherwise.
add_custom_target(bundled_ffmpeg
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/build-ffmpeg.sh" "${TESSALINE_DEPS_DIR}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${FFMPEG_BUILD}/ffmpeg.exe" "${PKG_FILES}/ffmpeg.exe"
  BYPRODUCTS "${PKG_FILES}/ffmpeg.exe" "${FFMPEG_BUILD}/key"
  VERBATIM)

# The zip's config.json: the program's own defaults, but for FFmpeg, which is the
# ffmpeg.exe beside it. A relative path is taken from the working folder, which is
# the unpacked folder when tessaline.exe is started from it (as Explorer does).
# In the bytes the program's settings window writes (render_config).
file(READ "${CMAKE_SOURCE_DIR}/src/core/config_file.cpp" config_source)
if(NOT config_source MATCHES "Config::defaults\\(\\) {[ \n]*return {\"([^\"]*)\", R\"\\(([^)]*)\\)\", \"([^\"]*)\"}")
  message(FATAL_ERROR "no Config::defaults() in src/core/config_file.cpp")
endif()
set(DEFAULT_SERVER "${CMAKE_MATCH_1}")
set(DEFAULT_STREAM "${CMAKE_MATCH_3}")
string(CONCAT zip_config "{\n  \"server_ip\": \"${DEFAULT_SERVER}\",\n"
       "  \"ffmpeg_path\": \"ffmpeg.exe\",\n  \"stream_path\": \"${DEFAULT_STREAM}\"\n}")
file(CONFIGURE OUTPUT "${PKG_FILES}/config.json" CONTENT "${zip_config}")

# strip writes a PE time stamp again: the commit's.
add_custom_command(
  OUTPUT "${PKG_FILES}/tessaline.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PKG_EPOCH}
          ${CMAKE_STRIP} -o "${PKG_FILES}/tessaline.exe" "$<TARGET_FILE:tessaline>"
  DEPENDS tessaline "${PKG_STAMP}"
  VERBATIM)

# The machine-wide package's check of its presets (linked stripped, without a time).
add_custom_command(
  OUTPUT "${PKG_FILES}/tessaline-msi.dll"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:tessaline_msi>" "${PKG_FILES}/tessaline-msi.dll"
  DEPENDS tessaline_msi
  VERBATIM)

# The installer's check of its presets (linked stripped, with no time stamp).
add_custom_command(
  OUTPUT "${PKG_FILES}/tessaline-setup-check.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}"
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:tessaline_setup_check>"
          "${PKG_FILES}/tessaline-setup-check.exe"
  DEPENDS tessaline_setup_check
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

# What the linker and the compilers used, traced to Debian's copyright files; the
# bill of materials comes from the same run, so the two list the same things.
add_custom_command(
  OUTPUT "${PKG_FILES}/THIRD-PARTY-NOTICES.txt" "${PKG_SBOM}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PKG_FILES}" "${PKG_DIST}"
  COMMAND ${TESSALINE_PYTHON} "${CMAKE_SOURCE_DIR}/scripts/third-party-notices.py"
          --build "${CMAKE_BINARY_DIR}" --map "$<TARGET_FILE_DIR:tessaline>/tessaline.map"
          --version "${PROJECT_VERSION}" --file "${DEJAVU_TTF}" --file "${SYMBOLA_TTF}"
          --file "${NOTO_TTC}" --sources "${TESSALINE_DEPS_DIR}" --ignore "${CMAKE_SOURCE_DIR}"
          --ffmpeg "${TESSALINE_DEPS_DIR}"
          --out "${PKG_FILES}/THIRD-PARTY-NOTICES.txt" --sbom "${PKG_SBOM}" --stamp "${PKG_STAMP}"
  DEPENDS tessaline "${CMAKE_SOURCE_DIR}/scripts/third-party-notices.py" "${PKG_STAMP}"
          "${TESSALINE_DEPS_DIR}/ffmpeg.version" "${TESSALINE_DEPS_DIR}/x264.version"
          "${TESSALINE_DEPS_DIR}/opus.version"
  VERBATIM)

add_custom_command(
  OUTPUT "${PKG_ZIP}" "${PKG_SETUP}" "${PKG_MSI}" "${PKG_FFMPEG_SOURCE}" "${PKG_SUMS}"
  COMMAND ${CMAKE_COMMAND} -E env --unset=TESSALINE_SIGN_CERT --unset=TESSALINE_SIGN_KEY
          TESSALINE_COMMIT=${PKG_COMMIT} "${CMAKE_SOURCE_DIR}/scripts/pack-release.sh" "${PKG_FILES}" "${PKG_DIST}"
          "${PROJECT_VERSION}" "${PKG_EPOCH}" "${FFMPEG_BUILD}/source"
  DEPENDS ${PKG_CONTENTS} "${PKG_STAMP}" "${CMAKE_SOURCE_DIR}/scripts/pack-release.sh"
          "${CMAKE_SOURCE_DIR}/res/installer.nsi" "${CMAKE_SOURCE_DIR}/res/tessaline.ico"
          "${CMAKE_SOURCE_DIR}/scripts/pack-msi.sh" "${CMAKE_SOURCE_DIR}/res/tessaline.wxs"
          "${FFMPEG_BUILD}/key"
  VERBATIM)

add_custom_target(packages ALL DEPENDS "${PKG_ZIP}" "${PKG_SETUP}" "${PKG_MSI}" "${PKG_FFMPEG_SOURCE}"
                                       "${PKG_SUMS}" "${PKG_SBOM}")
add_dependencies(packages bundled_ffmpeg)
