/*
 * Checks the region lookup against a loopback server whose answer each test sets beforehand. The
 * check fetches the address, reads the country from the JSON and says whether it is blocked; an
 * answer it cannot use, or none at all, gives no country and blocks nothing. Handler and tests run
 * on different threads and share the status and body under one mutex.
 */
#include "remote/region_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/loopback_server.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

// The lookup service: answers every request with the body and status of the current case.
class RegionLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    lookup_.server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> guard(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    lookup_.server().Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      lookup_.stall(10s);
      res.set_content(R"({"country":"TH"})", "application/json");
    });
    lookup_.start();
  }

  // Both values change under one lock, so a request cannot get the status of one case with the
  // body of another.
  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  test::LoopbackServer lookup_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
};

TEST_F(RegionLookup, SendsAPlainGetToTheLookupUrl) {
  answer(200, R"({"country":"TW"})");
  // The result does not matter here; only the request that the server recorded is examined.
  check_region_access(nullptr, lookup_.url("/"));

  ASSERT_EQ(lookup_.request_count(), 1u);
  const auto request = lookup_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/");
  EXPECT_EQ(request.body, "");
  // The lookup must not tell the service which program is asking, neither by a header's name nor
  // by its value, User-Agent included.
  for (const auto& [name, value] : request.headers) {
    EXPECT_EQ(name.find("Pemble"), std::string::npos) << name;
    EXPECT_EQ(value.find("Pemble"), std::string::npos) << name << ": " << value;
  }
}

TEST_F(RegionLookup, BlocksOnlyTheListedCountriesAndFailsOpen) {
  struct Case {
    int status;
    const char* body;
    bool blocked;
    std::optional<std::string> country;
  };
  // The code is trimmed and put in capitals before it is compared, so " TH " and "th" both block.
  // It must have two letters: "THA" is refused, not shortened to "TH". With status 500 or 404 even
  // a body that names TH is ignored.
  const Case cases[] = {
      {200, R"({"country":"th"})", true, "TH"},
      {200, R"({"country":" TH "})", true, "TH"},
      {200, R"({"ip":"203.0.113.9","country":"KH","city":"Phnom Penh"})", true, "KH"},
      {200, R"({"country":"mm"})", true, "MM"},
      {200, R"({"country":"PH"})", true, "PH"},
      {200, R"({"country":"TW"})", false, "TW"},
      {200, R"({"country":"jp"})", false, "JP"},
      {200, R"({"country":"THA"})", false, std::nullopt},
      {200, R"({"country":""})", false, std::nullopt},
      {200, R"({"country":"  "})", false, std::nullopt},
      {200, R"({"country":66})", false, std::nullopt},
      {200, R"({"country":null})", false, std::nullopt},
      {200, R"({"ip":"203.0.113.9"})", false, std::nullopt},
      {200, R"(["TH"])", false, std::nullopt},
      {200, R"("TH")", false, std::nullopt},
      {200, "TH", false, std::nullopt},
      {200, "", false, std::nullopt},
      {500, R"({"country":"TH"})", false, std::nullopt},
      {404, R"({"country":"TH"})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    answer(c.status, c.body);
    const RegionAccessResult result = check_region_access(nullptr, lookup_.url("/"));
    EXPECT_EQ(result.blocked, c.blocked);
    // An allowed country is still reported, as with "TW"; nullopt means that no usable code was
    // found.
    EXPECT_EQ(result.country, c.country);
  }
}

TEST_F(RegionLookup, AServiceThatDoesNotAnswerInTimeBlocksNothing) {
  // The stalled answer names a blocked country, so waiting past the time-out would block.
  const RegionAccessResult result = check_region_access(nullptr, lookup_.url("/stalled"), 300ms);
  EXPECT_FALSE(result.blocked);
  EXPECT_EQ(result.country, std::nullopt);
}

TEST_F(RegionLookup, AnUnreachableOrMalformedAddressBlocksNothing) {
  std::string refused_url;
  {
    // Started only to get a port, then destroyed, so that the address refuses connections.
    test::LoopbackServer gone;
    gone.start();
    refused_url = gone.url("/");
  }
  // A refused connection, an empty address and text that is no address must all end in a normal
  // result, not in an exception.
  for (const std::string& url : {refused_url, std::string(), std::string("not a url")}) {
    SCOPED_TRACE(url);
    const RegionAccessResult result = check_region_access(nullptr, url, 1s);
    EXPECT_FALSE(result.blocked);
    EXPECT_EQ(result.country, std::nullopt);
  }
}

}  // namespace
}  // namespace pemble
