# SPDX-License-Identifier: MIT
# The README's host snippet builds as written: the first C++ block under "Using it from a host"
# is cut from README.md, compiled and linked against the built library, and run.
#   cmake -DREADME=... -DWORK=... -DCXX=... -DINCLUDES=a|b -DLIBRARY=... -DQTCORE=...
#         [-DCXXFLAGS=...] [-DLDFLAGS=...] -P readmesnippet.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

file(READ ${README} text)
string(FIND "${text}" "## Using it from a host" section)
if(section EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"Using it from a host\"")
endif()
string(SUBSTRING "${text}" ${section} -1 text)
string(FIND "${text}" "```cpp\n" begin)
if(begin EQUAL -1)
    message(FATAL_ERROR "the section \"Using it from a host\" has no C++ block")
endif()
math(EXPR begin "${begin} + 7")
string(SUBSTRING "${text}" ${begin} -1 text)
string(FIND "${text}" "```" end)
string(SUBSTRING "${text}" 0 ${end} snippet)
file(WRITE ${WORK}/snippet.cpp "${snippet}")

string(REPLACE "|" ";" includes "${INCLUDES}")
set(include_flags)
foreach(dir IN LISTS includes)
    list(APPEND include_flags -I${dir})
endforeach()
separate_arguments(cxxflags UNIX_COMMAND "${CXXFLAGS}")
separate_arguments(ldflags UNIX_COMMAND "${LDFLAGS}")
get_filename_component(libdir ${LIBRARY} DIRECTORY)
get_filename_component(qtdir ${QTCORE} DIRECTORY)
# Both steps have a time limit, so that a snippet (or a library) that hangs fails the test in
# seconds instead of holding ctest for good; rc is then a text naming the timeout.
execute_process(COMMAND ${CXX} -std=c++17 -fPIC -Wall -Wextra -Werror ${cxxflags} ${include_flags}
    ${WORK}/snippet.cpp ${LIBRARY} ${QTCORE} ${ldflags} -Wl,-rpath,${libdir}:${qtdir} -o ${WORK}/snippet
    TIMEOUT 300 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's snippet does not build as written:\n${snippet}\n${out}\n${err}")
endif()
execute_process(COMMAND ${WORK}/snippet WORKING_DIRECTORY ${WORK} TIMEOUT 30 RESULT_VARIABLE rc OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's snippet built but failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "the README's snippet builds as written and runs")
