/*
 * Runs an httplib server on a thread of its own and logs its requests for tests to inspect. The
 * pre-routing handler appends a record and the post-routing handler completes its body, linked by
 * a thread-local index. Both work under mutex_ and then notify arrived_, which wakes
 * wait_for_requests().
 */
#include "common/loopback_server.h"

#include <stdexcept>

#include "support/text.h"

namespace pemble::test {

namespace {
// Index of the request that this worker thread is handling.
thread_local std::size_t current_record_ = static_cast<std::size_t>(-1);
}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    const auto question = req.target.find('?');
    if (question != std::string::npos) record.query = req.target.substr(question + 1);
    for (const auto& [key, value] : req.params) record.params.emplace_back(key, value);
    for (const auto& [key, value] : req.headers) record.headers.emplace_back(key, value);
    record.body = req.body;
    {
      // The index is read under the same lock as the append, so two workers arriving together
      // cannot take the same one.
      std::lock_guard lock(mutex_);
      current_record_ = requests_.size();
      requests_.push_back(std::move(record));
    }
    arrived_.notify_all();
    // Unhandled lets httplib continue to the registered route; Handled would end the request here.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The body is read only after pre-routing; the post-routing handler runs on the same worker thread
  // once the handler has seen it, so it completes the record made above.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    {
      std::lock_guard lock(mutex_);
      // clear_requests() may have emptied the list in the meantime, which leaves the index past
      // its end.
      if (current_record_ < requests_.size()) requests_[current_record_].body = req.body;
    }
    arrived_.notify_all();
  });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  if (thread_.joinable()) return;
  // Binding happens before the thread starts, so port_ is already set when base_url() is first
  // used after start().
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The running state changes on the other thread, so it is polled every millisecond, for five
  // seconds at most.
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void LoopbackServer::stop() {
  // Set before joining, so that handlers in stall() return at once; otherwise the join could last
  // as long as their full wait.
  stopping_.set();
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy, so callers can read it without the lock while workers append.
std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Counts requests that came before the call too, so it returns immediately when enough are already
// recorded.
bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void LoopbackServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool LoopbackServer::stall(std::chrono::milliseconds duration) const {
  return stopping_.wait_for(duration);
}

}  // namespace pemble::test
