# Makes the host firmware archive OUTPUT from Core's archive INPUT (cmake -P, with OBJCOPY and
# OBJDUMP): the symbols the board replaces renamed, and every .data and .bss section of every
# object, whatever its suffix (.data.rel.local, .bss.<name> of -fdata-sections or of an inline
# variable), gathered into fw_data and fw_bss. Read-only data (.data.rel.ro*) stays where it is.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJCOPY OBJDUMP INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "firmware_archive.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -h ${INPUT} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${INPUT} failed")
endif()

# Section lines read "  IDX NAME SIZE VMA ...".
string(REGEX MATCHALL "\n +[0-9]+ [^ ]+" lines "${headers}")
set(renames)
set(seen)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n +[0-9]+ " "" name "${line}")
  if(name IN_LIST seen)
    continue()
  endif()
  list(APPEND seen "${name}")
  if(name MATCHES "^\\.data\\.rel\\.ro")
    continue()
  elseif(name MATCHES "^\\.t(data|bss)(\\..*)?$")
    message(FATAL_ERROR "${INPUT}: thread-local section ${name}: the board resets no such storage")
  elseif(name MATCHES "^\\.data(\\..*)?$")
    list(APPEND renames --rename-section "${name}=fw_data")
  elseif(name MATCHES "^\\.bss(\\..*)?$")
    list(APPEND renames --rename-section "${name}=fw_bss")
  endif()
endforeach()

execute_process(
  COMMAND ${OBJCOPY} --redefine-sym main=firmware_main --redefine-sym printf=board_printf
          --redefine-sym vprintf=board_vprintf --redefine-sym puts=board_puts
          --redefine-sym putchar=board_putchar ${renames} ${INPUT} ${OUTPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} failed on ${INPUT}")
endif()
