# Every build, host and target, treats warnings as errors.
add_compile_options(-Wall -Wextra -Werror)
