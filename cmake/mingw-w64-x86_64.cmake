# Cross-build for 64-bit Windows with Debian's MinGW-w64, posix thread model
# (std::thread and friends need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALINE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALINE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALINE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALINE_MINGW}-windres)
set(CMAKE_AR ${TESSALINE_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TESSALINE_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The target's headers and libraries only, plus a small tree that borrows the
# host's header-only libraries (Boost, nlohmann/json) without the rest of
# /usr/include, whose glibc headers must never reach a Windows compile.
set(TESSALINE_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${TESSALINE_HOST_HEADERS}/include" "${TESSALINE_HOST_HEADERS}/share/cmake")
foreach(link include/boost include/nlohmann share/cmake/nlohmann_json)
  if(NOT EXISTS "${TESSALINE_HOST_HEADERS}/${link}" AND EXISTS "/usr/${link}")
    file(CREATE_LINK "/usr/${link}" "${TESSALINE_HOST_HEADERS}/${link}" SYMBOLIC)
  endif()
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${TESSALINE_MINGW} "${TESSALINE_HOST_HEADERS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Boost's own CMake files resolve symlinks back to /usr/include; its find module
# takes the include directory found above.
set(Boost_NO_BOOST_CMAKE ON)

# One self-contained .exe: no MinGW runtime DLL beside it. Reproducible: no link
# time in the PE header, and no checkout or build folder in what the compilers write
# (__FILE__ of asserts, debug info).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Quoted: a checkout folder may have a space in its name.
set(TESSALINE_PREFIX_MAP
    "\"-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=./\" \"-ffile-prefix-map=${CMAKE_BINARY_DIR}/=./build/\"")
set(CMAKE_C_FLAGS_INIT "${TESSALINE_PREFIX_MAP}")
# No run-time type information: nothing asks a type its name or casts down, and
# leaving it out keeps the download small (13 KB of tessaline.exe).
set(CMAKE_CXX_FLAGS_INIT "${TESSALINE_PREFIX_MAP} -fno-rtti")
