// A serial port of the host, through libserialport: opened for reading and writing at a rate,
// 8N1, raw, no flow control, and held so that no other program shares it.
//
// A pseudo-terminal (/dev/pts/N) is a terminal that libserialport does not list. It has no rate
// and no modem-control lines; it is made raw as every port is, whatever the program on its other
// side left it.
#ifndef TOOLS_SERIAL_PORT_H
#define TOOLS_SERIAL_PORT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct sp_port;

namespace tools {

// A modem-control line of the port.
enum class ControlLine { kNone, kRts, kDtr };

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // False with `error` set to the cause ("No such file or directory", "not a terminal", "busy:
  // ..."); the caller names the port.
  bool Open(const std::string& path, uint32_t baud, std::string* error);
  // Whether SetLine can drive RTS and DTR: not on a pseudo-terminal.
  bool has_control_lines() const { return port_ != nullptr; }
  bool SetLine(ControlLine line, bool asserted, std::string* error);

  // Without waiting: the number of bytes read into `buffer`, 0 when none has arrived, -1 with
  // `error` set when the port failed or hung up (unplugged, or its other side closed).
  ssize_t Read(uint8_t* buffer, size_t size, std::string* error);
  // Sends one byte, waiting a while for room; false with `error` set.
  bool Write(uint8_t value, std::string* error);
  // For waiting on input.
  int fd() const { return fd_; }

 private:
  bool OpenWithLibrary(const std::string& path, uint32_t baud, std::string* error);
  bool OpenPseudoTerminal(const std::string& path, std::string* error);

  sp_port* port_ = nullptr;
  int fd_ = -1;
};

}  // namespace tools

#endif  // TOOLS_SERIAL_PORT_H
