# SPDX-License-Identifier: MIT
# The Windows release archive (CPack ZIP, `make package-windows`): the stripped DLL, its import
# library, the headers, the CMake package, the .pc file, the licence and a note of the exact
# toolchain and the DLLs the library needs at run time, which a host ships beside it.
if(NOT WIN32)
    return()
endif()
set(TARN_RUNTIME_DLLS Qt${QT_MAJOR_VERSION}Core.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
list(JOIN TARN_RUNTIME_DLLS "\n  " TARN_RUNTIME_DLL_LINES)
if(CMAKE_CXX_COMPILER MATCHES "posix")
    set(TARN_THREAD_MODEL posix)
else()
    set(TARN_THREAD_MODEL win32)
endif()
# The exact versions: GCC's own says only its major version ("12-posix") on Debian, whose
# packages name the release.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(TARN_COMPILER_RUNTIME_DIR ${libgcc} DIRECTORY)
set(TARN_COMPILER_RELEASE "GCC ${CMAKE_CXX_COMPILER_VERSION}")
set(TARN_MINGW_RELEASE "")
find_program(TARN_DPKG_QUERY dpkg-query)
if(TARN_DPKG_QUERY)
    execute_process(COMMAND ${TARN_DPKG_QUERY} -W "-f=\${Version}" g++-mingw-w64-x86-64-${TARN_THREAD_MODEL}
        OUTPUT_VARIABLE gcc_release RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND gcc_release MATCHES "^([0-9.]+)")
        set(TARN_COMPILER_RELEASE "GCC ${CMAKE_MATCH_1} (Debian's g++-mingw-w64-x86-64-${TARN_THREAD_MODEL} ${gcc_release})")
    endif()
    execute_process(COMMAND ${TARN_DPKG_QUERY} -W "-f=\${Version}" mingw-w64-x86-64-dev
        OUTPUT_VARIABLE mingw_release RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0)
        set(TARN_MINGW_RELEASE ", MinGW-w64 runtime ${mingw_release}")
    endif()
endif()
set(TARN_QT_VERSION ${Qt${QT_MAJOR_VERSION}Core_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/TOOLCHAIN.txt.in ${PROJECT_BINARY_DIR}/TOOLCHAIN.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/TOOLCHAIN.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT Runtime)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${TARN_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${TARN_NAME}-${PROJECT_VERSION}-win64-mingw)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
