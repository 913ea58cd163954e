# SPDX-License-Identifier: MIT
# Running the cross-built Windows test programs under Wine through CTest: they find the library,
# Qt and the MinGW runtime through WINEPATH, with nothing copied. tarn_windows_tests(TESTS...
# [LIBRARY]) gives the tests that environment; without LIBRARY the build tree's library is left
# off the path (the installed-package consumer must find the installed one).
if(WIN32 AND CMAKE_CROSSCOMPILING)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
        OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(runtime ${libgcc} DIRECTORY)
    set(TARN_WINE_RUNTIME_DIRS ${TARN_QT_PREFIX}/bin ${runtime} /usr/x86_64-w64-mingw32/lib)
    # QtTest writes its report to the debugger when the program has no console window, as under
    # Wine: Wine's debugstr channel brings it to the test's output.
    set(TARN_WINE_ENV WINEDEBUG=-all,warn+debugstr WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/TarnWinePath.cmake)
function(tarn_windows_tests)
    if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
        return()
    endif()
    cmake_parse_arguments(ARG "LIBRARY" "" "TESTS" ${ARGN})
    set(dirs ${TARN_WINE_RUNTIME_DIRS})
    if(ARG_LIBRARY)
        list(PREPEND dirs ${PROJECT_BINARY_DIR}/src)
    endif()
    tarn_winepath(winepath ${dirs})
    # Escaped, since the property is itself a ;-separated list.
    list(JOIN winepath "\\;" winepath)
    set_tests_properties(${ARG_TESTS} PROPERTIES ENVIRONMENT "WINEPATH=${winepath};${TARN_WINE_ENV}"
        RESOURCE_LOCK wine)
endfunction()
