#include "api/server_connections.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#endif

#include "platform/threads.h"
#include "support/text.h"

namespace pemble {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto EXTRA_WORKER_LINGER = std::chrono::seconds(30);

#if defined(MSG_NOSIGNAL)
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// The library compresses with brotli at its slowest setting whenever a client accepts it: a few
// hundred milliseconds for each page script or whole state a browser asks for, where gzip takes a
// few. Brotli is taken out of what the client accepts, so the library answers with gzip (or
// uncompressed when nothing else is accepted).
void accept_no_brotli(httplib::Request& request) {
  std::vector<std::string> values;
  for (auto [at, end] = request.headers.equal_range("Accept-Encoding"); at != end;)
    values.push_back(std::move(request.headers.extract(at++).mapped()));
  if (values.empty()) return;
  std::string kept;
  for (const auto& value : values) {
    std::size_t start = 0;
    while (start <= value.size()) {
      const std::size_t comma = std::min(value.find(',', start), value.size());
      const std::string coding = trim_ascii(std::string_view(value).substr(start, comma - start));
      const std::string name = ascii_lower(coding.substr(0, coding.find_first_of(" \t;")));
      // The library looks for "br" anywhere in the value, so no coding that holds it is kept.
      if (!name.empty() && name.find("br") == std::string::npos) {
        kept += (kept.empty() ? "" : ", ") + coding;
      }
      start = comma + 1;
    }
  }
  if (!kept.empty() && kept.find("br") == std::string::npos)
    request.headers.emplace("Accept-Encoding", kept);
}

// While a worker waits for its client, it looks this often whether the server stops.
constexpr long long STOP_CHECK_MS = 100;

// True once the socket is ready for `events` before `until`; false at the deadline, on an error,
// or when it is not ready while the server stops (`listening` is INVALID_SOCKET), so that a client
// that is slow to send or to read cannot hold a stopping server.
bool wait_socket(socket_t sock, short events, Clock::time_point until,
                 const std::atomic<socket_t>& listening) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{};
    entry.fd = sock;
    entry.events = events;
    const int timeout = static_cast<int>(std::min<long long>(left, STOP_CHECK_MS));
#ifdef _WIN32
    const int ready = ::WSAPoll(&entry, 1, timeout);
#else
    const int ready = ::poll(&entry, 1, timeout);
#endif
    if (ready > 0) return true;
#ifdef _WIN32
    // Winsock leaves errno as it was; WSAPoll is not interrupted by signals.
    if (ready < 0) return false;
#else
    if (ready < 0 && errno != EINTR) return false;
#endif
    if (listening == INVALID_SOCKET) return false;
  }
}

// The request head as the library is to read it, byte by byte, with every Cookie header line left
// out: no credential travels in a cookie here, and cookies that any page of the loopback address can
// set (many, and long) must not make the head too large to be served. Those lines have an allowance
// of their own.
class HeadFilter {
 public:
  explicit HeadFilter(std::size_t cookie_bytes) : cookie_allowance_(cookie_bytes) {}

  // Passes the byte on (appended to `out`), holds it while its line may still turn out to be a
  // Cookie line, or drops it; false once the Cookie lines are too long.
  bool feed(char c, std::string& out) {
    static constexpr std::string_view COOKIE = "cookie:";
    switch (line_) {
      case Line::dropped:
        if (cookie_allowance_ == 0) return false;
        --cookie_allowance_;
        if (c == '\n') line_ = Line::undecided;
        return true;
      case Line::passed:
        out.push_back(c);
        if (c == '\n') {
          line_ = Line::undecided;
          ++lines_;
        }
        return true;
      case Line::undecided:
        held_.push_back(c);
        if (lines_ > 0 && ascii_lower(held_) == COOKIE.substr(0, held_.size())) {
          if (held_.size() == COOKIE.size()) {
            held_.clear();
            line_ = Line::dropped;
          }
          return true;
        }
        out += held_;
        held_.clear();
        line_ = Line::passed;
        if (c == '\n') {
          line_ = Line::undecided;
          ++lines_;
        }
        return true;
    }
    return true;
  }

 private:
  enum class Line { undecided, passed, dropped };
  Line line_ = Line::undecided;
  std::size_t lines_ = 0;
  std::string held_;
  std::size_t cookie_allowance_;
};

// True once the head passed on so far is whole: a line, then the blank line that ends the head (the
// library reads the head up to a line that is only CR LF).
bool ends_head(std::string_view passed) {
  return passed == "\r\n" ||
         (passed.size() >= 3 && passed.substr(passed.size() - 3) == "\n\r\n");
}

// One client connection as the library reads and writes it, starting with the bytes that arrived
// while the front held it. Reads stop at the current phase's deadline and byte allowance (the
// head's, then the body's), not after a time-out per read, so a client that trickles bytes cannot
// hold its worker longer than the deadline.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const ConnectionLimits& limits, std::string received,
                   const std::atomic<socket_t>& listening)
      : sock_(sock), limits_(limits), listening_(listening), received_(std::move(received)) {}

  void begin_head() {
    deadline_ = Clock::now() + limits_.head_deadline;
    allowance_ = limits_.head_bytes;
    filter_ = HeadFilter(limits_.cookie_bytes);
    head_.clear();
    in_head_ = true;
  }
  void begin_body(std::size_t max_bytes) {
    deadline_ = Clock::now() + limits_.body_deadline;
    allowance_ = max_bytes;
    in_head_ = false;
  }
  void taken_whole() { whole_ = true; }
  std::string_view head() const { return head_; }
  // What arrived beyond the requests served so far (a client may send its next request at once).
  std::string take_unread() {
    std::string unread = out_.substr(out_at_) + received_.substr(offset_);
    out_.clear();
    out_at_ = 0;
    received_.clear();
    offset_ = 0;
    return unread;
  }
  // Whether the application took the request just answered whole, its body included: the library
  // answers a request line, head or body it cannot read (400) itself, a refused request's body is
  // left unread, and the library reads no body of a GET, HEAD or OPTIONS.
  bool take_whole() { return std::exchange(whole_, false); }

  bool is_readable() const override {
    return offset_ < received_.size() || out_at_ < out_.size() ||
           wait_socket(sock_, POLLIN, deadline_, listening_);
  }
  bool is_writable() const override {
    return wait_socket(sock_, POLLOUT, Clock::now() + limits_.write_timeout, listening_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (in_head_) return read_head(ptr, size);
    if (allowance_ == 0) return -1;
    if (out_at_ < out_.size()) {
      // Bytes the head's filter passed on but the library did not read as head.
      const std::size_t n = std::min({size, out_.size() - out_at_, allowance_});
      std::memcpy(ptr, out_.data() + out_at_, n);
      out_at_ += n;
      allowance_ -= n;
      return static_cast<ssize_t>(n);
    }
    if (offset_ == received_.size()) {
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    const std::size_t n = std::min({size, received_.size() - offset_, allowance_});
    std::memcpy(ptr, received_.data() + offset_, n);
    offset_ += n;
    allowance_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
#ifdef _WIN32
    return ::send(sock_, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
#else
    return ::send(sock_, ptr, size, SEND_FLAGS);
#endif
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describe(address, length, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describe(address, length, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  ssize_t fill() {
    if (!is_readable()) return -1;
    char buffer[4096];
    const auto got = ::recv(sock_, buffer, sizeof buffer, 0);
    if (got <= 0) return got;
    received_.assign(buffer, static_cast<std::size_t>(got));
    offset_ = 0;
    return got;
  }

  ssize_t read_head(char* ptr, size_t size) {
    while (out_at_ == out_.size()) {
      out_.clear();
      out_at_ = 0;
      if (offset_ == received_.size()) {
        const ssize_t got = fill();
        if (got <= 0) return got;
      }
      if (!filter_.feed(received_[offset_++], out_)) return -1;
    }
    if (allowance_ == 0) return -1;
    const std::size_t n = std::min({size, out_.size() - out_at_, allowance_});
    std::memcpy(ptr, out_.data() + out_at_, n);
    head_.append(ptr, n);
    out_at_ += n;
    allowance_ -= n;
    return static_cast<ssize_t>(n);
  }

  static void describe(const sockaddr_storage& address, socklen_t length, std::string& ip,
                       int& port) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                      service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(service);
    }
  }

  socket_t sock_;
  const ConnectionLimits& limits_;
  const std::atomic<socket_t>& listening_;  // the server's listening socket, INVALID_SOCKET at stop
  Clock::time_point deadline_ = Clock::now();
  std::size_t allowance_ = 0;
  HeadFilter filter_{0};
  std::string head_;
  bool in_head_ = false;
  bool whole_ = false;
  std::string out_;  // what the head's filter passed on, from out_at_ not read yet
  std::size_t out_at_ = 0;
  std::string received_;  // what arrived, from offset_ not read yet
  std::size_t offset_ = 0;
};

// The connection the calling worker serves, for the pre-routing step's head_received.
thread_local ConnectionStream* current_connection = nullptr;

void close_socket(socket_t sock) {
#ifdef _WIN32
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
#else
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
#endif
}

}  // namespace

// Holds every connection that no worker serves, on one thread that polls them all: a new or kept
// connection waits here for its request head at the cost of a socket, not of a thread. Also the
// accept loop's task queue: its hand-over runs at once, on the accept loop's thread, and only
// parks the connection here.
class ConnectionFront : public httplib::TaskQueue {
 public:
  ConnectionFront(LocalHttpServer& server, std::size_t ready_workers, std::size_t max_workers)
      : limits_(server.limits_), server_(server), workers_(ready_workers, max_workers) {
    _open_wake_socket();
    thread_ = std::thread([this] { _run(); });
  }
  ~ConnectionFront() override { shutdown(); }

  void enqueue(std::function<void()> job) override { job(); }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    _wake();
    if (thread_.joinable()) thread_.join();
    // Requests being served finish; their connections are closed, not held again.
    workers_.shutdown();
    if (wake_ != INVALID_SOCKET) close_socket(wake_);
  }

  // From the accept loop: a new connection whose whole head came with it goes to a worker at once,
  // without waiting for the front's next pass over everything it holds; any other waits here.
  void arrive(HeldConnection connection) {
    pollfd entry{connection.sock, POLLIN, 0};
#ifdef _WIN32
    const int ready = ::WSAPoll(&entry, 1, 0);
#else
    const int ready = ::poll(&entry, 1, 0);
#endif
    if (ready > 0) {
      char buffer[4096];
      const auto got = ::recv(connection.sock, buffer, sizeof buffer, 0);
      if (got <= 0) {
        close_socket(connection.sock);
        return;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(got));
      Waiting waiting{connection, HeadFilter(limits_.cookie_bytes)};
      if (!_take(waiting, bytes)) return;
      // Held as it came: the front reads it through a filter of its own.
      connection.received.assign(bytes);
    }
    hold(std::move(connection));
  }

  // From the accept loop or a worker: the connection waits here until its next head is in.
  void hold(HeldConnection connection) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        arriving_.push_back(std::move(connection));
        connection.sock = INVALID_SOCKET;
      }
    }
    if (connection.sock != INVALID_SOCKET) {
      close_socket(connection.sock);
      return;
    }
    _wake();
  }

 private:
  // A loopback datagram socket connected to itself: a byte sent to it ends the front's poll.
  void _open_wake_socket() {
    wake_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (wake_ == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(wake_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(wake_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(wake_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close_socket(wake_);
      wake_ = INVALID_SOCKET;
    }
  }

  void _wake() {
    if (wake_ == INVALID_SOCKET || wake_pending_.exchange(true)) return;
    const char byte = 0;
    ::send(wake_, &byte, 1, 0);
  }

  void _run() {
    set_current_thread_name("PembleLocalApiFront");
    std::vector<Waiting> held;
    std::vector<pollfd> polled;
    char buffer[4096];
    while (true) {
      std::vector<HeldConnection> arrived;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) break;
        arrived.swap(arriving_);
      }
      for (HeldConnection& connection : arrived) {
        // What a worker gives back may already hold (part of) the next head.
        Waiting waiting{HeldConnection{connection.sock, {}, connection.deadline, connection.served},
                        HeadFilter(limits_.cookie_bytes)};
        if (_take(waiting, connection.received)) held.push_back(std::move(waiting));
      }
      auto now = Clock::now();
      // Without a wake socket, new arrivals are picked up at short intervals.
      auto until = now + (wake_ == INVALID_SOCKET ? std::chrono::milliseconds(10)
                                                  : std::chrono::milliseconds(1000));
      polled.clear();
      polled.push_back(pollfd{wake_, POLLIN, 0});
      for (const Waiting& waiting : held) {
        polled.push_back(pollfd{waiting.connection.sock, POLLIN, 0});
        until = std::min(until, waiting.connection.deadline);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      const int timeout = static_cast<int>(std::max<long long>(wait, 0) + 1);
#ifdef _WIN32
      // WSAPoll takes no entry for an invalid socket, and fails at once when given none at all.
      const bool with_wake = wake_ != INVALID_SOCKET;
      const auto count = static_cast<ULONG>(polled.size() - (with_wake ? 0 : 1));
      if (count == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      else
        ::WSAPoll(polled.data() + (with_wake ? 0 : 1), count, timeout);
#else
      ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout);
#endif
      if (polled[0].revents & POLLIN) {
        wake_pending_ = false;
        ::recv(wake_, buffer, sizeof buffer, 0);
      }
      now = Clock::now();
      std::size_t kept = 0;
      for (std::size_t i = 0; i < held.size(); ++i) {
        Waiting& waiting = held[i];
        bool kept_waiting = true;
        if (polled[i + 1].revents != 0) {
          const auto got = ::recv(waiting.connection.sock, buffer, sizeof buffer, 0);
          if (got <= 0) {
            close_socket(waiting.connection.sock);
            kept_waiting = false;
          } else {
            kept_waiting = _take(waiting, std::string_view(buffer, static_cast<std::size_t>(got)));
          }
        }
        if (kept_waiting && now >= waiting.connection.deadline) {
          close_socket(waiting.connection.sock);
          kept_waiting = false;
        }
        if (!kept_waiting) continue;
        if (kept != i) held[kept] = std::move(waiting);
        ++kept;
      }
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(kept), held.end());
    }
    // Stopping: nothing held is served any more.
    for (Waiting& waiting : held) close_socket(waiting.connection.sock);
    std::lock_guard<std::mutex> lock(mutex_);
    for (HeldConnection& connection : arriving_) close_socket(connection.sock);
    arriving_.clear();
  }

  // A held connection with its head so far, Cookie lines left out as they arrive, so that what it
  // holds stays within the head's cap.
  struct Waiting {
    HeldConnection connection;
    HeadFilter filter;
  };

  // Takes bytes that arrived for a held connection: true while it waits for more; false once it
  // went to a worker (its head whole, or at the cap, which the worker's stream refuses) or was closed
  // (Cookie lines too long).
  bool _take(Waiting& waiting, std::string_view bytes) {
    HeldConnection& connection = waiting.connection;
    const ConnectionLimits& limits = server_.limits_;
    // The head's deadline runs from its first byte.
    if (!bytes.empty() && connection.received.empty())
      connection.deadline = Clock::now() + limits.head_deadline;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (!waiting.filter.feed(bytes[i], connection.received)) {
        close_socket(connection.sock);
        return false;
      }
      if ((bytes[i] == '\n' && ends_head(connection.received)) ||
          connection.received.size() >= limits.head_bytes) {
        // What follows the head (a body's first bytes) goes on as it came.
        connection.received.append(bytes.substr(i + 1));
        workers_.enqueue([this, connection]() mutable { server_._serve(std::move(connection)); });
        return false;
      }
    }
    return true;
  }

  const ConnectionLimits& limits_;
  LocalHttpServer& server_;
  WorkerPool workers_;
  socket_t wake_ = INVALID_SOCKET;
  std::atomic<bool> wake_pending_{false};
  std::mutex mutex_;
  std::vector<HeldConnection> arriving_;
  bool stopping_ = false;
  std::thread thread_;
};

WorkerPool::WorkerPool(std::size_t ready, std::size_t ceiling)
    : ready_(ready), ceiling_(std::max(ready, ceiling)) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < ready_; ++i) _start_worker();
}

WorkerPool::~WorkerPool() { shutdown(); }

std::size_t WorkerPool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

void WorkerPool::enqueue(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  _join_finished();
  jobs_.push_back(std::move(job));
  // Every job waiting has a worker of its own until the ceiling; above it, jobs wait their turn.
  if (jobs_.size() > idle_ && workers_.size() < ceiling_) _start_worker();
  cv_.notify_one();
}

void WorkerPool::shutdown() {
  std::list<std::thread> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    all.splice(all.end(), workers_);
    all.splice(all.end(), finished_);
  }
  cv_.notify_all();
  for (std::thread& worker : all) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
}

void WorkerPool::_start_worker() {
  workers_.emplace_back();
  const auto self = std::prev(workers_.end());
  try {
    *self = std::thread([this, self] { _run(self); });
  } catch (const std::system_error&) {
    // The system gives no more threads: the job waits for a worker there is.
    workers_.erase(self);
  }
}

void WorkerPool::_join_finished() {
  for (std::thread& worker : finished_) {
    if (worker.joinable()) worker.join();
  }
  finished_.clear();
}

void WorkerPool::_run(std::list<std::thread>::iterator self) {
  set_current_thread_name("PembleLocalApiWorker");
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    ++idle_;
    const bool woken =
        cv_.wait_for(lock, EXTRA_WORKER_LINGER, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A connection's failure ends that connection only.
      }
      lock.lock();
      continue;
    }
    if (stopping_) return;  // every accepted connection has been served
    if (!woken && workers_.size() > ready_) {
      // An extra worker without work for a while: it ends, joined by the next enqueue or shutdown.
      finished_.splice(finished_.end(), workers_, self);
      return;
    }
  }
}

LocalHttpServer::LocalHttpServer(ConnectionLimits limits, std::size_t ready_workers,
                                 std::size_t max_workers)
    : limits_(limits) {
  // A front for each run of the accept loop, which deletes it when the run ends.
  new_task_queue = [this, ready_workers, max_workers] {
    auto* front = new ConnectionFront(*this, ready_workers, max_workers);
    front_ = front;
    return front;
  };
}

void LocalHttpServer::head_received(std::size_t max_body_bytes) {
  if (current_connection) current_connection->begin_body(max_body_bytes);
}

void LocalHttpServer::request_taken_whole() {
  if (current_connection) current_connection->taken_whole();
}

std::string_view LocalHttpServer::current_head() {
  return current_connection ? current_connection->head() : std::string_view();
}

void LocalHttpServer::widen_backlog() {
  const auto socket = svr_sock_.load();
  if (socket != INVALID_SOCKET) ::listen(socket, SOMAXCONN);
}

void LocalHttpServer::close_bound_socket() {
  const auto socket = svr_sock_.exchange(INVALID_SOCKET);
  if (socket == INVALID_SOCKET) return;
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

bool LocalHttpServer::process_and_close_socket(socket_t sock) {
  front_->arrive(HeldConnection{sock, {}, Clock::now() + limits_.idle, 0});
  return true;
}

void LocalHttpServer::_serve(HeldConnection connection) {
  ConnectionStream stream(connection.sock, limits_, std::move(connection.received), svr_sock_);
  current_connection = &stream;
  stream.begin_head();
  bool closed = false;
  const bool last = ++connection.served >= limits_.requests_per_connection;
  const bool answered = process_request(stream, last, closed, accept_no_brotli);
  current_connection = nullptr;
  // After a refused head, or a body left unread or unreadable, whatever follows on the connection
  // cannot be told apart from the rest of that request: it is not read as another request. A
  // stopping server serves nothing more.
  if (!answered || closed || last || !stream.take_whole() || svr_sock_ == INVALID_SOCKET) {
    close_socket(connection.sock);
    return;
  }
  // The front holds the connection until its next head is in; part of it, or all, may be here.
  connection.received = stream.take_unread();
  connection.deadline = Clock::now() + limits_.idle;
  front_->hold(std::move(connection));
}

}  // namespace pemble
