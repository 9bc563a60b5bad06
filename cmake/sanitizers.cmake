# LTE_SANITIZE=ON: AddressSanitizer and UndefinedBehaviorSanitizer; any finding ends the program.
option(LTE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(LTE_SANITIZE)
  set(LTE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer)
  add_compile_options(${LTE_SANITIZER_FLAGS})
  add_link_options(${LTE_SANITIZER_FLAGS})
endif()
