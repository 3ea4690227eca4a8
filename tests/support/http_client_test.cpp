/*
 * Runs the curl-backed HTTP client against a server on the loopback interface. A typical case
 * registers its handlers, starts the server, sends a request and compares the response, sometimes
 * also the server's own record of what arrived. Any HTTP status comes back as a response, while
 * transport failures, oversize bodies and refused requests are thrown as HttpError. Time-outs have
 * to be distinguishable from the other failures.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include "common/loopback_server.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

class HttpClientTest : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture anew for each test, so handlers and recorded requests do not
  // carry over.
  std::shared_ptr<HttpClient> client_ = make_curl_http_client();
  LoopbackServer server_;
};

TEST_F(HttpClientTest, GetGivesStatusHeadersAndBody) {
  server_.server().Get("/pemble-update.json", [](const httplib::Request&, httplib::Response& res) {
    // A status other than the usual 200 shows that the client passes on what the server sent.
    res.status = 203;
    res.set_header("X-Trace", "abc");
    res.set_content("{\"version\":\"1.0.3\",\"名\":\"王\"}", "application/json");
  });
  server_.start();
  HttpRequest request;
  request.url = server_.url("/pemble-update.json?channel=stable");
  request.headers = {{"User-Agent", "PembleApp/1.0.2"}};
  const HttpResponse response = client_->send(request);
  EXPECT_EQ(response.status, 203);
  EXPECT_EQ(response.body, "{\"version\":\"1.0.3\",\"名\":\"王\"}");
  // The lookups differ in letter case from the names as sent, because header names are
  // case-insensitive. A missing header is nullopt, which keeps it apart from an empty one.
  EXPECT_EQ(response.header("x-trace"), "abc");
  EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);

  const auto received = server_.requests();
  // A fatal check, since the lines below index the first element.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].path, "/pemble-update.json");
  EXPECT_EQ(received[0].query, "channel=stable");
  EXPECT_EQ(received[0].header("user-agent"), "PembleApp/1.0.2");
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
  server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  server_.start();
  const HttpResponse response = client_->send({.url = server_.url("/missing")});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "not here");
}

TEST_F(HttpClientTest, BodyAndMethodReachTheServerAsSent) {
  // Echoing the method and body lets one handler show, for three routes, what the server really
  // received.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  };
  server_.server().Post("/pemble-metrics.php", echo);
  server_.server().Put("/item", echo);
  server_.server().Delete("/item", echo);
  server_.start();
  const std::string body(
      5000, 'x');  // large enough that libcurl would otherwise ask "Expect: 100-continue"
  HttpRequest post{.method = "POST",
                   .url = server_.url("/pemble-metrics.php"),
                   .headers = {{"Content-Type", "application/json"}},
                   .body = body};
  EXPECT_EQ(client_->send(post).body, "POST:" + body);
  EXPECT_EQ(client_->send({.method = "PUT", .url = server_.url("/item"), .body = "{}"}).body,
            "PUT:{}");
  EXPECT_EQ(client_->send({.method = "DELETE", .url = server_.url("/item")}).body, "DELETE:");
  // A POST without a body must still go out as a POST, with empty content.
  EXPECT_EQ(client_->send({.method = "POST", .url = server_.url("/pemble-metrics.php")}).body,
            "POST:");

  const auto received = server_.requests();
  // The records are in sending order: index 0 is the large POST with its JSON type, index 1 the
  // PUT, which has a body but was given no content type.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].header("Expect"), std::nullopt);
  EXPECT_EQ(received[1].header("Content-Type"), std::nullopt);  // none made up
}

TEST_F(HttpClientTest, StalledServerTimesOutQuicklyAndDistinctly) {
  server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    server_.stall(30s);
    res.set_content("late", "text/plain");
  });
  server_.start();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client_->send({.url = server_.url("/slow"), .timeout = 200ms}), HttpTimeoutError);
  // The limit leaves a slow machine ample room beyond the 200 ms time-out, yet is far below the 30
  // s stall, so waiting for the server would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpClientTest, RefusedConnectionIsAnErrorButNotATimeout) {
  server_.start();
  // The URL is taken while the server runs, so that after stop() it points at a port where this
  // server no longer listens.
  const std::string url = server_.url("/");
  server_.stop();
  try {
    client_->send({.url = url, .timeout = 2000ms});
    FAIL() << "expected an HttpError";
  } catch (const HttpTimeoutError&) {
    FAIL() << "a refused connection is not a time-out";
  } catch (const HttpError&) {
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  server_.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/new", 302);
  });
  server_.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("arrived", "text/plain");
  });
  server_.start();
  // Not following is the default: the 302 itself is the answer, with its Location header left for
  // the caller.
  const HttpResponse stay = client_->send({.url = server_.url("/old")});
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.header("Location"), "/new");

  const HttpResponse followed =
      client_->send({.url = server_.url("/old"), .follow_redirects = true});
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  EXPECT_EQ(followed.header("X-Final"), "yes");
  EXPECT_EQ(followed.header("Location"), std::nullopt);  // only the final answer's headers
}

// The bound is inclusive: a body of exactly MAX_RESPONSE_BYTES is delivered whole, and one byte
// more is an error. The 20 s time-outs give the large transfers room, so that slowness is not
// mistaken for the size check.
TEST_F(HttpClientTest, BodyOverTheBoundIsAnError) {
  server_.server().Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(MAX_RESPONSE_BYTES, 'a'), "text/plain");
  });
  server_.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(MAX_RESPONSE_BYTES + 1, 'a'), "text/plain");
  });
  server_.start();
  EXPECT_EQ(client_->send({.url = server_.url("/exact"), .timeout = 20s}).body.size(),
            MAX_RESPONSE_BYTES);
  try {
    client_->send({.url = server_.url("/huge"), .timeout = 20s});
    FAIL() << "expected an HttpError";
  } catch (const HttpTimeoutError&) {
    FAIL() << "an oversize body is not a time-out";
  } catch (const HttpError&) {
  }
}

TEST_F(HttpClientTest, HeaderThatWouldSplitTheRequestIsRefused) {
  server_.start();
  // CR LF ends a header line, so this value would become two headers. The request count below
  // shows that the client refuses before anything reaches the server.
  EXPECT_THROW(
      client_->send({.url = server_.url("/"), .headers = {{"X-Token", "a\r\nX-Injected: 1"}}}),
      HttpError);
  EXPECT_EQ(server_.request_count(), 0u);
}

// No server is started, as neither URL leads to one. The file scheme has to be refused even though
// libcurl knows it.
TEST_F(HttpClientTest, UnreachableSchemeAndMalformedUrlAreErrors) {
  EXPECT_THROW(client_->send({.url = "file:///etc/passwd"}), HttpError);
  EXPECT_THROW(client_->send({.url = "not a url"}), HttpError);
}

}  // namespace
}  // namespace pemble
