# The code was written against these versions of the libraries compiled from
# Debian's source packages, and uses ImGui's internals: another version must stop
# the configuration, not surface later as odd build errors or behaviour.
set(TESSALINE_IMGUI_VERSION_NUM 18600)  # 1.86
set(TESSALINE_GLFW_VERSION 3.3.8)

# Fails unless `header` defines every macro of `macros` with the values in `values`.
function(tessaline_require_version what header macros values)
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "${what}: ${header} not found")
  endif()
  file(READ "${header}" text)
  set(found "")
  foreach(macro ${macros})
    if(NOT text MATCHES "#define[ \t]+${macro}[ \t]+([0-9]+)")
      message(FATAL_ERROR "${what}: ${macro} not found in ${header}")
    endif()
    list(APPEND found "${CMAKE_MATCH_1}")
  endforeach()
  if(NOT found STREQUAL values)
    string(REPLACE ";" "." found_text "${found}")
    string(REPLACE ";" "." values_text "${values}")
    message(FATAL_ERROR "${what} ${found_text} in ${header}, but this code needs exactly "
                        "${values_text}; fetch that version (scripts/fetch-sources.sh) or "
                        "port the code and change cmake/pinned.cmake")
  endif()
endfunction()
