# Dear ImGui from Debian's source package, built with our own config.
set(IMGUI_DIR "${TESSALINE_DEPS_DIR}/imgui")
if(NOT EXISTS "${IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "ImGui sources missing in ${IMGUI_DIR}: run scripts/fetch-sources.sh imgui")
endif()
tessaline_require_version(ImGui "${IMGUI_DIR}/imgui.h" IMGUI_VERSION_NUM
                          "${TESSALINE_IMGUI_VERSION_NUM}")

add_library(imgui_headers INTERFACE)
target_include_directories(imgui_headers SYSTEM INTERFACE "${IMGUI_DIR}" "${IMGUI_DIR}/backends"
                                                          "${IMGUI_DIR}/misc/cpp")
target_compile_definitions(imgui_headers INTERFACE
  IMGUI_USER_CONFIG="${CMAKE_SOURCE_DIR}/cmake/imconfig_tessaline.h")
# The checks are on wherever the tests run; the presenters' exe leaves them out,
# as they cost size and a failed one could only end the program.
if(WIN32)
  set(imgui_checks_default OFF)
else()
  set(imgui_checks_default ON)
endif()
option(TESSALINE_IMGUI_CHECKS "ImGui's IM_ASSERT checks in every build type" ${imgui_checks_default})
if(TESSALINE_IMGUI_CHECKS)
  target_compile_definitions(imgui_headers INTERFACE TESSALINE_IMGUI_CHECKS)
endif()

set(IMGUI_CORE_SOURCES
  "${IMGUI_DIR}/imgui.cpp" "${IMGUI_DIR}/imgui_draw.cpp" "${IMGUI_DIR}/imgui_tables.cpp"
  "${IMGUI_DIR}/imgui_widgets.cpp" "${IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp")

add_library(imgui STATIC ${IMGUI_CORE_SOURCES})
# Third-party code: its warnings are not ours to fix.
set_source_files_properties(${IMGUI_CORE_SOURCES} PROPERTIES COMPILE_OPTIONS -w)
target_link_libraries(imgui PUBLIC imgui_headers)

# The same core with the item hooks on, so tests can find widgets by label.
add_library(imgui_hooked STATIC ${IMGUI_CORE_SOURCES})
target_link_libraries(imgui_hooked PUBLIC imgui_headers)
target_compile_definitions(imgui_hooked PUBLIC IMGUI_ENABLE_TEST_ENGINE)

# Both renderers: OpenGL 3 where the driver has it, the fixed-function one elsewhere.
add_library(imgui_backends STATIC "${IMGUI_DIR}/backends/imgui_impl_glfw.cpp"
                                  "${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp"
                                  "${IMGUI_DIR}/backends/imgui_impl_opengl2.cpp")
target_link_libraries(imgui_backends PUBLIC imgui_headers)
