# The firmware for the simulated board.
#
# Core is compiled unchanged. Two of its symbols are then renamed in the archive, so that it can
# live inside a host program: `main` becomes `firmware_main` (the board's reset entry calls it),
# and the C library's standard output calls become the board's console stream, which ends in the
# firmware's own `__write` as the target's C library does. The host program keeps its own stdout.
find_program(LTE_OBJCOPY NAMES objcopy REQUIRED)

add_library(firmware_core STATIC ${CORE_SOURCES})
target_include_directories(firmware_core PUBLIC ${CORE_INCLUDES})

set(LTE_FIRMWARE_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/libfirmware_host.a)
add_custom_command(
  OUTPUT ${LTE_FIRMWARE_ARCHIVE}
  COMMAND ${LTE_OBJCOPY}
          --redefine-sym main=firmware_main
          --redefine-sym printf=board_printf
          --redefine-sym vprintf=board_vprintf
          --redefine-sym puts=board_puts
          --redefine-sym putchar=board_putchar
          $<TARGET_FILE:firmware_core> ${LTE_FIRMWARE_ARCHIVE}
  DEPENDS firmware_core
  COMMENT "Linking the firmware to the simulated board's entry and console")
add_custom_target(firmware_host_archive DEPENDS ${LTE_FIRMWARE_ARCHIVE})

add_library(firmware_host STATIC IMPORTED GLOBAL)
set_target_properties(firmware_host PROPERTIES IMPORTED_LOCATION ${LTE_FIRMWARE_ARCHIVE})
target_include_directories(firmware_host INTERFACE ${CORE_INCLUDES})
add_dependencies(firmware_host firmware_host_archive)
