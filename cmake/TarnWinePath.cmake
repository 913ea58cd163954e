# SPDX-License-Identifier: MIT
# Folders as Wine names them (the machine's root is Wine's Z: drive), for WINEPATH. One helper
# for CMake code, which includes this file and calls tarn_winepath(OUT DIR...) for a list, and
# for shell scripts: cmake -DDIRS="a;b" -P cmake/TarnWinePath.cmake prints the WINEPATH value.
function(tarn_winepath out)
    set(parts)
    foreach(dir ${ARGN})
        string(REPLACE "/" "\\" dir "Z:${dir}")
        list(APPEND parts "${dir}")
    endforeach()
    set(${out} "${parts}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tarn_winepath(value ${DIRS})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${value}")
endif()
