// What a target revealed, and the scam report built from it.

#include "api/reports.h"
#include "api/routing.h"
#include "storage/repositories.h"

namespace pemble {

namespace {

ApiResponse get_target_indicators(const RouteContext& context, const RouteCall& call) {
  return json_response(200, target_indicators(*context.repository, call.param("target_id")));
}

// The optional "lang" and "format" query values are passed on as they come, absent ones included.
// The ReportFile that comes back decides the content type, the body and the file name, so this
// handler needs no knowledge of the formats.
ApiResponse get_target_report(const RouteContext& context, const RouteCall& call) {
  const ReportFile file =
      target_report(*context.repository, call.param("target_id"), call.request.query_param("lang"),
                    call.request.query_param("format"));
  ApiResponse response;
  response.status = 200;
  response.content_type = file.content_type;
  response.body = file.body;
  response.headers.emplace_back("Content-Disposition", attachment_disposition(file.filename));
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace

std::vector<Route> report_routes() {
  // The names in braces must equal those the handlers give to call.param, which throws
  // std::out_of_range for an unknown name.
  return {
      {"GET", "/api/targets/{target_id}/indicators", Body::none, &get_target_indicators},
      {"GET", "/api/targets/{target_id}/report", Body::none, &get_target_report},
  };
}

}  // namespace pemble
