#include "line/line_mac.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/diagnostics.h"
#include "line/chat_list.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr const char* MAIN_WINDOW_NAME = "LINE";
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

ScreenPoint centre(const WindowRecord& window) {
  return {window.x + window.width / 2, window.y + window.height / 2};
}

void plain_sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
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
    : files_(cache_dir, options.retain_chat_capture),
      options_(std::move(options)),
      reader_(options_.chat_list_reader ? *options_.chat_list_reader : default_chat_list_reader()),
      ocr_engine_(options_.ocr) {
  if (!options_.runner) options_.runner = run_process;
  if (!options_.sleeper) options_.sleeper = plain_sleep;
  if (!options_.screen_capture) options_.screen_capture = capture_screen_rect;
}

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

bool LineMacAdapter::_same_window_name(const std::string& found, const std::string& expected) {
  return found == expected || expected.find(found) != std::string::npos ||
         found.find(expected) != std::string::npos;
}

bool LineMacAdapter::main_window_exists() { return _main_window().has_value(); }

std::vector<UnreadContact> LineMacAdapter::unread_contacts() {
  const auto main = _main_window();
  if (!main) throw std::runtime_error("LINE main window not found");
  const bool scrolled = scroll_main_window_to_top(*main);
  log_event(scrolled ? "contact_list_scroll_top_succeeded" : "contact_list_scroll_top_failed");
  _capture(*main, files_.contact_list_path());
  const int height = cut_chat_list_image(files_.contact_list_path(), ChatListCut::as_captured);
  const auto lines = _run_ocr(files_.contact_list_path());
  const std::filesystem::path image = files_.contact_list_path();
  return reader_.contacts_from_ocr(lines, height,
                                   [this, image](int row) { return _has_green_badge(image, row); });
}

std::vector<UnreadContact> LineMacAdapter::chat_rows() {
  const auto main = _main_window();
  if (!main) throw std::runtime_error("LINE main window not found");
  const bool scrolled = scroll_main_window_to_top(*main);
  log_event(scrolled ? "contact_list_scroll_top_succeeded" : "contact_list_scroll_top_failed");
  _capture(*main, files_.contact_list_path());
  cut_chat_list_image(files_.contact_list_path(), ChatListCut::as_captured);
  if (!reader_.read_all_rows) throw std::runtime_error("LINE chat list rows cannot be read");
  return reader_.read_all_rows(files_.contact_list_path());
}

bool LineMacAdapter::scroll_main_window_to_top(const WindowRecord& main) {
  try {
    _activate_line();
    _sleep(1.0);
    const ScreenPoint middle = centre(main);
    _mouse().move_to(middle.x, middle.y, 0.5);
    _sleep(0.5);
    return trim(_drive_line(SCROLL_TOP_SCRIPT).standard_output) == "success";
  } catch (...) {
    return false;
  }
}

bool LineMacAdapter::prepare_next_chat() {
  try {
    _sleep(1.0);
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
    if (!main && window.name == MAIN_WINDOW_NAME) main = window;
    names_before.push_back(window.name);
  }
  if (!main) return false;
  _activate_line();
  const ScreenPoint row = contact_click_point(*main, contact.index);
  _mouse().move_to(row.x, row.y, 0.3);
  // LINE reorders its list whenever a message comes in: the row may show somebody else by now.
  if (!_row_shows(*main, contact)) return false;
  _mouse().double_click();
  std::vector<WindowRecord> windows;
  for (int attempt = 1; attempt <= CHAT_OPEN_CHECK_ATTEMPTS; ++attempt) {
    windows = _windows();
    for (const auto& window : windows) {
      if (window.name != MAIN_WINDOW_NAME && shown_name_fits(window.name, contact.name))
        return true;
    }
    if (attempt < CHAT_OPEN_CHECK_ATTEMPTS) _sleep(CHAT_OPEN_CHECK_INTERVAL_SECONDS);
  }
  // A chat window that opened for somebody else is closed again so that no reply can reach it.
  for (const auto& window : windows) {
    if (window.name == MAIN_WINDOW_NAME ||
        std::find(names_before.begin(), names_before.end(), window.name) != names_before.end()) {
      continue;
    }
    log_event("open_chat_identity_mismatch",
              {{"contact_index", contact.index}, {"shown", window.name}});
    close_chat(window.name);
  }
  return false;
}

bool LineMacAdapter::_row_shows(const WindowRecord& main, const UnreadContact& contact) {
  if (!reader_.read_row_name) return true;
  const ScreenRect rect = chat_row_rect(main, contact.index);
  options_.screen_capture(rect.left, rect.top, rect.width, rect.height, files_.check_path());
  const std::string shown = reader_.read_row_name(files_.check_path());
  if (shown_name_fits(shown, contact.name)) return true;
  log_event("open_chat_row_changed", {{"contact_index", contact.index}, {"row_name", shown}});
  return false;
}

std::string LineMacAdapter::capture_visible_chat(const std::string& target_name) {
  std::optional<WindowRecord> chat;
  for (const auto& window : _windows()) {
    if (window.name != MAIN_WINDOW_NAME && _same_window_name(window.name, target_name)) {
      chat = window;
      break;
    }
  }
  if (!chat) throw std::runtime_error("LINE chat window not found: " + target_name);
  _drive_line(with_window_name(CHAT_BOTTOM_SCRIPT, chat->name));
  const ScreenPoint middle = centre(*chat);
  _mouse().move_to(middle.x, middle.y, 0.2);
  _mouse().scroll(-2000);
  _mouse().scroll(-2000);
  _sleep(0.5);
  return files_.capture_chat([&](const std::filesystem::path& path) { _capture(*chat, path); });
}

std::string LineMacAdapter::release_chat_capture(const std::string& path) {
  return files_.release_chat_capture(path);
}

bool LineMacAdapter::send_message(const std::string& target_name, const std::string& reply) {
  std::optional<WindowRecord> chat;
  for (const auto& window : _windows()) {
    if (window.name == target_name) {
      chat = window;
      break;
    }
  }
  if (!chat) return false;
  // Everything the user had on the clipboard (text, an image, files) goes back after the send.
  const ClipboardContents kept = _clipboard().save();
  try {
    _drive_line(with_window_name(RAISE_CHAT_SCRIPT, chat->name));
    _mouse().click(chat->x + chat->width / 2,
                   chat->y + chat->height - MAC_MESSAGE_INPUT_BOTTOM_OFFSET);
    _sleep(0.2);
    _mouse().hotkey({"command", "a"});
    _mouse().press("backspace");
    _clipboard().copy(reply);
    // The paste and its Enter are one step, so that a reply is never left pasted but unsent.
    InputFacility& keys = _mouse();
    keys.hotkey({"command", "v"});
    _sleep(0.2);
    keys.press("enter");
  } catch (...) {
    try {
      _clipboard().restore(kept);
    } catch (...) {
    }
    throw;
  }
  _clipboard().restore(kept);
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
  std::vector<WindowRecord> windows;
  try {
    windows = _windows();
  } catch (...) {
    return false;
  }
  bool all_closed = true;
  for (const auto& window : windows) {
    if (window.name != MAIN_WINDOW_NAME && !close_chat(window.name)) all_closed = false;
  }
  return all_closed;
}

std::vector<WindowRecord> LineMacAdapter::_windows() {
  return parse_line_windows(trim(_osascript(LIST_WINDOWS_SCRIPT).standard_output));
}

std::optional<WindowRecord> LineMacAdapter::_main_window() {
  for (auto& window : _windows()) {
    if (window.name == MAIN_WINDOW_NAME) return window;
  }
  return std::nullopt;
}

void LineMacAdapter::_activate_line() {
  _drive_line(ACTIVATE_SCRIPT);
  _sleep(0.3);
}

ProcessRun LineMacAdapter::_drive_line(const std::string& script) {
  _check_user_away();
  if (!options_.user_activity) return _osascript(script);
  options_.user_activity->observe();
  try {
    ProcessRun run = _osascript(script);
    options_.user_activity->own_input_sent();
    return run;
  } catch (...) {
    options_.user_activity->own_input_sent();
    throw;
  }
}

void LineMacAdapter::_check_user_away() {
  if (options_.user_activity) options_.user_activity->check_user_away();
}

ProcessRun LineMacAdapter::_osascript(const std::string& script) {
  ProcessRun run = options_.runner({OSASCRIPT, "-e", script}, APPLESCRIPT_TIMEOUT_SECONDS);
  if (run.exit_status != 0) {
    const std::string message = trim(run.standard_error);
    throw std::runtime_error(message.empty() ? "AppleScript failed" : message);
  }
  return run;
}

void LineMacAdapter::_capture(const WindowRecord& window, const std::filesystem::path& path) {
  options_.screen_capture(window.x, window.y, window.width, window.height, path);
}

std::vector<ChatListReader::Line> LineMacAdapter::_run_ocr(const std::filesystem::path& path) {
  if (!ocr_engine_) ocr_engine_ = reader_.create_engine();
  return ocr_engine_(path);
}

bool LineMacAdapter::_has_green_badge(const std::filesystem::path& path, int row) {
  return reader_.has_green_badge(path, row);
}

InputFacility& LineMacAdapter::_mouse() {
  _check_user_away();
  if (!input_) {
    std::shared_ptr<InputFacility> facility = options_.mouse;
    if (!facility) facility = make_input_facility();
    input_ = options_.user_activity
                 ? std::make_shared<OwnInputMarker>(facility, options_.user_activity)
                 : facility;
  }
  return *input_;
}

ClipboardFacility& LineMacAdapter::_clipboard() {
  if (!options_.clipboard) options_.clipboard = make_clipboard_facility();
  return *options_.clipboard;
}

void LineMacAdapter::_sleep(double seconds) { options_.sleeper(seconds); }

}  // namespace pemble
