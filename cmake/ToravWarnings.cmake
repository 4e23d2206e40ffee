# SPDX-License-Identifier: MIT
# Warnings on our own code, applied per target so that third-party code is unaffected. They become
# errors only where we choose (TORAV_WERROR: our test script and CI), never in a user's build with
# other flags or a newer compiler.
function(torav_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wformat=2)
  if(TORAV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
