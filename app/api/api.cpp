/*
 * Answers the management API's requests and serves the front end's files. Impl holds the shared
 * context, the canonical front-end directory and the port; create_app fills them before the
 * application is handed out, and set_port can change the port later. A request passes the header
 * checks, then the preflight, body-size, route and file branches in that order. Exceptions thrown
 * on the way become status codes, 5xx answers are logged, and finish_response completes the
 * answer. The server can call screen for the same header checks before it reads a body.
 */
#include "api/api.h"

#include <atomic>
#include <exception>
#include <string>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "api/access_token.h"
#include "api/payloads.h"
#include "api/request_guards.h"
#include "api/routing.h"
#include "api/sessions.h"
#include "api/state.h"
#include "api/static_files.h"
#include "base/config.h"
#include "base/diagnostics.h"
#include "engine/persona_safety.h"
#include "remote/about.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "support/text.h"

namespace pemble {

namespace {

// Lower-cases both names, so "host" finds "Host", and returns the first match in the order sent.
// An engaged optional with empty text means the header is there without a value; nullopt means it
// is absent.
std::optional<std::string> find_header(const HttpHeaders& headers, std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// The one route table: the rows of every resource, in this order.
const std::vector<Route>& route_table() {
  // Built on the first call and shared afterwards; the language runs the initialisation of a
  // static local once even when several threads arrive together.
  static const std::vector<Route> table = [] {
    std::vector<Route> rows;
    for (const auto& part :
         {state_routes(), session_routes(), target_routes(), catalog_routes(), monitor_routes(),
          draft_routes()})
      rows.insert(rows.end(), part.begin(), part.end());
    const auto reports = report_routes();
    rows.insert(rows.end(), reports.begin(), reports.end());
    return rows;
  }();
  return table;
}

}  // namespace

struct ApiApplication::Impl {
  RouteContext context;
  std::optional<std::filesystem::path> frontend_root;  // canonical; only when the directory exists
  // Atomic because set_port may run while other threads handle requests that read it.
  std::atomic<int> port{API_PORT};

  ApiResponse handle(const ApiRequest& request) {
    const auto segments = path_segments(request.raw_path);
    const bool api = is_api_path(segments);
    ApiResponse response;
    std::optional<std::pair<std::string, std::string>> failure;  // error type and message
    try {
      // The same checks as in screen(), run first so that no branch below sees a request they
      // refuse.
      if (auto refusal = screen_request(request, port.load(), context.access_token,
                                        *context.sessions)) {
        response = std::move(*refusal);
      } else if (is_preflight(request)) {
        // Returns at once, past the body limit, the route table and the logging at the end.
        return finish_response(request, preflight_response(request), api, false);
      } else if (request.body.size() > body_limit(request)) {
        // A body without a declared length (chunked) is measured once it has arrived.
        response = error_response(413, "payload_too_large");
      } else if (api) {
        response = dispatch(route_table(), context, request, segments);
      } else {
        response = serve_static(frontend_root, request, segments);
      }
    } catch (const ValidationError& error) {
      // Handlers are tried from top to bottom, so a type with its own mapping has to stand above
      // any base class of it; std::exception therefore comes after the named types.
      response = json_response(422, Json{{"detail", error.detail()}});
    } catch (const ConflictError& error) {
      response = error_response(409, error.what());
    } catch (const NotFoundError& error) {
      response = error_response(404, error.what());
    } catch (const RepositoryError& error) {
      response = error_response(400, error.what());
    } catch (const PersonaReviewUnavailable& error) {
      response = error_response(503, PersonaReviewUnavailable::code);
      // The client gets only the fixed code; the message goes into failure, which is there for the
      // log.
      failure.emplace(error_type_name(error), error.what());
    } catch (const PersonaSafetyError&) {
      response = error_response(422, PersonaRejectedError::code);
    } catch (const AboutContentError& error) {
      response = error_response(503, "about_content_unavailable");
      failure.emplace(error_type_name(error), error.what());
    } catch (const std::exception& error) {
      // Recorded before the split below, so a busy database and an unmapped error both reach the
      // log with their message.
      failure.emplace(error_type_name(error), error.what());
      if (is_database_busy(error)) {
        // Another connection held the database past the busy wait: temporary, so say when to retry.
        response = error_response(503, "database_busy");
        response.headers.emplace_back("Retry-After", std::to_string(DATABASE_BUSY_RETRY_SECONDS));
      } else {
        // A failure no mapping covers: the generic answer, without details of what went wrong.
        response = text_response(500, "Internal Server Error");
      }
    } catch (...) {
      failure.emplace("unknown", "a failure that is not an exception");
      response = text_response(500, "Internal Server Error");
    }
    // Looks at the final status, so a 5xx that a handler returned without throwing is logged too,
    // then without an error type.
    if (response.status >= 500) log_server_error(request, response, failure);
    return finish_response(request, std::move(response), api);
  }

  // Every 5xx answer, with the error's kind and message when there was one; never a body (a login
  // code or the token travels there), a header's value or the query.
  static void log_server_error(const ApiRequest& request, const ApiResponse& response,
                               const std::optional<std::pair<std::string, std::string>>& failure) {
    LogFields fields = {
        {"method", request.method}, {"path", request.raw_path}, {"status", response.status}};
    // With exceptions switched off, a body that is not JSON, such as "Internal Server Error",
    // parses to a discarded value; is_object is then false and no code is logged.
    const Json body = Json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("code")) fields.emplace_back("code", body["code"]);
    if (failure) {
      fields.emplace_back("error_type", failure->first);
      fields.emplace_back("error", failure->second);
    }
    log_event("request_failed", fields);
  }
};

std::optional<std::string> ApiRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::optional<std::string> ApiResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

ApiApplication::ApiApplication(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
ApiApplication::~ApiApplication() = default;

std::optional<ApiResponse> ApiApplication::screen(const ApiRequest& request) const {
  auto refusal = screen_request(request, impl_->port.load(), impl_->context.access_token,
                                *impl_->context.sessions);
  // nullopt lets the caller go on to read the body; a refusal is finished for its path just as
  // handle() would finish it.
  if (!refusal) return std::nullopt;
  return finish_response(request, std::move(*refusal),
                         is_api_path(path_segments(request.raw_path)));
}

ApiResponse ApiApplication::handle(const ApiRequest& request) const {
  return impl_->handle(request);
}

void ApiApplication::set_port(int port) { impl_->port = port; }
int ApiApplication::port() const { return impl_->port; }
Repository& ApiApplication::repository() const { return *impl_->context.repository; }

std::string ApiApplication::issue_login_code() const {
  return impl_->context.sessions->issue_login_code();
}

std::shared_ptr<ApiApplication> create_app(std::shared_ptr<Database> database,
                                           std::shared_ptr<MonitorControl> monitor,
                                           std::optional<std::filesystem::path> frontend_dist,
                                           std::shared_ptr<PersonaValidator> persona_validator,
                                           std::shared_ptr<AboutLoader> about_loader,
                                           std::shared_ptr<UpdateSource> update_state,
                                           std::optional<std::string> access_token,
                                           std::shared_ptr<const Providers> providers) {
  if (!database) throw std::invalid_argument("create_app needs a database");
  // Start-up has migrated already; migrating again changes nothing.
  database->migrate();
  auto impl = std::make_unique<ApiApplication::Impl>();
  // One repository for every handler.
  impl->context.repository = std::make_shared<Repository>(database);
  impl->context.monitor = std::move(monitor);
  impl->context.persona_validator = std::move(persona_validator);
  impl->context.about_loader = std::move(about_loader);
  impl->context.update_source = std::move(update_state);
  impl->context.base_persona_text = std::make_shared<BasePersonaListText>();
  // An empty token counts as none given, so a blank value gets a random token instead of becoming
  // the expected one.
  impl->context.access_token =
      access_token && !access_token->empty() ? *access_token : make_api_token();
  impl->context.sessions = std::make_shared<BrowserSessions>();
  impl->context.providers = providers ? std::move(providers) : std::make_shared<const Providers>();
  // The front end's files, behind every API route; nothing when the directory does not exist.
  if (frontend_dist) {
    std::error_code error;
    // The error_code overloads report a failure instead of throwing, so a directory that cannot be
    // examined or resolved leaves frontend_root unset and start-up goes on.
    if (std::filesystem::is_directory(*frontend_dist, error)) {
      const auto root = std::filesystem::canonical(*frontend_dist, error);
      if (!error) impl->frontend_root = root;
    }
  }
  return std::make_shared<ApiApplication>(std::move(impl));
}

}  // namespace pemble
