/*
 * Decides from a downloaded JSON manifest whether a newer version is available and where to get
 * it. check_remote_update fetches the manifest, normalize_manifest reduces it to a small result
 * object, and UpdateState holds that object for other threads to read. A manifest that fails a
 * check gives the plain "no update" result. The state is finished on failure as well as on
 * success, and the first finish wins.
 */
#include "remote/updates.h"

#include <exception>
#include <string>

#include "support/text.h"
#include "support/url.h"

namespace pemble {

namespace {

// One group of ASCII digits as a number; nullopt when it is empty, not digits or too large to hold.
std::optional<std::uint64_t> parse_digits(std::string_view group) {
  if (group.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : group) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit of 5 still gives UINT64_MAX, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// True when "//" and a non-empty authority follow the scheme's colon. libcurl's parser mends a
// missing or an extra slash ("https:/host/x", "https:///x"), taking what follows for the host.
bool has_authority(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return false;
  const std::string_view rest = text.substr(colon + 3);
  return !rest.empty() && rest.find_first_of("/?#") != 0;
}

}  // namespace

std::optional<Version> parse_version(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const auto first = text.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string::npos || text.find('.', second + 1) != std::string::npos) return std::nullopt;
  const std::string_view view(text);
  const auto major = parse_digits(view.substr(0, first));
  // In "1.20.3" the dots are at 1 and 4, so the middle group starts at 2 and has 4 - 1 - 1 = 2
  // characters, "20".
  const auto minor = parse_digits(view.substr(first + 1, second - first - 1));
  const auto patch = parse_digits(view.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

bool is_valid_https_url(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const auto parsed = parse_url(text);
  // parse_url alone is not enough here, since it may accept a text whose slashes were mended;
  // has_authority therefore looks at the original text.
  return parsed && ascii_lower(parsed->scheme) == "https" && !parsed->host.empty() && has_authority(text);
}

Json initial_update_result() { return Json{{"checked", false}, {"updateAvailable", false}}; }

Json no_update_result() { return Json{{"checked", true}, {"updateAvailable", false}}; }

Json normalize_manifest(const Json& manifest, std::string_view current_version) {
  if (!manifest.is_object()) return no_update_result();
  const auto current = parse_version(Json(std::string(current_version)));
  const auto latest_it = manifest.find("latestVersion");
  if (!current || latest_it == manifest.end()) return no_update_result();
  const auto latest = parse_version(*latest_it);
  // An equal or lower version counts as no update, so an older manifest never offers a downgrade.
  if (!latest || !(*latest > *current)) return no_update_result();

  const auto downloads_it = manifest.find("downloads");
  if (downloads_it == manifest.end() || !downloads_it->is_object()) return no_update_result();
  Json downloads = Json::object();
  for (const auto platform : SUPPORTED_PLATFORMS) {
    const auto entry = downloads_it->find(std::string(platform));
    // A bad or missing link drops only its own platform; one good link is enough to announce the
    // update.
    if (entry != downloads_it->end() && is_valid_https_url(*entry)) downloads[std::string(platform)] = *entry;
  }
  if (downloads.empty()) return no_update_result();

  Json result = no_update_result();
  result["updateAvailable"] = true;
  result["latestVersion"] = *latest_it;
  result["downloads"] = std::move(downloads);
  return result;
}

Json UpdateState::snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  return result_;  // a deep copy: Json owns its members by value
}

void UpdateState::finish(const Json& result) {
  std::lock_guard<std::mutex> guard(lock_);
  // Later results are ignored, so once finished() returns true, snapshot() keeps giving the same
  // result.
  if (finished_) return;
  result_ = result;
  finished_ = true;
}

bool UpdateState::finished() const {
  std::lock_guard<std::mutex> guard(lock_);
  return finished_;
}

void check_remote_update(UpdateState& state, std::string_view current_version, std::string_view manifest_url,
                         std::shared_ptr<HttpClient> client, std::chrono::milliseconds timeout) {
  Json outcome = no_update_result();
  try {
    if (trim(manifest_url).empty()) {
      state.finish(outcome);
      return;
    }
    if (!client) client = make_curl_http_client();
    HttpRequest request;
    request.method = "GET";
    request.url = std::string(manifest_url);
    request.timeout = timeout;
    request.follow_redirects = true;
    const HttpResponse response = client->send(request);
    if (response.status < 400) {
      outcome = normalize_manifest(Json::parse(response.body), current_version);
    }
  } catch (...) {
    // Any failure means no update; the check never reports it anywhere.
    outcome = no_update_result();
  }
  // Success, an error status and an exception all arrive here, so code waiting on finished() is
  // released even when the request failed.
  state.finish(outcome);
}

}  // namespace pemble
