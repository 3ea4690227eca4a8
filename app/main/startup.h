#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pemble {

class AiClient;
class ApiApplication;
class Database;
class LineAdapter;
class MetricsReporter;
class MonitorController;
class PanelBridge;
class Repository;
class ServerRuntime;
class SignalRouter;
class StopSignal;
class UpdateState;
class WindowsPanel;
struct RegionAccessResult;

// The launcher's environment step, run before configuration is first read: diagnostics default to
// off ("0") unless PEMBLE_LOG_ENABLED is already present.
void prepare_environment();

// The user's locale normalised to "zh-TW", "ja" or "en": Windows' user default locale name,
// otherwise the language part of the process's locale setting (LC_ALL, LC_MESSAGES, LANG); on macOS
// the preferred-languages list comes first (preferred_locale).
std::string detected_locale();
// detected_locale's rule for a POSIX locale setting such as "zh_TW.UTF-8" (absent: none set).
std::string locale_from_setting(const std::optional<std::string>& setting);

// Whether a desktop is there to show the panel on: always on Windows and macOS; elsewhere an X
// display named by DISPLAY whose local socket exists (a remote display is taken on trust).
bool display_available();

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

  std::shared_ptr<Database> database_;
  std::shared_ptr<Repository> repository_;
  std::shared_ptr<UpdateState> update_state_;
  std::shared_ptr<RegionAccessResult> region_;
  std::shared_ptr<MetricsReporter> metrics_;
  std::shared_ptr<LineAdapter> line_adapter_;
  std::shared_ptr<AiClient> ai_client_;
  std::shared_ptr<MonitorController> monitor_;
  std::shared_ptr<ApiApplication> app_;
  std::shared_ptr<ServerRuntime> runtime_;
  std::shared_ptr<PanelBridge> bridge_;
  std::shared_ptr<WindowsPanel> panel_;
  std::shared_ptr<StopSignal> headless_quit_;
  std::shared_ptr<SignalRouter> signals_;
};

}  // namespace pemble
