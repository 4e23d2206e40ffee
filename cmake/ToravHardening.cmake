# SPDX-License-Identifier: MIT
# The hardening a distribution builds with (Debian's dpkg-buildflags with hardening=+all), for
# every target of the tree: fortified libc calls, stack protector and stack-clash probes, control-
# flow protection on x86-64, position-independent executables, and a read-only GOT bound at start.
# Sanitizers and libFuzzer bring their own instrumentation, and _FORTIFY_SOURCE hides the calls
# they intercept: there it stays off.
if(TORAV_SANITIZE OR TORAV_FUZZ)
  if(TORAV_HARDENING)
    message(STATUS "TORAV_HARDENING is off under sanitizers and fuzzing")
  endif()
  return()
endif()
if(NOT TORAV_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# _FORTIFY_SOURCE does nothing without optimisation (and glibc warns): only optimised builds get
# it. A compiler that predefines it (some distributions do) must not see it twice.
add_compile_options(-U_FORTIFY_SOURCE
                    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>"
                    -fstack-protector-strong)
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  if(flag STREQUAL "-fcf-protection" AND NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "TORAV_HAS${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    add_compile_options(${flag})
  endif()
endforeach()

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_link_options(LINKER:-z,relro LINKER:-z,now)
