// Standard output of the firmware: a C library stream without a buffer whose put function hands
// each character to the firmware's __write hook, so that console text leaves while it is being
// formatted. The stream is static: nothing is allocated.
#include <stdio.h>

#include "firmware_if.h"

namespace {

int PutCharacter(char c, FILE*) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return __write(1, &byte, 1) == 1 ? byte : EOF;
}

FILE console = FDEV_SETUP_STREAM(PutCharacter, nullptr, nullptr, _FDEV_SETUP_WRITE);

}  // namespace

// Declared by the C library's stdio.h; its global names are not mangled.
FILE* const stdout = &console;
FILE* const stderr = &console;
