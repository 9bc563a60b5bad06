#include "Tools/serial_port.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tools {

namespace {

constexpr std::string_view kPseudoTerminals = "/dev/pts/";
// How long a write waits for room before the port counts as stuck.
constexpr int kWriteTimeoutMs = 1000;

// libserialport's message for its last failure.
std::string LibraryError() {
  char* text = sp_last_error_message();
  std::string message = text != nullptr ? text : "unknown error";
  sp_free_error_message(text);
  return message;
}

}  // namespace

SerialPort::~SerialPort() {
  if (port_ != nullptr) {
    sp_close(port_);
    sp_free_port(port_);
  } else if (fd_ >= 0) {
    close(fd_);
  }
}

bool SerialPort::Open(const std::string& path, uint32_t baud, std::string* error) {
  // libserialport finds a port by its own name, not by a link to it (/dev/serial/by-id/...).
  char real[PATH_MAX];
  struct stat st = {};
  if (realpath(path.c_str(), real) == nullptr || stat(real, &st) != 0) {
    *error = strerror(errno);
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    *error = "not a terminal";
    return false;
  }
  const bool opened = std::string_view(real).starts_with(kPseudoTerminals)
                          ? OpenPseudoTerminal(real, error)
                          : OpenWithLibrary(real, baud, error);
  if (!opened) {
    return false;
  }
  // Two programs on one port would each get half of what the module says. picocom takes the
  // same lock.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "busy: another program has it open" : strerror(errno);
    return false;
  }
  // Reads must never wait: the run waits on the wall clock and on the port together.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    *error = strerror(errno);
    return false;
  }
  return true;
}

bool SerialPort::OpenPseudoTerminal(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = strerror(errno);
    return false;
  }
  if (!isatty(fd_)) {
    *error = "not a terminal";
    return false;
  }
  // Whoever made it may have left it a terminal for people (a pty from openpty or socat keeps
  // ICANON, ECHO, ICRNL and ONLCR): raw, as every port, or the modem hears its own replies.
  termios settings = {};
  if (tcgetattr(fd_, &settings) != 0) {
    *error = std::string("cannot read its settings: ") + strerror(errno);
    return false;
  }
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
    *error = std::string("cannot make it raw: ") + strerror(errno);
    return false;
  }
  return true;
}

bool SerialPort::OpenWithLibrary(const std::string& path, uint32_t baud, std::string* error) {
  if (sp_get_port_by_name(path.c_str(), &port_) != SP_OK) {
    port_ = nullptr;
    *error = "not a terminal (the system lists no serial port of that name)";
    return false;
  }
  if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
    *error = LibraryError();
    sp_free_port(port_);
    port_ = nullptr;
    return false;
  }
  if (sp_set_baudrate(port_, static_cast<int>(baud)) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
      sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
      sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) != SP_OK) {
    *error = "cannot set " + std::to_string(baud) + " baud 8N1: " + LibraryError();
    return false;
  }
  if (sp_get_port_handle(port_, &fd_) != SP_OK) {
    *error = LibraryError();
    return false;
  }
  return true;
}

bool SerialPort::SetLine(ControlLine line, bool asserted, std::string* error) {
  sp_return result = SP_OK;
  switch (line) {
    case ControlLine::kNone:
      return true;
    case ControlLine::kRts:
      result = sp_set_rts(port_, asserted ? SP_RTS_ON : SP_RTS_OFF);
      break;
    case ControlLine::kDtr:
      result = sp_set_dtr(port_, asserted ? SP_DTR_ON : SP_DTR_OFF);
      break;
  }
  if (result != SP_OK) {
    *error = std::string("cannot set ") + (line == ControlLine::kRts ? "RTS" : "DTR") + ": " +
             LibraryError();
    return false;
  }
  return true;
}

ssize_t SerialPort::Read(uint8_t* buffer, size_t size, std::string* error) {
  const ssize_t n = read(fd_, buffer, size);
  if (n > 0) {
    return n;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return 0;
  }
  // End of file on a terminal is its hang-up; so is EIO on a pseudo-terminal whose other side
  // has gone.
  if (n == 0 || (errno == EIO && port_ == nullptr)) {
    *error = "hang-up: the device is gone, or the other side closed it";
  } else {
    *error = std::string("read failed: ") + strerror(errno);
  }
  return -1;
}

bool SerialPort::Write(uint8_t value, std::string* error) {
  for (;;) {
    const ssize_t n = write(fd_, &value, 1);
    if (n == 1) {
      return true;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      pollfd room = {fd_, POLLOUT, 0};
      const int ready = poll(&room, 1, kWriteTimeoutMs);
      if (ready > 0 || (ready < 0 && errno == EINTR)) {
        continue;
      }
      *error =
          "write failed: the port has taken nothing for " + std::to_string(kWriteTimeoutMs) + " ms";
      return false;
    }
    *error = std::string("write failed: ") + strerror(errno);
    return false;
  }
}

}  // namespace tools
