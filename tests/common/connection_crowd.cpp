#include "common/connection_crowd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/loopback_socket.h"

namespace pemble::test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ConnectionCrowd::ConnectionCrowd(int port, std::size_t idle, std::size_t slow,
                                 std::chrono::milliseconds trickle)
    : port_(port), trickle_(trickle), clients_(idle + slow) {
  head_ = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nX-Padding: " + std::string(1000, 'a') + "\r\n\r\n";
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    clients_[i].slow = i >= idle;
    _open(clients_[i]);
  }
  thread_ = std::thread([this] { _run(); });
}

ConnectionCrowd::~ConnectionCrowd() {
  stop_ = true;
  thread_.join();
  for (Client& client : clients_) {
    if (client.fd >= 0) ::close(client.fd);
  }
}

bool ConnectionCrowd::wait_connected(std::chrono::milliseconds timeout) const {
  const auto until = Clock::now() + timeout;
  while (connected_ < clients_.size() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return connected_ >= clients_.size();
}

void ConnectionCrowd::_open(Client& client) {
  if (client.fd >= 0) ::close(client.fd);
  if (client.connected) --connected_;
  client = Client{-1, client.slow, false, 0};
  client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (client.fd < 0) return;
  ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
  const sockaddr_in address = loopback_address(port_);
  if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    client.connected = true;
    ++connected_;
  }
}

void ConnectionCrowd::_run() {
  std::vector<pollfd> polled(clients_.size());
  auto next_trickle = Clock::now() + trickle_;
  char buffer[4096];
  while (!stop_) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      const Client& client = clients_[i];
      polled[i] = pollfd{client.fd, static_cast<short>(client.connected ? POLLIN : POLLOUT), 0};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_trickle - Clock::now());
    ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(left.count(), 0, 50)));
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      Client& client = clients_[i];
      if (client.fd < 0) {
        _open(client);
        continue;
      }
      const short events = polled[i].revents;
      if (events == 0) continue;
      if (!client.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          _open(client);
        } else if (events & POLLOUT) {
          client.connected = true;
          ++connected_;
        }
        continue;
      }
      // Readable: an answer (drained) or the server's close (opened again).
      const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        ++closed_;
        _open(client);
      }
    }
    if (Clock::now() >= next_trickle) {
      next_trickle += trickle_;
      for (Client& client : clients_) {
        if (!client.slow || !client.connected || client.sent >= head_.size()) continue;
        if (::send(client.fd, head_.data() + client.sent, 1, MSG_NOSIGNAL) == 1) ++client.sent;
      }
    }
  }
}

}  // namespace pemble::test
