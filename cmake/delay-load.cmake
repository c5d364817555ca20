# Windows: the system DLLs the program calls besides kernel32 and the C runtime are
# loaded on first call, not by the loader at start. By then main has restricted
# the search to the system folder, so nothing of that name beside the program, nor
# anything such a DLL pulls in, is ever loaded. The delay-import libraries list
# every export of MinGW's import library of the same name. opengl32 is no KnownDLL:
# the fixed-function renderer's GL 1.1 calls must not make the loader look for it
# beside the program.
set(DELAY_LOADED_DLLS user32 gdi32 shell32 ws2_32 opengl32 advapi32 ole32)
set(delay_dir "${CMAKE_BINARY_DIR}/delay-load")
file(MAKE_DIRECTORY "${delay_dir}")
add_library(delay_loaded_dlls INTERFACE)
foreach(dll ${DELAY_LOADED_DLLS})
  find_library(import_lib_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
  set(delay_lib "${delay_dir}/lib${dll}_delay.a")
  if(NOT EXISTS "${delay_lib}" OR "${import_lib_${dll}}" IS_NEWER_THAN "${delay_lib}")
    execute_process(COMMAND "${CMAKE_NM}" -g --defined-only "${import_lib_${dll}}"
                    OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-fA-F]+ T [^\n]+" functions "${symbols}")
    list(TRANSFORM functions REPLACE "^[0-9a-fA-F]+ T " "")
    list(REMOVE_DUPLICATES functions)
    list(JOIN functions "\n" exports)
    file(WRITE "${delay_dir}/${dll}.def" "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND "${CMAKE_DLLTOOL}" --input-def "${delay_dir}/${dll}.def"
                            --output-delaylib "${delay_lib}" --dllname ${dll}.dll
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  target_link_libraries(delay_loaded_dlls INTERFACE "${delay_lib}")
endforeach()
# Data (in6addr_loopback and the like) cannot be loaded late: the ordinary import
# libraries after them supply it, for the tests; the program itself uses none.
target_link_libraries(delay_loaded_dlls INTERFACE ${DELAY_LOADED_DLLS})
# After GLFW on the link line, and so before the import libraries the compiler adds.
target_link_libraries(glfw INTERFACE delay_loaded_dlls)
