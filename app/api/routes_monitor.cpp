// Monitoring: its status, start, stop, pause and resume.

#include <chrono>

#include "api/payloads.h"
#include "api/routing.h"
#include "api/wire.h"
#include "engine/monitor.h"
#include "support/text.h"

namespace pemble {

namespace {

ApiResponse get_monitor_status(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) {
    return json_response(
        200,
        Json{{"enabled", false}, {"testMode", false}, {"status", MonitorStatus::not_configured}});
  }
  return json_response(200, monitor_snapshot_for_api(context.monitor->snapshot()));
}

ApiResponse post_monitor_start(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) return error_response(503, "monitor_not_configured");
  context.monitor->start();  // a refused start is reported by the snapshot
  return json_response(200, monitor_snapshot_for_api(context.monitor->snapshot()));
}

ApiResponse post_monitor_stop(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) return error_response(503, "monitor_not_configured");
  context.monitor->stop();
  return json_response(200, monitor_snapshot_for_api(context.monitor->snapshot()));
}

// The monitor's own pause, as the panel's: LINE is left alone while monitoring stays on. A body is
// optional; {"minutes": N} names the length.
ApiResponse post_monitor_pause(const RouteContext& context, const RouteCall& call) {
  if (!context.monitor) return error_response(503, "monitor_not_configured");
  const std::int64_t minutes = trim_ascii(call.request.body).empty()
                                   ? DEFAULT_PAUSE_MINUTES
                                   : parse_pause_minutes(parse_object_body(call.request.body));
  if (!context.monitor->pause_for(std::chrono::minutes(minutes))) {
    return error_response(409, "monitor_not_running");
  }
  return json_response(200, monitor_snapshot_for_api(context.monitor->snapshot()));
}

// Ends a pause; without one the answer is the snapshot as it stands.
ApiResponse post_monitor_resume(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) return error_response(503, "monitor_not_configured");
  context.monitor->resume();
  return json_response(200, monitor_snapshot_for_api(context.monitor->snapshot()));
}

}  // namespace

std::vector<Route> monitor_routes() {
  return {
      {"GET", "/api/monitor/status", Body::none, &get_monitor_status},
      {"POST", "/api/monitor/start", Body::none, &post_monitor_start},
      {"POST", "/api/monitor/stop", Body::none, &post_monitor_stop},
      {"POST", "/api/monitor/pause", Body::none, &post_monitor_pause},
      {"POST", "/api/monitor/resume", Body::none, &post_monitor_resume},
  };
}

}  // namespace pemble
