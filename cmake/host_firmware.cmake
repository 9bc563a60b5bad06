# The firmware for the HAL-level board of the host build.
#
# Core is compiled unchanged and then archived with some of its symbols and sections renamed, so
# that it can live inside a host program (cmake/firmware_archive.cmake):
# - `main` becomes `firmware_main` (the board's reset entry calls it), and the C library's
#   standard output calls become the board's console stream, which ends in the firmware's own
#   `__write` as the target's C library does. The host program keeps its own stdout.
# - its .data and .bss sections become fw_data and fw_bss, whose bounds the linker provides, so
#   that the board's power-on reset can restore every global of the firmware, as the chip's
#   start-up does (Platform/Sim/firmware_statics.h).
# What a board expects of the firmware, these names included, is Platform/Inc/firmware_if.h.
find_program(LTE_OBJCOPY NAMES objcopy REQUIRED)
find_program(LTE_OBJDUMP NAMES objdump REQUIRED)

add_library(firmware_core STATIC ${CORE_SOURCES})
target_include_directories(firmware_core PUBLIC ${CORE_INCLUDES})
# The board ends a run by throwing from inside a platform call through the firmware's frames
# (Platform/Inc/firmware_if.h), so Core's host build keeps unwind tables. They are the default on
# x86-64; this says so, and keeps it so should the flags ever follow the target's
# -fno-exceptions.
target_compile_options(firmware_core PRIVATE -funwind-tables)

set(LTE_FIRMWARE_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/libfirmware_host.a)
add_custom_command(
  OUTPUT ${LTE_FIRMWARE_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${LTE_OBJCOPY} -DOBJDUMP=${LTE_OBJDUMP}
          -DINPUT=$<TARGET_FILE:firmware_core> -DOUTPUT=${LTE_FIRMWARE_ARCHIVE}
          -P ${CMAKE_CURRENT_LIST_DIR}/firmware_archive.cmake
  DEPENDS firmware_core ${CMAKE_CURRENT_LIST_DIR}/firmware_archive.cmake
  COMMENT "Linking the firmware to the simulated board's entry, console and power-on reset")
add_custom_target(firmware_host_archive DEPENDS ${LTE_FIRMWARE_ARCHIVE})

add_library(firmware_host STATIC IMPORTED GLOBAL)
set_target_properties(firmware_host PROPERTIES IMPORTED_LOCATION ${LTE_FIRMWARE_ARCHIVE})
target_include_directories(firmware_host INTERFACE ${CORE_INCLUDES})
add_dependencies(firmware_host firmware_host_archive)
