// Ports on 127.0.0.1 for tests. BindLoopbackPort binds a socket at a port the
// system picks. ClosedPort is a port that refuses every connection: it stays
// bound, without listening, while the object lives, so that no server of a
// test running at the same time can be given it (a port merely closed again
// after binding can be). Header-only.
#ifndef VARNEX_TESTS_SUPPORT_LOOPBACK_PORT_H_
#define VARNEX_TESTS_SUPPORT_LOOPBACK_PORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace varnex_test {

// A TCP socket bound to 127.0.0.1 at a port the system picks, listening when
// `listen_too`; its port goes to `*port`. Raises std::runtime_error when it
// cannot.
inline int BindLoopbackPort(bool listen_too, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listen_too && ::listen(fd, 64) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

class ClosedPort {
 public:
  ClosedPort() : fd_(BindLoopbackPort(false, &port_)) {}
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/".
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_ = 0;
  int fd_;
};

}  // namespace varnex_test

#endif  // VARNEX_TESTS_SUPPORT_LOOPBACK_PORT_H_
