/*
 * Splits a URL into its parts with libcurl's URL parser and percent-encodes text for use in a
 * query. parse_url loads the text into one handle, and part then copies each component out of it.
 * The handle is released on every return path by its owning pointer.
 */
#include "support/url.h"

#include <curl/curl.h>

#include <memory>

#include "support/text.h"

namespace pemble {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  // A component that the URL lacks is an error code here and becomes nullopt; parse_url turns that
  // into an empty string, or leaves the port unset.
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  // The buffer belongs to libcurl, so it is copied before curl_free releases it.
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // c_str() ends at the first NUL for libcurl, which would then parse only the front of the text.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // No flag asks for a default or guessed scheme, so "example.com/x" is refused.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl parsed;
  parsed.scheme = ascii_lower(part(handle.get(), CURLUPART_SCHEME).value_or(""));
  parsed.host = part(handle.get(), CURLUPART_HOST).value_or("");
  if (const auto port = part(handle.get(), CURLUPART_PORT)) {
    try {
      parsed.port = std::stoi(*port);
    } catch (...) {
      return std::nullopt;
    }
  }
  parsed.path = part(handle.get(), CURLUPART_PATH).value_or("");
  parsed.query = part(handle.get(), CURLUPART_QUERY).value_or("");
  return parsed;
}

std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half of the byte first: 0xE4 becomes "%E4", and a space becomes "%20", not "+".
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace pemble
