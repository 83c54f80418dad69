add_library(loomwick_warnings INTERFACE)
target_compile_options(loomwick_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
if(LOOMWICK_WERROR)
  target_compile_options(loomwick_warnings INTERFACE -Werror)
endif()
