# SPDX-License-Identifier: MIT
# Builds and runs the README's host program against an installed library, the README's way:
# through find_package (MODE=cmake) or through pkg-config (MODE=pkgconfig), or with the
# library's source tree as a subproject (MODE=subproject, SOURCE=the tree, QT=its Qt major version), finding the library
# at run time through the path the build put in the program (CMake's, or -Wl,-rpath), with no
# LD_LIBRARY_PATH.
#   cmake -DMODE=... -DWORK=... -DCXX=... [-DBUILD_DIRS=a|b -DLIBDIR=... | -DPREFIX=...] [-DPACKAGE=...]
#         [-DCXXFLAGS=...] [-DLDFLAGS=...]
#         [-DTOOLCHAIN=... -DQT_PREFIX=... -DEMULATOR=... -DRUNTIME_DIRS=...] -P run.cmake
# BUILD_DIRS, separated by |, are installed into one prefix under WORK first (the Qt 5 and the
# Qt 6 build side by side, say); PREFIX names a tree that holds the library already (an
# unpacked release archive); without either the library is the system's (installed packages).
# PACKAGE is TarnDataService (the default) or TarnDataServiceQt6. CXXFLAGS and LDFLAGS are the
# library build's own (a sanitizer build needs its runtime). With TOOLCHAIN the program is
# cross-built (for Windows) and run through EMULATOR (Wine), which finds the installed DLL and
# the folders RUNTIME_DIRS names, separated by |, (Qt, the compiler's runtime) on WINEPATH.
if(NOT PACKAGE)
    set(PACKAGE TarnDataService)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Every step has a time limit (run_limit seconds), so that one that hangs fails the test instead
# of holding ctest for good; rc is then a text naming the timeout.
set(run_limit 1800)
function(run)
    execute_process(COMMAND ${ARGN} TIMEOUT ${run_limit} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix_args)
if(BUILD_DIRS)
    set(prefix ${WORK}/prefix)
    string(REPLACE "|" ";" build_dirs "${BUILD_DIRS}")
    foreach(dir IN LISTS build_dirs)
        run(${CMAKE_COMMAND} --install ${dir} --prefix ${prefix})
    endforeach()
    set(prefix_args -DCMAKE_PREFIX_PATH=${prefix})
    set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
elseif(PREFIX)
    set(prefix ${PREFIX})
    set(prefix_args -DCMAKE_PREFIX_PATH=${prefix})
endif()
set(source ${CMAKE_CURRENT_LIST_DIR})

if(MODE STREQUAL "subproject")
    run(${CMAKE_COMMAND} -S ${source}/subproject -B ${WORK}/build -DTARN_SOURCE_DIR=${SOURCE} -DQT_MAJOR_VERSION=${QT}
        -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}")
    run(${CMAKE_COMMAND} --build ${WORK}/build -j 4)
    set(program ${WORK}/build/consumer)
elseif(MODE STREQUAL "cmake")
    if(TOOLCHAIN)
        set(compiler -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DTARN_QT_PREFIX=${QT_PREFIX})
    else()
        set(compiler -DCMAKE_CXX_COMPILER=${CXX})
    endif()
    set(qt6 OFF)
    if(PACKAGE STREQUAL "TarnDataServiceQt6")
        set(qt6 ON)
    endif()
    run(${CMAKE_COMMAND} -S ${source} -B ${WORK}/build ${prefix_args} -DTARN_QT6=${qt6}
        ${compiler} -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_CXX_FLAGS=${CXXFLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}")
    run(${CMAKE_COMMAND} --build ${WORK}/build)
    set(program ${WORK}/build/consumer)
else()
    execute_process(COMMAND pkg-config --cflags --libs ${PACKAGE}
        RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND pkg-config --variable=libdir ${PACKAGE} OUTPUT_VARIABLE libdir
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config does not find ${PACKAGE} ($ENV{PKG_CONFIG_PATH})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${CXXFLAGS} ${flags} ${LDFLAGS}")
    set(program ${WORK}/consumer)
    # The flags pkg-config gives and the run-time path to the library, nothing else: the
    # README's command.
    run(${CXX} -std=c++17 ${source}/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${program})
endif()

# The program itself ends in moments; Wine takes longer to start.
if(TOOLCHAIN)
    set(run_limit 300)
    string(REPLACE "|" ";" dirs "${prefix}/bin|${RUNTIME_DIRS}")
    include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TarnWinePath.cmake)
    tarn_winepath(winepath ${dirs})
    set(ENV{WINEPATH} "${winepath}") # a CMake list is ;-separated, as WINEPATH is
    run(${EMULATOR} ${program}.exe ${WORK}/owner-edo.json)
    set(newline "\r\n")
else()
    # The library must come from the installed tree, through the program's run-time path.
    unset(ENV{LD_LIBRARY_PATH})
    set(run_limit 30)
    run(${program} ${WORK}/owner-edo.json)
    set(newline "\n")
endif()
foreach(line "EDO IDs of 812: 7 15 9" "owner of EDO 9: 812" "room 101: Hall")
    string(FIND "${output}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the program's output lacks \"${line}\":\n${output}")
    endif()
endforeach()
string(REPLACE "\n" "${newline}" expected "[\n    {\n        \"EDOID\": 7,\n        \"RevitID\": 812\n    },\n    {\n        \"EDOID\": 9,\n        \"RevitID\": 812\n    }\n]\n")
file(WRITE ${WORK}/expected.json "${expected}")
# Compared byte for byte (file(READ) would drop the carriage returns).
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/expected.json ${WORK}/owner-edo.json RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the export ${WORK}/owner-edo.json differs from ${WORK}/expected.json")
endif()
message(STATUS "the host program built through ${MODE} against ${PACKAGE} ran as the README says")
