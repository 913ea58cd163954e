# SPDX-License-Identifier: MIT
# The registry as it was before its indexes moved out of the object (nine data members), built
# from that commit's sources under other names, so that one benchmark run times both builds.
# Needs the clone's history; without it the comparison benchmarks are left out.
set(TARN_BENCH_BASELINE 1eb64fdf664f9f794511c2c6fd3e26e41134b8c4 CACHE STRING
    "Commit whose registry the layout benchmarks compare against")

set(TARN_BENCH_HAVE_BASELINE OFF)
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} cat-file -e ${TARN_BENCH_BASELINE}^{commit}
        RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
    if(NOT missing)
        set(TARN_BENCH_HAVE_BASELINE ON)
    endif()
endif()

if(TARN_BENCH_HAVE_BASELINE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/baseline)
    set(files include/TarnDataService.h src/registry/tarnidmanager.cpp src/registry/tarnidmanager_p.h
        src/registry/recordledger.cpp src/registry/recordledger_p.h src/registry/sideindex_p.h
        src/registry/flathash_p.h src/export/jsonexport.cpp)
    set(sources)
    foreach(file IN LISTS files)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} show ${TARN_BENCH_BASELINE}:${file}
            OUTPUT_VARIABLE text RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "baseline: cannot read ${file} at ${TARN_BENCH_BASELINE}")
        endif()
        # Other names for everything the library exports or shares across files.
        string(REPLACE "#include \"tarndataservice_export.h\"" "" text "${text}")
        string(REPLACE "TARNDATASERVICE_EXPORT " "" text "${text}")
        string(REPLACE "TARNDATASERVICE_H" "TARN_BASELINE_H" text "${text}")
        string(REPLACE "\"TarnDataService.h\"" "\"TarnBaseline.h\"" text "${text}")
        string(REPLACE "TarnIDManager" "BaselineIDManager" text "${text}")
        string(REPLACE "TarnRoomInfo" "BaselineRoomInfo" text "${text}")
        string(REPLACE "TarnPrivate" "BaselinePrivate" text "${text}")
        string(REPLACE "setProject" "baselineSetProject" text "${text}")
        string(REPLACE "getProject" "baselineGetProject" text "${text}")
        get_filename_component(name ${file} NAME)
        if(name STREQUAL "TarnDataService.h")
            set(name TarnBaseline.h)
        endif()
        file(WRITE ${dir}/${name}.new "${text}")
        file(COPY_FILE ${dir}/${name}.new ${dir}/${name} ONLY_IF_DIFFERENT)
        if(name MATCHES "\\.cpp$")
            list(APPEND sources ${dir}/${name})
        endif()
    endforeach()
    add_library(tarn_baseline STATIC ${sources})
    target_include_directories(tarn_baseline PUBLIC ${dir})
    target_compile_definitions(tarn_baseline PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
    target_link_libraries(tarn_baseline PUBLIC Qt${QT_MAJOR_VERSION}::Core)
    message(STATUS "benchmarks: comparing against the registry of ${TARN_BENCH_BASELINE}")
else()
    message(STATUS "benchmarks: ${TARN_BENCH_BASELINE} is not in this clone; no layout comparison")
endif()
