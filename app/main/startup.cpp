#include "main/startup.h"

#include <iostream>
#include <utility>

#include "api/access_token.h"
#include "api/api.h"
#include "api/sessions.h"
#include "api/server_runtime.h"
#include "base/config.h"
#include "base/diagnostics.h"
#include "engine/ai.h"
#include "engine/monitor.h"
#include "panel/panel_core.h"
#include "platform/facilities.h"
#include "platform/locale.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/user_activity.h"
#include "remote/about.h"
#include "remote/metrics_reporter.h"
#include "remote/region_access.h"
#include "remote/remote_catalog.h"
#include "remote/updates.h"
#include "storage/database.h"
#include "storage/repositories.h"

#ifdef __APPLE__
#include "line/line_mac.h"
#else
#include "line/line_windows_client.h"
#endif

#include "report/chat_capture_tap.h"
#include "report/indicator_collector.h"

#if defined(PEMBLE_PANEL_WIN32)
#include "panel/panel_win32.h"
#elif defined(PEMBLE_HAVE_PANEL)
#include "panel/panel_qt.h"
#endif

namespace pemble {

void prepare_environment() { set_process_environment_default("PEMBLE_LOG_ENABLED", "0"); }

Startup::Startup(LaunchOptions options) : options_(options) {
#ifndef PEMBLE_HAVE_PANEL
  options_.headless = true;  // built without the control panel
#endif
}

// Never reached in the program (it ends without destroying the components); kept trivial so that a
// test's Startup can go away.
Startup::~Startup() = default;

int Startup::main() {
#ifdef PEMBLE_PANEL_WIN32
  // A second start while the panel runs brings that panel forward and builds nothing.
  if (!options_.headless && show_running_panel()) return 0;
#endif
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
  const Config& configuration = config();
  // Whatever part creates its directory or file first, it is its user's alone.
  restrict_new_files_to_owner();
  // The local server holds a descriptor per connection, and local programs may open thousands.
  raise_open_file_limit();

  // The diagnostic log first, so that "app_started" is the run's first line.
  configure_diagnostics(configuration.LOG_PATH, configuration.LOG_ENABLED);
  log_event("app_started", {{"version", APP_VERSION}});

  // DPI awareness before any window is created or the screen is measured (nothing to do outside
  // Windows).
  enable_dpi_awareness();

  // The database, migrated, and its one repository.
  database_ = std::make_shared<Database>(configuration.DATABASE_PATH);
  database_->migrate();
  repository_ = std::make_shared<Repository>(database_);
  // What an older version left readable by others is taken back, down to the last screenshot.
  for (const auto& path : {configuration.DATA_DIR, configuration.LOG_DIR, configuration.CACHE_DIR})
    restrict_tree_to_owner(path);
  // The API's access token, new at every start.
  api_token_ = make_api_token();

  // The update check: its thread shares the state; nobody waits for it.
  update_state_ = std::make_shared<UpdateState>();
  start_thread("PembleUpdateCheck", [state = update_state_, url = configuration.REMOTE_UPDATE_URL] {
    check_remote_update(*state, APP_VERSION, url);
  });

  // The region check, waited for here at most its 3-second timeout; a failed lookup is "not
  // blocked".
  region_ = std::make_shared<RegionAccessResult>(
      check_region_access(nullptr, configuration.REGION_LOOKUP_URL));

  // The catalog sync, in the background.
  start_thread("PembleCatalogSync",
               [repository = repository_, url = configuration.REMOTE_CATALOG_URL] {
                 sync_remote_catalog(*repository, url);
               });

  // Usage metrics.
  metrics_ = start_metrics_reporting(repository_, configuration.REMOTE_METRICS_URL,
                                     configuration.PEMBLE_METRICS_APP_TOKEN);

  // The LINE adapter. Chat captures are kept only while diagnostics are on. On Linux the Windows
  // adapter drives LINE under Wine through the X11 facilities. The chat-list reading knows the
  // names of the targets that the monitor looks for, so that a row read one character off a
  // target's name is still found (and opened only where the chat window's title confirms it).
  auto expected_names = [repository = repository_] {
    std::vector<std::string> names;
    try {
      for (const Target& target : repository->list_monitor_targets()) names.push_back(target.name);
    } catch (const std::exception& error) {
      log_event("expected_names_unavailable", {{"error", error.what()}});
    }
    return names;
  };
  // The person at the computer: the adapter's own input is told apart from theirs, and the monitor
  // drives LINE only while they are away.
  auto user_activity = std::make_shared<UserActivity>(system_idle_seconds, UserActivity::Clock{},
                                                      user_input_idle_seconds);
#ifdef __APPLE__
  LineMacAdapterOptions line_options;
  line_options.retain_chat_capture = configuration.LOG_ENABLED;
  line_options.chat_list_reader = default_chat_list_reader(expected_names);
  line_options.user_activity = user_activity;
  line_adapter_ =
      std::make_shared<LineMacAdapter>(configuration.CACHE_DIR, std::move(line_options));
#else
  LineWindowsAdapterOptions line_options;
  line_options.retain_chat_capture = configuration.LOG_ENABLED;
  line_options.chat_list_reader = default_chat_list_reader(expected_names);
  line_options.user_activity = user_activity;
  line_adapter_ =
      std::make_shared<LineWindowsAdapter>(configuration.CACHE_DIR, std::move(line_options));
#endif

  // The indicators of each recorded exchange are found in the background, from the messages and
  // from the chat screenshot the tap keeps in memory; the first job scans history never scanned.
  capture_tap_ = std::make_shared<ChatCaptureTap>(line_adapter_);
  indicators_ = std::make_shared<IndicatorCollector>(repository_);
  indicators_->start();
  std::shared_ptr<LineAdapter> monitored = capture_tap_;
  std::function<void()> on_exchange = [metrics = metrics_, tap = capture_tap_,
                                       indicators = indicators_] {
    metrics->report_async();
    if (auto sent = tap->take_sent_capture()) {
      indicators->exchange_recorded(sent->target_name, std::move(sent->png));
    }
  };

  // The AI client and the monitor; monitoring is never started here.
  ai_client_ = std::make_shared<AiClient>(configuration.TOLVA_KEY, repository_);
  auto providers = std::make_shared<const Providers>(ai_client_->providers());
  settle_provider(*repository_, *providers);
  monitor_ = std::make_shared<MonitorController>(
      repository_, monitored, ai_client_,
      MonitorOptions{.region_blocked = region_->blocked,
                     .on_exchange_committed = std::move(on_exchange),
                     .user_activity = user_activity});

  // The API and its server: start waits until the API answers; a taken port ends start-up with the runtime's error.
  app_ = create_app(database_, monitor_, configuration.FRONTEND_DIST, ai_client_,
                    std::make_shared<AboutContentClient>(configuration.ABOUT_PEMBLE_URL), update_state_,
                    api_token_, providers);
  runtime_ = std::make_shared<ServerRuntime>(app_, API_HOST, API_PORT);
  // The token is written for scripts once the port is ours, before the API answers: a second start
  // that cannot listen must not replace the running one's token.
  runtime_->start(15.0, [this, file = configuration.DATA_DIR / API_TOKEN_FILE] {
    write_api_token(file, api_token_);
  });

  // The panel's bridge: shutdown is its quit callback.
  PanelBridgeOptions bridge_options;
  bridge_options.update_state = update_state_;
  bridge_options.quit = [this] { stop_components(); };
  // "Open management": a page of the user's own in the data directory that forwards to a one-time
  // login, so that no secret is on the browser's command line.
  bridge_options.management_address = [app = app_, page_file = configuration.DATA_DIR /
                                                               LOGIN_PAGE_FILE,
                                       url = configuration.MANAGEMENT_URL](std::string_view page) {
    return file_url(write_login_page(page_file, login_address(url, app->issue_login_code(), page)));
  };
#ifdef PEMBLE_HAVE_PANEL
  if (!options_.headless)
    bridge_options.opener = [](const std::string& url) { open_external_url(url); };
#endif
  bridge_ = std::make_shared<PanelBridge>(repository_, monitor_, std::move(bridge_options));

  // The panel (and its tray), then the signals, which only schedule a quit.
#ifdef PEMBLE_HAVE_PANEL
  if (!options_.headless) {
    panel_ = std::make_shared<WindowsPanel>(bridge_, detected_locale());
    route_termination_signals([panel = panel_] { panel->schedule_quit(); });
  }
#endif
  if (!panel_) {
    headless_quit_ = std::make_shared<StopSignal>();
    route_termination_signals([quit = headless_quit_] { quit->set(); });
  }
}

void Startup::_run_panel() {
#ifdef PEMBLE_HAVE_PANEL
  panel_->run();
#endif
}

void Startup::_run_headless() {
  const Config& configuration = config();
  std::cout << "Pemble " << APP_VERSION
            << " is running without the control panel. Management: " << configuration.MANAGEMENT_URL
            << " - sign in with the API token in "
            << (configuration.DATA_DIR / API_TOKEN_FILE).string()
            << " - stop it with Ctrl+C or SIGTERM." << std::endl;
  while (!headless_quit_->wait_for(std::chrono::hours(24))) {
  }
}

void Startup::stop_components() {
  if (stopping_) return;
  stopping_ = true;
  log_event("app_stopping");
  if (monitor_) monitor_->stop();
  if (indicators_) indicators_->stop();
  if (runtime_) runtime_->stop(10.0);
}

}  // namespace pemble
