#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/config.h"
#include "platform/threads.h"
#include "support/errors.h"
#include "support/http_client.h"

namespace pemble {

class ApiApplication;

// The API did not answer its health probe in time, or its server could not listen.
class ServerStartError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "ServerStartError"; }
};

// Serves the management API on a background thread "PembleLocalApi", which accepts connections;
// one thread "PembleLocalApiFront" holds every connection that is idle or still sending its request
// head, however many, and hands each whole request to a pool of worker threads. Waits at start until
// the API answers, and stops it at shutdown.
class ServerRuntime {
 public:
  // Workers serve requests whose head has arrived: a few wait ready, more start when all are busy
  // (persona reviews hold theirs for a model request), up to the ceiling; a request beyond it waits
  // for a worker.
  static constexpr std::size_t READY_WORKERS = 8;
  static constexpr std::size_t MAX_WORKERS = 1024;
  // Slow and idle clients cannot hold a worker for long: a request's head must arrive within
  // REQUEST_HEAD_SECONDS of its first byte and its body within REQUEST_BODY_SECONDS after that, and a
  // connection that says nothing is closed after KEEP_ALIVE_IDLE_SECONDS.
  static constexpr int REQUEST_HEAD_SECONDS = 5;
  static constexpr int REQUEST_BODY_SECONDS = 30;
  static constexpr int KEEP_ALIVE_IDLE_SECONDS = 2;

  // Builds the server for the application; starts nothing. Port 0 takes a free port at start
  // (tests). `probe_client` defaults to the real HTTP client.
  ServerRuntime(std::shared_ptr<ApiApplication> app, std::string host = API_HOST,
                int port = API_PORT, std::shared_ptr<HttpClient> probe_client = nullptr);
  ~ServerRuntime();
  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;

  // True exactly when the server thread exists, is alive, and the server listens.
  bool is_running() const;

  // Starts the server thread and returns once GET /api/health answers below 400. Does nothing while
  // running. Throws ServerStartError "Pemble API did not start at <health URL>" (after stopping)
  // when the server thread ends or the API does not answer within the timeout. `once_bound` runs
  // once the port is this server's, before anything is served (so never when the port is taken).
  void start(double timeout_seconds = 15.0, const std::function<void()>& once_bound = {});

  // Asks the server to exit and waits for its thread at most the timeout; then forgets the thread
  // either way. Safe at any time, also before any start and more than once.
  void stop(double timeout_seconds = 10.0);

  const std::string& host() const noexcept { return host_; }
  // The port given, or the one taken at start when 0 was given.
  int port() const;
  // "http://" + host + ":" + port + "/api/health"
  std::string health_url() const;

  struct Server;  // the HTTP server and its exit flag, shared with the server thread

 private:
  std::string host_;
  int requested_port_;
  int port_;
  std::shared_ptr<HttpClient> probe_client_;
  std::shared_ptr<Server> server_;
  mutable std::mutex mutex_;  // guards thread_ and port_
  ThreadHandle thread_;
};

}  // namespace pemble
