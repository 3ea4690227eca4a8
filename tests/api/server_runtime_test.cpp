/*
 * Drives ServerRuntime over real loopback sockets: starting, stopping, restarting, refusing a
 * taken port, giving up on probes that never succeed, and staying reachable after its listening
 * socket is shut down. The fixture supplies one database and one application, and the tests build
 * their own runtimes around an application, mostly on port 0 so that the system picks a free port.
 * That port has to be read from the runtime after start(), and URLs, clients and Host headers are
 * then built from it. Probes pass through an HttpClient that a test can replace to count them or
 * make them fail. The raw-socket tests are compiled only where POSIX sockets exist.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api_harness.h"
#include "common/eventually.h"
#ifndef _WIN32
#include "common/loopback_socket.h"
#endif
#include "common/silent_listener.h"

#ifndef _WIN32  // the bodiless request goes through a raw POSIX socket
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace pemble::test {
namespace {

// The real client, counting the probes that go through it.
class CountingClient : public HttpClient {
 public:
  // The count goes up before the request is forwarded, so a probe whose send throws is counted
  // too. The URL and timeout describe only the latest probe.
  HttpResponse send(const HttpRequest& request) override {
    ++sent;
    last_url = request.url;
    last_timeout = request.timeout;
    return real_->send(request);
  }
  std::atomic<int> sent{0};
  std::string last_url;
  std::chrono::milliseconds last_timeout{0};

 private:
  std::shared_ptr<HttpClient> real_ = make_curl_http_client();
};

class Runtime : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so the directory exists before the
  // database path is built from it, and the database before the application that takes it. Keep
  // that order when adding members.
  Runtime()
      : database_(std::make_shared<Database>(dir_ / "pemble.sqlite3",
                                             std::make_shared<MemorySecretStore>())),
        app_(create_app(database_)) {}

  TempDir dir_{"pemble-runtime"};
  std::shared_ptr<Database> database_;
  std::shared_ptr<ApiApplication> app_;
};

TEST_F(Runtime, StartsOnceStopsAndStartsAgain) {
  auto probes = std::make_shared<CountingClient>();
  ServerRuntime runtime(app_, "127.0.0.1", 0, probes);
  EXPECT_FALSE(runtime.is_running());
  runtime.start();
  EXPECT_TRUE(runtime.is_running());
  // The probe has to use the port that the system chose, not the 0 passed to the constructor.
  EXPECT_EQ(probes->last_url, "http://127.0.0.1:" + std::to_string(runtime.port()) + "/api/health");
  EXPECT_EQ(probes->last_timeout, std::chrono::milliseconds(300));
  // The application is told the chosen port as well, so both objects must agree on it.
  EXPECT_EQ(app_->port(), runtime.port());

  // A second start while running probes nothing and keeps the same server.
  const int sent = probes->sent;
  // Saved now because the check after stop() needs the port on which the server used to listen.
  const int port = runtime.port();
  runtime.start();
  EXPECT_EQ(probes->sent.load(), sent);
  EXPECT_EQ(runtime.port(), port);

  runtime.stop();
  EXPECT_FALSE(runtime.is_running());
  runtime.stop();  // a second stop is harmless
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  // A request that gets no response converts to false, so this passes only when nothing answers on
  // the old port.
  EXPECT_FALSE(client.Get("/api/health"));  // no longer listening

  runtime.start();
  EXPECT_TRUE(runtime.is_running());
  // The port is read again because the runtime was given port 0, and a restart need not land on
  // the earlier number.
  httplib::Client again("127.0.0.1", runtime.port());
  const auto health = again.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(Runtime, StopBeforeStartDoesNothing) {
  ServerRuntime runtime(app_, "127.0.0.1", 0);
  runtime.stop();
  // Covers the overload or default argument that takes a limit as well: neither form may fail when
  // there is no server to stop.
  runtime.stop(0);
  EXPECT_FALSE(runtime.is_running());
}

TEST_F(Runtime, APortTakenByASilentListenerFailsAtOnceWithTheError) {
  // Both listeners accept no requests for the API, but one allows its port to be shared. Without
  // the second round, a start that quietly bound alongside such a listener would go unnoticed.
  for (const bool reuse_port : {false, true}) {
    SCOPED_TRACE(reuse_port ? "a listener that allows sharing its port" : "a plain listener");
    SilentListener taken(reuse_port);
    auto probes = std::make_shared<CountingClient>();
    ServerRuntime runtime(app_, "127.0.0.1", taken.port(), probes);
    try {
      runtime.start();
      // FAIL() records the failure and returns from the test; it does not throw, so the handler
      // below is not entered.
      FAIL() << "started on a taken port";
    } catch (const ServerStartError& error) {
      const std::string port = std::to_string(taken.port());
      // The whole text is compared: the reason comes first, then the address that did not start,
      // with the same port number in both.
      EXPECT_EQ(std::string(error.what()),
                "Port " + port + " is taken by another program (is Pemble already running?). " +
                    "Pemble API did not start at http://127.0.0.1:" + port + "/api/health");
    }
    EXPECT_EQ(probes->sent.load(), 0);  // it never waited for an answer
    EXPECT_FALSE(runtime.is_running());
  }
}

TEST_F(Runtime, AnApiThatNeverAnswersEndsInTheErrorAfterTheTimeout) {
  class Unanswered : public HttpClient {
   public:
    // Throwing on each call stands for a server that is listening but gives no answer in time,
    // while the count shows that start() did ask.
    HttpResponse send(const HttpRequest&) override {
      ++sent;
      throw HttpTimeoutError("timed out");
    }
    std::atomic<int> sent{0};
  };
  auto probes = std::make_shared<Unanswered>();
  ServerRuntime runtime(app_, "127.0.0.1", 0, probes);
  // The short limit keeps the test quick. How many probes fit into it depends on timing, so the
  // check below asks for at least one rather than an exact number.
  EXPECT_THROW(runtime.start(0.5), ServerStartError);
  EXPECT_GE(probes->sent.load(), 1);
  EXPECT_FALSE(runtime.is_running());
  // The failed start stopped the server: it can start again.
  ServerRuntime fresh(app_, "127.0.0.1", 0);
  // The application is the same one that the failed runtime used, which shows that the failure did
  // not leave it unusable.
  fresh.start();
  EXPECT_TRUE(fresh.is_running());
}

TEST_F(Runtime, HttpErrorsOfTheServerItselfCarryTheSecurityHeaders) {
  ServerRuntime runtime(app_, "127.0.0.1", 0);
  runtime.start();
  httplib::Client client("127.0.0.1", runtime.port());
  httplib::Request request;
  request.method = "GET";
  // The path is 5 + 20000 = 20005 characters long, so the HTTP library refuses it before any route
  // of the application could add headers.
  request.path = "/api/" + std::string(20000, 'a');  // longer than the server accepts
  const auto result = client.send(request);
  ASSERT_TRUE(result);
  // Any error status will do, since the subject here is the header and not the exact code.
  EXPECT_GE(result->status, 400);
  EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
}

#ifndef _WIN32
// Sends raw request text on a fresh connection and gives what came back within the time limit.
std::string exchange(int port, const std::string& text, std::chrono::milliseconds limit) {
  // A negative descriptor means that the connection failed; the caller then gets an empty string,
  // which matches no expected status line.
  const int fd = connect_loopback(port, limit);
  std::string answer;
  if (fd < 0) return answer;
  // Reading starts only if the whole request went out in one call, since a cut-off request could
  // leave the server waiting for the rest.
  if (::send(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    char buffer[4096];
    // One answer is enough: stop at the end of its headers and body.
    while (answer.find("\r\n\r\n") == std::string::npos || answer.find('}') == std::string::npos) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      // Zero means that the peer closed the connection and a negative value an error or time-out;
      // what arrived before that is still returned.
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

// A request without Content-Length or Transfer-Encoding has an empty body: the server answers it at
// once rather than waiting for a body until its read time-out.
TEST_F(Runtime, ABodilessPostIsAnsweredAtOnce) {
  const std::string token(64, 'a');
  // This application is separate from the fixture's but shares its database. It expects the token,
  // which the requests below carry in their Authorization header.
  ServerRuntime runtime(create_app(database_, nullptr, std::nullopt, nullptr, nullptr, nullptr, token),
                        "127.0.0.1", 0);
  runtime.start();
  // Built after start(), because the Host header needs the real port.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(runtime.port()) +
                           "\r\nAuthorization: Bearer " + token + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
  };
  const Case cases[] = {
      {"a POST without a body", "POST /api/monitor/start HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 503"},
      {"a PUT without a body", "PUT /api/settings HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 422"},
      {"a POST with an empty body", "POST /api/monitor/stop HTTP/1.1\r\n" + host +
                                        "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = exchange(runtime.port(), c.request, std::chrono::milliseconds(3000));
    // The bound lies below the 3000 ms given to exchange(), so a server that sits waiting for a
    // body fails here even if an answer comes late.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
  }
  runtime.stop();
}

// The listening socket of this process on the port (SO_ACCEPTCONN set), or -1.
int listening_socket_on(int port) {
  // The server runs inside the test process, so its listening socket is among these descriptors.
  // Numbers from 4096 upwards are not searched.
  for (int fd = 0; fd < 4096; ++fd) {
    int accepting = 0;
    socklen_t length = sizeof(accepting);
    // The call fails for closed descriptors and for ones that are not sockets, and the flag is 0
    // for connected sockets, so both kinds are skipped.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting) continue;
    sockaddr_in address{};
    socklen_t address_length = sizeof(address);
    // The port is stored in network byte order, hence ntohs before comparing. The family is
    // checked first because the structure has meaning only for IPv4.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port)
      return fd;
  }
  return -1;
}

TEST_F(Runtime, AnAcceptThatFailsDoesNotEndTheApi) {
  ServerRuntime runtime(app_, "127.0.0.1", 0);
  runtime.start();
  const int port = runtime.port();
  // A new client for each call forces a new connection; a kept one could answer without showing
  // that the server still accepts.
  const auto healthy = [port] {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    const auto health = client.Get("/api/health");
    return health && health->status == 200;
  };
  const int listening = listening_socket_on(port);
  ASSERT_GE(listening, 0);
  // The waiting accept fails (EINVAL), after which the library closes its listening socket.
  ASSERT_EQ(::shutdown(listening, SHUT_RDWR), 0);
  // Polling is needed because there may be a short gap between the loss of the old socket and the
  // opening of a new one.
  EXPECT_TRUE(eventually(healthy, std::chrono::seconds(5), std::chrono::milliseconds(50)));
  // The port must stay the same although it was chosen by the system, or clients that know the
  // address would lose the API.
  EXPECT_EQ(runtime.port(), port);
  EXPECT_TRUE(runtime.is_running());
  runtime.stop();
  EXPECT_FALSE(runtime.is_running());
  // The recovery must not bring the listener back after a deliberate stop.
  EXPECT_FALSE(healthy());
}
#endif

}  // namespace
}  // namespace pemble::test
