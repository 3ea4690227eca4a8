#include "api/request_guards.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/access_token.h"
#include "api/routing.h"
#include "api/sessions.h"
#include "base/config.h"
#include "support/text.h"
#include "support/url.h"

namespace pemble {

namespace {

constexpr const char* CORS_METHODS = "GET, POST, PUT, PATCH, DELETE";
constexpr const char* CORS_HEADERS = "Content-Type, Authorization";
// In seconds: a browser may reuse a preflight's result for ten minutes.
constexpr const char* CORS_MAX_AGE = "600";

// The origins of a front end on the loopback address at the port, by address and by name.
std::vector<std::string> loopback_origins(int port) {
  const std::string p = std::to_string(port);
  // Browsers treat the two spellings as different origins, so both are listed.
  return {"http://127.0.0.1:" + p, "http://localhost:" + p};
}

// The front end's development server may use the API across origins.
bool is_cors_origin(std::string_view origin) {
  // The application's own port is left out because its pages are same-origin and need no CORS
  // headers. The comparison is exact, including case.
  const auto origins = loopback_origins(FRONTEND_DEV_PORT);
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool is_state_changing(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::string media_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  // Without a semicolon, substr takes the whole text. "Application/JSON; charset=utf-8" becomes
  // "application/json".
  return ascii_lower(trim_ascii(content_type.substr(0, semicolon)));
}

std::vector<std::string> allowed_origins(int port) {
  std::vector<std::string> origins = loopback_origins(port);
  // The temporary list lives until the loop ends, so its strings can be moved out.
  for (std::string& origin : loopback_origins(FRONTEND_DEV_PORT))
    origins.push_back(std::move(origin));
  return origins;
}

bool is_allowed_origin(std::string_view origin, int port) {
  const auto origins = allowed_origins(port);
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// The token of an "Authorization: Bearer ..." header.
std::optional<std::string> bearer_token(const ApiRequest& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization) return std::nullopt;
  const std::string value = trim_ascii(*authorization);
  // "bearer " is seven characters with its space, so a value needs at least eight to hold a token.
  // Another scheme gives nullopt, and carries_token then turns to the cookie.
  if (value.size() <= 7 || ascii_lower(value.substr(0, 7)) != "bearer ") return std::nullopt;
  return trim_ascii(value.substr(7));
}

// A credential only in the Authorization header: a cookie would go with every request a page of
// any port of the loopback address sends, so cookies are never read.
bool carries_credential(const ApiRequest& request, std::string_view access_token,
                        const BrowserSessions& sessions) {
  const auto bearer = bearer_token(request);
  return bearer && (api_token_matches(access_token, *bearer) || sessions.is_session(*bearer));
}

// The login itself: the code or the token is in its body.
bool is_login(const ApiRequest& request, const std::vector<std::string>& segments) {
  return request.method == "POST" && segments.size() == 2 && segments[1] == "session";
}

std::size_t count_headers(const ApiRequest& request, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  // header() returns the first match and would hide a second one, hence the count.
  return static_cast<std::size_t>(
      std::count_if(request.headers.begin(), request.headers.end(),
                    [&](const auto& header) { return ascii_lower(header.first) == wanted; }));
}

std::optional<std::size_t> declared_length(const ApiRequest& request) {
  const auto length = request.header("Content-Length");
  if (!length) return std::nullopt;
  const std::string digits = trim_ascii(*length);
  // Eighteen digits stay below 2^64, so stoull cannot overflow. An empty value, a sign or a list
  // such as "5, 5" gives the maximum, which leads to 413.
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::numeric_limits<std::size_t>::max();  // unreadable: too large for any route
  return static_cast<std::size_t>(std::stoull(digits));
}

}  // namespace

std::optional<ApiResponse> screen_request(const ApiRequest& request, int port,
                                          std::string_view access_token,
                                          const BrowserSessions& sessions) {
  // Only origin-form targets ("/path?query"): an absolute URL or "*" names no file or route here.
  if (request.raw_path.empty() || request.raw_path.front() != '/')
    return error_response(400, "invalid_request_target");
  // The Host check is what keeps other sites out through DNS rebinding; a second Host header could
  // be read differently by something in between.
  if (count_headers(request, "Host") > 1) return error_response(400, "duplicate_host_header");
  const std::string p = std::to_string(port);
  const std::string host = ascii_lower(trim_ascii(request.header("Host").value_or("")));
  if (host != "127.0.0.1:" + p && host != "localhost:" + p)
    return error_response(403, "host_not_allowed");

  // A coded body (gzip, deflate, br) would be decoded by the library into memory without a limit
  // however short it came: only plain bodies are taken, on every path.
  if (request.has_body) {
    const std::string coding =
        ascii_lower(trim_ascii(request.header("Content-Encoding").value_or("identity")));
    if (coding != "identity") return error_response(415, "unsupported_media_type");
  }

  const auto segments = path_segments(request.raw_path);
  if (!is_api_path(segments)) {
    // The front end's files take no body, and asking for them needs no token: a body here is
    // refused before it is read.
    if (request.has_body) return error_response(413, "payload_too_large");
    return std::nullopt;
  }

  // An empty Origin is an origin too (a sandboxed or privacy-minded page may send one), and not an
  // allowed one.
  if (const auto origin = request.header("Origin")) {
    if (!is_allowed_origin(*origin, port)) return error_response(403, "origin_not_allowed");
  } else if (is_state_changing(request.method)) {
    if (ascii_lower(request.header("Sec-Fetch-Site").value_or("")) == "cross-site") {
      return error_response(403, "origin_not_allowed");
    }
    if (const auto referer = request.header("Referer")) {
      const auto url = parse_url(*referer);
      std::string referer_origin;
      if (url) {
        referer_origin = url->scheme + "://" + ascii_lower(url->host);
        if (url->port) referer_origin += ":" + std::to_string(*url->port);
      }
      if (!url || !is_allowed_origin(referer_origin, port))
        return error_response(403, "origin_not_allowed");
    }
  }

  // Other local users reach the loopback address too: everything but the health probe and the
  // login needs the token that only this user can read, or a session opened with it. A preflight
  // carries no credentials by design.
  if (!(segments.size() == 2 && segments[1] == "health") && !is_login(request, segments) &&
      !is_preflight(request) && !carries_credential(request, access_token, sessions)) {
    ApiResponse refusal = error_response(401, "token_required");
    refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refusal;
  }

  if ((request.method == "POST" || request.method == "PUT" || request.method == "PATCH") &&
      request.has_body) {
    if (media_type(request.header("Content-Type").value_or("")) != "application/json") {
      return error_response(415, "unsupported_media_type");
    }
  }
  if (const auto length = declared_length(request); length && *length > body_limit(request))
    return error_response(413, "payload_too_large");
  return std::nullopt;
}

std::size_t body_limit(const ApiRequest& request) {
  const auto segments = path_segments(request.raw_path);
  if (!is_api_path(segments)) return 0;
  // What needs no token takes little: the login's code or token, and nothing for the health probe.
  if (segments.size() == 2 && segments[1] == "health") return 0;
  if (is_login(request, segments)) return MAX_LOGIN_BODY_BYTES;
  if (segments.size() == 2 && segments[0] == "api" && segments[1] == "state")
    return MAX_WHOLE_STATE_BODY_BYTES;
  if (segments.size() >= 3 && segments[0] == "api" && segments[1] == "catalog" &&
      segments[2] == "custom")
    return MAX_CUSTOM_ITEM_BODY_BYTES;
  return MAX_BODY_BYTES;
}

bool is_preflight(const ApiRequest& request) {
  // Both headers count by presence, even when empty. An OPTIONS request without them is no
  // preflight and needs the token under the API.
  return request.method == "OPTIONS" && request.header("Origin") &&
         request.header("Access-Control-Request-Method");
}

ApiResponse preflight_response(const ApiRequest& request) {
  const std::string origin = request.header("Origin").value_or("");
  const std::string method = request.header("Access-Control-Request-Method").value_or("");
  std::vector<std::string> failures;
  if (!is_cors_origin(origin)) failures.push_back("origin");
  static const std::array<std::string_view, 5> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  if (std::find(methods.begin(), methods.end(), method) == methods.end())
    failures.push_back("method");
  if (const auto requested = request.header("Access-Control-Request-Headers")) {
    std::stringstream list(*requested);
    std::string name;
    while (std::getline(list, name, ',')) {
      const std::string header = ascii_lower(trim_ascii(name));
      if (!header.empty() && header != "content-type" && header != "authorization") {
        failures.push_back("headers");
        break;
      }
    }
  }
  ApiResponse response;
  response.headers = {{"Access-Control-Allow-Methods", CORS_METHODS},
                      {"Access-Control-Max-Age", CORS_MAX_AGE},
                      {"Access-Control-Allow-Headers", CORS_HEADERS},
                      {"Vary", "Origin"}};
  if (failures.empty()) {
    response.headers.insert(response.headers.begin(), {"Access-Control-Allow-Origin", origin});
    response.status = 200;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "OK";
    return response;
  }
  std::string text = "Disallowed CORS ";
  for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? ", " : "") + failures[i];
  response.status = 400;
  response.content_type = "text/plain; charset=utf-8";
  response.body = text;
  return response;
}

// CORS headers already present are kept, but Cache-Control and the security headers are appended
// without a check, so API handlers should leave those to this function.
ApiResponse finish_response(const ApiRequest& request, ApiResponse response, bool api, bool cors) {
  if (const auto origin = request.header("Origin"); cors && origin && is_cors_origin(*origin)) {
    if (!response.header("Access-Control-Allow-Origin")) {
      response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    }
    if (!response.header("Vary")) response.headers.emplace_back("Vary", "Origin");
  }
  if (api) response.headers.emplace_back("Cache-Control", "no-store");
  for (const auto& header : ApiApplication::security_headers()) response.headers.push_back(header);
  return response;
}

std::string content_security_policy(std::string_view maker_site) {
  // The about page may show pictures from the maker's site: its origin, when it is a plain https
  // one, joins the picture sources.
  static constexpr std::string_view HOST_CHARACTERS =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
  std::string maker_origin;
  if (const auto url = parse_url(maker_site); url && url->scheme == "https" &&
                                             !url->host.empty() &&
                                             url->host.find_first_not_of(HOST_CHARACTERS) ==
                                                 std::string::npos) {
    maker_origin = " https://" + ascii_lower(url->host);
    if (url->port) maker_origin += ":" + std::to_string(*url->port);
  }
  return "default-src 'self'; img-src 'self' data: blob:" + maker_origin +
         "; style-src 'self'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
         "base-uri 'none'; form-action 'self'";
}

const HttpHeaders& ApiApplication::security_headers() {
  static const HttpHeaders headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy", content_security_policy(config().MAKER_SITE_URL)},
      {"Referrer-Policy", "same-origin"},
      // No page of another site (another port of the loopback address is another site's page too)
      // may embed an answer, a picture or a script.
      {"Cross-Origin-Resource-Policy", "same-origin"}};
  return headers;
}

}  // namespace pemble
