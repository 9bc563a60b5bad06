#include "Emulator/debug/rsp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu::debug {

namespace {

constexpr std::string_view kUnixPrefix = "unix:";

bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long value = std::stoul(text);
  if (value == 0 || value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

RspConnection::~RspConnection() { Close(); }

bool RspConnection::ValidAddress(const std::string& where, std::string* error) {
  uint16_t port = 0;
  if (where.rfind(kUnixPrefix, 0) == 0) {
    const std::string path = where.substr(kUnixPrefix.size());
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
      *error = "--gdb: '" + where + "' is no usable Unix socket path";
      return false;
    }
    return true;
  }
  if (!ParsePort(where, &port)) {
    *error = "--gdb: '" + where + "' is neither a port (1-65535) nor unix:PATH";
    return false;
  }
  return true;
}

std::unique_ptr<RspConnection> RspConnection::Listen(const std::string& where, std::string* error) {
  if (!ValidAddress(where, error)) {
    return nullptr;
  }
  std::unique_ptr<RspConnection> c(new RspConnection());
  c->where_ = where;
  if (where.rfind(kUnixPrefix, 0) == 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = where.substr(kUnixPrefix.size());
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    c->listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->listener_ < 0 ||
        bind(c->listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      *error = Errno("--gdb: cannot listen on " + path);
      return nullptr;
    }
    c->unix_path_ = path;
  } else {
    uint16_t port = 0;
    (void)ParsePort(where, &port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The loopback interface only: whoever reaches this socket can read and write the image.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (c->listener_ < 0 ||
        setsockopt(c->listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(c->listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      *error = Errno("--gdb: cannot listen on 127.0.0.1:" + where);
      return nullptr;
    }
  }
  if (listen(c->listener_, 1) != 0) {
    *error = Errno("--gdb: cannot listen on " + where);
    return nullptr;
  }
  return c;
}

bool RspConnection::Accept(std::string* error) {
  do {
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client_ < 0 && errno == EINTR);
  if (client_ < 0) {
    *error = Errno("--gdb: cannot accept the debugger");
    return false;
  }
  // One client only: later ones are refused.
  close(listener_);
  listener_ = -1;
  if (unix_path_.empty()) {
    const int on = 1;
    (void)setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  return true;
}

std::string RspConnection::Read(int timeout_ms, bool* closed) {
  *closed = false;
  if (client_ < 0) {
    *closed = true;
    return {};
  }
  pollfd p{client_, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    return {};
  }
  char buffer[4096];
  const ssize_t n = read(client_, buffer, sizeof(buffer));
  if (n <= 0) {
    *closed = true;
    return {};
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool RspConnection::Write(std::string_view bytes) {
  while (client_ >= 0 && !bytes.empty()) {
    const ssize_t n = send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return client_ >= 0;
}

void RspConnection::Close() {
  if (client_ >= 0) {
    close(client_);
    client_ = -1;
  }
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
  if (!unix_path_.empty()) {
    unlink(unix_path_.c_str());
    unix_path_.clear();
  }
}

}  // namespace emu::debug
