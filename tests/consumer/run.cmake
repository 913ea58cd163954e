# SPDX-License-Identifier: MIT
# Installs the built library into a temporary prefix, then builds and runs the consumer against
# it: through find_package (MODE=cmake) or through pkg-config (MODE=pkgconfig).
#   cmake -DMODE=... -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DCXX=... -DLIBDIR=...
#         [-DCXXFLAGS=...] [-DLDFLAGS=...]
#         [-DTOOLCHAIN=... -DQT_PREFIX=... -DEMULATOR=... -DRUNTIME_DIRS=...] -P run.cmake
# CXXFLAGS and LDFLAGS are the library build's own (a sanitizer build needs its runtime). With
# TOOLCHAIN the consumer is cross-built (for Windows) and run through EMULATOR (Wine), which
# finds the installed DLL and the folders RUNTIME_DIRS names, separated by |, (Qt, the
# compiler's runtime) on WINEPATH.
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(MODE STREQUAL "cmake")
    if(TOOLCHAIN)
        set(compiler -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DTARN_QT_PREFIX=${QT_PREFIX})
    else()
        set(compiler -DCMAKE_CXX_COMPILER=${CXX})
    endif()
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${prefix}
        ${compiler} -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}")
    run(${CMAKE_COMMAND} --build ${WORK}/build)
    set(consumer ${WORK}/build/consumer)
else()
    set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
    execute_process(COMMAND pkg-config --cflags --libs TarnDataService
        RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config does not find TarnDataService under ${prefix}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${CXXFLAGS} ${flags} ${LDFLAGS}")
    set(consumer ${WORK}/consumer)
    # The flags pkg-config gives and nothing of our own: that is the README's route.
    run(${CXX} -std=c++17 ${SOURCE_DIR}/main.cpp ${flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${consumer})
endif()

# The consumer must find the installed library, not the build tree's.
if(TOOLCHAIN)
    string(REPLACE "|" ";" dirs "${prefix}/bin|${RUNTIME_DIRS}")
    include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TarnWinePath.cmake)
    tarn_winepath(winepath ${dirs})
    set(ENV{WINEPATH} "${winepath}") # a CMake list is ;-separated, as WINEPATH is
    run(${EMULATOR} ${consumer}.exe ${WORK}/export.json)
else()
    set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
    run(${consumer} ${WORK}/export.json)
endif()
