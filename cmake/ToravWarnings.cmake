# Warnings are errors on our own code; applied per target so that third-party code is unaffected.
function(torav_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wformat=2)
endfunction()
