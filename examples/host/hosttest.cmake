# SPDX-License-Identifier: MIT
# Runs tarn-host on the bundled sample and on a malformed script.
#   cmake -DHOST=... [-DEMULATOR=...] -DSAMPLE=... -DWORK=... -P hosttest.cmake
# EMULATOR runs a cross-built host (Wine for a Windows build).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${EMULATOR} ${HOST} ${SAMPLE} ${WORK}/sample.json RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/sample.json)
    message(FATAL_ERROR "tarn-host failed on the sample (${rc}):\n${out}")
endif()
if(NOT out MATCHES "Wrote the owner-EDO export to")
    message(FATAL_ERROR "tarn-host did not say where it wrote the export:\n${out}")
endif()

file(WRITE ${WORK}/bad.txt "# fine so far\nedo 812 7\nrelation 7 seven\n")
execute_process(COMMAND ${EMULATOR} ${HOST} ${WORK}/bad.txt ${WORK}/bad.json RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR EXISTS ${WORK}/bad.json)
    message(FATAL_ERROR "a malformed script must fail and write nothing (${rc})")
endif()
if(NOT err MATCHES "bad.txt:3: expected \"relation EDO_ID RELATED_EDO_ID\"")
    message(FATAL_ERROR "the message must name the file, the line and what was expected:\n${err}")
endif()
