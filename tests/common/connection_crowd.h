#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace pemble::test {

// Local clients that hold connections to a server without finishing a request: `idle` ones that
// never send a byte and `slow` ones that send a request head one byte every `trickle` interval.
// Whatever the server closes is opened again at once, so that the crowd stays at its size for as
// long as it lives (as a hostile local program would keep it). Loopback only; POSIX sockets.
class ConnectionCrowd {
 public:
  ConnectionCrowd(int port, std::size_t idle, std::size_t slow,
                  std::chrono::milliseconds trickle = std::chrono::milliseconds(250));
  ~ConnectionCrowd();
  ConnectionCrowd(const ConnectionCrowd&) = delete;
  ConnectionCrowd& operator=(const ConnectionCrowd&) = delete;

  // Waits until every connection of the crowd has been made (or the timeout passed); true when
  // they all were.
  bool wait_connected(std::chrono::milliseconds timeout) const;
  std::size_t connected() const { return connected_; }
  // Connections the server closed (and the crowd opened again) so far.
  std::size_t closed_by_server() const { return closed_; }

 private:
  struct Client {
    int fd = -1;
    bool slow = false;
    bool connected = false;
    std::size_t sent = 0;
  };
  void _open(Client& client);
  void _run();

  int port_;
  std::chrono::milliseconds trickle_;
  std::string head_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connected_{0};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

}  // namespace pemble::test
