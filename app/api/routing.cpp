/*
 * Takes a request from its path segments to the answer of one handler. dispatch tries the routes
 * in table order, lets match_route collect the path parameters, has read_body parse the body into
 * the RouteCall field the route declares, and only then calls the handler. Patterns are split by
 * the same path_segments that splits request paths, so both sides follow the same rules about
 * slashes. Exceptions from parsing or from a handler are not caught here and pass to the caller of
 * dispatch.
 */
#include "api/routing.h"

#include "api/wire.h"

#include <algorithm>
#include <utility>

namespace pemble {

namespace {

// Returns -1 for a character that is no hex digit, which percent_decode uses as its test; 'c' and
// 'C' both give 12.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills the one field that belongs to the route's Body value. call.json is kept as well, and a
// parser that throws ends the request before the handler runs.
void read_body(Body body, RouteCall& call) {
  if (body == Body::none) return;
  call.json = parse_object_body(call.request.body);
  switch (body) {
    case Body::settings:
      call.settings = parse_settings_payload(call.json);
      break;
    case Body::target:
      call.target = parse_target_payload(call.json);
      break;
    case Body::custom_item:
      call.custom_item = parse_custom_item_payload(call.json);
      break;
    case Body::reply_toggle:
      call.reply_enabled = parse_reply_toggle(call.json);
      break;
    // whole_state and login need no more than call.json. none has returned above and is named only
    // to complete the switch.
    case Body::whole_state:
    case Body::login:
    case Body::none:
      break;
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end is kept as it is. "%41" gives 4 *
    // 16 + 1 = 65, the letter A. Decoded output is not scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first pair with the name wins: "a=1&a=2" gives "1". A name without "=" gives an empty
// string, which differs from nullopt for a name that is absent.
std::optional<std::string> ApiRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    // "+" must become a space before decoding; done afterwards, it would also turn an encoded
    // plus, "%2B", into a space.
    std::replace(key.begin(), key.end(), '+', ' ');
    if (percent_decode(key) != name) continue;
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    std::replace(value.begin(), value.end(), '+', ' ');
    return percent_decode(value);
  }
  return std::nullopt;
}

ApiResponse json_response(int status, const Json& body) {
  ApiResponse response;
  response.status = status;
  response.content_type = "application/json";
  // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
  // default handler would throw. The -1 keeps the output on one line.
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return response;
}

// The text is sent unchecked, so the caller must supply valid JSON.
ApiResponse json_text_response(int status, std::string text) {
  ApiResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(text);
  return response;
}

ApiResponse error_response(int status, std::string_view code) {
  return json_response(status, error_body(code));
}

ApiResponse empty_response(int status) {
  ApiResponse response;
  response.status = status;
  return response;
}

ApiResponse text_response(int status, std::string text) {
  ApiResponse response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::move(text);
  return response;
}

// A path without a leading "/" gives no segments, "/" gives one empty segment, and "/a/" gives "a"
// and an empty one. A trailing slash therefore changes the count and keeps a path from matching
// the pattern without it.
std::vector<std::string> path_segments(std::string_view raw_path) {
  std::vector<std::string> segments;
  if (raw_path.empty() || raw_path.front() != '/') return segments;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = raw_path.find('/', start);
    const std::string_view segment = raw_path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    segments.push_back(percent_decode(segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Compares the whole decoded first segment: "/api" counts, "/apix" does not.
bool is_api_path(const std::vector<std::string>& segments) {
  return !segments.empty() && segments[0] == "api";
}

bool match_route(const char* pattern, const std::vector<std::string>& segments,
                 std::map<std::string, std::string>& params) {
  const auto parts = path_segments(pattern);
  if (parts.size() != segments.size()) return false;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // A part needs at least one character between the braces to be a parameter; "{}" is compared
    // literally.
    if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
      // Without this, "/api/targets/" would match "/api/targets/{target_id}" with an empty id.
      if (segments[i].empty()) return false;
      found[part.substr(1, part.size() - 2)] = segments[i];
    } else if (part != segments[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

ApiResponse dispatch(const std::vector<Route>& routes, const RouteContext& context,
                     const ApiRequest& request, const std::vector<std::string>& segments) {
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  std::vector<std::string> allowed;
  for (const Route& route : routes) {
    std::map<std::string, std::string> params;
    if (!match_route(route.pattern, segments, params)) continue;
    // A wrong method does not end the search, as a later row may have the same path with the right
    // one. The methods passed over are kept for the Allow header.
    if (method != route.method) {
      allowed.emplace_back(route.method);
      continue;
    }
    // The initializers follow the order of RouteCall's fields, so a field added there must be
    // added here in the same place.
    RouteCall call{request, std::move(params), {}, {}, {}, {}, false};
    read_body(route.body, call);
    return route.handler(context, call);
  }
  // An empty list means that no pattern fitted the path at all.
  if (allowed.empty()) return error_response(404, "not_found");
  ApiResponse response = error_response(405, "method_not_allowed");
  std::string allow;
  for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
  response.headers.emplace_back("Allow", allow);
  return response;
}

}  // namespace pemble
