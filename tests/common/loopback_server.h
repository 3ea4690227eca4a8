#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/threads.h"

namespace pemble::test {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw parameters, "a=1&b=2" (decoded values are in params)
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First header with this name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// An HTTP server on 127.0.0.1 and a free port, run on its own thread.
//
//   LoopbackServer srv;
//   srv.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   srv.start();
//   client.send({.url = srv.base_url() + "/x"});
//
// Every request is recorded (through the server's pre-routing handler, so do not replace that one);
// its body is filled in by the post-routing handler once the route's handler has returned.
// Handlers that must hang use stall(), which returns early once the server is stopping, so that
// tearing the server down never waits for a stalled handler.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before start().
  httplib::Server& server() { return *server_; }

  // Binds and starts serving; returns once the server accepts connections.
  void start();
  // Stops serving and waits for the server thread. Called by the destructor.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests were received; true when they were.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_requests();

  // For handlers: waits `duration`, or less when the server is stopping. True when it is stopping.
  bool stall(std::chrono::milliseconds duration) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  StopSignal stopping_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace pemble::test
