#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.h"

namespace pemble {

class AboutLoader;
class Database;
class MonitorControl;
class PersonaValidator;
class Providers;
class Repository;
class UpdateSource;

// A front end served from this port of the loopback address may use the API across origins.
inline constexpr int FRONTEND_DEV_PORT = 8890;

// One HTTP request as the application sees it, independent of the server that received it.
struct ApiRequest {
  std::string method;    // upper-case: "GET", "POST", ...
  std::string path;      // percent-decoded, without the query
  std::string raw_path;  // as sent, without the query
  std::string query;     // as sent, after the "?" (empty without one)
  HttpHeaders headers;   // in the order sent, headers without a value included
  std::string body;
  bool has_body = false;  // a non-zero Content-Length or a chunked body

  // First header with this name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // First query parameter with this name, percent-decoded ("+" as a space).
  std::optional<std::string> query_param(std::string_view name) const;
};

struct ApiResponse {
  int status = 200;
  HttpHeaders headers;  // every answer also carries security_headers()
  std::string content_type;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// The management API: the header checks, one route table, the error mappings, the front end's
// files. Built by create_app; served by ServerRuntime (api/server_runtime.h). Safe to use from many
// threads.
class ApiApplication {
 public:
  struct Impl;
  explicit ApiApplication(std::unique_ptr<Impl> impl);
  ~ApiApplication();
  ApiApplication(const ApiApplication&) = delete;
  ApiApplication& operator=(const ApiApplication&) = delete;

  // The checks that need only the request line and headers (request_guards.h): an origin-form
  // target, exactly one Host and on the allow-list, the Origin / Referer / Sec-Fetch-Site checks
  // under /api/, the access token, the media type and the declared size of request bodies. The
  // refusal, or nullopt when the request may go on. The server runs it before reading a body;
  // handle() runs it again.
  std::optional<ApiResponse> screen(const ApiRequest& request) const;

  // Answers one request: screen, CORS preflight, the route table, then the front end's files.
  ApiResponse handle(const ApiRequest& request) const;

  // The port the Host and Origin allow-lists name (API_PORT until the server runtime sets the port
  // it really listens on).
  void set_port(int port);
  int port() const;

  Repository& repository() const;

  // A one-time login code for a browser (BrowserSessions, api/sessions.h): "Open management" puts
  // it in the management address's fragment, and the page trades it for a session.
  std::string issue_login_code() const;

  // X-Content-Type-Options, X-Frame-Options, Content-Security-Policy, Referrer-Policy and
  // Cross-Origin-Resource-Policy: on every answer, also those the server writes itself. The policy
  // admits the page's own scripts, styles and requests only, and pictures of its own, inline ones,
  // blobs the page fetched and the maker site's.
  static const HttpHeaders& security_headers();

 private:
  std::unique_ptr<Impl> impl_;
};

// Request bodies: at most this many bytes (413 "payload_too_large" beyond), checked on the declared
// length before a body is read and again on what arrived.
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;
// The login's body (a login code or the API token), which anybody may send without the token.
inline constexpr std::size_t MAX_LOGIN_BODY_BYTES = 4096;
// A custom item's body, which may carry a picture.
inline constexpr std::size_t MAX_CUSTOM_ITEM_BODY_BYTES = 2 * 1024 * 1024;
// The whole state, which carries every target and every custom item with its picture: whatever
// GET /api/state gave must go back (a busy installation's state passes 10 MB; this is over a hundred
// custom items with the largest pictures each).
inline constexpr std::size_t MAX_WHOLE_STATE_BODY_BYTES = 256 * 1024 * 1024;
// How long a client should wait before it retries after 503 "database_busy".
inline constexpr int DATABASE_BUSY_RETRY_SECONDS = 1;

// Builds the application: migrates the database, makes its one repository, and registers every
// endpoint; the front end's directory is served at "/" when it names an existing directory.
// Every collaborator but the database is optional. Every /api/ request but GET /api/health and the
// login must carry `access_token` or a browser session's secret as "Authorization: Bearer ...";
// without a token, a random one that nobody knows is used, so that the API is never open.
// `providers` are the reply providers the build offers (without them: those of a build without the
// hosted model's key).
// The Content-Security-Policy of every answer, with the maker's site (scheme and host) among the
// picture sources when it is a plain https origin.
std::string content_security_policy(std::string_view maker_site);

std::shared_ptr<ApiApplication> create_app(
    std::shared_ptr<Database> database, std::shared_ptr<MonitorControl> monitor = nullptr,
    std::optional<std::filesystem::path> frontend_dist = std::nullopt,
    std::shared_ptr<PersonaValidator> persona_validator = nullptr,
    std::shared_ptr<AboutLoader> about_loader = nullptr,
    std::shared_ptr<UpdateSource> update_state = nullptr,
    std::optional<std::string> access_token = std::nullopt,
    std::shared_ptr<const Providers> providers = nullptr);

}  // namespace pemble
