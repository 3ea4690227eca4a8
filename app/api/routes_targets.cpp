// The targets: create, update, switch replies, end, revive, delete and export.

#include "api/reports.h"
#include "api/routing.h"
#include "api/state.h"
#include "api/wire.h"
#include "storage/repositories.h"

namespace pemble {

namespace {

// The name is checked before anything is created, so a name the check throws on leaves no target
// behind. This check belongs to creation: put_target does not call it.
ApiResponse post_targets(const RouteContext& context, const RouteCall& call) {
  validate_new_target_name(call.target->name);
  return json_response(201,
                       target_for_api(context.repository->create_target(call.target->values())));
}

// Takes the same payload type as creation, with the target chosen by the id in the path.
ApiResponse put_target(const RouteContext& context, const RouteCall& call) {
  return json_response(200, target_for_api(context.repository->update_target(
                                call.param("target_id"), call.target->values())));
}

// Only reply_enabled is set; the other fields of `values` keep their defaults. The switch thus
// goes through the same update_target as a full PUT, and the answer is the whole target.
ApiResponse patch_target_reply(const RouteContext& context, const RouteCall& call) {
  TargetValues values;
  values.reply_enabled = call.reply_enabled;
  return json_response(
      200, target_for_api(context.repository->update_target(call.param("target_id"), values)));
}

// Ending changes the target through the repository and answers with the target it returns, unlike
// deletion, which has nothing left to show.
ApiResponse post_target_end(const RouteContext& context, const RouteCall& call) {
  return json_response(200,
                       target_for_api(context.repository->end_target(call.param("target_id"))));
}

ApiResponse post_target_revive(const RouteContext& context, const RouteCall& call) {
  return json_response(200,
                       target_for_api(context.repository->revive_target(call.param("target_id"))));
}

// 204 carries no body.
ApiResponse delete_target(const RouteContext& context, const RouteCall& call) {
  context.repository->delete_target(call.param("target_id"));
  return empty_response(204);
}

// Named for saving: the front end saves it under the name the header gives.
ApiResponse get_target_export(const RouteContext& context, const RouteCall& call) {
  // The reference points into call.params, which lives until the handler returns.
  const std::string& id = call.param("target_id");
  ApiResponse response = json_response(200, export_target(*context.repository, id));
  // The file name comes from a repository call of its own, separate from the one that built the
  // exported body.
  response.headers.emplace_back("Content-Disposition",
                                attachment_disposition(export_file_name(*context.repository, id)));
  return response;
}

}  // namespace

// Rows with the same path and different methods stand side by side, and dispatch tells them apart.
// Among these rows a GET on /api/targets/t1 fits the PUT and DELETE patterns by path only, so it
// is answered 405 with Allow "PUT, DELETE", in the order of the rows.
std::vector<Route> target_routes() {
  return {
      {"POST", "/api/targets", Body::target, &post_targets},
      {"PUT", "/api/targets/{target_id}", Body::target, &put_target},
      {"PATCH", "/api/targets/{target_id}/reply", Body::reply_toggle, &patch_target_reply},
      {"POST", "/api/targets/{target_id}/end", Body::none, &post_target_end},
      {"POST", "/api/targets/{target_id}/revive", Body::none, &post_target_revive},
      {"DELETE", "/api/targets/{target_id}", Body::none, &delete_target},
      {"GET", "/api/targets/{target_id}/export", Body::none, &get_target_export},
  };
}

}  // namespace pemble
