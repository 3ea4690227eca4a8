#include "panel/panel_win32.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/config.h"
#include "panel/panel_core.h"
#include "platform/native_window.h"

namespace pemble {

namespace {

// The window's measures, in pixels at 96 DPI (the toolkit scales them to the monitor).
constexpr int WINDOW_WIDTH = 420;
constexpr int WINDOW_HEIGHT = 500;
constexpr int MARGIN = 24;
constexpr int CONTENT_WIDTH = WINDOW_WIDTH - 2 * MARGIN;
constexpr int LOGO_SIZE = 48;
constexpr int VERSION_WIDTH = 80;
constexpr int STATUS_WRAP = 360;

NativeFont segoe(int points, bool bold = false) { return NativeFont{"Segoe UI", points, bold}; }

// The two button looks: primary (the toggle) and panel (the others), each with its inner margin.
struct ButtonLook {
  NativeFont font;
  int padding;
};
const ButtonLook PRIMARY{segoe(11, true), 10};
const ButtonLook PANEL{segoe(10), 9};

NativeLabelStyle label_style(NativeFont font, int wrap_width = 0) {
  NativeLabelStyle style;
  style.font = std::move(font);
  style.wrap_width = wrap_width;
  return style;
}

std::string snapshot_count(const Json& snapshot) {
  const auto count = snapshot.find("selectedTargetCount");
  if (count == snapshot.end() || count->is_null()) return "0";
  return count->is_string() ? count->get<std::string>() : count->dump();
}

}  // namespace

bool open_external_url(const std::string& url) { return open_in_default_browser(url); }

bool show_running_panel() { return show_running_window(WindowsPanel::PANEL_WINDOW_CLASS); }

struct WindowsPanel::Impl {
  std::shared_ptr<PanelActions> bridge;
  std::string language;
  std::shared_ptr<const NativeImage> logo;
  std::unique_ptr<NativeWindow> window;
  std::unique_ptr<NativeTray> tray;
  bool quitting = false;
  bool closed = false;

  using Control = NativeWindow::Control;
  Control picture = 0, title = 0, subtitle = 0, version = 0;
  Control selected = 0, count = 0, status = 0, last_failure = 0, drafts_waiting = 0, alert = 0;
  Control toggle = 0, pause = 0, management = 0, quit = 0;
  // The update banner, once built.
  std::optional<Control> banner;
  Control banner_note = 0;
  std::vector<Control> update_buttons;

  // The tray menu's items by index.
  static constexpr std::size_t TRAY_SHOW = 0;
  static constexpr std::size_t TRAY_PAUSE = 1;

  void guarded(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      show_error(error.what());
    } catch (...) {
      show_error("unknown error");
    }
  }

  // A failed callback's line, until the next refresh pass replaces it.
  void show_error(const std::string& message) {
    if (window && !closed) window->set_text(status, panel_error_text(language, message));
  }

  int button_height(const ButtonLook& look) const {
    return window->line_height(look.font) + 2 * look.padding + 6;
  }

  void build(WindowsPanel& panel);
  void build_banner(const Json& update);
  void layout();
  void start_tray(WindowsPanel& panel);
};

WindowsPanel::WindowsPanel(std::shared_ptr<PanelActions> bridge, const std::string& locale,
                           std::filesystem::path logo_path)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.bridge = std::move(bridge);
  d.language = panel_language(locale);
  if (logo_path.empty()) logo_path = config().LOGO_PATH;
  try {
    d.logo = std::make_shared<NativeImage>(logo_path);
  } catch (const std::exception&) {
    throw std::runtime_error("cannot read the logo image " + logo_path.string());
  }
  d.build(*this);
  refresh();
  d.window->start_timer(REFRESH_INTERVAL_MS, [this] { refresh(); });
  d.start_tray(*this);
}

WindowsPanel::~WindowsPanel() {
  if (impl_->tray) impl_->tray->stop();
}

void WindowsPanel::Impl::build(WindowsPanel& panel) {
  const PanelWindowCopy& copy = PANEL_WINDOW_COPY;
  NativeWindowOptions options;
  options.class_name = PANEL_WINDOW_CLASS;
  options.title = "Pemble";
  options.width = WINDOW_WIDTH;
  options.height = WINDOW_HEIGHT;
  options.icon = logo;
  // The title bar's close button only hides the window; the program goes on.
  options.on_close = [this] { window->hide(); };
  options.on_layout = [this] { layout(); };
  options.on_show_request = [&panel] { panel.show(); };
  // Signing out ends the program as Quit does, so that the database and the server close cleanly.
  options.on_session_end = [&panel] { panel.quit(); };
  options.on_error = [this](const std::string& message) { show_error(message); };
  window = std::make_unique<NativeWindow>(std::move(options));

  // 1: logo, name and subtitle, version.
  picture = window->add_picture(logo);
  title = window->add_label("Pemble", label_style(segoe(16, true)));
  subtitle = window->add_label(std::string(copy.subtitle.in(language)), label_style(segoe(9)));
  NativeLabelStyle version_style = label_style(segoe(9, true));
  version_style.align_right = true;
  version = window->add_label(std::string("v") + APP_VERSION, version_style);
  // 2, 3: the selected-target count, "0" until the first refresh.
  selected = window->add_label(std::string(copy.selected_targets.in(language)), label_style(segoe(10)));
  count = window->add_label("0", label_style(segoe(34, true)));
  // 4: the status line, with the last failure and the replies waiting for review under it.
  status = window->add_label("", label_style(segoe(10), STATUS_WRAP));
  NativeLabelStyle failure_style = label_style(segoe(9), STATUS_WRAP);
  failure_style.text = NativeColour{0xa3, 0x3a, 0x00};
  last_failure = window->add_label("", failure_style);
  NativeLabelStyle waiting_style = label_style(segoe(10, true), STATUS_WRAP);
  waiting_style.text = NativeColour{0x1f, 0x6b, 0x4a};
  drafts_waiting = window->add_label("", waiting_style);
  // 5: the AI-timeout alert, hidden unless needed.
  NativeLabelStyle alert_style = label_style(segoe(10), 340);
  alert_style.text = NativeColour{0x7a, 0x4b, 0x00};
  alert_style.background = NativeColour{0xff, 0xf3, 0xcd};
  alert_style.padding_x = 10;
  alert_style.padding_y = 8;
  alert = window->add_label(ai_timeout_alert_copy(language), alert_style);
  // 6, 7: start/stop, pause (while monitoring), the management page; 9: quit.
  toggle = window->add_button(std::string(copy.start.in(language)), PRIMARY.font,
                              [this, &panel] { guarded([&panel] { panel.toggle_monitor(); }); });
  pause = window->add_button(std::string(copy.pause.in(language)), PANEL.font,
                             [this, &panel] { guarded([&panel] { panel.toggle_pause(); }); });
  management = window->add_button(std::string(copy.open_management.in(language)), PANEL.font,
                                  [this] { guarded([this] { bridge->open_management(); }); });
  quit = window->add_button(std::string(copy.quit_app.in(language)), PANEL.font,
                            [this, &panel] { guarded([&panel] { panel.quit(); }); });
  for (Control shown : {picture, title, subtitle, version, selected, count, status, toggle,
                        management, quit}) {
    window->set_visible(shown, true);
  }
}

// Places every control from the top down, leaving out the hidden ones with their gaps, and fits
// the window's height to what it holds (never less than its first 500 pixels).
void WindowsPanel::Impl::layout() {
  if (!window) return;
  const int x = MARGIN;
  int y = MARGIN;

  // 1: the header row, 48 pixels high.
  window->place(picture, {x, y, LOGO_SIZE, LOGO_SIZE});
  const int title_height = window->line_height(segoe(16, true));
  const int subtitle_height = window->line_height(segoe(9));
  const int names_top = y + std::max(0, (LOGO_SIZE - title_height - subtitle_height) / 2);
  const int names_x = x + LOGO_SIZE + 12;
  const int names_width = CONTENT_WIDTH - LOGO_SIZE - 12 - VERSION_WIDTH;
  window->place(title, {names_x, names_top, names_width, title_height});
  window->place(subtitle, {names_x, names_top + title_height, names_width, subtitle_height});
  const int version_height = window->line_height(segoe(9, true));
  window->place(version, {x + CONTENT_WIDTH - VERSION_WIDTH, y + (LOGO_SIZE - version_height) / 2,
                          VERSION_WIDTH, version_height});
  y += LOGO_SIZE;

  // 2, 3: 32 pixels down, the label and the count.
  y += 32;
  const auto stack = [&](Control control) {
    if (!window->visible(control)) return;
    const int height = window->text_height(control, CONTENT_WIDTH);
    window->place(control, {x, y, CONTENT_WIDTH, height});
    y += height;
  };
  stack(selected);
  stack(count);
  // 4: the status line and the lines under it, then 18 pixels.
  stack(status);
  stack(last_failure);
  stack(drafts_waiting);
  y += 18;

  // 5: the alert, 10 pixels above the toggle.
  if (window->visible(alert)) {
    stack(alert);
    y += 10;
  }
  // 6: the toggle, 4 pixels above and below; the pause button 8 pixels down from it.
  const auto button = [&](Control control, const ButtonLook& look, int above, int below) {
    y += above;
    const int height = button_height(look);
    window->place(control, {x, y, CONTENT_WIDTH, height});
    y += height + below;
  };
  button(toggle, PRIMARY, 4, 4);
  if (window->visible(pause)) button(pause, PANEL, 4, 4);
  // 7: the management page.
  button(management, PANEL, 4, 4);

  // 8: the update banner, 18 pixels above, directly above quit.
  if (banner) {
    y += 18;
    const int top = y;
    const int inner_x = x + 10;
    const int inner_width = CONTENT_WIDTH - 20;
    y += window->line_height(PANEL.font) + 6;
    const int note_height = window->text_height(banner_note, inner_width);
    window->place(banner_note, {inner_x, y, inner_width, note_height});
    y += note_height + 8;
    const int row_height = button_height(PANEL);
    const int count_of_buttons = static_cast<int>(update_buttons.size());
    const int each = (inner_width - 2 * (count_of_buttons - 1)) / std::max(1, count_of_buttons);
    for (int i = 0; i < count_of_buttons; ++i) {
      window->place(update_buttons[static_cast<std::size_t>(i)],
                    {inner_x + i * (each + 2), y, each, row_height});
    }
    y += row_height + 10;
    window->place(*banner, {x, top, CONTENT_WIDTH, y - top});
  }

  // 9: quit.
  button(quit, PANEL, 4, 4);
  window->set_content_height(y + MARGIN);
}

void WindowsPanel::Impl::build_banner(const Json& update) {
  if (banner) return;
  const auto offered = panel_update_downloads(update);
  if (offered.empty()) return;
  const UpdateBannerCopy copy = panel_update_copy(language, update);
  banner = window->add_frame(copy.heading, PANEL.font);
  banner_note = window->add_label(copy.note, label_style(segoe(10), 330));
  window->set_visible(*banner, true);
  window->set_visible(banner_note, true);
  for (const auto& [platform, url] : offered) {
    const std::string name = platform;
    const Control button = window->add_button(copy.platform_label(platform), PANEL.font, [this, name] {
      guarded([this, &name] { bridge->open_update(name); });
    });
    window->set_visible(button, true);
    update_buttons.push_back(button);
  }
}

void WindowsPanel::Impl::start_tray(WindowsPanel& panel) {
  const PanelWindowCopy& copy = PANEL_WINDOW_COPY;
  // The tray's actions arrive on its own thread and run on the GUI thread's next pass.
  std::vector<NativeTrayItem> items;
  items.push_back({std::string(copy.tray_show.in(language)), [&panel] { panel.schedule_show(); }});
  items.push_back({std::string(copy.pause.in(language)), [this, &panel] {
                     window->post([this, &panel] { guarded([&panel] { panel.toggle_pause(); }); });
                   }, false});
  items.push_back({"", nullptr, true, true});
  items.push_back({std::string(copy.tray_quit.in(language)), [&panel] { panel.schedule_quit(); }});
  tray = NativeTray::start(logo, "Pemble", std::move(items));
}

void WindowsPanel::run() {
  Impl& d = *impl_;
  if (d.quitting || d.closed) return;
  d.window->show();
  d.window->run_loop();
  d.closed = true;
}

void WindowsPanel::refresh() {
  Impl& d = *impl_;
  if (d.quitting || d.closed) return;
  d.guarded([&d] {
    const Json snapshot = d.bridge->snapshot();
    NativeWindow& window = *d.window;
    window.set_text(d.count, snapshot_count(snapshot));
    window.set_text(d.status, status_text(d.language, snapshot));
    const std::string failure = last_failure_text(d.language, snapshot);
    window.set_text(d.last_failure, failure);
    window.set_visible(d.last_failure, !failure.empty());
    const std::string waiting = drafts_waiting_text(d.language, snapshot);
    window.set_text(d.drafts_waiting, waiting);
    window.set_visible(d.drafts_waiting, !waiting.empty());
    window.set_visible(d.alert, snapshot.value("aiTimeoutAlert", Json(false)) == true);
    const bool enabled = snapshot.value("enabled", Json(false)) == true;
    const PanelWindowCopy& copy = PANEL_WINDOW_COPY;
    window.set_text(d.toggle, std::string((enabled ? copy.stop : copy.start).in(d.language)));
    const bool paused = snapshot.value("paused", Json(false)) == true;
    const std::string pause_text((paused ? copy.resume : copy.pause).in(d.language));
    window.set_text(d.pause, pause_text);
    window.set_visible(d.pause, enabled);
    if (d.tray) d.tray->set_item(Impl::TRAY_PAUSE, pause_text, enabled);
    d.build_banner(snapshot.value("update", Json::object()));
    d.layout();
  });
}

void WindowsPanel::toggle_monitor() {
  if (impl_->quitting) return;
  // A failure goes to the button's error handler, and its line stays until the next periodic pass.
  toggle_monitoring(*impl_->bridge);
  // The outcome (a refusal's reason included) shows at once; the periodic timer stays the only one.
  refresh();
}

void WindowsPanel::toggle_pause() {
  if (impl_->quitting) return;
  toggle_pausing(*impl_->bridge);
  refresh();
}

void WindowsPanel::show() {
  Impl& d = *impl_;
  if (!d.closed) d.window->bring_to_front();
}

void WindowsPanel::hide() {
  Impl& d = *impl_;
  if (!d.closed) d.window->hide();
}

void WindowsPanel::quit() {
  Impl& d = *impl_;
  if (d.quitting) return;
  d.quitting = true;
  d.window->stop_timer();
  // Each step runs even when an earlier one failed: the program must still shut down.
  try {
    d.bridge->stop_monitor();
  } catch (...) {
  }
  // Only told to go: the GUI thread does not wait for the tray's thread.
  if (d.tray) d.tray->stop();
  try {
    d.bridge->quit_app();
  } catch (...) {
  }
  if (!d.closed) {
    d.window->hide();
    d.window->end_loop();
  }
}

void WindowsPanel::schedule_show() {
  impl_->window->post([this] { show(); });
}

void WindowsPanel::schedule_quit() {
  impl_->window->post([this] { quit(); });
}

const std::string& WindowsPanel::language() const { return impl_->language; }

bool WindowsPanel::has_tray() const { return impl_->tray != nullptr; }

bool WindowsPanel::quitting() const { return impl_->quitting; }

}  // namespace pemble
