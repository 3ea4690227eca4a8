#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pemble {

struct ParsedUrl {
  std::string scheme;  // lower-case
  std::string host;
  std::optional<int> port;
  std::string path;
  std::string query;
};

// Parses an absolute URL with libcurl's URL parser (any scheme); nullopt when it is not one.
std::optional<ParsedUrl> parse_url(std::string_view url);

// Percent-encodes a query component.
std::string url_encode(std::string_view text);

}  // namespace pemble
