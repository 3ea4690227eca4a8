#pragma once

// The program's local API as the end-to-end tests reach it from outside (127.0.0.1:8891, with the
// access token once it is known), and its diagnostic log's events.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/json.h"

namespace pemble::test {

inline constexpr int API_PORT = 8891;

// The API's access token, which the program writes into its data directory at the first start.
inline std::string api_token;

inline httplib::Result api_send(const std::string& method, const std::string& path, const Json& body = nullptr) {
  httplib::Client client("127.0.0.1", API_PORT);
  client.set_connection_timeout(std::chrono::seconds(1));
  client.set_read_timeout(std::chrono::seconds(20));
  httplib::Headers headers = {{"Host", "127.0.0.1:8891"}};
  if (!api_token.empty()) headers.emplace("Authorization", "Bearer " + api_token);
  const std::string text = body.is_null() ? "" : body.dump();
  if (method == "POST") return client.Post(path, headers, text, "application/json");
  if (method == "PUT") return client.Put(path, headers, text, "application/json");
  if (method == "PATCH") return client.Patch(path, headers, text, "application/json");
  return client.Get(path, headers);
}

inline Json api_json(const std::string& method, const std::string& path, int expected_status,
              const Json& body = nullptr) {
  auto result = api_send(method, path, body);
  EXPECT_TRUE(result) << method << " " << path << ": no answer";
  if (!result) return nullptr;
  EXPECT_EQ(result->status, expected_status) << method << " " << path << ": " << result->body;
  return Json::parse(result->body, nullptr, false);
}

inline std::vector<Json> log_events(const std::filesystem::path& path) {
  std::vector<Json> events;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Json event = Json::parse(line, nullptr, false);
    if (event.is_object()) events.push_back(event);
  }
  return events;
}

}  // namespace pemble::test
