# The test suite cross-built for Windows and run under Wine (scripts/test-windows.sh
# runs the whole ctest inside one private namespace, with a persistent wineserver).

# GoogleTest from Debian's sources, built with the cross compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# Unit tests written against POSIX (sockets, fork/kill, mount namespaces, /proc)
# cannot even compile for Windows; the Win32 layer has its own tests in windows/.
set(POSIX_ONLY_UNIT_TESTS app_state_test.cpp channel_test.cpp config_file_test.cpp desktop_x_test.cpp font_faces_test.cpp monitor_test.cpp
                          child_input_test.cpp push_process_test.cpp room_check_test.cpp stream_control_test.cpp ui_test.cpp
                          ui_harness.cpp)
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS unit/*.cpp windows/*_test.cpp)
foreach(name ${POSIX_ONLY_UNIT_TESTS})
  list(REMOVE_ITEM UNIT_TEST_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/unit/${name}")
endforeach()

# Stands in for ffmpeg.exe: records its argv as the C runtime parsed it.
add_executable(argv_recorder support/argv_recorder.cpp)
target_link_libraries(argv_recorder PRIVATE tessaline_warnings)
target_link_options(argv_recorder PRIVATE -municode)
set_target_properties(argv_recorder PROPERTIES OUTPUT_NAME ffmpeg
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/standin")

# The bytes the settings window saves (render_config), for the packages' config.json.
add_executable(render_config windows/support/render_config.cpp)
target_link_libraries(render_config PRIVATE tessaline_core tessaline_warnings)
target_link_options(render_config PRIVATE -municode)

add_executable(unit_tests ${UNIT_TEST_SOURCES})
# The helpers shared with the Linux suite (test_support.h).
target_include_directories(unit_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/unit")
target_link_libraries(unit_tests PRIVATE tessaline_warnings)
# The item hooks belong to the UI harness, which is not part of this build.
target_link_libraries(unit_tests PRIVATE tessaline_core imgui GTest::gtest GTest::gtest_main)
add_dependencies(unit_tests argv_recorder)
target_compile_definitions(unit_tests PRIVATE ARGV_RECORDER="$<TARGET_FILE:argv_recorder>")
set(WINE_RUN "${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-run.sh" "${CMAKE_BINARY_DIR}/wine-prefix")
set_property(TARGET unit_tests PROPERTY CROSSCOMPILING_EMULATOR ${WINE_RUN})
# Listed at test time, under the run's own wineserver, not at build time.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                     PROPERTIES TIMEOUT 120)

# The real program and the presenters' downloads under Wine, each tests/windows/wine/*.sh one test.
file(GLOB WINE_SYSTEM_TESTS CONFIGURE_DEPENDS windows/wine/*.sh)
foreach(script ${WINE_SYSTEM_TESTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME wine.${name} COMMAND bash ${script})
  set_tests_properties(wine.${name} PROPERTIES
    ENVIRONMENT "TESSALINE_EXE=$<TARGET_FILE:tessaline>;STANDIN_EXE=$<TARGET_FILE:argv_recorder>;RENDER_CONFIG_EXE=$<TARGET_FILE:render_config>;MSI_DLL=$<TARGET_FILE:tessaline_msi>;SETUP_CHECK_EXE=$<TARGET_FILE:tessaline_setup_check>;BUILD_DIR=${CMAKE_BINARY_DIR};SOURCE_DIR=${CMAKE_SOURCE_DIR};WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;TESSALINE_VERSION=${PROJECT_VERSION}"
    TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()

# The hand-over again in a room locked with Digest: the Windows window's room
# check answers the server's challenge with the push's own pair.
add_test(NAME wine.push_handover.digest COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine/push_handover.sh)
set_tests_properties(wine.push_handover.digest PROPERTIES
  ENVIRONMENT "TESSALINE_EXE=$<TARGET_FILE:tessaline>;SETUP_CHECK_EXE=$<TARGET_FILE:tessaline_setup_check>;BUILD_DIR=${CMAKE_BINARY_DIR};SOURCE_DIR=${CMAKE_SOURCE_DIR};WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;ROOM_LOCK=digest"
  TIMEOUT 300 RUN_SERIAL TRUE)

# Builds the release once more, in a clone.
set_tests_properties(wine.package_reproducible PROPERTIES TIMEOUT 1800)
# Builds FFmpeg and x264 from the source archive: some 3 minutes on two cores.
set_tests_properties(wine.ffmpeg_source_rebuild PROPERTIES TIMEOUT 900)

# The window test again where the driver offers less than OpenGL 3 (Wine's OpenGL
# is the host's Mesa, told to offer 2.1 or 1.4, as Windows' own renderer or old
# graphics do): the window, its pixels, the status dots, Chinese typed.
foreach(offer 2.1 1.4)
  string(REPLACE "." "" tag ${offer})
  add_test(NAME wine.window.gl${tag} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine/window.sh)
  set_tests_properties(wine.window.gl${tag} PROPERTIES
    ENVIRONMENT "TESSALINE_EXE=$<TARGET_FILE:tessaline>;STANDIN_EXE=$<TARGET_FILE:argv_recorder>;BUILD_DIR=${CMAKE_BINARY_DIR};SOURCE_DIR=${CMAKE_SOURCE_DIR};WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;MESA_GL_VERSION_OVERRIDE=${offer}"
    TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()
