#pragma once

// Routing of the management API: the answers handlers give, path decoding and segments, the route
// rows each resource file declares, matching and dispatch.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/payloads.h"
#include "support/json.h"

namespace pemble {

class AboutLoader;
class BasePersonaListText;
class BrowserSessions;
class MonitorControl;
class PersonaValidator;
class Repository;
class UpdateSource;

ApiResponse json_response(int status, const Json& body);
// A JSON answer whose text is written already.
ApiResponse json_text_response(int status, std::string text);
// error_body(code) with the status.
ApiResponse error_response(int status, std::string_view code);
ApiResponse empty_response(int status);
ApiResponse text_response(int status, std::string text);

// %XX sequences decoded; anything else, a broken sequence included, kept as it is.
std::string percent_decode(std::string_view text);

// The path's segments after the leading "/", each percent-decoded on its own, so that an encoded
// "/" stays inside its segment.
std::vector<std::string> path_segments(std::string_view raw_path);
bool is_api_path(const std::vector<std::string>& segments);

// What the handlers work with: the application's collaborators. Only the repository is always
// there.
struct RouteContext {
  std::shared_ptr<Repository> repository;
  std::shared_ptr<MonitorControl> monitor;
  std::shared_ptr<PersonaValidator> persona_validator;
  std::shared_ptr<AboutLoader> about_loader;
  std::shared_ptr<UpdateSource> update_source;
  // The base persona list's text, kept between state reads.
  std::shared_ptr<BasePersonaListText> base_persona_text;
  // The browsers' sessions and the API token they may be opened with.
  std::shared_ptr<BrowserSessions> sessions;
  std::string access_token;
  // The reply providers this build offers.
  std::shared_ptr<const Providers> providers;
};

// What a route declares as its request body; the body is validated before the handler runs.
// `login` is any JSON object, read by the handler.
enum class Body { none, settings, target, reply_toggle, custom_item, whole_state, login };

// One matched request with its path parameters and its validated body.
struct RouteCall {
  const ApiRequest& request;
  std::map<std::string, std::string> params;
  Json json;
  std::optional<SettingsPayload> settings;
  std::optional<TargetPayload> target;
  std::optional<CustomItemPayload> custom_item;
  bool reply_enabled = false;

  const std::string& param(const char* name) const { return params.at(name); }
};

using RouteHandler = ApiResponse (*)(const RouteContext& context, const RouteCall& call);

struct Route {
  const char* method;
  const char* pattern;  // "{name}" matches one non-empty segment
  Body body;
  RouteHandler handler;
};

// The route rows of each resource, in the order of the route table.
// Health, update, about, the whole state, the dashboard and the settings.
std::vector<Route> state_routes();
std::vector<Route> target_routes();
// What a target revealed and the scam report.
std::vector<Route> report_routes();
std::vector<Route> catalog_routes();
std::vector<Route> monitor_routes();
// Drafts kept for review.
std::vector<Route> draft_routes();
// Signing a browser in.
std::vector<Route> session_routes();

// Whether the segments fit the pattern; the parameters it names are stored only when they do.
bool match_route(const char* pattern, const std::vector<std::string>& segments,
                 std::map<std::string, std::string>& params);

// Runs the first route whose pattern and method fit (HEAD as GET), its body read and validated
// first: 404 "not_found" when no route has the path, 405 "method_not_allowed" with Allow when none
// has the method.
ApiResponse dispatch(const std::vector<Route>& routes, const RouteContext& context,
                     const ApiRequest& request, const std::vector<std::string>& segments);

}  // namespace pemble
