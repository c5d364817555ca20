# GLFW for Windows, built from Debian's source package as a static library.
set(GLFW_DIR "${TESSALINE_DEPS_DIR}/glfw3")
if(NOT EXISTS "${GLFW_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GLFW sources missing in ${GLFW_DIR}: run scripts/fetch-sources.sh glfw3")
endif()
string(REPLACE "." ";" glfw_wanted "${TESSALINE_GLFW_VERSION}")
tessaline_require_version(GLFW "${GLFW_DIR}/include/GLFW/glfw3.h"
                          "GLFW_VERSION_MAJOR;GLFW_VERSION_MINOR;GLFW_VERSION_REVISION"
                          "${glfw_wanted}")
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(GLFW_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory("${GLFW_DIR}" "${CMAKE_BINARY_DIR}/_glfw" EXCLUDE_FROM_ALL SYSTEM)
