// The program's state and settings: health, the update notice, the about page, the whole state, the
// dashboard and the settings.

#include "api/payloads.h"
#include "api/routing.h"
#include "api/state.h"
#include "api/wire.h"
#include "remote/about.h"
#include "remote/updates.h"
#include "storage/repositories.h"

namespace pemble {

namespace {

// Uses nothing from the context, so the answer does not depend on the repository or on any
// optional collaborator.
ApiResponse get_health(const RouteContext&, const RouteCall&) {
  return json_response(200, Json{{"ok", true}});
}

// Without an update source the answer is still 200, with no_update_result() in place of a
// snapshot.
ApiResponse get_update(const RouteContext& context, const RouteCall&) {
  return json_response(
      200, context.update_source ? context.update_source->snapshot() : no_update_result());
}

ApiResponse get_about(const RouteContext& context, const RouteCall&) {
  if (!context.about_loader) return error_response(503, "about_content_unavailable");
  // AboutContentError is answered 503 "about_content_unavailable" where every 5xx is logged.
  return json_response(200, Json{{"html", context.about_loader->load()}});
}

// whole_state_text returns finished JSON text, so it goes out through json_text_response and is
// not serialized again. The monitor is passed as a raw pointer that may be null, while
// base_persona_text and providers are dereferenced and must be set.
ApiResponse get_state(const RouteContext& context, const RouteCall&) {
  return json_text_response(200, whole_state_text(*context.repository, context.monitor.get(),
                                                  *context.base_persona_text, *context.providers));
}

// Body::whole_state has dispatch parse the body as a JSON object and no more, so any check of its
// members is left to replace_whole_state, which gets the raw call.json. The answer is again
// finished text.
ApiResponse put_state(const RouteContext& context, const RouteCall& call) {
  return json_text_response(
      200, replace_whole_state(*context.repository, context.monitor.get(),
                               context.persona_validator.get(), *context.base_persona_text,
                               *context.providers, call.json));
}

ApiResponse get_dashboard(const RouteContext& context, const RouteCall&) {
  return json_response(200, metrics_for_api(context.repository->dashboard_metrics()));
}

// The stored settings are read before the update because both API keys may have to be taken from
// them. Writing the payload's values directly would replace a stored key with nothing or with its
// mask.
ApiResponse put_settings(const RouteContext& context, const RouteCall& call) {
  SettingsValues values = call.settings->values();
  // A key left out, or the mask that GET handed out, stands for the stored key.
  const Settings stored = context.repository->get_settings();
  values.openai_api_key = resolve_api_key(*call.settings, stored.openai_api_key);
  values.compatible_api_key = resolve_compatible_api_key(*call.settings, stored.compatible_api_key);
  // The answer is built from the settings update_settings returns, not from the request.
  return json_response(200, settings_for_api(context.repository->update_settings(values)));
}

ApiResponse get_providers(const RouteContext& context, const RouteCall&) {
  return json_response(200, providers_for_api(*context.providers));
}

}  // namespace

// Body::settings is what fills call.settings, which put_settings dereferences without a check.
std::vector<Route> state_routes() {
  return {
      {"GET", "/api/health", Body::none, &get_health},
      {"GET", "/api/update", Body::none, &get_update},
      {"GET", "/api/about", Body::none, &get_about},
      {"GET", "/api/state", Body::none, &get_state},
      {"PUT", "/api/state", Body::whole_state, &put_state},
      {"GET", "/api/dashboard", Body::none, &get_dashboard},
      {"PUT", "/api/settings", Body::settings, &put_settings},
      {"GET", "/api/providers", Body::none, &get_providers},
  };
}

}  // namespace pemble
