/*
 * Tests the update check from its pure parts out to the whole fetch. A manifest and the current
 * version go through normalize_manifest, which gives either an update with its https links or the
 * no-update result. UpdateState then holds whichever result is handed to it first and gives out
 * copies. The last tests run check_remote_update against a loopback HTTP server and read the
 * outcome back from the state, so they cover the request, a redirect and the ways a fetch can
 * fail. In those tests the routes are registered before the server starts, and their URLs are
 * asked for afterwards.
 */
#include "remote/updates.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/loopback_server.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

// Both arguments are Json rather than strings, so that a case can plant a wrong type, such as the
// number 1.03 as a version or a list as the downloads.
Json manifest_with(Json latest, Json downloads) {
  return Json{{"latestVersion", std::move(latest)}, {"downloads", std::move(downloads)}};
}

// A link that passes the https check, so a case that uses it and still expects no update must have
// been refused for some other reason, such as its version.
const Json WINDOWS_ONLY = {{"windows", "https://downloads.example/Pemble-1.0.3.exe"}};

TEST(NormalizeManifest, GivesAnUpdateOnlyForANewerVersionWithAValidLink) {
  struct Case {
    const char* label;
    Json manifest;
    const char* current;
    Json expected;
  };
  const Json none = no_update_result();
  // Each refused case changes one thing from a manifest that would pass. The accepted ones show
  // what must survive: 1.0.10 beats 1.0.9 because 10 is greater than 9, although as text "1" sorts
  // before "9"; 01.00.03 counts as 1.0.3 but is reported as written; and one bad link is dropped
  // without losing the good one beside it.
  const Case cases[] = {
      {"equal version", manifest_with("1.0.2", WINDOWS_ONLY), "1.0.2", none},
      {"older version", manifest_with("1.0.1", WINDOWS_ONLY), "1.0.2", none},
      {"v prefix", manifest_with("v1.0.3", WINDOWS_ONLY), "1.0.2", none},
      {"two groups", manifest_with("1.0", WINDOWS_ONLY), "1.0.2", none},
      {"suffix", manifest_with("1.0.3-beta", WINDOWS_ONLY), "1.0.2", none},
      {"leading space", manifest_with(" 1.0.3", WINDOWS_ONLY), "1.0.2", none},
      {"number", manifest_with(1.03, WINDOWS_ONLY), "1.0.2", none},
      {"non-ASCII digit", manifest_with("1.0.\xd9\xa3", WINDOWS_ONLY), "1.0.2", none},
      {"missing version", Json{{"downloads", WINDOWS_ONLY}}, "1.0.2", none},
      {"current not a version", manifest_with("1.0.3", WINDOWS_ONLY), "dev", none},
      {"downloads missing", Json{{"latestVersion", "1.0.3"}}, "1.0.2", none},
      {"downloads a list", manifest_with("1.0.3", Json::array({"https://downloads.example/a"})), "1.0.2", none},
      {"only linux", manifest_with("1.0.3", {{"linux", "https://downloads.example/pemble.deb"}}), "1.0.2", none},
      {"array manifest", Json::array({manifest_with("1.0.3", WINDOWS_ONLY)}), "1.0.2", none},
      {"numbers compared, not text",
       manifest_with("1.0.10", WINDOWS_ONLY),
       "1.0.9",
       {{"checked", true},
        {"updateAvailable", true},
        {"latestVersion", "1.0.10"},
        {"downloads", WINDOWS_ONLY}}},
      {"leading zeros ignored, text kept",
       manifest_with("01.00.03", WINDOWS_ONLY),
       "1.0.2",
       {{"checked", true},
        {"updateAvailable", true},
        {"latestVersion", "01.00.03"},
        {"downloads", WINDOWS_ONLY}}},
      {"http link dropped, https kept, windows before macos, others ignored",
       manifest_with("2.0.0", {{"linux", "https://downloads.example/pemble.deb"},
                               {"macos", "https://downloads.example/Pemble.dmg"},
                               {"windows", "http://downloads.example/Pemble.exe"}}),
       "1.0.2",
       {{"checked", true},
        {"updateAvailable", true},
        {"latestVersion", "2.0.0"},
        {"downloads", {{"macos", "https://downloads.example/Pemble.dmg"}}}}},
      {"both platforms in the fixed order",
       manifest_with("1.1.0", {{"macos", "https://downloads.example/Pemble.dmg"},
                               {"windows", "HTTPS://downloads.example/Pemble.exe"}}),
       "1.0.2",
       {{"checked", true},
        {"updateAvailable", true},
        {"latestVersion", "1.1.0"},
        {"downloads",
         {{"windows", "HTTPS://downloads.example/Pemble.exe"}, {"macos", "https://downloads.example/Pemble.dmg"}}}}},
  };
  for (const auto& c : cases) {
    // One loop runs every case from the same lines, so without the label a failure would not say
    // which manifest caused it.
    SCOPED_TRACE(c.label);
    const Json result = normalize_manifest(c.manifest, c.current);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(result.dump(), c.expected.dump());  // key order as well
  }
}

// The check takes a Json value, because a manifest can hold anything under a platform's name: a
// number, null or an object must give false, not an exception.
TEST(IsValidHttpsUrl, AcceptsOnlyParsableHttpsTextWithAHost) {
  struct Case {
    Json value;
    bool valid;
  };
  const Case cases[] = {
      {"https://downloads.example/Pemble.exe", true},
      {"HtTpS://downloads.example/", true},
      {"https://downloads.example:8443/a?b=c", true},
      {"http://downloads.example/Pemble.exe", false},
      {"ftp://downloads.example/Pemble.exe", false},
      {"https://", false},
      {"https://:443/Pemble.exe", false},
      {"https://exa mple.example/", false},
      {"https://[::1/Pemble.exe", false},
      {"https:/downloads.example/Pemble.exe", false},
      {"https:///Pemble.exe", false},
      {"downloads.example/Pemble.exe", false},
      {"", false},
      {42, false},
      {nullptr, false},
      {Json::object({{"url", "https://downloads.example/"}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(is_valid_https_url(c.value), c.valid);
  }
}

TEST(UpdateState, StartsUncheckedAndKeepsTheFirstResult) {
  UpdateState state;
  // A snapshot taken before the check ends is already a complete answer with both flags, so a
  // reader need not wait for finish().
  EXPECT_EQ(state.snapshot().dump(), R"({"checked":false,"updateAvailable":false})");
  EXPECT_FALSE(state.finished());

  const Json update = normalize_manifest(manifest_with("1.0.3", WINDOWS_ONLY), "1.0.2");
  state.finish(update);
  // The second finish() must be ignored; if the last result won, this call would wipe out the
  // update stored just before.
  state.finish(no_update_result());
  EXPECT_TRUE(state.finished());
  EXPECT_EQ(state.snapshot(), update);
}

TEST(UpdateState, SnapshotsAreCopiesThatCannotChangeTheState) {
  UpdateState state;
  Json given = normalize_manifest(manifest_with("1.0.3", WINDOWS_ONLY), "1.0.2");
  const Json expected = given;
  state.finish(given);
  // Changes the caller's object after it was handed over. A state that kept a reference to it
  // would now show the extra macos link.
  given["downloads"]["macos"] = "https://elsewhere.example/";

  // The same test in the other direction: edits to a snapshot, nested ones included, must not
  // reach the next snapshot.
  Json first = state.snapshot();
  first["downloads"]["windows"] = "https://elsewhere.example/";
  first["updateAvailable"] = false;
  EXPECT_EQ(state.snapshot(), expected);
}

class CheckRemoteUpdate : public ::testing::Test {
 protected:
  // The handler runs later, when a request arrives, so it captures status and body by copy;
  // references to these parameters would dangle by then.
  void serve_manifest(const std::string& path, int status, const std::string& body) {
    site_.server().Get(path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  test::LoopbackServer site_;
  UpdateState state_;
};

TEST_F(CheckRemoteUpdate, SendsAPlainGetAndStoresTheUpdate) {
  serve_manifest("/pemble-update.json", 200,
                 R"({"latestVersion":"1.0.3","downloads":{"windows":"https://downloads.example/Pemble.exe"}})");
  site_.start();

  check_remote_update(state_, "1.0.2", site_.url("/pemble-update.json"));

  // Asserted rather than expected, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(site_.request_count(), 1u);
  const auto request = site_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/pemble-update.json");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.body, "");
  // The request must not tell the server which program is asking, for example through a User-Agent
  // header. The search is case-sensitive, so it looks for "Pemble" spelled exactly so.
  for (const auto& [name, value] : request.headers) {
    EXPECT_EQ(name.find("Pemble"), std::string::npos) << name;
    EXPECT_EQ(value.find("Pemble"), std::string::npos) << name << ": " << value;
  }
  EXPECT_EQ(state_.snapshot().dump(),
            R"({"checked":true,"updateAvailable":true,"latestVersion":"1.0.3",)"
            R"("downloads":{"windows":"https://downloads.example/Pemble.exe"}})");
}

TEST_F(CheckRemoteUpdate, FollowsARedirectToTheManifest) {
  site_.server().Get("/pemble-update.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/releases/manifest.json", 302);
  });
  serve_manifest("/releases/manifest.json", 200,
                 R"({"latestVersion":"1.1.0","downloads":{"macos":"https://downloads.example/Pemble.dmg"}})");
  site_.start();

  check_remote_update(state_, "1.0.2", site_.url("/pemble-update.json"));

  // The redirect and the manifest it leads to each count as one request.
  EXPECT_EQ(site_.request_count(), 2u);
  EXPECT_EQ(state_.snapshot().value("latestVersion", ""), "1.1.0");
}

TEST_F(CheckRemoteUpdate, EveryFailureFinishesWithNoUpdate) {
  // This body and the next would offer version 9.0.0 with a valid link, so the status code is the
  // one thing that can turn them down.
  serve_manifest("/missing.json", 404, R"({"latestVersion":"9.0.0","downloads":{"windows":"https://d.example/"}})");
  serve_manifest("/error.json", 500, R"({"latestVersion":"9.0.0","downloads":{"windows":"https://d.example/"}})");
  serve_manifest("/broken.json", 200, R"({"latestVersion":"9.0.0",)");
  serve_manifest("/array.json", 200, R"([{"latestVersion":"9.0.0"}])");
  site_.server().Get("/stalled.json", [this](const httplib::Request&, httplib::Response& res) {
    site_.stall(10s);
    res.set_content(R"({"latestVersion":"9.0.0","downloads":{"windows":"https://d.example/"}})", "application/json");
  });
  site_.start();

  // A port nobody listens on: bind one, then let it go.
  std::string refused_url;
  {
    // Leaving the block destroys the server and frees its port, while the URL text lives on
    // outside it.
    test::LoopbackServer gone;
    gone.start();
    refused_url = gone.url("/pemble-update.json");
  }

  // Three kinds of failure: bad answers from a running server, a refused connection, and text that
  // is no URL at all.
  const std::string urls[] = {site_.url("/missing.json"), site_.url("/error.json"), site_.url("/broken.json"),
                              site_.url("/array.json"),   site_.url("/stalled.json"), refused_url,
                              "",                         "   ",                    "not a url"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    // A fresh state for each URL, since a state keeps its first result and would hide what the
    // later checks did.
    UpdateState state;
    // The stalled manifest would offer an update if the check waited past its time-out.
    check_remote_update(state, "1.0.2", url, nullptr, 300ms);
    EXPECT_TRUE(state.finished());
    EXPECT_EQ(state.snapshot(), no_update_result());
  }
}

}  // namespace
}  // namespace pemble
