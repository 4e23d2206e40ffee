# SPDX-License-Identifier: MIT
# libFuzzer targets need clang; the whole tree is then built with ASan+UBSan and fuzzer coverage
# instrumentation, so the library code under test is instrumented too.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TORAV_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()
if(TORAV_SANITIZE)
  message(FATAL_ERROR "TORAV_FUZZ brings its own sanitizers: leave TORAV_SANITIZE OFF")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
