// The debugger's connection: a listening socket on the loopback interface only (a port number) or
// a Unix socket (unix:PATH), one client accepted, bytes in and out. A client that goes away ends
// the connection; reading then reports it.
#ifndef EMU_DEBUG_RSP_CONNECTION_H
#define EMU_DEBUG_RSP_CONNECTION_H

#include <memory>
#include <string>
#include <string_view>

namespace emu::debug {

class RspConnection {
 public:
  ~RspConnection();
  RspConnection(const RspConnection&) = delete;
  RspConnection& operator=(const RspConnection&) = delete;

  // Listens on `where`: "PORT" (1-65535, on 127.0.0.1) or "unix:PATH". nullptr and `error` set
  // when that is no such place or the socket cannot be made. A Unix socket's file is removed
  // when the connection ends.
  static std::unique_ptr<RspConnection> Listen(const std::string& where, std::string* error);
  // True when `where` has the form Listen takes (the check of the command line).
  static bool ValidAddress(const std::string& where, std::string* error);

  // Waits for the one client; false and `error` set when accepting fails.
  bool Accept(std::string* error);
  // Bytes the client sent, waiting for them up to `timeout_ms` (-1: for ever); empty when none
  // came in time. Sets `closed` when the client has gone.
  std::string Read(int timeout_ms, bool* closed);
  // False when the client has gone.
  bool Write(std::string_view bytes);
  void Close();
  const std::string& Where() const { return where_; }

 private:
  RspConnection() = default;

  int listener_ = -1;
  int client_ = -1;
  std::string where_;
  std::string unix_path_;
};

}  // namespace emu::debug

#endif  // EMU_DEBUG_RSP_CONNECTION_H
