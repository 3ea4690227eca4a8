#include "line/line_windows_client.h"

#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/diagnostics.h"
#include "line/chat_list.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr const char* MAIN_WINDOW_NAME = "LINE";
constexpr int MAIN_WINDOW_MIN_WIDTH = 250;
constexpr int MAIN_WINDOW_MIN_HEIGHT = 400;

bool loose_title_match(const std::string& title, const std::string& name) {
  return title == name || title.find(name) != std::string::npos ||
         name.find(title) != std::string::npos;
}

ScreenPoint centre(const WindowRecord& window) {
  // Window sizes are positive, so halving is floor division.
  return {window.x + window.width / 2, window.y + window.height / 2};
}

void plain_sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

LineWindowsAdapter::LineWindowsAdapter(const std::filesystem::path& cache_dir,
                                       LineWindowsAdapterOptions options)
    : files_(cache_dir, options.retain_chat_capture),
      options_(std::move(options)),
      reader_(options_.chat_list_reader ? *options_.chat_list_reader : default_chat_list_reader()),
      ocr_engine_(options_.ocr) {
  if (!options_.window_provider) options_.window_provider = enumerate_line_windows;
  if (!options_.activator) options_.activator = activate_window;
  if (!options_.closer) options_.closer = close_window;
  if (!options_.sleeper) options_.sleeper = plain_sleep;
  if (!options_.screen_capture) options_.screen_capture = capture_screen_rect;
}

bool LineWindowsAdapter::main_window_exists() { return _main_window().has_value(); }

std::vector<UnreadContact> LineWindowsAdapter::unread_contacts() {
  const auto main = _main_window();
  if (!main) throw std::runtime_error("LINE main window not found");
  unread_rows_ = _read_unread_rows(*main);
  return *unread_rows_;
}

std::vector<UnreadContact> LineWindowsAdapter::chat_rows() {
  const auto main = _main_window();
  if (!main) throw std::runtime_error("LINE main window not found");
  const bool scrolled = scroll_main_window_to_top(*main);
  log_event(scrolled ? "contact_list_scroll_top_succeeded" : "contact_list_scroll_top_failed");
  _capture(*main, files_.contact_list_path());
  cut_chat_list_image(files_.contact_list_path(), ChatListCut::checked_rgb);
  if (!reader_.read_all_rows) throw std::runtime_error("LINE chat list rows cannot be read");
  unread_rows_ = reader_.read_all_rows(files_.contact_list_path());
  return *unread_rows_;
}

std::vector<UnreadContact> LineWindowsAdapter::_read_unread_rows(const WindowRecord& main) {
  const bool scrolled = scroll_main_window_to_top(main);
  log_event(scrolled ? "contact_list_scroll_top_succeeded" : "contact_list_scroll_top_failed");
  _capture(main, files_.contact_list_path());
  const int height = cut_chat_list_image(files_.contact_list_path(), ChatListCut::checked_rgb);
  const auto lines = _run_contact_ocr();
  const std::filesystem::path image = files_.contact_list_path();
  auto contacts = reader_.contacts_from_ocr(
      lines, height, [this, image](int row) { return _has_green_badge(image, row); });
  for (const UnreadContact& contact : contacts) {
    if (contact.name_inferred) {
      log_event("contact_name_inferred", {{"contact_index", contact.index}});
    }
  }
  return contacts;
}

std::vector<ChatListReader::Line> LineWindowsAdapter::_run_contact_ocr() {
  try {
    return _run_ocr(files_.contact_list_path());
  } catch (const std::invalid_argument& error) {
    if (std::string(error.what()).find("Coordinate") == std::string::npos) throw;
  }
  // The engine trips over some pixel formats: store the image as plain RGB and try once more with a
  // fresh engine; this second run's outcome is final.
  convert_png_to_rgb(files_.contact_list_path());
  ocr_engine_ = nullptr;
  return _run_ocr(files_.contact_list_path());
}

bool LineWindowsAdapter::scroll_main_window_to_top(const WindowRecord& main) {
  try {
    _activate(main);
    _sleep(1.0);
    const ScreenPoint middle = centre(main);
    _mouse().move_to(middle.x, middle.y, 0.5);
    _sleep(0.5);
    _mouse().hotkey({"ctrl", "a"});
    _sleep(0.5);
    _mouse().press("home");
    _sleep(0.3);
    return true;
  } catch (...) {
    return false;
  }
}

bool LineWindowsAdapter::prepare_next_chat() {
  try {
    _check_user_away();
    _sleep(1.0);
    const auto main = _main_window();
    if (!main) return false;
    _activate(*main);
    // LINE orders its chat list by latest activity: the reply just sent, and any message that came
    // in meanwhile, moved rows since the cycle's scan. Reading the list again lets open_chat click
    // where the next contact is now, instead of opening (and so marking read) somebody else's chat.
    unread_rows_ = _read_unread_rows(*main);
    return true;
  } catch (const UserTookOverError&) {
    throw;
  } catch (...) {
    return false;
  }
}

std::optional<int> LineWindowsAdapter::_current_row(const UnreadContact& contact) const {
  if (!unread_rows_) return contact.index;  // nothing read yet: the caller's row number stands
  const std::string key = normalized_name(contact.name);
  std::optional<int> row;
  for (const UnreadContact& unread : *unread_rows_) {
    if (normalized_name(unread.name) != key) continue;
    if (unread.index == contact.index) return unread.index;
    if (!row) row = unread.index;
  }
  return row;
}

bool LineWindowsAdapter::open_chat(const UnreadContact& contact) {
  const auto main = _main_window();
  if (!main) return false;
  main_window_handle_ = main->handle;
  // The row where the latest reading shows the contact unread; none when it is no longer shown
  // unread (it was read meanwhile, or scrolled away): nothing is clicked.
  const std::optional<int> row_index = _current_row(contact);
  if (!row_index) {
    log_event("open_chat_row_not_found", {{"contact_index", contact.index}});
    return false;
  }
  std::set<std::int64_t> handles_before;
  for (const auto& window : _windows()) {
    if (window.handle) handles_before.insert(*window.handle);
  }
  active_chat_handle_.reset();
  _activate(*main);
  const ScreenPoint row = contact_click_point(*main, *row_index);
  _mouse().move_to(row.x, row.y, 0.3);
  // LINE reorders its list whenever a message comes in: in the time since the list was read the
  // row may have come to show somebody else, whose chat the click would open and mark read.
  if (!_row_shows(*main, *row_index, contact)) return false;
  _mouse().double_click();
  _sleep(1.5);

  const std::optional<WindowRecord> chosen = _opened_chat(handles_before, contact);
  if (!chosen) return false;
  active_chat_handle_ = chosen->handle;
  return true;
}

bool LineWindowsAdapter::_row_shows(const WindowRecord& main, int row_index,
                                    const UnreadContact& contact) {
  if (!reader_.read_row_name) return true;
  const ScreenRect rect = chat_row_rect(main, row_index);
  options_.screen_capture(rect.left, rect.top, rect.width, rect.height, files_.check_path());
  const std::string shown = reader_.read_row_name(files_.check_path());
  if (shown_name_fits(shown, contact.name)) return true;
  log_event("open_chat_row_changed", {{"contact_index", row_index}, {"row_name", shown}});
  return false;
}

std::optional<WindowRecord> LineWindowsAdapter::_opened_chat(
    const std::set<std::int64_t>& handles_before, const UnreadContact& contact) {
  const std::vector<WindowRecord> windows = _windows();
  // A newly opened window is the chat; it counts only when its title names the contact, and
  // somebody else's chat is closed again so that no reply can reach it.
  for (const auto& window : windows) {
    if (!window.handle || handles_before.contains(*window.handle) ||
        window.handle == main_window_handle_) {
      continue;
    }
    if (shown_name_fits(window.name, contact.name)) return window;
    _identity_mismatch(contact, window.name);
    if (window.name != MAIN_WINDOW_NAME) options_.closer(window);
    return std::nullopt;
  }
  // A chat window of the contact that was open already (LINE raised it).
  for (const auto& window : windows) {
    if (window.name != MAIN_WINDOW_NAME && shown_name_fits(window.name, contact.name))
      return window;
  }
  // Otherwise the chat shows inside the main window; its header names it.
  for (const auto& window : windows) {
    if (!window.handle || window.handle != main_window_handle_) continue;
    if (_main_window_shows(window, contact)) return window;
    return std::nullopt;
  }
  return std::nullopt;
}

bool LineWindowsAdapter::_main_window_shows(const WindowRecord& main,
                                            const UnreadContact& contact) {
  if (!reader_.read_header_texts) {
    _identity_mismatch(contact, "");
    return false;
  }
  _capture(main, files_.check_path());
  const std::vector<std::string> texts = reader_.read_header_texts(files_.check_path());
  for (const std::string& text : texts) {
    if (shown_name_fits(text, contact.name)) return true;
  }
  std::string shown;
  for (const std::string& text : texts) shown += (shown.empty() ? "" : " | ") + text;
  // The main window cannot be closed: the other chat is left as it is, and nothing is sent.
  _identity_mismatch(contact, shown);
  return false;
}

void LineWindowsAdapter::_identity_mismatch(const UnreadContact& contact,
                                            const std::string& shown) {
  log_event("open_chat_identity_mismatch", {{"contact_index", contact.index}, {"shown", shown}});
}

std::string LineWindowsAdapter::capture_visible_chat(const std::string& target_name) {
  auto window = _active_chat_window();
  if (!window) window = _chat_window(target_name, false);
  if (!window) throw std::runtime_error("LINE chat window not found: " + target_name);
  _activate(*window);
  const ScreenPoint middle = centre(*window);
  _mouse().click(middle.x, middle.y);
  _mouse().press("end");
  _mouse().press("down", 5);
  _mouse().move_to(middle.x, middle.y, 0.2);
  _mouse().scroll(-2000);
  _mouse().scroll(-2000);
  _sleep(0.5);
  return files_.capture_chat([&](const std::filesystem::path& path) { _capture(*window, path); });
}

std::string LineWindowsAdapter::release_chat_capture(const std::string& path) {
  return files_.release_chat_capture(path);
}

bool LineWindowsAdapter::send_message(const std::string& target_name, const std::string& reply) {
  auto window = _active_chat_window();
  if (!window) window = _chat_window(target_name, true);
  if (!window) return false;
  // Everything the user had on the clipboard (text, an image, files) goes back after the send.
  const ClipboardContents kept = _clipboard().save();
  try {
    _activate(*window);
    const ScreenPoint input = message_input_point(*window);
    _mouse().click(input.x, input.y);
    _sleep(0.2);
    _mouse().hotkey({"ctrl", "a"});
    _mouse().press("backspace");
    _clipboard().copy(reply);
    // The paste and its Enter are one step: the user is not asked about in between, so that a
    // reply is never left pasted but unsent.
    InputFacility& keys = _mouse();
    keys.hotkey({"ctrl", "v"});
    _sleep(0.2);
    keys.press("enter");
  } catch (...) {
    // The user's clipboard comes back; the error that ended the send is the one reported.
    try {
      _clipboard().restore(kept);
    } catch (...) {
    }
    throw;
  }
  _clipboard().restore(kept);
  return true;
}

bool LineWindowsAdapter::close_chat(const std::string& target_name) {
  auto window = _active_chat_window();
  if (!window) window = _chat_window(target_name, false);
  active_chat_handle_.reset();
  if (!window || window->handle == main_window_handle_) return true;
  return options_.closer(*window);
}

bool LineWindowsAdapter::close_other_chat_windows() {
  std::vector<WindowRecord> windows;
  try {
    windows = _windows();
  } catch (...) {
    return false;
  }
  bool all_closed = true;
  for (const auto& window : windows) {
    if (window.name == MAIN_WINDOW_NAME) continue;
    try {
      if (!options_.closer(window)) all_closed = false;
    } catch (...) {
      all_closed = false;
    }
  }
  return all_closed;
}

std::vector<WindowRecord> LineWindowsAdapter::_windows() { return options_.window_provider(); }

std::optional<WindowRecord> LineWindowsAdapter::_main_window() {
  std::optional<WindowRecord> main;
  long long main_area = 0;
  for (const auto& window : _windows()) {
    if (window.name != MAIN_WINDOW_NAME || window.width < MAIN_WINDOW_MIN_WIDTH ||
        window.height < MAIN_WINDOW_MIN_HEIGHT) {
      continue;
    }
    const long long area = static_cast<long long>(window.width) * window.height;
    if (!main || area > main_area) {
      main = window;
      main_area = area;
    }
  }
  return main;
}

std::optional<WindowRecord> LineWindowsAdapter::_active_chat_window() {
  if (!active_chat_handle_) return std::nullopt;
  for (const auto& window : _windows()) {
    if (window.handle == active_chat_handle_) return window;
  }
  return std::nullopt;
}

std::optional<WindowRecord> LineWindowsAdapter::_chat_window(const std::string& target_name,
                                                             bool exact) {
  for (const auto& window : _windows()) {
    if (window.name == MAIN_WINDOW_NAME) continue;
    if (exact ? window.name == target_name : loose_title_match(window.name, target_name))
      return window;
  }
  return std::nullopt;
}

void LineWindowsAdapter::_activate(const WindowRecord& window) {
  _check_user_away();
  if (!options_.activator(window))
    throw std::runtime_error("Could not activate LINE window: " + window.name);
  _sleep(0.3);
}

void LineWindowsAdapter::_capture(const WindowRecord& window, const std::filesystem::path& path) {
  options_.screen_capture(window.x, window.y, window.width, window.height, path);
}

std::vector<ChatListReader::Line> LineWindowsAdapter::_run_ocr(const std::filesystem::path& path) {
  if (!ocr_engine_) ocr_engine_ = reader_.create_engine();
  return ocr_engine_(path);
}

bool LineWindowsAdapter::_has_green_badge(const std::filesystem::path& path, int row) {
  return reader_.has_green_badge(path, row);
}

InputFacility& LineWindowsAdapter::_mouse() {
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

void LineWindowsAdapter::_check_user_away() {
  if (options_.user_activity) options_.user_activity->check_user_away();
}

ClipboardFacility& LineWindowsAdapter::_clipboard() {
  if (!options_.clipboard) options_.clipboard = make_clipboard_facility();
  return *options_.clipboard;
}

void LineWindowsAdapter::_sleep(double seconds) { options_.sleeper(seconds); }

}  // namespace pemble
