# SPDX-License-Identifier: MIT
# Runs tarn-host on the bundled sample, on malformed scripts, on text in any language and on
# exports that would overwrite the script.
#   cmake -DHOST=... [-DEMULATOR=...] [-DWINDOWS=ON -DSHORTNAME=...] -DSAMPLE=... -DWORK=... -P hosttest.cmake
# EMULATOR runs a cross-built host (Wine for a Windows build); WINDOWS adds the cases of
# Windows' own path rules, SHORTNAME the program that prints a file's short name.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Every run has a time limit, so that a program that hangs fails the test instead of holding
# ctest for good (rc is then a text naming the timeout, which no check below accepts). Wine
# takes longer to start.
if(EMULATOR)
    set(limit 300)
else()
    set(limit 30)
endif()

execute_process(COMMAND ${EMULATOR} ${HOST} ${SAMPLE} ${WORK}/sample.json TIMEOUT ${limit} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/sample.json)
    message(FATAL_ERROR "tarn-host failed on the sample (${rc}):\n${out}")
endif()
if(NOT out MATCHES "Wrote the owner-EDO export to")
    message(FATAL_ERROR "tarn-host did not say where it wrote the export:\n${out}")
endif()

file(WRITE ${WORK}/bad.txt "# fine so far\nedo 812 7\nrelation 7 seven\n")
execute_process(COMMAND ${EMULATOR} ${HOST} ${WORK}/bad.txt ${WORK}/bad.json TIMEOUT ${limit} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${WORK}/bad.json)
    message(FATAL_ERROR "a malformed script must fail and write nothing (${rc})")
endif()
if(NOT err MATCHES "bad.txt:3: expected \"relation EDO_ID RELATED_EDO_ID\"")
    message(FATAL_ERROR "the message must name the file, the line and what was expected:\n${err}")
endif()

# Text in any language: a script named outside any ANSI code page, room names the same, the
# report and the messages in UTF-8 (Wine decodes the command line in the locale's encoding).
set(ENV{LC_ALL} C.UTF-8)
set(name "Gebäude 建筑 ✓")
file(WRITE "${WORK}/${name}.txt" "edo owner-1 812\nroom 7 2 Büro 建筑 ✓\n")
execute_process(COMMAND ${EMULATOR} ${HOST} "${WORK}/${name}.txt" "${WORK}/${name}.json"
    TIMEOUT ${limit} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${WORK}/${name}.json")
    message(FATAL_ERROR "tarn-host failed on a script named \"${name}\" (${rc}):\n${err}")
endif()
if(NOT out MATCHES "\"Büro 建筑 ✓\"" OR NOT out MATCHES "of [^\n]*Gebäude 建筑 ✓\\.txt: ")
    message(FATAL_ERROR "the report must show the room's name and the script's in UTF-8:\n${out}")
endif()
string(REGEX MATCH "Wrote the owner-EDO export to ([^\r\n]*)" wrote "${out}")
set(shown "${CMAKE_MATCH_1}")
if(WINDOWS AND NOT shown MATCHES "^[A-Za-z]:\\\\[^/]*Gebäude 建筑 ✓\\.json$")
    message(FATAL_ERROR "the path must be shown with Windows' separators: ${shown}")
elseif(NOT WINDOWS AND NOT shown STREQUAL "${WORK}/${name}.json")
    message(FATAL_ERROR "the path shown must be the export's: ${shown}")
endif()
file(WRITE "${WORK}/${name} bad.txt" "edo owner-1\n")
execute_process(COMMAND ${EMULATOR} ${HOST} "${WORK}/${name} bad.txt" TIMEOUT ${limit} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "Gebäude 建筑 ✓ bad\\.txt:1: expected")
    message(FATAL_ERROR "the message must name the script in UTF-8 (${rc}):\n${err}")
endif()

# The export never goes onto the script itself, however the export path spells it.
set(script "${WORK}/registration-script.txt")
file(WRITE ${script} "edo owner-1 812\n")
set(spellings "${WORK}/./registration-script.txt" "${WORK}/../hosttest/registration-script.txt")
if(WINDOWS)
    # Windows names one file in more ways: in other case, with a trailing dot, by its short
    # name, and through another drive letter for the same folder (as subst or a mapped drive
    # gives; under Wine, a drive of the prefix's own).
    list(APPEND spellings "${WORK}/REGISTRATION-SCRIPT.TXT" "${WORK}/registration-script.txt.")
    execute_process(COMMAND ${EMULATOR} ${SHORTNAME} ${script} TIMEOUT ${limit} OUTPUT_VARIABLE short OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(short MATCHES "~")
        list(APPEND spellings "${short}")
    else()
        message(STATUS "no short name for ${script} here (${short}): that spelling is not tried")
    endif()
    if(DEFINED ENV{WINEPREFIX} AND IS_DIRECTORY "$ENV{WINEPREFIX}/dosdevices")
        set(drive "$ENV{WINEPREFIX}/dosdevices/t:")
        file(REMOVE "${drive}")
        file(CREATE_LINK "${WORK}" "${drive}" SYMBOLIC)
        list(APPEND spellings "T:\\registration-script.txt")
    endif()
endif()
foreach(spelling IN LISTS spellings)
    execute_process(COMMAND ${EMULATOR} ${HOST} ${script} ${spelling} TIMEOUT ${limit} RESULT_VARIABLE rc ERROR_VARIABLE err)
    file(READ ${script} kept)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "is the registration script itself" OR NOT kept STREQUAL "edo owner-1 812\n")
        message(FATAL_ERROR "the export onto the script as ${spelling} must be refused (${rc}):\n${err}")
    endif()
endforeach()
if(DEFINED drive)
    file(REMOVE "${drive}")
endif()
