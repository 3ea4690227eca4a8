#pragma once

#include <functional>
#include <memory>
#include <string>

namespace pemble {

class AiClient;
class ApiApplication;
class ChatCaptureTap;
class Database;
class IndicatorCollector;
class LineAdapter;
class MetricsReporter;
class MonitorController;
class PanelBridge;
class Repository;
class ServerRuntime;
class StopSignal;
class UpdateState;
class WindowsPanel;
struct RegionAccessResult;

// The launcher's environment step, run before configuration is first read: diagnostics default to
// off ("0") unless PEMBLE_LOG_ENABLED is already present.
void prepare_environment();

struct LaunchOptions {
  // Run everything but the panel, until an interrupt or termination signal.
  bool headless = false;
};

// The one composition root: builds every component in the fixed start-up order with the
// collaborators it needs, runs the panel (or waits for a signal when headless) and shuts down once.
// Everything it builds is held through shared_ptrs that the background threads share, and the
// process ends after shutdown without destroying any of it, so no thread outlives what it touches.
class Startup {
 public:
  explicit Startup(LaunchOptions options = {});
  ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // Runs the program: returns 0 once the panel has quit (or a signal arrived) and shutdown has run.
  // An error while starting (log directory, database, API, logo) propagates with nothing shut down.
  int main();

  // Shutdown, once: "app_stopping", the monitor told to stop (not waited for), the API server
  // stopped (waited for at most 10 seconds). Safe to call any number of times. Main thread only.
  void stop_components();

 private:
  void _build_components();
  void _run_headless();
  void _run_panel();

  LaunchOptions options_;
  bool stopping_ = false;
  std::string api_token_;

  std::shared_ptr<Database> database_;
  std::shared_ptr<Repository> repository_;
  std::shared_ptr<UpdateState> update_state_;
  std::shared_ptr<RegionAccessResult> region_;
  std::shared_ptr<MetricsReporter> metrics_;
  std::shared_ptr<LineAdapter> line_adapter_;
  std::shared_ptr<ChatCaptureTap> capture_tap_;
  std::shared_ptr<IndicatorCollector> indicators_;
  std::shared_ptr<AiClient> ai_client_;
  std::shared_ptr<MonitorController> monitor_;
  std::shared_ptr<ApiApplication> app_;
  std::shared_ptr<ServerRuntime> runtime_;
  std::shared_ptr<PanelBridge> bridge_;
  std::shared_ptr<WindowsPanel> panel_;
  std::shared_ptr<StopSignal> headless_quit_;
};

}  // namespace pemble
