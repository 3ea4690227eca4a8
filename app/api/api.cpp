#include "api/api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "api/schemas.h"
#include "api/state.h"
#include "base/config.h"
#include "engine/monitor.h"
#include "engine/persona_safety.h"
#include "engine/persona_validator.h"
#include "remote/about.h"
#include "remote/updates.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "support/text.h"
#include "support/url.h"

namespace pemble {

namespace {

std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 2> CORS_ORIGINS = {"http://127.0.0.1:8890",
                                                          "http://localhost:8890"};
constexpr const char* CORS_METHODS = "GET, POST, PUT, PATCH, DELETE";
constexpr const char* CORS_HEADERS = "Content-Type";
constexpr const char* CORS_MAX_AGE = "600";

bool is_cors_origin(std::string_view origin) {
  return std::find(CORS_ORIGINS.begin(), CORS_ORIGINS.end(), origin) != CORS_ORIGINS.end();
}

bool is_state_changing(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

ApiResponse json_response(int status, const Json& body) {
  ApiResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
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

// The path's segments after the leading "/", each percent-decoded on its own, so that an encoded
// "/" stays inside its segment.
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

bool is_api_path(const std::vector<std::string>& segments) {
  return !segments.empty() && segments[0] == "api";
}

std::string media_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  return ascii_lower(trim_ascii(content_type.substr(0, semicolon)));
}

const std::map<std::string, std::string>& media_types_by_extension() {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  };
  return types;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// What a route declares as its request body; the body is validated before the handler runs.
enum class Body { none, settings, target, reply_toggle, custom_item, whole_state };

}  // namespace

struct ApiApplication::Impl {
  std::shared_ptr<Database> database;
  std::shared_ptr<Repository> repository;
  std::shared_ptr<MonitorControl> monitor;
  std::optional<std::filesystem::path> frontend_root;  // canonical; only when the directory exists
  std::shared_ptr<PersonaValidator> persona_validator;
  std::shared_ptr<AboutLoader> about_loader;
  std::shared_ptr<UpdateSource> update_source;
  std::atomic<int> port{API_PORT};

  // One matched request with its path parameters and its validated body.
  struct Call {
    const ApiRequest& request;
    std::map<std::string, std::string> params;
    Json json;
    std::optional<SettingsPayload> settings;
    std::optional<TargetPayload> target;
    std::optional<CustomItemPayload> custom_item;
    bool reply_enabled = false;

    const std::string& param(const char* name) const { return params.at(name); }
  };

  using Handler = ApiResponse (Impl::*)(const Call&);

  struct Route {
    const char* method;
    const char* pattern;  // "{name}" matches one non-empty segment
    Body body;
    Handler handler;
  };

  static const std::vector<Route>& routes();

  std::vector<std::string> allowed_origins() const {
    const std::string p = std::to_string(port.load());
    return {"http://127.0.0.1:" + p, "http://localhost:" + p, "http://127.0.0.1:8890",
            "http://localhost:8890"};
  }

  bool is_allowed_origin(std::string_view origin) const {
    const auto origins = allowed_origins();
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }

  std::optional<ApiResponse> screen(const ApiRequest& request) const {
    // Without a login, the Host check is what keeps other sites out through DNS rebinding.
    const std::string p = std::to_string(port.load());
    const std::string host = ascii_lower(trim_ascii(request.header("Host").value_or("")));
    if (host != "127.0.0.1:" + p && host != "localhost:" + p)
      return error_response(403, "host_not_allowed");

    const auto segments = path_segments(request.raw_path);
    if (!is_api_path(segments)) return std::nullopt;

    if (const auto origin = request.header("Origin")) {
      if (!is_allowed_origin(*origin)) return error_response(403, "origin_not_allowed");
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
        if (!url || !is_allowed_origin(referer_origin))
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

  ApiResponse preflight(const ApiRequest& request) const {
    const std::string origin = request.header("Origin").value_or("");
    const std::string method = request.header("Access-Control-Request-Method").value_or("");
    std::vector<std::string> failures;
    if (!is_cors_origin(origin)) failures.push_back("origin");
    static const std::array<std::string_view, 5> methods = {"GET", "POST", "PUT", "PATCH",
                                                            "DELETE"};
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

  static bool match(const char* pattern, const std::vector<std::string>& segments,
                    std::map<std::string, std::string>& params) {
    const auto parts = path_segments(pattern);
    if (parts.size() != segments.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
        if (segments[i].empty()) return false;
        found[part.substr(1, part.size() - 2)] = segments[i];
      } else if (part != segments[i]) {
        return false;
      }
    }
    params = std::move(found);
    return true;
  }

  ApiResponse dispatch(const ApiRequest& request, const std::vector<std::string>& segments) {
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    std::vector<std::string> allowed;
    for (const Route& route : routes()) {
      std::map<std::string, std::string> params;
      if (!match(route.pattern, segments, params)) continue;
      if (method != route.method) {
        allowed.emplace_back(route.method);
        continue;
      }
      Call call{request, std::move(params), {}, {}, {}, {}, false};
      read_body(route.body, call);
      return (this->*route.handler)(call);
    }
    if (allowed.empty()) return error_response(404, "not_found");
    ApiResponse response = error_response(405, "method_not_allowed");
    std::string allow;
    for (const std::string& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
    response.headers.emplace_back("Allow", allow);
    return response;
  }

  static void read_body(Body body, Call& call) {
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
      case Body::whole_state:
      case Body::none:
        break;
    }
  }

  ApiResponse serve_static(const ApiRequest& request,
                           const std::vector<std::string>& segments) const {
    if (!frontend_root) return text_response(404, "Not Found");
    if (request.method != "GET" && request.method != "HEAD") {
      ApiResponse response = text_response(405, "Method Not Allowed");
      response.headers.emplace_back("Allow", "GET, HEAD");
      return response;
    }
    // Files come only from the front end's directory: no parent or current segments, no
    // backslashes, no NUL, no encoded dots, and nothing that resolves outside the directory through
    // a link.
    const std::string raw = ascii_lower(request.raw_path);
    if (raw.find("%2e") != std::string::npos || raw.find("%5c") != std::string::npos ||
        raw.find("%00") != std::string::npos || raw.find('\\') != std::string::npos) {
      return text_response(404, "Not Found");
    }
    std::filesystem::path relative;
    for (const std::string& segment : segments) {
      if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
          segment.find('\0') != std::string::npos || segment.find('/') != std::string::npos) {
        return text_response(404, "Not Found");
      }
      if (!segment.empty()) relative /= segment;
    }
    std::error_code error;
    std::filesystem::path candidate = *frontend_root / relative;
    if (std::filesystem::is_directory(candidate, error)) candidate /= "index.html";
    const std::filesystem::path resolved = std::filesystem::canonical(candidate, error);
    if (error || !is_within(resolved, *frontend_root) ||
        !std::filesystem::is_regular_file(resolved, error)) {
      return text_response(404, "Not Found");
    }
    std::ifstream file(resolved, std::ios::binary);
    if (!file) return text_response(404, "Not Found");
    ApiResponse response;
    response.status = 200;
    response.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const auto& types = media_types_by_extension();
    const auto type = types.find(ascii_lower(resolved.extension().string()));
    response.content_type = type == types.end() ? "application/octet-stream" : type->second;
    return response;
  }

  ApiResponse handle(const ApiRequest& request) {
    const auto segments = path_segments(request.raw_path);
    const bool api = is_api_path(segments);
    ApiResponse response;
    try {
      if (auto refusal = screen(request)) {
        response = std::move(*refusal);
      } else if (request.method == "OPTIONS" && request.header("Origin") &&
                 request.header("Access-Control-Request-Method")) {
        return finish(request, preflight(request), api, false);
      } else if (api) {
        response = dispatch(request, segments);
      } else {
        response = serve_static(request, segments);
      }
    } catch (const ValidationError& error) {
      response = json_response(422, Json{{"detail", error.detail()}});
    } catch (const ConflictError& error) {
      response = error_response(409, error.what());
    } catch (const NotFoundError& error) {
      response = error_response(404, error.what());
    } catch (const RepositoryError& error) {
      response = error_response(400, error.what());
    } catch (const PersonaReviewUnavailable&) {
      response = error_response(503, PersonaReviewUnavailable::code);
    } catch (const PersonaSafetyError&) {
      response = error_response(422, PersonaRejectedError::code);
    } catch (...) {
      // A failure no mapping covers: the generic answer, without details of what went wrong.
      response = text_response(500, "Internal Server Error");
    }
    return finish(request, std::move(response), api);
  }

  // CORS permission for the allowed cross-origin front end, no-store for API answers, the security
  // headers.
  ApiResponse finish(const ApiRequest& request, ApiResponse response, bool api,
                     bool cors = true) const {
    if (const auto origin = request.header("Origin"); cors && origin && is_cors_origin(*origin)) {
      if (!response.header("Access-Control-Allow-Origin")) {
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
      }
      if (!response.header("Vary")) response.headers.emplace_back("Vary", "Origin");
    }
    if (api) response.headers.emplace_back("Cache-Control", "no-store");
    for (const auto& header : security_headers()) response.headers.push_back(header);
    return response;
  }

  // Handlers, in the order of the route table.

  ApiResponse get_health(const Call&) { return json_response(200, Json{{"ok", true}}); }

  ApiResponse get_update(const Call&) {
    return json_response(200, update_source ? update_source->snapshot() : no_update_result());
  }

  ApiResponse get_about(const Call&) {
    if (!about_loader) return error_response(503, "about_content_unavailable");
    try {
      return json_response(200, Json{{"html", about_loader->load()}});
    } catch (const AboutContentError&) {
      return error_response(503, "about_content_unavailable");
    }
  }

  ApiResponse get_state(const Call&) {
    return json_response(200, whole_state_object(*repository, monitor.get()));
  }

  ApiResponse put_state(const Call& call) {
    return json_response(
        200, replace_whole_state(*repository, monitor.get(), persona_validator.get(), call.json));
  }

  ApiResponse get_dashboard(const Call&) {
    return json_response(200, metrics_for_api(repository->dashboard_metrics()));
  }

  ApiResponse put_settings(const Call& call) {
    SettingsValues values = call.settings->values();
    // The mask that GET handed out stands for the stored key.
    values.openai_api_key =
        resolve_api_key(*values.openai_api_key, repository->get_settings().openai_api_key);
    return json_response(200, settings_for_api(repository->update_settings(values)));
  }

  ApiResponse post_targets(const Call& call) {
    validate_new_target_name(call.target->name);
    return json_response(201, target_for_api(repository->create_target(call.target->values())));
  }

  ApiResponse put_target(const Call& call) {
    return json_response(200, target_for_api(repository->update_target(call.param("target_id"),
                                                                       call.target->values())));
  }

  ApiResponse patch_target_reply(const Call& call) {
    TargetValues values;
    values.reply_enabled = call.reply_enabled;
    return json_response(
        200, target_for_api(repository->update_target(call.param("target_id"), values)));
  }

  ApiResponse post_target_end(const Call& call) {
    return json_response(200, target_for_api(repository->end_target(call.param("target_id"))));
  }

  ApiResponse post_target_revive(const Call& call) {
    return json_response(200, target_for_api(repository->revive_target(call.param("target_id"))));
  }

  ApiResponse delete_target(const Call& call) {
    repository->delete_target(call.param("target_id"));
    return empty_response(204);
  }

  ApiResponse get_target_export(const Call& call) {
    return json_response(200, export_target(*repository, call.param("target_id")));
  }

  static const std::string& catalog_kind(const Call& call) {
    const std::string& kind = call.param("kind");
    if (kind != KIND_PERSONA && kind != KIND_WEAPON) throw NotFoundError("catalog_kind_not_found");
    return kind;
  }

  void review(const std::string& kind, const CustomItemPayload& payload) {
    if (kind == KIND_PERSONA && persona_validator) {
      persona_validator->validate_persona(payload.text, repository->get_settings());
    }
  }

  ApiResponse post_custom_item(const Call& call) {
    const std::string& kind = catalog_kind(call);
    review(kind, *call.custom_item);
    return json_response(
        201, custom_for_api(repository->save_custom_item(kind, call.custom_item->values())));
  }

  ApiResponse put_custom_item(const Call& call) {
    const std::string& kind = catalog_kind(call);
    review(kind, *call.custom_item);
    return json_response(200, custom_for_api(repository->save_custom_item(
                                  kind, call.custom_item->values(), call.param("item_id"))));
  }

  ApiResponse delete_custom_item(const Call& call) {
    const std::string& kind = catalog_kind(call);
    repository->delete_custom_item(kind, call.param("item_id"));
    return empty_response(204);
  }

  ApiResponse get_monitor_status(const Call&) {
    if (!monitor) {
      return json_response(
          200, Json{{"enabled", false}, {"testMode", false}, {"status", "not_configured"}});
    }
    return json_response(200, monitor->snapshot().to_json());
  }

  ApiResponse post_monitor_start(const Call&) {
    if (!monitor) return error_response(503, "monitor_not_configured");
    monitor->start();  // a refused start is reported by the snapshot
    return json_response(200, monitor->snapshot().to_json());
  }

  ApiResponse post_monitor_stop(const Call&) {
    if (!monitor) return error_response(503, "monitor_not_configured");
    monitor->stop();
    return json_response(200, monitor->snapshot().to_json());
  }
};

const std::vector<ApiApplication::Impl::Route>& ApiApplication::Impl::routes() {
  static const std::vector<Route> table = {
      {"GET", "/api/health", Body::none, &Impl::get_health},
      {"GET", "/api/update", Body::none, &Impl::get_update},
      {"GET", "/api/about", Body::none, &Impl::get_about},
      {"GET", "/api/state", Body::none, &Impl::get_state},
      {"PUT", "/api/state", Body::whole_state, &Impl::put_state},
      {"GET", "/api/dashboard", Body::none, &Impl::get_dashboard},
      {"PUT", "/api/settings", Body::settings, &Impl::put_settings},
      {"POST", "/api/targets", Body::target, &Impl::post_targets},
      {"PUT", "/api/targets/{target_id}", Body::target, &Impl::put_target},
      {"PATCH", "/api/targets/{target_id}/reply", Body::reply_toggle, &Impl::patch_target_reply},
      {"POST", "/api/targets/{target_id}/end", Body::none, &Impl::post_target_end},
      {"POST", "/api/targets/{target_id}/revive", Body::none, &Impl::post_target_revive},
      {"DELETE", "/api/targets/{target_id}", Body::none, &Impl::delete_target},
      {"GET", "/api/targets/{target_id}/export", Body::none, &Impl::get_target_export},
      {"POST", "/api/catalog/custom/{kind}", Body::custom_item, &Impl::post_custom_item},
      {"PUT", "/api/catalog/custom/{kind}/{item_id}", Body::custom_item, &Impl::put_custom_item},
      {"DELETE", "/api/catalog/custom/{kind}/{item_id}", Body::none, &Impl::delete_custom_item},
      {"GET", "/api/monitor/status", Body::none, &Impl::get_monitor_status},
      {"POST", "/api/monitor/start", Body::none, &Impl::post_monitor_start},
      {"POST", "/api/monitor/stop", Body::none, &Impl::post_monitor_stop},
  };
  return table;
}

std::optional<std::string> ApiRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> ApiResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

ApiApplication::ApiApplication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ApiApplication::~ApiApplication() = default;

std::optional<ApiResponse> ApiApplication::screen(const ApiRequest& request) const {
  auto refusal = impl_->screen(request);
  if (!refusal) return std::nullopt;
  return impl_->finish(request, std::move(*refusal), is_api_path(path_segments(request.raw_path)));
}

ApiResponse ApiApplication::handle(const ApiRequest& request) const {
  return impl_->handle(request);
}

void ApiApplication::set_port(int port) { impl_->port = port; }
int ApiApplication::port() const { return impl_->port; }
Repository& ApiApplication::repository() const { return *impl_->repository; }

const HttpHeaders& ApiApplication::security_headers() {
  static const HttpHeaders headers = {{"X-Content-Type-Options", "nosniff"},
                                      {"X-Frame-Options", "DENY"},
                                      {"Content-Security-Policy", "frame-ancestors 'none'"},
                                      {"Referrer-Policy", "same-origin"}};
  return headers;
}

std::shared_ptr<ApiApplication> create_app(std::shared_ptr<Database> database,
                                           std::shared_ptr<MonitorControl> monitor,
                                           std::optional<std::filesystem::path> frontend_dist,
                                           std::shared_ptr<PersonaValidator> persona_validator,
                                           std::shared_ptr<AboutLoader> about_loader,
                                           std::shared_ptr<UpdateSource> update_state) {
  if (!database) throw std::invalid_argument("create_app needs a database");
  // 1. Start-up has migrated already; migrating again changes nothing.
  database->migrate();
  auto impl = std::make_unique<ApiApplication::Impl>();
  // 2. One repository for every handler.
  impl->repository = std::make_shared<Repository>(database);
  impl->database = std::move(database);
  impl->monitor = std::move(monitor);
  impl->persona_validator = std::move(persona_validator);
  impl->about_loader = std::move(about_loader);
  impl->update_source = std::move(update_state);
  // 6. The front end's files, behind every API route; nothing when the directory does not exist.
  if (frontend_dist) {
    std::error_code error;
    if (std::filesystem::is_directory(*frontend_dist, error)) {
      const auto root = std::filesystem::canonical(*frontend_dist, error);
      if (!error) impl->frontend_root = root;
    }
  }
  return std::make_shared<ApiApplication>(std::move(impl));
}

}  // namespace pemble
