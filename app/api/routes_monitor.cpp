// Monitoring: its status, start and stop.

#include "api/routing.h"
#include "engine/monitor.h"

namespace pemble {

namespace {

// Having no monitor is a normal state here and is answered 200 with "not_configured", while start
// and stop answer 503 because they cannot do what was asked.
ApiResponse get_monitor_status(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) {
    return json_response(
        200, Json{{"enabled", false}, {"testMode", false}, {"status", "not_configured"}});
  }
  return json_response(200, context.monitor->snapshot().to_json());
}

ApiResponse post_monitor_start(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) return error_response(503, "monitor_not_configured");
  context.monitor->start();  // a refused start is reported by the snapshot
  // The snapshot is taken after start(), so the answer shows the state that resulted and not the
  // one before the call.
  return json_response(200, context.monitor->snapshot().to_json());
}

// Stopping without a monitor is an error, not a silent success. Otherwise the answer is the
// snapshot taken once stop() has returned.
ApiResponse post_monitor_stop(const RouteContext& context, const RouteCall&) {
  if (!context.monitor) return error_response(503, "monitor_not_configured");
  context.monitor->stop();
  return json_response(200, context.monitor->snapshot().to_json());
}

}  // namespace

std::vector<Route> monitor_routes() {
  return {
      {"GET", "/api/monitor/status", Body::none, &get_monitor_status},
      {"POST", "/api/monitor/start", Body::none, &post_monitor_start},
      {"POST", "/api/monitor/stop", Body::none, &post_monitor_stop},
  };
}

}  // namespace pemble
