#pragma once

// The checks every request passes before any route runs, kept together so that they can be
// reviewed alone: the Host allow-list, the Origin / Referer / Sec-Fetch-Site checks under /api/,
// the media type of request bodies, the CORS preflight of the front end's development server, and
// the headers every answer carries.

#include <cstddef>
#include <optional>
#include <string_view>

#include "api/api.h"

namespace pemble {

class BrowserSessions;

// The refusal of a request that may not go on, or nullopt. `port` is the one the API listens on;
// every /api/ request but the health probe, the login (POST /api/session) and CORS preflights must
// carry `access_token` or the secret of one of the `sessions` as "Authorization: Bearer ...".
// Cookies are never read.
std::optional<ApiResponse> screen_request(const ApiRequest& request, int port,
                                          std::string_view access_token,
                                          const BrowserSessions& sessions);

// The most body bytes the request's route takes: MAX_WHOLE_STATE_BODY_BYTES for PUT /api/state,
// MAX_CUSTOM_ITEM_BODY_BYTES under /api/catalog/custom/, MAX_LOGIN_BODY_BYTES for the login, none
// for the health probe and the front end's files, MAX_BODY_BYTES for every other.
std::size_t body_limit(const ApiRequest& request);

// An OPTIONS request with Origin and Access-Control-Request-Method.
bool is_preflight(const ApiRequest& request);
// 200 with the CORS permission for the development server's origins, the methods and the
// Content-Type and Authorization headers; otherwise 400 "Disallowed CORS ..." naming what failed.
ApiResponse preflight_response(const ApiRequest& request);

// CORS permission for the allowed cross-origin front end (unless `cors` is false), no-store for API
// answers, the security headers.
ApiResponse finish_response(const ApiRequest& request, ApiResponse response, bool api,
                            bool cors = true);

}  // namespace pemble
