# SPDX-License-Identifier: MIT
# Warnings and code-generation settings shared by every target of the project.
add_library(tarn_compiler_options INTERFACE)
target_compile_options(tarn_compiler_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic>
    # Qt's QSKIP is variadic; clang's pedantic mode objects to a call with the message alone.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-gnu-zero-variadic-macro-arguments>
    $<$<AND:$<BOOL:${TARN_WARNINGS_AS_ERRORS}>,$<CXX_COMPILER_ID:GNU,Clang>>:-Werror>
    # MSVC (untested here): standard conformance, UTF-8 sources, its warning level 4.
    $<$<CXX_COMPILER_ID:MSVC>:/permissive- /utf-8 /W4>
    $<$<AND:$<BOOL:${TARN_WARNINGS_AS_ERRORS}>,$<CXX_COMPILER_ID:MSVC>>:/WX>)
