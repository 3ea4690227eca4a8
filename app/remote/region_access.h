#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.h"

namespace pemble {

// Countries (ISO 3166-1 alpha-2) where replies are not automated.
inline constexpr std::array<std::string_view, 4> BLOCKED_COUNTRIES = {"KH", "MM", "PH", "TH"};

struct RegionAccessResult {
  bool blocked = false;
  // The looked-up two-letter code in upper case; absent when the lookup gave none.
  std::optional<std::string> country;
};

// Asks the IP-to-country lookup service for this machine's country. Fails open: whenever the country
// cannot be learned the result is not blocked. Without a URL, the configured REGION_LOOKUP_URL is asked.
// Never throws.
RegionAccessResult check_region_access(std::shared_ptr<HttpClient> client = nullptr,
                                       std::optional<std::string_view> lookup_url = std::nullopt,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace pemble
