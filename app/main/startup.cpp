#include "main/startup.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "api/api.h"
#include "engine/ai.h"
#include "engine/monitor.h"
#include "platform/facilities.h"
#include "panel/panel_core.h"
#include "remote/about.h"
#include "remote/metrics_reporter.h"
#include "remote/region_access.h"
#include "remote/remote_catalog.h"
#include "remote/updates.h"
#include "base/config.h"
#include "base/diagnostics.h"
#include "api/server_runtime.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "support/threads.h"

#ifdef __APPLE__
#include "line/line_mac.h"
#else
#include "line/line_windows.h"
#endif

#ifdef PEMBLE_HAVE_PANEL
#include "panel/panel_windows.h"
#endif

namespace pemble {

namespace {

const Logger& app_logger() {
  static const Logger logger = get_logger("pemble.app");
  return logger;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Turns SIGINT and SIGTERM into a call of `on_signal` on a watcher thread. The handler itself only
// writes one byte to a pipe (async-signal-safe); the watcher reads it and runs the callback, which
// schedules the quit on the main thread. Never destroyed: the process ends with it installed.
class SignalRouter {
 public:
  explicit SignalRouter(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {}

  void install() {
#ifdef _WIN32
    std::signal(SIGINT, &SignalRouter::_handle);
    std::signal(SIGTERM, &SignalRouter::_handle);
    start_thread("PembleSignalWatch", [this] {
      for (;;) {
        if (pending_.exchange(false)) on_signal_();
        Sleep(100);
      }
    });
#else
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("cannot create the signal pipe");
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    read_fd_ = fds[0];
    write_fd_.store(fds[1]);
    start_thread("PembleSignalWatch", [this] {
      char byte = 0;
      for (;;) {
        const ssize_t got = ::read(read_fd_, &byte, 1);
        if (got == 1) {
          on_signal_();
        } else if (got == 0 || (got < 0 && errno != EINTR)) {
          return;
        }
      }
    });
    struct sigaction action {};
    action.sa_handler = &SignalRouter::_handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
  }

 private:
  static void _handle(int signal_number) {
#ifdef _WIN32
    pending_.store(true);
    std::signal(signal_number, &SignalRouter::_handle);  // the handler is reset on each delivery
#else
    (void)signal_number;
    const int saved = errno;
    const int fd = write_fd_.load();
    if (fd >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
#endif
  }

  std::function<void()> on_signal_;
#ifdef _WIN32
  static inline std::atomic<bool> pending_{false};
#else
  int read_fd_ = -1;
  static inline std::atomic<int> write_fd_{-1};
#endif
};

void prepare_environment() {
  if (std::getenv("PEMBLE_LOG_ENABLED") != nullptr) return;
#ifdef _WIN32
  _putenv_s("PEMBLE_LOG_ENABLED", "0");
#else
  ::setenv("PEMBLE_LOG_ENABLED", "0", 0);
#endif
}

std::string locale_from_setting(const std::optional<std::string>& setting) {
  std::optional<std::string> language;
  if (setting && !setting->empty() && *setting != "C" && *setting != "POSIX") {
    // "zh_TW.UTF-8@variant": the language and territory before the codeset and modifier.
    language = setting->substr(0, setting->find_first_of(".@"));
  }
  return preferred_locale(language);
}

std::string detected_locale() {
#ifdef _WIN32
  wchar_t name[85] = {};
  const int length = GetUserDefaultLocaleName(name, 85);
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), size, nullptr, nullptr);
    if (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
    return preferred_locale(utf8);
  }
#endif
  // The process's locale setting as the C library would take it from the environment.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = environment(variable);
    if (value && !value->empty()) return locale_from_setting(value);
  }
  return locale_from_setting(std::nullopt);
}

bool display_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  const auto display = environment("DISPLAY");
  if (!display || display->empty()) return false;
  // ":N", ":N.S" and "unix:N" are local: their socket must be there, or the toolkit would abort the
  // program trying to reach it.
  std::string_view name = *display;
  if (name.starts_with("unix:")) name.remove_prefix(4);
  if (!name.starts_with(":")) return true;
  const std::string_view number = name.substr(1, name.find('.', 1) - 1);
  if (number.empty()) return false;
  std::error_code error;
  return std::filesystem::exists("/tmp/.X11-unix/X" + std::string(number), error);
#endif
}

Startup::Startup(LaunchOptions options) : options_(options) {
#ifndef PEMBLE_HAVE_PANEL
  options_.headless = true;  // built without the control panel
#endif
}

// Never reached in the program (it ends without destroying the components); kept trivial so that a
// test's Startup can go away.
Startup::~Startup() = default;

int Startup::main() {
  _build_components();
  try {
    if (options_.headless) {
      _run_headless();
    } else {
      _run_panel();
    }
  } catch (...) {
    stop_components();
    throw;
  }
  stop_components();
  return 0;
}

void Startup::_build_components() {
  const Config& settings = config();

  // 1, 2: the diagnostic log first, so "app_started" is the run's first line.
  configure_diagnostics(settings.LOG_PATH, settings.LOG_ENABLED);
  log_event(app_logger(), "app_started", {{"version", APP_VERSION}});

  // 3: before any window is created or the screen is measured (nothing to do outside Windows).
  enable_dpi_awareness();

  // 4
  database_ = std::make_shared<Database>(settings.DATABASE_PATH);
  database_->migrate();
  repository_ = std::make_shared<Repository>(database_);

  // 5: the check thread shares the state; nobody waits for it.
  update_state_ = std::make_shared<UpdateState>();
  start_thread("PembleUpdateCheck", [state = update_state_, url = settings.REMOTE_UPDATE_URL] {
    check_remote_update(*state, APP_VERSION, url);
  });

  // 6: waited for here, at most its 3-second timeout; a failed lookup is "not blocked".
  region_ = std::make_shared<RegionAccessResult>(
      check_region_access(nullptr, settings.REGION_LOOKUP_URL));

  // 7
  start_thread("PembleCatalogSync", [repository = repository_, url = settings.REMOTE_CATALOG_URL] {
    sync_remote_catalog(*repository, url);
  });

  // 8
  metrics_ = start_metrics_reporting(repository_, settings.REMOTE_METRICS_URL,
                                     settings.PEMBLE_METRICS_APP_TOKEN);

  // 9: chat captures are kept only while diagnostics are on. On Linux the Windows adapter drives
  // LINE under Wine through the X11 facilities. The chat-list reading knows the names of the
  // targets that the monitor looks for, so that a row read one character off a target's name is
  // still found (and opened only where the chat window's title confirms it).
  auto expected_names = [repository = repository_] {
    std::vector<std::string> names;
    try {
      for (const Target& target : repository->list_monitor_targets()) names.push_back(target.name);
    } catch (const std::exception& error) {
      log_event(get_logger("pemble.line"), "expected_names_unavailable", LogLevel::warning, false,
                {{"error", error.what()}});
    }
    return names;
  };
#ifdef __APPLE__
  LineMacAdapterOptions line_options;
  line_options.retain_chat_capture = settings.LOG_ENABLED;
  line_options.chat_list_reader = default_chat_list_reader(expected_names);
  line_adapter_ = std::make_shared<LineMacAdapter>(settings.CACHE_DIR, std::move(line_options));
#else
  LineWindowsAdapterOptions line_options;
  line_options.retain_chat_capture = settings.LOG_ENABLED;
  line_options.chat_list_reader = default_chat_list_reader(expected_names);
  line_adapter_ = std::make_shared<LineWindowsAdapter>(settings.CACHE_DIR, std::move(line_options));
#endif

  // 10, 11: monitoring is never started here.
  ai_client_ = std::make_shared<AiClient>(settings.TOLVA_KEY, repository_);
  monitor_ = std::make_shared<MonitorController>(repository_, line_adapter_, ai_client_,
                                                 MonitorController::SleepFunction{},
                                                 /*automation_allowed=*/true, region_->blocked,
                                                 [metrics = metrics_] { metrics->report_async(); });

  // 12, 13: start waits until the API answers; a taken port ends start-up with the runtime's error.
  app_ = create_app(database_, monitor_, settings.FRONTEND_DIST, ai_client_,
                    std::make_shared<AboutContentClient>(settings.ABOUT_PEMBLE_URL), update_state_);
  runtime_ = std::make_shared<ServerRuntime>(app_, API_HOST, API_PORT);
  runtime_->start();

  // 14: shutdown is the bridge's quit callback.
  PanelBridgeOptions bridge_options;
  bridge_options.update_state = update_state_;
  bridge_options.quit = [this] { stop_components(); };
#ifdef PEMBLE_HAVE_PANEL
  if (!options_.headless)
    bridge_options.opener = [](const std::string& url) { open_external_url(url); };
#endif
  bridge_ = std::make_shared<PanelBridge>(repository_, monitor_, std::move(bridge_options));

  // 15, 16: the panel (and its tray), then the signals, which only schedule a quit.
#ifdef PEMBLE_HAVE_PANEL
  if (!options_.headless) {
    panel_ = std::make_shared<WindowsPanel>(bridge_, detected_locale());
    signals_ = std::make_shared<SignalRouter>([panel = panel_] { panel->schedule_quit(); });
  }
#endif
  if (!panel_) {
    headless_quit_ = std::make_shared<StopSignal>();
    signals_ = std::make_shared<SignalRouter>([quit = headless_quit_] { quit->set(); });
  }
  signals_->install();
}

void Startup::_run_panel() {
#ifdef PEMBLE_HAVE_PANEL
  panel_->run();
#endif
}

void Startup::_run_headless() {
  std::cout << "Pemble " << APP_VERSION
            << " is running without the control panel. Management: " << config().MANAGEMENT_URL
            << " - stop it with Ctrl+C or SIGTERM." << std::endl;
  while (!headless_quit_->wait_for(std::chrono::hours(24))) {
  }
}

void Startup::stop_components() {
  if (stopping_) return;
  stopping_ = true;
  log_event(app_logger(), "app_stopping");
  if (monitor_) monitor_->stop();
  if (runtime_) runtime_->stop(10.0);
}

}  // namespace pemble
