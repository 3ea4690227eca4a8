// Signing a browser in: a login code from the panel, or the API token, traded for a session.

#include "api/access_token.h"
#include "api/routing.h"
#include "api/sessions.h"
#include "support/text.h"

namespace pemble {

namespace {

std::optional<std::string> text_member(const Json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

ApiResponse session_answer(const std::string& secret) {
  return json_response(201, Json{{"session", secret}});
}

// {"code": ...} with a login code the panel made, or {"token": ...} with the API token.
ApiResponse post_session(const RouteContext& context, const RouteCall& call) {
  if (const auto code = text_member(call.json, "code")) {
    if (const auto secret = context.sessions->redeem_login_code(*code))
      return session_answer(*secret);
    return error_response(401, "login_code_invalid");
  }
  if (const auto token = text_member(call.json, "token")) {
    if (api_token_matches(context.access_token, trim_ascii(*token)))
      return session_answer(context.sessions->open_session());
    return error_response(401, "token_invalid");
  }
  return error_response(400, "login_required");
}

// A login code for whoever holds the token already: a script opens the page with it as the
// panel does.
ApiResponse post_login_code(const RouteContext& context, const RouteCall&) {
  return json_response(
      201, Json{{"code", context.sessions->issue_login_code()},
                {"expiresInSeconds", BrowserSessions::LOGIN_CODE_LIFETIME.count()}});
}

}  // namespace

std::vector<Route> session_routes() {
  return {
      {"POST", "/api/session", Body::login, post_session},
      {"POST", "/api/session/code", Body::none, post_login_code},
  };
}

}  // namespace pemble
