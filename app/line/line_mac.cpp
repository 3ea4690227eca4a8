#include "line/line_mac.h"

#include <algorithm>
#include <stdexcept>

#include "base/diagnostics.h"
#include "line/chat_list.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr const char* OSASCRIPT = "/usr/bin/osascript";

constexpr const char* LIST_WINDOWS_SCRIPT = R"(tell application "System Events"
if not (exists process "LINE") then return "PROCESS_NOT_FOUND"
tell process "LINE"
set windowInfo to ""
repeat with w in every window
try
set windowInfo to windowInfo & "name:" & (name of w) & ", position:" & (item 1 of (get position of w)) & ", " & (item 2 of (get position of w)) & ", size:" & (item 1 of (get size of w)) & ", " & (item 2 of (get size of w)) & "|"
on error errMsg
set windowInfo to windowInfo & "ERROR:" & errMsg & "|"
end try
end repeat
return windowInfo
end tell
end tell)";

constexpr const char* ACTIVATE_SCRIPT = R"(tell application "LINE" to activate)";

constexpr const char* SCROLL_TOP_SCRIPT = R"(tell application "System Events"
tell application "LINE" to activate
delay 0.5
set frontmost of process "LINE" to true
delay 0.5
tell process "LINE"
  set mainWindow to window "LINE"
  try
    keystroke "a" using command down
    delay 0.5
    key code 115
    delay 0.3
    return "success"
  on error
    return "failed"
end try
end tell
end tell)";

constexpr const char* CHAT_BOTTOM_SCRIPT = R"(tell application "LINE" to activate
tell application "System Events" to tell process "LINE"
  set frontmost to true
  try
    set frontmost of window "{name}" to true
  end try
  key code 119
  repeat 5 times
    key code 125
  end repeat
end tell)";

constexpr const char* RAISE_CHAT_SCRIPT = R"(tell application "LINE" to activate
tell application "System Events" to tell process "LINE"
set frontmost to true
if not (exists window "{name}") then error "TARGET_WINDOW_NOT_FOUND"
perform action "AXRaise" of window "{name}"
end tell)";

constexpr const char* CLOSE_CHAT_SCRIPT = R"(tell application "System Events"
tell process "LINE"
  if not (exists window "{name}") then return "already_closed"
  set targetWindow to window "{name}"
  try
    click button 1 of targetWindow
    delay 0.5
    return "success"
  on error
    return "failed"
  end try
end tell
end tell)";

std::string with_window_name(const std::string& script, const std::string& name) {
  const std::string safe = LineMacAdapter::_safe_window_name(name);
  std::string text = script;
  for (std::size_t at = text.find("{name}"); at != std::string::npos;
       at = text.find("{name}", at + safe.size())) {
    text.replace(at, 6, safe);
  }
  return text;
}

// System Events gives window positions and sizes in points, the capture brings screenshots to
// points and LINE lays itself out in points: the window's scale is 1, whatever the screen's backing
// scale, and the screenshot is measured to check it.
LineDesktopOptions with_point_scale(LineMacAdapterOptions&& options) {
  LineDesktopOptions desktop = std::move(static_cast<LineDesktopOptions&>(options));
  if (!desktop.window_scale) desktop.window_scale = [](const WindowRecord&) { return 1.0; };
  return desktop;
}

}  // namespace

std::vector<WindowRecord> parse_line_windows(const std::string& raw) {
  static const Regex entry(
      R"(name:(.*?), position:\s*(-?[0-9]+),\s*(-?[0-9]+), size:\s*([0-9]+),\s*([0-9]+))");
  std::vector<WindowRecord> windows;
  std::size_t start = 0;
  while (start <= raw.size()) {
    const std::size_t bar = raw.find('|', start);
    const std::string piece =
        trim(raw.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    start = bar == std::string::npos ? raw.size() + 1 : bar + 1;
    const auto match = entry.search(piece);
    if (!match) continue;
    try {
      WindowRecord window;
      window.name = trim(match->groups[1].value_or(""));
      window.x = std::stoi(*match->groups[2]);
      window.y = std::stoi(*match->groups[3]);
      window.width = std::stoi(*match->groups[4]);
      window.height = std::stoi(*match->groups[5]);
      windows.push_back(std::move(window));
    } catch (const std::out_of_range&) {
      // A number no window can have: the entry is not a window description.
    }
  }
  return windows;
}

LineMacAdapter::LineMacAdapter(const std::filesystem::path& cache_dir,
                               LineMacAdapterOptions options)
    : runner_(options.runner ? std::move(options.runner) : run_process),
      desktop_(cache_dir, with_point_scale(std::move(options)),
               {.cut = ChatListCut::as_captured, .retry_coordinate_error = false}) {}

std::string LineMacAdapter::_safe_window_name(const std::string& value) {
  std::string doubled;
  for (char c : value) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string escaped;
  for (char c : doubled) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool LineMacAdapter::main_window_exists() { return _main_window().has_value(); }

std::vector<UnreadContact> LineMacAdapter::unread_contacts() {
  const auto main = _main_window();
  if (!main) throw std::runtime_error("LINE main window not found");
  return desktop_.read_unread_rows(*main,
                                   [this, &main] { return scroll_main_window_to_top(*main); });
}

std::vector<UnreadContact> LineMacAdapter::chat_rows() {
  const auto main = _main_window();
  if (!main) throw std::runtime_error("LINE main window not found");
  return desktop_.read_all_rows(*main, [this, &main] { return scroll_main_window_to_top(*main); });
}

bool LineMacAdapter::scroll_main_window_to_top(const WindowRecord& main) {
  return desktop_.scroll_to_top(
      main, [this] { _activate_line(); },
      [this] { return trim(_drive_line(SCROLL_TOP_SCRIPT).standard_output) == "success"; });
}

bool LineMacAdapter::prepare_next_chat() {
  try {
    desktop_.sleep(1.0);
    _activate_line();
    return true;
  } catch (const UserTookOverError&) {
    throw;
  } catch (...) {
    return false;
  }
}

bool LineMacAdapter::open_chat(const UnreadContact& contact) {
  std::optional<WindowRecord> main;
  std::vector<std::string> names_before;
  for (const auto& window : _windows()) {
    if (!main && window.name == LINE_MAIN_WINDOW_NAME) main = window;
    names_before.push_back(window.name);
  }
  if (!main) return false;
  _activate_line();
  if (!desktop_.double_click_row(*main, contact.index, contact)) return false;
  std::vector<WindowRecord> windows;
  for (int attempt = 1; attempt <= CHAT_OPEN_CHECK_ATTEMPTS; ++attempt) {
    windows = _windows();
    for (const auto& window : windows) {
      if (window.name != LINE_MAIN_WINDOW_NAME && shows_contact(window.name, contact))
        return true;
    }
    if (attempt < CHAT_OPEN_CHECK_ATTEMPTS) desktop_.sleep(CHAT_OPEN_CHECK_INTERVAL_SECONDS);
  }
  // A chat window that opened for somebody else is closed again so that no reply can reach it.
  for (const auto& window : windows) {
    if (window.name == LINE_MAIN_WINDOW_NAME ||
        std::find(names_before.begin(), names_before.end(), window.name) != names_before.end()) {
      continue;
    }
    log_event("open_chat_identity_mismatch",
              {{"contact_index", contact.index}, {"shown", window.name}});
    close_chat(window.name);
  }
  return false;
}

std::string LineMacAdapter::capture_visible_chat(const std::string& target_name) {
  std::optional<WindowRecord> chat;
  for (const auto& window : _windows()) {
    if (window.name != LINE_MAIN_WINDOW_NAME && same_window_name(window.name, target_name)) {
      chat = window;
      break;
    }
  }
  if (!chat) throw std::runtime_error("LINE chat window not found: " + target_name);
  _drive_line(with_window_name(CHAT_BOTTOM_SCRIPT, chat->name));
  return desktop_.capture_chat_bottom(*chat);
}

std::string LineMacAdapter::release_chat_capture(const std::string& path) {
  return desktop_.release_chat_capture(path);
}

bool LineMacAdapter::send_message(const std::string& target_name, const std::string& reply) {
  // The window named exactly so, else one whose title shows the target's name as LINE writes it
  // (with its emoji, a group's member count): the main window never.
  const std::vector<WindowRecord> windows = _windows();
  std::optional<WindowRecord> chat;
  for (const auto& window : windows) {
    if (window.name == target_name) {
      chat = window;
      break;
    }
  }
  for (const auto& window : windows) {
    if (chat) break;
    if (window.name != LINE_MAIN_WINDOW_NAME && shown_name_fits(window.name, target_name))
      chat = window;
  }
  if (!chat) return false;
  desktop_.paste_reply(
      [this, &chat] { _drive_line(with_window_name(RAISE_CHAT_SCRIPT, chat->name)); },
      {chat->x + chat->width / 2, chat->y + chat->height - MAC_MESSAGE_INPUT_BOTTOM_OFFSET},
      "command", reply);
  return true;
}

bool LineMacAdapter::close_chat(const std::string& target_name) {
  try {
    const std::string outcome =
        trim(_osascript(with_window_name(CLOSE_CHAT_SCRIPT, target_name)).standard_output);
    return outcome == "success" || outcome == "already_closed";
  } catch (...) {
    return false;
  }
}

bool LineMacAdapter::close_other_chat_windows() {
  return LineDesktop::close_chat_windows(
      [this] { return _windows(); },
      [this](const WindowRecord& window) { return close_chat(window.name); });
}

std::vector<WindowRecord> LineMacAdapter::_windows() {
  return parse_line_windows(trim(_osascript(LIST_WINDOWS_SCRIPT).standard_output));
}

std::optional<WindowRecord> LineMacAdapter::_main_window() {
  for (auto& window : _windows()) {
    if (window.name == LINE_MAIN_WINDOW_NAME) return window;
  }
  return std::nullopt;
}

void LineMacAdapter::_activate_line() {
  _drive_line(ACTIVATE_SCRIPT);
  desktop_.sleep(0.3);
}

ProcessRun LineMacAdapter::_drive_line(const std::string& script) {
  desktop_.check_user_away();
  const std::shared_ptr<UserActivity>& activity = desktop_.user_activity();
  if (!activity) return _osascript(script);
  return activity->as_own_input([&] { return _osascript(script); });
}

ProcessRun LineMacAdapter::_osascript(const std::string& script) {
  ProcessRun run = runner_({OSASCRIPT, "-e", script}, APPLESCRIPT_TIMEOUT_SECONDS);
  if (run.exit_status != 0) {
    const std::string message = trim(run.standard_error);
    throw std::runtime_error(message.empty() ? "AppleScript failed" : message);
  }
  return run;
}

}  // namespace pemble
