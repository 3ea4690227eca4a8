#include "api/server_runtime.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "api/api.h"
#include "api/request_guards.h"
#include "api/server_connections.h"
#include "api/wire.h"
#include "base/diagnostics.h"
#include "support/text.h"

namespace pemble {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROBE_TIMEOUT = std::chrono::milliseconds(300);
constexpr auto PROBE_PAUSE = std::chrono::milliseconds(100);

bool has_request_body(const httplib::Request& req) {
  if (ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos)
    return true;
  const std::string length = trim_ascii(req.get_header_value("Content-Length"));
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

// Whether the library has read the request's body before the handler runs: it reads none of a GET,
// HEAD or OPTIONS, nor of a DELETE without Content-Length.
bool library_reads_body(const httplib::Request& req) {
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") return true;
  return req.method == "DELETE" && req.has_header("Content-Length");
}

// The bytes a request's body may take as they arrive: twice the route's limit, and room for the
// framing of an empty chunked body.
std::size_t raw_body_allowance(const ApiRequest& request) { return 2 * body_limit(request) + 4096; }

// The header lines of a request head as the library reads them (lines that end in CR LF, the name
// before the first ":"), but in their order and with the ones that have no value.
HttpHeaders headers_of_head(std::string_view head) {
  HttpHeaders headers;
  std::size_t start = head.find('\n');
  while (start != std::string_view::npos && start + 1 < head.size()) {
    ++start;
    const std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = head.substr(start, end - start);
    start = end;
    if (line.empty() || line.back() != '\r') continue;  // the library skips such lines too
    if (line.size() == 1) break;                         // the blank line ends the head
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(line.substr(0, colon)),
                         trim_ascii(line.substr(colon + 1, line.size() - colon - 2)));
  }
  return headers;
}

ApiRequest to_api_request(const httplib::Request& req, bool with_body) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path;
  const std::size_t query = req.target.find('?');
  request.raw_path = req.target.substr(0, query);
  if (query != std::string::npos) request.query = req.target.substr(query + 1);
  request.headers = headers_of_head(LocalHttpServer::current_head());
  if (request.headers.empty()) {
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  }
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
  LocalHttpServer http{ConnectionLimits{std::chrono::seconds(REQUEST_HEAD_SECONDS), 64 * 1024,
                                        std::chrono::seconds(REQUEST_BODY_SECONDS),
                                        std::chrono::seconds(KEEP_ALIVE_IDLE_SECONDS),
                                        std::chrono::seconds(5), 100},
                       READY_WORKERS, MAX_WORKERS};
  // Set by stop, cleared by start; the server thread reads it before it begins to serve.
  std::atomic<bool> exit_requested{false};
};

namespace {

constexpr auto RELISTEN_PAUSE = std::chrono::milliseconds(200);

// Serves on the bound port until stop. The library gives its listening socket up after any accept it
// cannot complete but a few (on Windows, where it reads errno rather than the socket's error, that is
// a connection the client reset before it was taken), which would leave the program running without
// its API; the port is bound and served again instead.
void serve_until_stopped(ServerRuntime::Server& server, const std::string& host, int port) {
  for (;;) {
    if (server.exit_requested) {
      server.http.close_bound_socket();
      return;
    }
    server.http.listen_after_bind();
    if (server.exit_requested) return;
    log_event("local_api_listener_lost", {{"port", port}});
    while (!server.exit_requested && !server.http.bind_to_port(host, port)) {
      std::this_thread::sleep_for(RELISTEN_PAUSE);
    }
    server.http.widen_backlog();
    log_event("local_api_listener_restored", {{"port", port}});
  }
}

}  // namespace

ServerRuntime::ServerRuntime(std::shared_ptr<ApiApplication> app, std::string host, int port,
                             std::shared_ptr<HttpClient> probe_client)
    : host_(std::move(host)),
      requested_port_(port),
      port_(port),
      probe_client_(probe_client ? std::move(probe_client) : make_curl_http_client()),
      server_(std::make_shared<Server>()) {
  server_->app = std::move(app);
  LocalHttpServer& http = server_->http;
  ApiApplication* application = server_->app.get();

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
  // Bodies beyond the largest a route takes are refused while they arrive; each route's own limit
  // is checked on the declared length before the body is read.
  http.set_payload_max_length(MAX_WHOLE_STATE_BODY_BYTES);
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413 && res.body.empty())
      res.set_content(error_body("payload_too_large").dump(), "application/json");
  });
  httplib::Headers defaults;
  for (const auto& [name, value] : ApiApplication::security_headers())
    defaults.emplace(name, value);
  http.set_default_headers(defaults);

  // The header checks run before a body is read, so refused requests never upload it.
  http.set_pre_routing_handler([application](const httplib::Request& req, httplib::Response& res) {
    const ApiRequest request = to_api_request(req, false);
    // The raw bytes a body may take on the wire, chunk framing included: a chunked body comes
    // without a declared length, and the library sets no limit on it. Each route's own limit is
    // checked again on what arrived.
    LocalHttpServer::head_received(raw_body_allowance(request));
    if (auto refusal = application->screen(request)) {
      write_response(*refusal, res);
      // The unread body must not be taken for the next request on this connection.
      if (request.has_body) {
        res.set_header("Connection", "close");
      } else {
        LocalHttpServer::request_taken_whole();
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without Content-Length or Transfer-Encoding has no body (RFC 9112, 6.3): answer it
    // at once instead of letting the server wait for one until its read time-out.
    if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
        !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      LocalHttpServer::request_taken_whole();
      write_response(application->handle(request), res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // One catch-all handler per method: the application's own route table decides, answering 404 and
  // 405 itself.
  const auto handler = [application](const httplib::Request& req, httplib::Response& res) {
    if (!has_request_body(req) || library_reads_body(req)) LocalHttpServer::request_taken_whole();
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

void ServerRuntime::start(double timeout_seconds, const std::function<void()>& once_bound) {
  if (is_running()) return;
  server_->exit_requested = false;

  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, timeout_seconds)));
  const auto fail = [this](const std::string& why) {
    const std::string url = health_url();
    stop();
    throw ServerStartError(why + "Pemble API did not start at " + url);
  };

  // Binding here gives a port asked as 0 its number before the probe needs it; a port that is taken
  // fails at once.
  int bound = -1;
  if (requested_port_ == 0) {
    bound = server_->http.bind_to_any_port(host_);
  } else if (server_->http.bind_to_port(host_, requested_port_)) {
    bound = requested_port_;
  }
  // A second Pemble is the usual holder of the fixed port; the user is told so, in words.
  if (bound <= 0) {
    fail("Port " + std::to_string(requested_port_) +
         " is taken by another program (is Pemble already running?). ");
  }
  server_->http.widen_backlog();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = bound;
  }
  server_->app->set_port(bound);
  if (once_bound) {
    try {
      once_bound();
    } catch (...) {
      server_->http.close_bound_socket();
      throw;
    }
  }

  ThreadHandle thread = start_thread("PembleLocalApi", [server = server_, host = host_, bound] {
    serve_until_stopped(*server, host, bound);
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
  fail("");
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
