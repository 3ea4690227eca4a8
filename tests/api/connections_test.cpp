#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api_harness.h"
#include "common/loopback_socket.h"
#include "platform/system.h"

namespace pemble::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A raw loopback connection to the server, for clients that misbehave.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(connect_loopback(port)), connected_(fd_ >= 0) {}
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(RawConnection&& other) noexcept : fd_(other.fd_), connected_(other.connected_) {
    other.fd_ = -1;
  }
  RawConnection(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // True when the server closed the connection (or reset it) within the timeout; what it sent
  // before goes to `received`.
  bool closed_within(std::chrono::milliseconds timeout, std::string* received = nullptr) {
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      if (received) received->append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::chrono::milliseconds time_health(const ApiHarness& api) {
  const auto start = Clock::now();
  auto client = api.client();
  client->set_connection_timeout(5s);
  client->set_read_timeout(5s);
  const auto result = client->Get("/api/health");
  EXPECT_TRUE(result && result->status == 200) << "no health answer";
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// 250 connections that never send anything and 250 that send their request head one byte at a time
// keep no worker from a fresh client: its health probe is answered well within a second, again and
// again while they last. The trickling ones are cut when their head's deadline passes, however
// steadily they trickle.
TEST(SlowConnections, FiveHundredIdleOrTricklingClientsDoNotDelayAFreshOne) {
  // Both ends of every connection are in this process.
  raise_open_file_limit();
  ApiHarness api;
  std::vector<RawConnection> idle;
  std::vector<RawConnection> trickling;
  for (int i = 0; i < 250; ++i) idle.emplace_back(api.port());
  for (int i = 0; i < 250; ++i) trickling.emplace_back(api.port());
  for (auto& connection : idle) ASSERT_TRUE(connection.connected());
  for (auto& connection : trickling) ASSERT_TRUE(connection.connected());

  const std::string head =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
      "\r\nX-Padding: " + std::string(200, 'a') + "\r\n\r\n";
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; at < head.size() && !done; ++at) {
      for (auto& connection : trickling) connection.send(head.substr(at, 1));
      std::this_thread::sleep_for(250ms);
    }
  });

  std::chrono::milliseconds slowest{0};
  const auto until = Clock::now() + 4s;
  while (Clock::now() < until) {
    slowest = std::max(slowest, time_health(api));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(slowest, 1000ms) << "a fresh health probe waited behind the slow connections";
  std::cout << "[ slow ] slowest health probe beside 500 slow connections: " << slowest.count()
            << " ms\n";

  // The head deadline (ServerRuntime::REQUEST_HEAD_SECONDS) cuts the trickling ones.
  const auto cut = std::chrono::seconds(ServerRuntime::REQUEST_HEAD_SECONDS) + 3s;
  EXPECT_TRUE(
      trickling.front().closed_within(std::chrono::duration_cast<std::chrono::milliseconds>(cut)));
  done = true;
  trickle.join();
  EXPECT_TRUE(idle.front().closed_within(3s)) << "idle connections are closed too";
  EXPECT_LT(time_health(api), 1000ms);
}

// A kept-alive connection that says nothing more is closed after the short idle time, and a
// connection serves further requests while it is used.
TEST(SlowConnections, KeptAliveConnectionsServeAndThenTimeOut) {
  ApiHarness api;
  RawConnection connection(api.port());
  ASSERT_TRUE(connection.connected());
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) + "\r\n\r\n";
  ASSERT_TRUE(connection.send(request + request));
  // Both answers arrive on the one connection, which then stays open until its idle time ends.
  const auto idle = std::chrono::seconds(ServerRuntime::KEEP_ALIVE_IDLE_SECONDS);
  const auto start = Clock::now();
  std::string answers;
  EXPECT_TRUE(connection.closed_within(
      std::chrono::duration_cast<std::chrono::milliseconds>(idle + 3s), &answers));
  EXPECT_GE(Clock::now() - start, idle - 500ms);
  std::size_t count = 0;
  for (std::size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200", at + 1))
    ++count;
  EXPECT_EQ(count, 2u) << answers;
}

// A head that arrives in pieces is answered once its last piece is in, a kept connection answers
// a request sent a while after the last one, and stopping the server closes what it holds at once,
// also a connection whose request body is still on its way.
TEST(SlowConnections, HeldConnectionsAreAnsweredWhenTheirHeadIsInAndClosedAtStop) {
  ApiHarness api;
  RawConnection connection(api.port());
  ASSERT_TRUE(connection.connected());
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) + "\r\n\r\n";
  std::string answers;
  for (const std::string& piece : {request.substr(0, 10), request.substr(10, 20), request.substr(30)}) {
    EXPECT_FALSE(connection.closed_within(300ms, &answers));
    EXPECT_EQ(answers, "") << "answered before the head was in";
    ASSERT_TRUE(connection.send(piece));
  }
  EXPECT_FALSE(connection.closed_within(500ms, &answers));
  EXPECT_NE(answers.find("HTTP/1.1 200"), std::string::npos);
  answers.clear();
  ASSERT_TRUE(connection.send(request));
  EXPECT_FALSE(connection.closed_within(500ms, &answers));
  EXPECT_NE(answers.find("HTTP/1.1 200"), std::string::npos) << "the kept connection answers again";

  std::vector<RawConnection> held;
  for (int i = 0; i < 100; ++i) held.emplace_back(api.port());
  held.back().send("GET /api/health HTTP/1.1\r\n");
  RawConnection uploading(api.port());
  ASSERT_TRUE(uploading.send("PUT /api/state HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(api.port()) + "\r\nAuthorization: Bearer " +
                             ApiHarness::TOKEN +
                             "\r\nContent-Type: application/json\r\nContent-Length: 100000"
                             "\r\n\r\n{\"targets\": ["));
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  api.runtime().stop();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_TRUE(held.front().closed_within(1s));
  EXPECT_TRUE(held.back().closed_within(1s));
  EXPECT_TRUE(connection.closed_within(1s));
  EXPECT_TRUE(uploading.closed_within(1s));
}

// Requests sent back to back on one connection are each answered in turn, also behind a body
// that came in the same packet as the next head, or after it a while later.
TEST(SlowConnections, PipelinedRequestsBehindABodyAreEachAnswered) {
  ApiHarness api;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string auth = std::string("Authorization: Bearer ") + ApiHarness::TOKEN + "\r\n";
  const std::string body = R"({"replyEnabled":true})";
  const std::string post = "PATCH /api/targets/none/reply HTTP/1.1\r\n" + host + auth +
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string get = "GET /api/health HTTP/1.1\r\n" + host + "\r\n";
  RawConnection connection(api.port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send(post + get + post.substr(0, post.size() - 3)));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(connection.send(post.substr(post.size() - 3) + get));
  std::string answers;
  connection.closed_within(1500ms, &answers);
  std::vector<std::string> statuses;
  for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 ", at + 1))
    statuses.push_back(answers.substr(at + 9, 3));
  EXPECT_EQ(statuses, (std::vector<std::string>{"404", "200", "404", "200"})) << answers;
}

// Browsers accept brotli, which the HTTP library makes at its slowest setting (hundreds of
// milliseconds for the whole state); the server answers them with gzip instead, and uncompressed
// when brotli is all a client accepts.
TEST(Compression, AnswersWithGzipEvenWhenTheClientAcceptsBrotli) {
  ApiHarness api;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gzip, deflate, br", "gzip"},
      {"br;q=1.0, gzip;q=0.8", "gzip"},
      {"BR", ""},
      {"br", ""},
      {"identity", ""},
  };
  for (const auto& [accepted, expected] : cases) {
    RawConnection connection(api.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(api.port()) + "\r\nAuthorization: Bearer " +
                                ApiHarness::TOKEN + "\r\nAccept-Encoding: " + accepted +
                                "\r\nConnection: close\r\n\r\n"));
    std::string answer;
    ASSERT_TRUE(connection.closed_within(10s, &answer)) << accepted;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    const auto at = head.find("Content-Encoding: ");
    const std::string encoding =
        at == std::string::npos ? "" : head.substr(at + 18, head.find("\r\n", at) - at - 18);
    EXPECT_EQ(encoding, expected) << accepted;
  }
}

}  // namespace
}  // namespace pemble::test
