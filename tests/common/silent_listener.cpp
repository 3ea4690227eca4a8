/*
 * Opens a loopback socket that listens without ever accepting. The system completes client
 * connections from the backlog, so a client connects and then waits for an answer that does not
 * come.
 */
#include "common/silent_listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace pemble::test {

#ifdef _WIN32
namespace {
// Winsock needs starting once per process before the first socket.
void start_winsock() {
  // Initialised once, even with several threads; the stored result makes every later call throw as
  // well if the start failed.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("cannot start Winsock");
}
using socket_length = int;
}  // namespace
#else
namespace {
void start_winsock() {}
using socket_length = socklen_t;
}  // namespace
#endif

SilentListener::SilentListener([[maybe_unused]] bool reuse_port) {
  start_winsock();
  const auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
  socket_ = static_cast<long long>(fd);
#ifdef SO_REUSEPORT
  int yes = 1;
  // Has to be set before bind() to take effect on the port.
  if (reuse_port) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port, which getsockname() reads back below.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("cannot listen");
  }
  socket_length length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
#ifdef _WIN32
  ::closesocket(static_cast<SOCKET>(socket_));
#else
  ::close(static_cast<int>(socket_));
#endif
}

}  // namespace pemble::test
