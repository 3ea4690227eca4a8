/*
 * Exercises the rules that requests to the HTTP API and its answers have to meet: host, origin,
 * token, media type, size and form, together with routing, front-end files and response headers.
 * Tests that need a server build their own ApiHarness and count on it starting without targets.
 * Ordinary requests go through the harness; bytes that an HTTP client library would not send are
 * written to a loopback socket by raw_answer, raw_status and answers_until_closed. Where a refusal
 * must leave nothing behind, a test also looks into api.repository(). Several checks measure time,
 * because a server that waits for a body it should refuse shows up only as a late answer.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "api/payloads.h"
#include "api_harness.h"
#include "common/loopback_socket.h"

namespace pemble::test {
namespace {

// Sends `head` (and `body`) on a raw loopback connection, as a client the HTTP client library would
// not be, and reads the answer: its head and as much of its body as it declares.
std::string raw_answer(int port, const std::string& head, const std::string& body = "") {
  // The time-out bounds the reads below, so a server that never answers makes the test fail after
  // a while instead of hanging it.
  const int fd = connect_loopback(port, std::chrono::seconds(10));
  if (fd < 0) return {};
  // Head and body leave in one send. MSG_NOSIGNAL keeps a connection that the server has already
  // closed from ending the whole test process with SIGPIPE; the reads below then simply find
  // little or nothing.
  const std::string request = head + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Runs again after each received piece, since an answer may arrive split anywhere, even inside
  // the blank line. With a head whose blank line starts at 35 and "Content-Length: 11", the answer
  // is whole at 35 + 4 + 11 = 50 bytes.
  const auto complete = [&answer] {
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto field = answer.find("Content-Length: ");
    // A match behind the blank line belongs to the body and declares nothing. Without a declared
    // length the head alone counts as the whole answer, so a body sent that way may be cut short
    // here.
    if (field == std::string::npos || field > end) return true;
    // "Content-Length: " is 16 characters long, and stoul stops at the carriage return behind the
    // digits, so passing the rest of the answer does no harm.
    return answer.size() >= end + 4 + std::stoul(answer.substr(field + 16));
  };
  while (!complete()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is a close by the server, a negative value an error or the time-out. Both keep what has
    // arrived so far, which may be a partial answer or an empty string.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// The status of the answer, or 0 when the connection was closed without one.
int raw_status(int port, const std::string& head, const std::string& body = "") {
  const std::string answer = raw_answer(port, head, body);
  // "HTTP/1.1 " takes 9 characters and the status 3 more, so anything shorter than 12 has no
  // status to read; the check also keeps substr and stoi from throwing.
  if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(answer.substr(9, 3));
}

// The value of an Authorization header, not the whole line: raw requests put the field name in
// front and the line end behind it themselves.
std::string bearer() { return std::string("Bearer ") + ApiHarness::TOKEN; }

// The Host header must be a loopback name together with the port the server listens on. This is
// what stops a foreign name that resolves to the loopback address from reaching the server through
// a browser.
TEST(HostAllowList, OnlyTheLoopbackNamesWithTheServersPort) {
  TempDir dist;
  write_file(dist / "index.html", "<html>front</html>");
  ApiHarness api({.frontend_dist = dist.path()});
  const std::string port = std::to_string(api.port());
  struct Case {
    std::string host;
    bool allowed;
  };
  // The refused hosts differ from an allowed one in a single respect where possible: the port left
  // out, a digit put before it (8080 would become 18080), or an allowed address used as the
  // beginning of a longer name. A check by prefix or suffix would let some of them through.
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LOCALHOST:" + port, true},
      {"127.0.0.1", false},
      {"localhost", false},
      {"evil.example:" + port, false},
      {"127.0.0.1:1" + port, false},
      {"attacker.example", false},
      {"127.0.0.1.evil.example:" + port, false},
  };
  for (const Case& c : cases) {
    // Both an API route and a front-end file are asked for, because the host rule covers the whole
    // server and not just the API.
    for (const char* path : {"/api/health", "/"}) {
      SCOPED_TRACE(c.host + " " + path);
      const Reply reply = api.get(path, {{"Host", c.host}});
      if (c.allowed) {
        EXPECT_EQ(reply.status, 200);
      } else {
        EXPECT_EQ(reply.status, 403);
        EXPECT_EQ(reply.json, error_json("host_not_allowed"));
      }
    }
  }
}

// Covers what decides when a browser request counts as foreign. Origin is judged for reads and
// writes alike; when it is missing, Sec-Fetch-Site or Referer can still get a POST refused, while
// a request with none of the three passes as a non-browser client.
TEST(OriginChecks, CrossSiteRequestsAreRefusedUnderTheApi) {
  ApiHarness api;
  const std::string own = api.origin();
  const std::string own_localhost = "http://localhost:" + std::to_string(api.port());
  struct Case {
    const char* name;
    const char* method;
    httplib::Headers headers;
    bool allowed;
  };
  // The near misses matter most: the development origin counts only with http, and a loopback
  // Referer without the port is as foreign as another site. The last case shows that a GET without
  // Origin is let through even when it is marked cross-site.
  const Case cases[] = {
      {"same origin", "POST", {{"Origin", own}}, true},
      {"same origin by name", "POST", {{"Origin", own_localhost}}, true},
      {"the development front end", "POST", {{"Origin", "http://127.0.0.1:8890"}}, true},
      {"the development front end by name", "POST", {{"Origin", "http://localhost:8890"}}, true},
      {"another site", "POST", {{"Origin", "http://evil.example"}}, false},
      {"an opaque origin", "POST", {{"Origin", "null"}}, false},
      {"https on the development port", "POST", {{"Origin", "https://127.0.0.1:8890"}}, false},
      {"another site reading", "GET", {{"Origin", "http://evil.example"}}, false},
      {"cross-site fetch without Origin", "POST", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"same-origin fetch without Origin", "POST", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"a foreign Referer without Origin",
       "POST",
       {{"Referer", "http://evil.example/page"}},
       false},
      {"a Referer on the loopback without port",
       "POST",
       {{"Referer", "http://127.0.0.1/page"}},
       false},
      {"our own Referer", "POST", {{"Referer", own + "/targets"}}, true},
      {"a non-browser client", "POST", {}, true},
      {"a cross-site read without Origin", "GET", {{"Sec-Fetch-Site", "cross-site"}}, true},
  };
  int created = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number grows only after a target was created, so each accepted POST gets a fresh name
    // while a refused one leaves its name to the next. The seven accepted POSTs use Target100 to
    // Target106.
    const std::string name = "Target" + std::to_string(created + 100);
    const Reply reply = std::string(c.method) == "POST"
                            ? api.send_json("POST", "/api/targets", target_body(name), c.headers)
                            : api.get("/api/state", c.headers);
    if (c.allowed) {
      // A created target answers 201 and a read of the state 200. The body is printed on failure
      // because it holds the error code.
      EXPECT_EQ(reply.status, std::string(c.method) == "POST" ? 201 : 200) << reply.body;
      if (reply.status == 201) ++created;
    } else {
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(reply.json, error_json("origin_not_allowed"));
    }
  }
  // A 403 alone would not show that the handler was skipped. Seven stored targets, one for each
  // 201, prove that the refused POSTs changed nothing.
  EXPECT_EQ(api.repository().list_targets().size(), static_cast<std::size_t>(created));
}

// A web form can send text/plain, urlencoded and multipart bodies to another site without a
// preflight. Refusing these three types forces a foreign page to ask for permission first.
TEST(BodyMediaType, BodiesMustBeJson) {
  ApiHarness api;
  const std::string body = target_body("Alice").dump();
  const Reply plain = api.send("POST", "/api/targets", body, {{"Content-Type", "text/plain"}});
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.json, error_json("unsupported_media_type"));
  EXPECT_EQ(api.send("PUT", "/api/settings", settings_body().dump(),
                     {{"Content-Type", "application/x-www-form-urlencoded"}})
                .status,
            415);
  // No target x exists, yet the answer is 415 and not 404: the media type is judged before the
  // path's target is looked up.
  EXPECT_EQ(api.send("PATCH", "/api/targets/x/reply", "{}",
                     {{"Content-Type", "multipart/form-data; boundary=x"}})
                .status,
            415);
  // Checked before the accepted POST below, which stores a target of its own from the same body.
  EXPECT_TRUE(api.repository().list_targets().empty());
  // Parameters are allowed; bodiless POSTs need no type.
  EXPECT_EQ(
      api.send("POST", "/api/targets", body, {{"Content-Type", "Application/JSON; charset=utf-8"}})
          .status,
      201);
  // The point is that the answer is not 415: a POST without a body gets past the media type rule
  // and fails later for a reason of its own.
  EXPECT_EQ(api.send("POST", "/api/monitor/stop").status, 503);

  // The refused body is never read, and the connection is not confused by it.
  auto client = api.client();
  // Both requests use this one client. If the 200,000 unread bytes were taken for the start of a
  // next request, the health probe below would get an error instead of 200.
  client->set_keep_alive(true);
  const auto refused =
      client->Post("/api/targets", {{"Authorization", std::string("Bearer ") + ApiHarness::TOKEN}},
                   std::string(200000, 'x'), "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 415);
  const auto next = client->Get("/api/health");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// The headers have to be on refusals and errors too, so the cases collect answers that end at
// different stages: host check, token check, validation, routing and file lookup.
TEST(SecurityHeaders, OnEveryAnswerAndNoStoreOnTheApi) {
  TempDir dist;
  write_file(dist / "index.html", "<html>front</html>");
  ApiHarness api({.frontend_dist = dist.path()});
  struct Case {
    const char* name;
    Reply reply;
    bool api;
  };
  // The requests are sent while this array is being built, in the order written; the loop below
  // only inspects the stored replies.
  const Case cases[] = {
      {"an API answer", api.get("/api/health"), true},
      {"an API error", api.get("/api/targets/none/export"), true},
      {"an unknown API path", api.get("/api/nothing"), true},
      {"a refusal", api.get("/api/health", {{"Host", "evil.example"}}), true},
      {"a screenshot without the token", api.send_without_token("GET", "/api/drafts/1/screenshot"),
       true},
      {"a validation answer", api.send("PUT", "/api/settings", std::string("{}")), true},
      {"a front-end file", api.get("/"), false},
      {"a missing front-end file", api.get("/missing.js"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(c.reply.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(c.reply.header("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data: blob: https://pemble.example; style-src 'self'; "
              "script-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
              "form-action 'self'");
    EXPECT_EQ(c.reply.header("Referrer-Policy"), "same-origin");
    // No other site's page may use an answer as its picture or script.
    EXPECT_EQ(c.reply.header("Cross-Origin-Resource-Policy"), "same-origin");
    // header() gives one value, so a header added at two places would go unnoticed without this
    // count.
    EXPECT_EQ(c.reply.headers.count("X-Frame-Options"), 1u);
    // API answers can hold private state and must not be cached. For front-end files the empty
    // string stands for no Cache-Control header at all.
    EXPECT_EQ(c.reply.header("Cache-Control"), c.api ? "no-store" : "");
  }
}

// Only the development front end, which runs on another port and is therefore another origin, gets
// CORS headers. The rest of the test pins down who must not get them.
TEST(Cors, ThePolicyForTheDevelopmentFrontEnd) {
  ApiHarness api;
  // The request names its headers in lower case and asks for one method. The answer lists the
  // whole fixed policy instead of echoing the request, so the expected texts below differ from
  // what was sent.
  const Reply preflight = api.send("OPTIONS", "/api/targets", std::nullopt,
                                   {{"Origin", "http://localhost:8890"},
                                    {"Access-Control-Request-Method", "PATCH"},
                                    {"Access-Control-Request-Headers", "content-type, authorization"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://localhost:8890");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  // Without this header a browser does not hand a cross-origin page the answer to a request made
  // with cookies. The token travels in Authorization, so the front end has no need of it.
  EXPECT_EQ(preflight.header("Access-Control-Allow-Credentials"), "");

  const Reply simple = api.get("/api/health", {{"Origin", "http://127.0.0.1:8890"}});
  EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "http://127.0.0.1:8890");
  // The allowed origin depends on the request, so a cache must keep the answers for different
  // origins apart.
  EXPECT_EQ(simple.header("Vary"), "Origin");
  // The front end served by the API itself is same-origin and gets no CORS headers.
  EXPECT_EQ(
      api.get("/api/health", {{"Origin", api.origin()}}).header("Access-Control-Allow-Origin"), "");

  struct Refused {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  // The status tells two kinds of refusal apart: 400 for an origin that may call the API but asks
  // for something the preflight policy does not offer, 403 for an origin that may not call it at
  // all.
  const Refused refused[] = {
      {"another header",
       {{"Origin", "http://localhost:8890"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "x-custom"}},
       400},
      {"another method",
       {{"Origin", "http://localhost:8890"}, {"Access-Control-Request-Method", "TRACE"}},
       400},
      {"the API's own origin",
       {{"Origin", api.origin()}, {"Access-Control-Request-Method", "POST"}},
       400},
      {"another site",
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}},
       403},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const Reply reply = api.send("OPTIONS", "/api/targets", std::nullopt, r.headers);
    EXPECT_EQ(reply.status, r.status);
    // Without this header a browser treats the preflight as failed, whatever the status is.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "");
  }
}

// Keeps 404 for a path that does not exist apart from 405 for one that exists without this method.
// A 405 lists the usable methods in Allow; a 404 carries no such header, which the cases write as
// an empty string.
TEST(Routes, UnknownPathsAndMethods) {
  TempDir dist;
  write_file(dist / "index.html", "<html>front</html>");
  ApiHarness api({.frontend_dist = dist.path()});
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    int status;
    const char* allow;
  };
  // No target x is stored, but GET on its path still gives 405: the method is judged by the shape
  // of the path, before any lookup. The first case guards against the file server answering for
  // unknown API paths.
  const Case cases[] = {
      {"an unknown API path, even with the front end served", "GET", "/api/nothing", 404, ""},
      {"an unknown API path below a known one", "GET", "/api/targets/x/y/z", 404, ""},
      {"a trailing slash is another path", "GET", "/api/health/", 404, ""},
      {"a method the path does not define", "DELETE", "/api/health", 405, "GET"},
      {"the whole state takes GET and PUT", "PATCH", "/api/state", 405, "GET, PUT"},
      {"a target takes PUT and DELETE", "GET", "/api/targets/x", 405, "PUT, DELETE"},
      {"front-end files are read only", "POST", "/index.html", 405, "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = api.send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.header("Allow"), c.allow);
  }
  EXPECT_EQ(api.get("/api/nothing").json, error_json("not_found"));
}

// The private file lies next to dist, one level above what may be served, so any path that climbs
// out by a single step would reach it and return the word "private".
TEST(FrontEnd, ServedBehindTheApiFromItsDirectoryOnly) {
  TempDir root;
  const auto dist = root / "dist";
  write_file(dist / "index.html", "<html>front</html>");
  write_file(dist / "assets" / "app.js", "console.log(1)");
  write_file(dist / "sub" / "index.html", "<html>sub</html>");
  // Lies exactly where a file for /api/health would be. If files were looked up before routes, the
  // last check of this test would get this text.
  write_file(dist / "api" / "health", "shadowed");
  write_file(root / "secret.txt", "private");
  // Links need a privilege on Windows that a user (and Wine) may not have: there the cases that need
  // them are left out.
  std::error_code no_links;
  // The first link leads to a file outside the directory, the next to a directory above it, and
  // the third stays inside. Each is tried only if the one before worked, so one failure switches
  // off all the cases that need links.
  std::filesystem::create_symlink(root / "secret.txt", dist / "leak.txt", no_links);
  if (!no_links) std::filesystem::create_directory_symlink(root.path(), dist / "up", no_links);
  if (!no_links) std::filesystem::create_symlink(dist / "assets" / "app.js", dist / "alias.js", no_links);
  const bool links = !no_links;
  // Started only after the files and links are in place, so the test does not depend on whether
  // the server notices later changes.
  ApiHarness api({.frontend_dist = dist});

  // A null body or type means that the case does not check it. needs_links comes last so that
  // cases without links can leave it out.
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* type;
    bool needs_links = false;
  };
  // The climbing paths are written plainly, percent-encoded in both cases of the hex digits, and
  // with backslashes, which separate directories on Windows. %00 must not cut the name down to
  // index.html. A link is followed as long as its target stays inside, as alias.js shows.
  const Case cases[] = {
      {"/", 200, "<html>front</html>", "text/html; charset=utf-8"},
      {"/index.html", 200, "<html>front</html>", "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/sub/", 200, "<html>sub</html>", nullptr},
      {"/sub", 200, "<html>sub</html>", nullptr},
      {"/alias.js", 200, "console.log(1)", nullptr, true},
      {"/missing.js", 404, nullptr, nullptr},
      {"/leak.txt", 404, nullptr, nullptr, true},
      {"/up/secret.txt", 404, nullptr, nullptr, true},
      {"/../secret.txt", 404, nullptr, nullptr},
      {"/sub/../../secret.txt", 404, nullptr, nullptr},
      {"/%2e%2e/secret.txt", 404, nullptr, nullptr},
      {"/%2E%2E%2Fsecret.txt", 404, nullptr, nullptr},
      {"/..%5csecret.txt", 404, nullptr, nullptr},
      {"/index.html%00.js", 404, nullptr, nullptr},
      {"/assets\\..\\..\\secret.txt", 404, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    if (c.needs_links && !links) continue;
    SCOPED_TRACE(c.path);
    const Reply reply = api.get(c.path);
    EXPECT_EQ(reply.status, c.status);
    if (c.body) {
      EXPECT_EQ(reply.body, c.body);
    }
    if (c.type) {
      EXPECT_EQ(reply.header("Content-Type"), c.type);
    }
    // Holds for the 404 answers as well: an error body must not quote the file either.
    EXPECT_EQ(reply.body.find("private"), std::string::npos);
  }
  // API routes come first.
  EXPECT_EQ(api.get("/api/health").json, (Json{{"ok", true}}));
}

// A front end that was not built is no reason to fail at the start: the API works and the file
// paths answer 404.
TEST(FrontEnd, NothingIsServedWithoutTheDirectory) {
  TempDir root;
  ApiHarness api({.frontend_dist = root / "not-built"});
  EXPECT_EQ(api.get("/").status, 404);
  EXPECT_EQ(api.get("/index.html").status, 404);
  EXPECT_EQ(api.get("/api/health").status, 200);
}

// The key can be written through the settings but comes back only masked, both in the answer to
// the PUT and in the state.
TEST(ApiKey, NeverSentBack) {
  ApiHarness api;
  Json settings = settings_body();
  settings["openAiApiKey"] = "sk-very-secret-abcd";
  const Reply put = api.send_json("PUT", "/api/settings", settings);
  const Reply state = api.get("/api/state");
  for (const Reply* reply : {&put, &state}) {
    EXPECT_EQ(reply->body.find("sk-very-secret"), std::string::npos);
  }
  // Four bullets and the last four characters of the key. The number of bullets is fixed, so the
  // mask does not give away the length.
  EXPECT_EQ(state.json["settings"]["openAiApiKey"], "\u2022\u2022\u2022\u2022abcd");
  EXPECT_EQ(state.json["settings"]["openAiApiKeySet"], true);
  // The empty string is an order to delete the stored key, not a sign that it was left unchanged.
  settings["openAiApiKey"] = "";
  api.send_json("PUT", "/api/settings", settings);
  EXPECT_EQ(api.repository().get_settings().openai_api_key, "");
}

// Only a plain https origin of the maker's site joins the picture sources of the page's policy.
TEST(Guards, ThePolicyNamesTheMakersSiteOnlyAsAnHttpsOrigin) {
  struct Case {
    const char* site;
    const char* img_src;
  };
  // The semicolon at the end of each expected text matters: it proves that nothing follows the
  // listed sources. The host is lowered and its port kept; a value with a second directive inside
  // is dropped whole, since copying it would add a rule to the policy.
  const Case cases[] = {
      {"https://pemble.example", "img-src 'self' data: blob: https://pemble.example;"},
      {"https://Maker.Example:8443", "img-src 'self' data: blob: https://maker.example:8443;"},
      {"http://pemble.example", "img-src 'self' data: blob:;"},
      {"https://a.example; script-src *", "img-src 'self' data: blob:;"},
      {"", "img-src 'self' data: blob:;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    EXPECT_NE(content_security_policy(c.site).find(c.img_src), std::string::npos)
        << content_security_policy(c.site);
  }
}

}  // namespace
}  // namespace pemble::test

namespace pemble::test {
namespace {

// Walks through the ways to come without a valid token, then through the few requests that work
// without one.
TEST(AccessToken, EveryApiRequestButTheHealthProbeNeedsIt) {
  TempDir dist;
  write_file(dist / "index.html", "<html>front</html>");
  ApiHarness api({.frontend_dist = dist.path()});
  // Another local user, or a page that found the port, without the token.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/state"},
                                                         {"GET", "/api/targets/x/export"},
                                                         {"POST", "/api/monitor/stop"},
                                                         {"GET", "/api/nothing-here"}}) {
    SCOPED_TRACE(method + " " + path);
    // The unknown path gives 401 and not 404, so a caller without the token cannot find out which
    // API paths exist.
    const Reply reply = api.send_without_token(method, path);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.json, error_json("token_required"));
    EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer");
  }
  const std::string wrong(64, 'a');
  EXPECT_EQ(api.get("/api/state", {{"Authorization", "Bearer " + wrong}}).status, 401);
  // The right token under the wrong scheme is still refused.
  EXPECT_EQ(api.get("/api/state", {{"Authorization", "Basic " + std::string(ApiHarness::TOKEN)}}).status,
            401);
  // The scheme is matched without regard to case, and more than one space before the token is
  // accepted.
  EXPECT_EQ(api.get("/api/state", {{"Authorization", "bearer  " + std::string(ApiHarness::TOKEN)}})
                .status,
            200);
  // A cookie is no credential here, not even one that holds the token.
  EXPECT_EQ(api.get("/api/state", {{"Cookie", std::string("a=1; pemble_token=") +
                                                  ApiHarness::TOKEN + "; b=2"}})
                .status,
            401);

  // The health probe, the front end's files and the preflight of the development front end need
  // none.
  EXPECT_EQ(api.send_without_token("GET", "/api/health").status, 200);
  EXPECT_EQ(api.send_without_token("GET", "/").status, 200);
  // Browsers send a preflight without credentials, so asking for the token here would shut out the
  // development front end before its real request.
  const Reply preflight = api.send_without_token(
      "OPTIONS", "/api/state",
      std::nullopt, {{"Origin", "http://127.0.0.1:8890"}, {"Access-Control-Request-Method", "PUT"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_TRUE(api.repository().list_targets().empty());
}

// A login trades a one-time code or the token itself for a session, which then takes the token's
// place in the Authorization header.
TEST(BrowserLogin, ACodeOrTheTokenOpensASessionThatTheBearerHeaderCarries) {
  ApiHarness api;
  // Goes out without the token on purpose: whoever logs in does not have an authorised connection
  // yet.
  const auto login = [&](const Json& body, httplib::Headers headers = {}) {
    return api.send_without_token("POST", "/api/session", body.dump(), std::move(headers));
  };
  // Falls back to an empty session when the reply has none, so a failed login leads to a refused
  // request and not to an exception.
  const auto with_session = [](const Reply& reply) {
    return httplib::Headers{{"Authorization", "Bearer " + reply.json.value("session", "")}};
  };

  // The panel's code, once.
  const std::string code = api.app().issue_login_code();
  // This login uses the code up. The same code is sent again below and must then be refused like
  // an unknown one.
  const Reply opened = login(Json{{"code", code}});
  ASSERT_EQ(opened.status, 201) << opened.body;
  EXPECT_EQ(opened.header("Set-Cookie"), "");
  EXPECT_EQ(opened.header("Cache-Control"), "no-store");
  EXPECT_EQ(api.get("/api/state", with_session(opened)).status, 200);
  EXPECT_EQ(login(Json{{"code", code}}).json, error_json("login_code_invalid"));

  // The token from the file, for a headless start.
  const Reply by_token = login(Json{{"token", std::string(" ") + ApiHarness::TOKEN + "\n"}});
  ASSERT_EQ(by_token.status, 201);
  // Each login opens a session of its own, although both belong to the same server and user.
  EXPECT_NE(by_token.json["session"], opened.json["session"]);
  EXPECT_EQ(api.send("PUT", "/api/settings", settings_body().dump(), with_session(by_token)).status,
            200);

  struct Refused {
    const char* name;
    Reply reply;
    int status;
    const char* code;
  };
  // Each reply is requested while the array is built. The foreign page brings a fresh, valid code,
  // so only its Origin can explain the 403. A session cannot be traded for a further session, and
  // a login code is no session.
  const Refused refused[] = {
      {"a wrong code", login(Json{{"code", std::string(64, 'a')}}), 401, "login_code_invalid"},
      {"a wrong token", login(Json{{"token", std::string(64, 'a')}}), 401, "token_invalid"},
      {"neither", login(Json::object()), 400, "login_required"},
      {"a session as the token", login(Json{{"token", opened.json["session"]}}), 401,
       "token_invalid"},
      {"another site's page", login(Json{{"code", api.app().issue_login_code()}},
                                    {{"Origin", "http://127.0.0.1:9999"}}),
       403, "origin_not_allowed"},
      {"a made-up session", api.get("/api/state", {{"Authorization", "Bearer " + code}}), 401,
       "token_required"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.reply.status, r.status);
    EXPECT_EQ(r.reply.json, error_json(r.code));
  }

  // Whoever holds the token may make a code for a browser; nobody else.
  EXPECT_EQ(api.send_without_token("POST", "/api/session/code", "{}").status, 401);
  const Reply made = api.send("POST", "/api/session/code", "{}");
  ASSERT_EQ(made.status, 201);
  EXPECT_EQ(made.json["expiresInSeconds"], 60);
  // A code made through the API opens a session just as one issued by the application does.
  EXPECT_EQ(login(Json{{"code", made.json["code"]}}).status, 201);
}

// Cookies are shared between the ports of a host, so other local pages can make a browser send a
// great many of them here. They must neither lock the user out nor count as credentials.
TEST(BrowserLogin, CookiesAreIgnoredHoweverManyAndLongTheyAre) {
  ApiHarness api;
  // What a page on another port of the loopback address can set: twenty cookies of 3.9 KB.
  std::string cookies;
  // Twenty cookies of 3,900 characters make about 78 KB in one header. The request below sends
  // that header twice, some 156 KB, and must still be answered.
  for (int i = 0; i < 20; ++i)
    cookies += (i ? "; " : "") + ("junk" + std::to_string(i)) + "=" + std::string(3900, 'x');
  const Reply reply =
      api.get("/api/state", {{"Cookie", cookies}, {"Cookie", cookies}, {"Authorization", bearer()}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(api.send_without_token("GET", "/api/health", std::nullopt, {{"Cookie", cookies}}).status,
            200);
  // Past the allowance for cookies, the head is refused as any head too large.
  std::string endless;
  while (endless.size() < 1200 * 1024) endless += "; x=" + std::string(4000, 'y');
  // Each round above adds 4,004 bytes, so the loop stops after 307 rounds at 1,229,228. Only "not
  // 200" is required, because the server may answer with an error or just close, which raw_status
  // reports as 0.
  EXPECT_NE(raw_status(api.port(), "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(api.port()) + "\r\nCookie: a=b" + endless +
                                       "\r\n\r\n"),
            200);
  // The oversized head may cost its own connection, but not the server.
  EXPECT_EQ(api.get("/api/health").status, 200);
}

// Sends `request` on a raw loopback connection and reads until the server closes it (or the read
// times out after 10 s): everything that came back, and whether the server was the one to close.
std::pair<std::string, bool> answers_until_closed(int port, const std::string& request) {
  const int fd = connect_loopback(port, std::chrono::seconds(10));
  // Gives an empty answer and false, so a failed connection cannot pass for a close by the server.
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  // recv returns 0 only for an orderly close. The time-out and a reset both give a negative value
  // and count as not closed.
  return {answer, n == 0};
}

// When part of a request stays unread, the server cannot know where the next one starts. It has to
// answer once and close, or the leftover bytes would be run as requests.
TEST(Connections, ARequestNotTakenWholeClosesItsConnectionAfterItsAnswer) {
  ApiHarness api;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string health = "GET /api/health HTTP/1.1\r\n" + host + "\r\n";
  struct Case {
    const char* name;
    std::string request;  // the health probe follows it on the same connection
    const char* status;
  };
  // Two cases carry a complete health request as their body, with its exact size as
  // Content-Length. A server that answered without reading the body and kept the connection would
  // take that body for the next request.
  const Case cases[] = {
      {"a method the server does not know", "BREW / HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a method the server does not serve", "TRACE / HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a malformed request line", "GET / HTTP/1.1 extra\r\n" + host + "\r\n", "400"},
      {"a header line too long",
       "GET /api/health HTTP/1.1\r\nX-Long: " + std::string(9000, 'x') + "\r\n" + host + "\r\n",
       "400"},
      // A refused request's body is never read, so what it holds is no request of its own, even
      // when it looks like one and the refused request carried no Origin.
      {"a refused request's body",
       "POST /api/monitor/start HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n" +
           "Content-Length: " + std::to_string(health.size()) + "\r\n\r\n" + health,
       "401"},
      {"a body the method does not read",
       "GET /api/state HTTP/1.1\r\n" + host + "Authorization: " + bearer() +
           "\r\nContent-Length: " + std::to_string(health.size()) + "\r\n\r\n" + health,
       "200"},
      {"a chunked body that cannot be read",
       "POST /api/session HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n",
       "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A health request follows each case on the same connection; it is the bait that must stay
    // unanswered.
    const auto [answer, closed] = answers_until_closed(api.port(), c.request + health);
    EXPECT_TRUE(closed) << "closed by the server, not by the time-out";
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << answer;
    // The search starts at 1 to pass over the status line at 0. Any further status line means that
    // leftover bytes were answered.
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  }
  // A request taken whole leaves the connection to the next one.
  const auto [answer, closed] = answers_until_closed(
      api.port(), "POST /api/session HTTP/1.1\r\n" + host +
                      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" + health +
                      "GET /api/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  // The login fails with 400 for want of a code or token, but its two bytes of body were read.
  // What keeps the connection open is that the request was taken whole, not that it succeeded.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  // The first and the last 200 lie at different places only if both health requests were answered.
  // With one answer the positions are equal, and with none both searches give npos, so either
  // fails the check. The second probe asks for the close that ends the reading.
  EXPECT_NE(answer.find("HTTP/1.1 200", 1), answer.rfind("HTTP/1.1 200")) << answer;
}

// Raw sockets are needed here, since these requests break the usual form. The plain health request
// comes first to show that the shared host line is accepted, so the refusals after it are due to
// the one thing changed.
TEST(RequestForm, OneHostOriginFormTargetsAndNoEmptyOrigin) {
  ApiHarness api;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string auth = "Authorization: " + bearer() + "\r\n";
  EXPECT_EQ(raw_status(api.port(), "GET /api/health HTTP/1.1\r\n" + host + "\r\n"), 200);
  // A second Host, even an allowed one, could be read differently by something in between.
  EXPECT_EQ(raw_status(api.port(), "GET /api/health HTTP/1.1\r\n" + host + host + "\r\n"), 400);
  EXPECT_EQ(raw_status(api.port(), "GET /api/health HTTP/1.1\r\n" + host +
                                       "Host: evil.example\r\n\r\n"),
            400);
  // Absolute and asterisk targets name nothing here.
  EXPECT_EQ(raw_status(api.port(), "GET http://127.0.0.1:" + std::to_string(api.port()) +
                                       "/api/health HTTP/1.1\r\n" + host + "\r\n"),
            400);
  EXPECT_EQ(raw_status(api.port(), "OPTIONS * HTTP/1.1\r\n" + host + "\r\n"), 400);
  // A target has to start with a slash; a relative name is refused as malformed, not looked up as
  // a file.
  EXPECT_EQ(raw_status(api.port(), "GET index.html HTTP/1.1\r\n" + host + "\r\n"), 400);
  // An empty Origin is an origin that is not allowed, for reads and writes alike.
  EXPECT_EQ(raw_status(api.port(), "GET /api/state HTTP/1.1\r\n" + host + auth + "\r\n"), 200);
  // Differs from the accepted request above only in the empty Origin line, so a header that is
  // present but empty must not be treated as missing.
  EXPECT_EQ(raw_status(api.port(),
                       "GET /api/state HTTP/1.1\r\n" + host + auth + "Origin:\r\n\r\n"),
            403);
  EXPECT_EQ(raw_status(api.port(), "POST /api/monitor/stop HTTP/1.1\r\n" + host + auth +
                                       "Origin: \r\nContent-Length: 0\r\n\r\n"),
            403);
}

// A body that is too large has to be refused from its declared length, without the token if need
// be, and by counting when no length is declared.
TEST(BodySize, RefusedAsTooLargeBeforeTheBodyIsRead) {
  ApiHarness api;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string auth = "Authorization: " + bearer() + "\r\n";
  // Declares a body that never comes. A server that waited for it would keep the connection
  // silent, so the limit of 3 seconds, well below the 10 of the socket, tells a refusal at the
  // head from one after a time-out.
  const auto declared = [&](const std::string& target, std::size_t length) {
    const auto start = std::chrono::steady_clock::now();
    // Only the head is sent: a refusal must not wait for the body.
    const int status = raw_status(api.port(), "PUT " + target + " HTTP/1.1\r\n" + host + auth +
                                                  "Content-Type: application/json\r\n"
                                                  "Content-Length: " +
                                                  std::to_string(length) + "\r\n\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << target;
    return status;
  };
  // Three routes with a limit each, all tried with the smallest length that exceeds it.
  EXPECT_EQ(declared("/api/settings", MAX_BODY_BYTES + 1), 413);
  EXPECT_EQ(declared("/api/catalog/custom/persona/p1", MAX_CUSTOM_ITEM_BODY_BYTES + 1), 413);
  EXPECT_EQ(declared("/api/state", MAX_WHOLE_STATE_BODY_BYTES + 1), 413);

  // What anybody may ask without the token takes hardly any body, and a coded one none at all (it
  // would be decoded without a limit): many clients at once must not fill the memory.
  struct Unsigned {
    const char* name;
    std::string head;
    int status;
  };
  // A single byte is already too much for a file or the health probe. The coded bodies declare
  // just 30 bytes and a valid type, so it is the coding that gets them refused with 415; the state
  // request brings the token and is refused all the same.
  const Unsigned unsigned_bodies[] = {
      {"a front-end file", "POST /index.html HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\n",
       413},
      {"the health probe",
       "POST /api/health HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 1\r\n\r\n",
       413},
      {"a login larger than any",
       "POST /api/session HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(MAX_LOGIN_BODY_BYTES + 1) + "\r\n\r\n",
       413},
      {"a compressed login", "POST /api/session HTTP/1.1\r\n" + host +
                                 "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                 "Content-Length: 30\r\n\r\n",
       415},
      {"a compressed state",
       "PUT /api/state HTTP/1.1\r\n" + host + auth +
           "Content-Type: application/json\r\nContent-Encoding: br\r\nContent-Length: 30\r\n\r\n",
       415},
  };
  for (const Unsigned& u : unsigned_bodies) {
    SCOPED_TRACE(u.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_status(api.port(), u.head), u.status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  // A chunked login that goes on and on is cut off after a few kilobytes, not read to its end.
  {
    // Uses the socket directly because the body has to go out in pieces while the server may
    // already have closed the connection.
    const int fd = connect_loopback(api.port(), std::chrono::seconds(10));
    ASSERT_GE(fd, 0);
    // Chunk sizes are hexadecimal: 1000000 announces 16,777,216 bytes, or 16 MiB.
    const std::string head = "POST /api/session HTTP/1.1\r\n" + host +
                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                             "\r\n1000000\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string piece(4096, 'x');
    // Sends 64 times 4,096 bytes, 256 KiB in all, and never the rest of the chunk. The server may
    // hang up in the middle, so failed sends are ignored and MSG_NOSIGNAL is needed.
    for (int i = 0; i < 64; ++i) ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    const auto start = std::chrono::steady_clock::now();
    char buffer[512];
    // What the server answers does not matter, only when it stops. The loop also ends at the
    // 10-second time-out, which the 5-second check below then reports as a failure.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the server still waited for the rest of a 16 MiB chunk";
  }

  // Within the limits the body is read and judged as usual: a picture of the largest size passes.
  const std::string png = "data:image/png;base64,";
  // Base64 comes in groups of four characters, so the division rounds the room behind the
  // 22-character prefix down to whole groups. With a limit of 1,000 that would be 978 / 4 * 4 =
  // 976, a picture of 998 characters in all.
  const std::string picture = png + std::string((MAX_IMAGE_DATA_URL_BYTES - png.size()) / 4 * 4, 'A');
  const Reply stored = api.send_json("POST", "/api/catalog/custom/weapon",
                                     Json{{"name", "n"}, {"text", "t"}, {"imageDataUrl", picture}});
  // The JSON around the picture makes the body longer than the picture, so the body limit of this
  // route has to leave room for it.
  EXPECT_EQ(stored.status, 201);
  // The refusal carries the usual error body. The client sends only the head: the server answers
  // and closes without reading the body, so a client still writing one may fail before it reads.
  const std::string refused = raw_answer(
      api.port(), "PUT /api/settings HTTP/1.1\r\n" + host + auth +
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n");
  ASSERT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
  // The body starts 4 characters behind the start of the blank line. The assertion before it
  // ensures that there is an answer to parse.
  EXPECT_EQ(Json::parse(refused.substr(refused.find("\r\n\r\n") + 4)),
            error_json("payload_too_large"));

  // A body without a declared length is measured as it arrives.
  auto client = api.client();
  // Only 100 bytes over the limit, so the excess shows at the very end of the body and a server
  // that counts carelessly would let it pass.
  const std::string chunked(MAX_BODY_BYTES + 100, ' ');
  std::size_t sent = 0;
  const auto result = client->Put(
      "/api/settings", {{"Authorization", bearer()}},
      [&](std::size_t, httplib::DataSink& sink) {
        if (sent < chunked.size()) {
          const std::size_t n = std::min<std::size_t>(chunked.size() - sent, 65536);
          sink.write(chunked.data() + sent, n);
          sent += n;
        } else {
          sink.done();
        }
        return true;
      },
      "application/json");
  // Fails if the connection broke before the client could read the refusal, so the server must get
  // its answer across even to a client that is still sending.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
}

// A parser that calls itself for each level could run out of stack on such input and take the
// process down, so the test asks for an ordinary 422 and a living server.
TEST(BodyNesting, ADeeplyNestedStateIsRefusedAndTheServerStaysUp) {
  ApiHarness api;
  // The brackets are balanced, 80,000 opened and 80,000 closed, so the text is well-formed JSON
  // and only its depth can be the reason for the refusal.
  const std::string nested =
      "{\"settings\":" + std::string(80000, '[') + std::string(80000, ']') + "}";
  const Reply reply = api.send("PUT", "/api/state", nested);
  EXPECT_EQ(reply.status, 422);
  // 1e309 is valid JSON syntax but above the largest double, about 1.8e308. It has to end in the
  // same 422 and not in an unhandled parser error.
  EXPECT_EQ(api.send("PUT", "/api/settings", "{\"aiProvider\":\"pemble\",\"x\":1e309}").status,
            422);
  EXPECT_EQ(api.get("/api/health").status, 200);
}

}  // namespace
}  // namespace pemble::test
