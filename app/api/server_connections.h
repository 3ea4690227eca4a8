#pragma once

// The HTTP server under ServerRuntime and how it treats connections; only the runtime includes
// this header.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pemble {

// How long a connection may take, so that slow or idle clients cannot keep the server from others.
struct ConnectionLimits {
  // From its first byte, a request's line and headers must arrive within this time, however the
  // bytes trickle in.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(5)};
  // Bytes of request line and headers at most, Cookie lines left out (they are dropped unread; see
  // cookie_bytes).
  std::size_t head_bytes = 64 * 1024;
  // From the end of its head, the body must arrive within this time.
  std::chrono::milliseconds body_deadline{std::chrono::seconds(30)};
  // A connection that says nothing (a new one, or one kept alive after an answer) is closed after
  // this time.
  std::chrono::milliseconds idle{std::chrono::seconds(2)};
  // Writing one piece of an answer waits at most this long for the client to read.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(5)};
  std::size_t requests_per_connection = 100;
  // Bytes of Cookie header lines at most in one head.
  std::size_t cookie_bytes = 1024 * 1024;
};

// Request workers: a few wait ready, more are started whenever every worker is busy, up to a
// ceiling, and the extra ones end after a while without work. A worker serves a request whose head
// has arrived (and any that follow it at once on the same connection), never a connection that
// says nothing.
class WorkerPool : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t ready, std::size_t ceiling);
  ~WorkerPool() override;
  void enqueue(std::function<void()> job) override;
  void shutdown() override;

  std::size_t size() const;

 private:
  void _start_worker();  // with mutex_ held
  void _run(std::list<std::thread>::iterator self);
  void _join_finished();  // with mutex_ held

  const std::size_t ready_;
  const std::size_t ceiling_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> workers_;
  std::list<std::thread> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// A connection while no worker serves it: waiting for its first byte (or, kept alive, for its next
// request) until the idle time ends, or for the rest of its request head until the head's deadline.
struct HeldConnection {
  socket_t sock = INVALID_SOCKET;
  std::string received;  // bytes that arrived and were not served yet
  std::chrono::steady_clock::time_point deadline;
  std::size_t served = 0;  // requests answered on it so far
};

class ConnectionFront;

// cpp-httplib's parsing and routing behind a connection front of its own. The library's accept loop
// hands each new connection to the front, one thread that holds every connection that is idle or
// still sending its request head (with poll, however many there are), and passes a connection to a
// worker only once a whole head has arrived. Each request's head and body have a deadline instead of
// a time-out per read, a connection that says nothing is closed after a short idle time, and the
// head's size is capped.
class LocalHttpServer : public httplib::Server {
 public:
  explicit LocalHttpServer(ConnectionLimits limits = {}, std::size_t ready_workers = 8,
                           std::size_t max_workers = 256);

  // Called from a request handler once the head is in (the pre-routing step): the body that
  // follows may have at most `max_body_bytes` and must arrive within the body deadline.
  static void head_received(std::size_t max_body_bytes);
  // Called from a request handler that has the whole request, its body included, or that answers
  // a request without a body: only then may the connection carry another request.
  static void request_taken_whole();
  // The request line and headers of the request the calling worker serves, as they arrived (the
  // library drops headers without a value; the checks need to see them).
  static std::string_view current_head();

  // The library listens with a backlog of 5, so a burst of clients connecting at once would see
  // their connections retried; listening again on the bound socket widens the queue.
  void widen_backlog();
  // For a stop that came before serving began: stop() of the library acts only once it serves.
  void close_bound_socket();

  const ConnectionLimits& limits() const noexcept { return limits_; }

 private:
  friend class ConnectionFront;
  // The accept loop's hand-over, on its own thread: the connection goes to the front.
  bool process_and_close_socket(socket_t sock) override;
  // On a worker: serves the held connection's requests while whole heads are there; the
  // connection goes back to the front to wait for more, or is closed.
  void _serve(HeldConnection connection);

  ConnectionLimits limits_;
  ConnectionFront* front_ = nullptr;  // the front of the current run, made by new_task_queue
};

}  // namespace pemble
