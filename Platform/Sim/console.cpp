// The firmware's standard output on the simulated board. The host build points the firmware's
// printf, puts, putchar and vprintf here (their symbols are renamed when the firmware archive is
// built), so formatted output ends in the firmware's own __write hook and goes out on LPUART1,
// as the target's C library does. The host program's own stdout is left alone.
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>

extern "C" size_t __write(int handle, const unsigned char* buffer, size_t size);

namespace {

ssize_t WriteToConsole(void*, const char* buffer, size_t size) {
  const size_t written = __write(1, reinterpret_cast<const unsigned char*>(buffer), size);
  return written == static_cast<size_t>(-1) ? -1 : static_cast<ssize_t>(written);
}

// Unbuffered, as the firmware's standard output is: text leaves while it is being formatted.
FILE* Stream() {
  static FILE* const stream = [] {
    cookie_io_functions_t io = {};
    io.write = WriteToConsole;
    FILE* f = fopencookie(nullptr, "w", io);
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }();
  return stream;
}

}  // namespace

extern "C" int board_vprintf(const char* format, va_list args) {
  return vfprintf(Stream(), format, args);
}

extern "C" int board_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = board_vprintf(format, args);
  va_end(args);
  return n;
}

extern "C" int board_puts(const char* text) {
  if (fputs(text, Stream()) < 0 || fputc('\n', Stream()) == EOF) {
    return EOF;
  }
  return 1;
}

extern "C" int board_putchar(int c) { return fputc(c, Stream()); }
