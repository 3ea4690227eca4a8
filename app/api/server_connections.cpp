#include "api/server_connections.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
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

// True once the socket is ready for `events` before `until`; false at the deadline or on an error.
bool wait_socket(socket_t sock, short events, Clock::time_point until) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{};
    entry.fd = sock;
    entry.events = events;
#ifdef _WIN32
    const int ready = ::WSAPoll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
#else
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
#endif
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One client connection as the library reads and writes it. Reads stop at the current phase's
// deadline and byte allowance (the head's, then the body's), not after a time-out per read, so a
// client that trickles bytes cannot hold its worker longer than the deadline.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const ConnectionLimits& limits) : sock_(sock), limits_(limits) {}

  // True when the next request has begun (its first byte is here) within the idle time.
  bool wait_for_request() const {
    return buffered_ > 0 || out_at_ < out_.size() ||
           wait_socket(sock_, POLLIN, Clock::now() + limits_.idle);
  }
  void begin_head() {
    deadline_ = Clock::now() + limits_.head_deadline;
    allowance_ = limits_.head_bytes;
    cookie_allowance_ = limits_.cookie_bytes;
    head_.clear();
    held_.clear();
    line_ = Line::undecided;
    lines_ = 0;
    in_head_ = true;
  }
  void begin_body(std::size_t max_bytes) {
    deadline_ = Clock::now() + limits_.body_deadline;
    allowance_ = max_bytes;
    in_head_ = false;
    seen_ = true;
  }
  std::string_view head() const { return head_; }

  bool is_readable() const override {
    return buffered_ > 0 || out_at_ < out_.size() || wait_socket(sock_, POLLIN, deadline_);
  }
  bool is_writable() const override {
    return wait_socket(sock_, POLLOUT, Clock::now() + limits_.write_timeout);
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
    if (buffered_ == 0) {
      const ssize_t received = fill();
      if (received <= 0) return received;
    }
    const std::size_t n = std::min({size, buffered_, allowance_});
    std::memcpy(ptr, buffer_ + offset_, n);
    offset_ += n;
    buffered_ -= n;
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

  // Whether the application saw the request just answered (its pre-routing step ran): the library
  // answers a request line or head it cannot read (400) itself.
  bool take_seen() { return std::exchange(seen_, false); }

 private:
  ssize_t fill() {
    if (!is_readable()) return -1;
    const auto received = ::recv(sock_, buffer_, sizeof buffer_, 0);
    if (received <= 0) return received;
    offset_ = 0;
    buffered_ = static_cast<std::size_t>(received);
    return received;
  }

  // The head as the library reads it, with every Cookie header line left out: no credential
  // travels in a cookie here, and cookies that any page of the loopback address can set (many,
  // and long) must not make the head too large to be served. Those lines have an allowance of
  // their own.
  ssize_t read_head(char* ptr, size_t size) {
    while (out_at_ == out_.size()) {
      out_.clear();
      out_at_ = 0;
      if (buffered_ == 0) {
        const ssize_t received = fill();
        if (received <= 0) return received;
      }
      --buffered_;
      if (!filter_head_byte(buffer_[offset_++])) return -1;
    }
    if (allowance_ == 0) return -1;
    const std::size_t n = std::min({size, out_.size() - out_at_, allowance_});
    std::memcpy(ptr, out_.data() + out_at_, n);
    head_.append(ptr, n);
    out_at_ += n;
    allowance_ -= n;
    return static_cast<ssize_t>(n);
  }

  // Passes the byte on (into out_), holds it while its line may still turn out to be a Cookie
  // line, or drops it; false once the Cookie lines are too long.
  bool filter_head_byte(char c) {
    static constexpr std::string_view COOKIE = "cookie:";
    switch (line_) {
      case Line::dropped:
        if (cookie_allowance_ == 0) return false;
        --cookie_allowance_;
        if (c == '\n') line_ = Line::undecided;
        return true;
      case Line::passed:
        out_.push_back(c);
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
        out_ += held_;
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
  Clock::time_point deadline_ = Clock::now();
  std::size_t allowance_ = 0;
  std::size_t cookie_allowance_ = 0;
  std::string head_;
  bool in_head_ = false;
  bool seen_ = false;
  // The head's filter: the current line's state, the bytes held back, what it passes on.
  enum class Line { undecided, passed, dropped };
  Line line_ = Line::undecided;
  std::size_t lines_ = 0;
  std::string held_;
  std::string out_;
  std::size_t out_at_ = 0;
  char buffer_[4096];
  std::size_t offset_ = 0;
  std::size_t buffered_ = 0;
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
  *self = std::thread([this, self] { _run(self); });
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

LocalHttpServer::LocalHttpServer(ConnectionLimits limits) : limits_(limits) {}

void LocalHttpServer::head_received(std::size_t max_body_bytes) {
  if (current_connection) current_connection->begin_body(max_body_bytes);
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
  ConnectionStream stream(sock, limits_);
  current_connection = &stream;
  bool served = false;
  for (std::size_t count = 0; count < limits_.requests_per_connection; ++count) {
    if (svr_sock_ == INVALID_SOCKET) break;  // the server is stopping
    if (!stream.wait_for_request()) break;   // idle for too long
    stream.begin_head();
    bool closed = false;
    const bool last = count + 1 == limits_.requests_per_connection;
    served = process_request(stream, last, closed, accept_no_brotli);
    // After a refused head, whatever follows on the connection cannot be told apart from the rest
    // of that head: it is not read as another request.
    if (!served || closed || !stream.take_seen()) break;
  }
  current_connection = nullptr;
  close_socket(sock);
  return served;
}

}  // namespace pemble
