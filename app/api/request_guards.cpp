#include "api/request_guards.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/routing.h"
#include "support/text.h"
#include "support/url.h"

namespace pemble {

namespace {

constexpr const char* CORS_METHODS = "GET, POST, PUT, PATCH, DELETE";
constexpr const char* CORS_HEADERS = "Content-Type";
constexpr const char* CORS_MAX_AGE = "600";

// The origins of a front end on the loopback address at the port, by address and by name.
std::vector<std::string> loopback_origins(int port) {
  const std::string p = std::to_string(port);
  return {"http://127.0.0.1:" + p, "http://localhost:" + p};
}

// The front end's development server may use the API across origins.
bool is_cors_origin(std::string_view origin) {
  const auto origins = loopback_origins(FRONTEND_DEV_PORT);
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool is_state_changing(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::string media_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  return ascii_lower(trim_ascii(content_type.substr(0, semicolon)));
}

std::vector<std::string> allowed_origins(int port) {
  std::vector<std::string> origins = loopback_origins(port);
  for (std::string& origin : loopback_origins(FRONTEND_DEV_PORT))
    origins.push_back(std::move(origin));
  return origins;
}

bool is_allowed_origin(std::string_view origin, int port) {
  const auto origins = allowed_origins(port);
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace

std::optional<ApiResponse> screen_request(const ApiRequest& request, int port) {
  // Without a login, the Host check is what keeps other sites out through DNS rebinding.
  const std::string p = std::to_string(port);
  const std::string host = ascii_lower(trim_ascii(request.header("Host").value_or("")));
  if (host != "127.0.0.1:" + p && host != "localhost:" + p)
    return error_response(403, "host_not_allowed");

  const auto segments = path_segments(request.raw_path);
  if (!is_api_path(segments)) return std::nullopt;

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

  if ((request.method == "POST" || request.method == "PUT" || request.method == "PATCH") &&
      request.has_body) {
    if (media_type(request.header("Content-Type").value_or("")) != "application/json") {
      return error_response(415, "unsupported_media_type");
    }
  }
  return std::nullopt;
}

bool is_preflight(const ApiRequest& request) {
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
      if (!header.empty() && header != "content-type") {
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

const HttpHeaders& ApiApplication::security_headers() {
  static const HttpHeaders headers = {{"X-Content-Type-Options", "nosniff"},
                                      {"X-Frame-Options", "DENY"},
                                      {"Content-Security-Policy", "frame-ancestors 'none'"},
                                      {"Referrer-Policy", "same-origin"}};
  return headers;
}

}  // namespace pemble
