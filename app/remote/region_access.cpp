/*
 * Asks an HTTP service for a JSON object, takes its "country" text and compares it with the
 * blocked list. Each check that fails returns a default result, which has no country and is not
 * blocked. Only a response that passes them all can set the two fields.
 */
#include "remote/region_access.h"

#include <algorithm>

#include "base/config.h"
#include "support/json.h"
#include "support/text.h"

namespace pemble {

namespace {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

RegionAccessResult check_region_access(std::shared_ptr<HttpClient> client, std::optional<std::string_view> lookup_url,
                                       std::chrono::milliseconds timeout) {
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = lookup_url ? std::string(*lookup_url) : config().REGION_LOOKUP_URL;
    request.timeout = timeout;
    if (!client) client = make_curl_http_client();
    const HttpResponse response = client->send(request);
    if (response.status >= 400) return {};

    const Json body = Json::parse(response.body);
    if (!body.is_object()) return {};
    const auto country_it = body.find("country");
    if (country_it == body.end() || !country_it->is_string()) return {};
    const std::string trimmed = trim(country_it->get_ref<const std::string&>());
    // Counts characters after trimming, so " th " passes and becomes "TH", while "THA" is turned
    // away. Upper-casing has to come before the search, because the list holds upper-case codes
    // and the comparison is exact.
    if (utf8_length(trimmed) != 2) return {};

    RegionAccessResult result;
    result.country = ascii_upper(trimmed);
    result.blocked = std::find(BLOCKED_COUNTRIES.begin(), BLOCKED_COUNTRIES.end(), *result.country) !=
                     BLOCKED_COUNTRIES.end();
    return result;
  } catch (...) {
    // No connection, a time-out, a body that is not JSON: the country stays unknown and nothing is blocked.
    return {};
  }
}

}  // namespace pemble
