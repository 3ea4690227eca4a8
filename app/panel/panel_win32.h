#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pemble {

class PanelActions;

// Opens the URL in the system's default browser (the program registered for its scheme); true when
// the system reported success.
bool open_external_url(const std::string& url);

// When the program already runs with its panel, asks that panel to come forward and returns true:
// a second start (the Start menu while it started at sign-in) shows the running one.
bool show_running_panel();

// The control panel of the Windows build: a native window (class PANEL_WINDOW_CLASS, title "Pemble")
// and its tray icon, over the platform's window toolkit. Every control is touched on the GUI thread
// only (the thread that built the panel); other threads reach it through schedule_show and
// schedule_quit.
class WindowsPanel {
 public:
  static constexpr int REFRESH_INTERVAL_MS = 1000;
  static constexpr const char* PANEL_WINDOW_CLASS = "PemblePanelWindow";

  // Builds the window and its controls (not shown yet), runs the first refresh pass, starts the
  // periodic refresh and then the tray icon (when the system has a notification area). Throws when
  // the logo cannot be read.
  WindowsPanel(std::shared_ptr<PanelActions> bridge, const std::string& locale,
               std::filesystem::path logo_path = {});
  ~WindowsPanel();
  WindowsPanel(const WindowsPanel&) = delete;
  WindowsPanel& operator=(const WindowsPanel&) = delete;

  // Shows the window and runs the event loop; returns when the panel has quit (at once when it
  // already has).
  void run();
  // One refresh pass; does nothing once quitting.
  void refresh();
  // The toggle button's action: start or stop, then a refresh pass.
  void toggle_monitor();
  // The pause button's (and tray item's) action: pause for 30 minutes, or resume; then a refresh.
  void toggle_pause();
  void show();
  void hide();
  // Ends the panel once: stops the monitor and the tray, asks the bridge to shut the program down
  // and ends the event loop, after which the window is destroyed.
  void quit();

  // Safe from any thread (not from a signal handler): runs show / quit on the GUI thread at its
  // next pass through the event loop.
  void schedule_show();
  void schedule_quit();

  // "zh-TW" or "en", fixed when the panel was built.
  const std::string& language() const;
  bool has_tray() const;
  bool quitting() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemble
