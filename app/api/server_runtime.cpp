#include "api/server_runtime.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "api/api.h"
#include "support/text.h"

namespace pemble {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROBE_TIMEOUT = std::chrono::milliseconds(300);
constexpr auto PROBE_PAUSE = std::chrono::milliseconds(100);

class LocalHttpServer : public httplib::Server {
 public:
  // The library listens with a backlog of 5, so a burst of clients connecting at once would see
  // their connections retried; listening again on the bound socket widens the queue.
  void widen_backlog() {
    const auto socket = svr_sock_.load();
    if (socket != INVALID_SOCKET) ::listen(socket, SOMAXCONN);
  }

  // For a stop that came before serving began: stop() of the library acts only once it serves.
  void close_bound_socket() {
    const auto socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket == INVALID_SOCKET) return;
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
  }
};

// The request workers, named so that their log lines and the OS show whose they are.
class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(int count) {
    for (int i = 0; i < count; ++i) {
      workers_.emplace_back([this] {
        set_current_thread_name("PembleLocalApiWorker");
        run();
      });
    }
  }

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every accepted connection has been served
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

bool has_request_body(const httplib::Request& req) {
  if (ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos)
    return true;
  const std::string length = trim_ascii(req.get_header_value("Content-Length"));
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

ApiRequest to_api_request(const httplib::Request& req, bool with_body) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path;
  const std::size_t query = req.target.find('?');
  request.raw_path = req.target.substr(0, query);
  if (query != std::string::npos) request.query = req.target.substr(query + 1);
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  request.has_body = has_request_body(req);
  if (with_body) request.body = req.body;
  return request;
}

void write_response(const ApiResponse& response, httplib::Response& res) {
  res.status = response.status;
  const HttpHeaders& security = ApiApplication::security_headers();
  for (const auto& [name, value] : response.headers) {
    // The security headers are the server's default headers already.
    const bool is_default =
        std::find(security.begin(), security.end(), std::make_pair(name, value)) != security.end();
    if (is_default && res.has_header(name.c_str())) continue;
    res.headers.emplace(name, value);
  }
  if (!response.content_type.empty()) res.set_content(response.body, response.content_type.c_str());
}

}  // namespace

struct ServerRuntime::Server {
  std::shared_ptr<ApiApplication> app;
  LocalHttpServer http;
  // Set by stop, cleared by start; the server thread reads it before it begins to serve.
  std::atomic<bool> exit_requested{false};
};

ServerRuntime::ServerRuntime(std::shared_ptr<ApiApplication> app, std::string host, int port,
                             std::shared_ptr<HttpClient> probe_client)
    : host_(std::move(host)),
      requested_port_(port),
      port_(port),
      probe_client_(probe_client ? std::move(probe_client) : make_curl_http_client()),
      server_(std::make_shared<Server>()) {
  server_->app = std::move(app);
  httplib::Server& http = server_->http;
  ApiApplication* application = server_->app.get();

  http.new_task_queue = [] { return new WorkerPool(WORKER_THREADS); };
  // Exclusive use of the port: a second program on the same port must fail to listen rather than
  // share the connections (the library's default asks for SO_REUSEPORT).
  http.set_socket_options([](socket_t socket) {
    int yes = 1;
#ifdef _WIN32
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof(yes));
#else
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
  });
  http.set_tcp_nodelay(true);
  // The library's default of 5 requests per connection is kept on purpose: a connection holds its
  // worker while it lives, so short-lived connections take turns fairly when clients outnumber the
  // workers.
  httplib::Headers defaults;
  for (const auto& [name, value] : ApiApplication::security_headers())
    defaults.emplace(name, value);
  http.set_default_headers(defaults);

  // The header checks run before a body is read, so refused requests never upload it.
  http.set_pre_routing_handler([application](const httplib::Request& req, httplib::Response& res) {
    const ApiRequest request = to_api_request(req, false);
    auto refusal = application->screen(request);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    write_response(*refusal, res);
    // The unread body must not be taken for the next request on this connection.
    if (request.has_body) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  // One catch-all handler per method: the application's own route table decides, answering 404 and
  // 405 itself.
  const auto handler = [application](const httplib::Request& req, httplib::Response& res) {
    write_response(application->handle(to_api_request(req, true)), res);
  };
  http.Get(".*", handler);
  http.Post(".*", handler);
  http.Put(".*", handler);
  http.Patch(".*", handler);
  http.Delete(".*", handler);
  http.Options(".*", handler);
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain; charset=utf-8");
      });
}

ServerRuntime::~ServerRuntime() {
  try {
    stop();
  } catch (...) {
  }
}

int ServerRuntime::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

std::string ServerRuntime::health_url() const {
  return "http://" + host_ + ":" + std::to_string(port()) + "/api/health";
}

bool ServerRuntime::is_running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.valid() && thread_.is_alive() && server_->http.is_running();
}

void ServerRuntime::start(double timeout_seconds) {
  if (is_running()) return;
  server_->exit_requested = false;

  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
  const auto fail = [this]() {
    const std::string url = health_url();
    stop();
    throw ServerStartError("Pemble API did not start at " + url);
  };

  // Binding here gives a port asked as 0 its number before the probe needs it; a port that is taken
  // fails at once.
  int bound = -1;
  if (requested_port_ == 0) {
    bound = server_->http.bind_to_any_port(host_);
  } else if (server_->http.bind_to_port(host_, requested_port_)) {
    bound = requested_port_;
  }
  if (bound <= 0) fail();
  server_->http.widen_backlog();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = bound;
  }
  server_->app->set_port(bound);

  ThreadHandle thread = start_thread("PembleLocalApi", [server = server_] {
    if (server->exit_requested) {
      server->http.close_bound_socket();
      return;
    }
    server->http.listen_after_bind();
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_ = thread;
  }

  HttpRequest probe;
  probe.method = "GET";
  probe.url = health_url();
  probe.timeout = PROBE_TIMEOUT;
  while (Clock::now() < deadline) {
    if (!thread.is_alive()) break;
    try {
      if (probe_client_->send(probe).status < 400) return;
    } catch (...) {
      // Not answering yet.
    }
    std::this_thread::sleep_for(PROBE_PAUSE);
  }
  fail();
}

void ServerRuntime::stop(double timeout_seconds) {
  server_->exit_requested = true;
  ThreadHandle thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = thread_;
    thread_ = ThreadHandle();
  }
  if (!thread.valid()) return;
  // The server only hears a stop once it serves, so keep asking until the thread ends or time is
  // up.
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
  do {
    server_->http.stop();
    const auto left = deadline - Clock::now();
    const auto step = std::min<Clock::duration>(
        std::max<Clock::duration>(left, Clock::duration::zero()), std::chrono::milliseconds(20));
    if (thread.join_for(step)) return;
  } while (Clock::now() < deadline);
}

}  // namespace pemble
