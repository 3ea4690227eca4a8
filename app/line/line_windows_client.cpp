#include "line/line_windows_client.h"

#include <set>
#include <stdexcept>

#include "base/diagnostics.h"
#include "line/chat_list.h"

namespace pemble {

namespace {

constexpr int MAIN_WINDOW_MIN_WIDTH = 250;
constexpr int MAIN_WINDOW_MIN_HEIGHT = 400;

// The desktop options with the system's display scale of a window unless one was given.
LineDesktopOptions with_window_scale(LineWindowsAdapterOptions&& options) {
  LineDesktopOptions desktop = std::move(static_cast<LineDesktopOptions&>(options));
  if (!desktop.window_scale) desktop.window_scale = window_display_scale;
  return desktop;
}

}  // namespace

LineWindowsAdapter::LineWindowsAdapter(const std::filesystem::path& cache_dir,
                                       LineWindowsAdapterOptions options)
    : window_provider_(options.window_provider ? std::move(options.window_provider)
                                               : enumerate_line_windows),
      activator_(options.activator ? std::move(options.activator) : activate_window),
      closer_(options.closer ? std::move(options.closer) : close_window),
      desktop_(cache_dir, with_window_scale(std::move(options)),
               {.cut = ChatListCut::checked_rgb, .retry_coordinate_error = true}) {}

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
  unread_rows_ =
      desktop_.read_all_rows(*main, [this, &main] { return scroll_main_window_to_top(*main); });
  return *unread_rows_;
}

std::vector<UnreadContact> LineWindowsAdapter::_read_unread_rows(const WindowRecord& main) {
  return desktop_.read_unread_rows(main, [this, &main] { return scroll_main_window_to_top(main); });
}

bool LineWindowsAdapter::scroll_main_window_to_top(const WindowRecord& main) {
  return desktop_.scroll_to_top(
      main, [this, &main] { _activate(main); },
      [this] {
        desktop_.input().hotkey({"ctrl", "a"});
        desktop_.sleep(0.5);
        desktop_.input().press("home");
        desktop_.sleep(0.3);
        return true;
      });
}

bool LineWindowsAdapter::prepare_next_chat() {
  try {
    desktop_.check_user_away();
    desktop_.sleep(1.0);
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
  std::optional<int> row;
  for (const UnreadContact& unread : *unread_rows_) {
    if (!shown_name_fits(unread.name, contact.name) &&
        !(!contact.target_name.empty() && shown_name_fits(unread.name, contact.target_name))) {
      continue;
    }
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
  if (!desktop_.double_click_row(*main, *row_index, contact)) return false;
  desktop_.sleep(1.5);

  const std::optional<WindowRecord> chosen = _opened_chat(handles_before, contact);
  if (!chosen) return false;
  active_chat_handle_ = chosen->handle;
  return true;
}

std::optional<WindowRecord> LineWindowsAdapter::_opened_chat(
    const std::set<std::int64_t>& handles_before, const UnreadContact& contact) {
  const std::vector<WindowRecord> windows = _windows();
  // A newly opened window is the chat; it counts only when its title names the target, and
  // somebody else's chat is closed again so that no reply can reach it.
  for (const auto& window : windows) {
    if (!window.handle || handles_before.contains(*window.handle) ||
        window.handle == main_window_handle_) {
      continue;
    }
    // A small window titled "LINE" is no chat (and is never closed): nothing counts as opened.
    if (window.name == LINE_MAIN_WINDOW_NAME) return std::nullopt;
    if (shows_contact(window.name, contact)) return window;
    // The title is LINE's own: this is somebody else's chat for certain, and the target's was not
    // opened. It is closed again, and nothing is owed.
    log_event("open_chat_identity_mismatch",
              {{"contact_index", contact.index}, {"shown", window.name}});
    closer_(window);
    return std::nullopt;
  }
  // A chat window of the target that was open already (LINE raised it).
  for (const auto& window : windows) {
    if (window.name != LINE_MAIN_WINDOW_NAME && shows_contact(window.name, contact))
      return window;
  }
  // Otherwise the chat shows inside the main window; its header names it.
  for (const auto& window : windows) {
    if (!window.handle || window.handle != main_window_handle_) continue;
    if (_main_window_shows(window, contact)) return window;
  }
  return std::nullopt;
}

bool LineWindowsAdapter::_main_window_shows(const WindowRecord& main,
                                            const UnreadContact& contact) {
  if (!desktop_.reader().read_header_texts) _identity_mismatch(contact, "");
  desktop_.capture_at_logical_pixels(main, desktop_.files().check_path());
  const std::vector<std::string> texts =
      desktop_.reader().read_header_texts(desktop_.files().check_path());
  for (const std::string& text : texts) {
    if (shows_contact(text, contact)) return true;
  }
  std::string shown;
  for (const std::string& text : texts) shown += (shown.empty() ? "" : " | ") + text;
  // The main window cannot be closed: the other chat is left as it is, and nothing is sent.
  _identity_mismatch(contact, shown);
}

void LineWindowsAdapter::_identity_mismatch(const UnreadContact& contact,
                                            const std::string& shown) {
  log_event("open_chat_identity_mismatch", {{"contact_index", contact.index}, {"shown", shown}});
  throw ChatIdentityError();
}

std::string LineWindowsAdapter::capture_visible_chat(const std::string& target_name) {
  auto window = _active_chat_window();
  if (!window) window = _chat_window(target_name, false);
  if (!window) throw std::runtime_error("LINE chat window not found: " + target_name);
  _activate(*window);
  const ScreenPoint middle = window_centre(*window);
  desktop_.input().click(middle.x, middle.y);
  desktop_.input().press("end");
  desktop_.input().press("down", 5);
  return desktop_.capture_chat_bottom(*window);
}

std::string LineWindowsAdapter::release_chat_capture(const std::string& path) {
  return desktop_.release_chat_capture(path);
}

bool LineWindowsAdapter::send_message(const std::string& target_name, const std::string& reply) {
  auto window = _active_chat_window();
  if (!window) window = _chat_window(target_name, true);
  if (!window) return false;
  // A chat window may stand on another screen than the main window, at a scale of its own.
  // A chat window may stand on another screen than the main window, at a scale of its own; the
  // input is a wide band, so without any scale told or found 100 % is tried.
  const double scale =
      desktop_.window_scale(*window).value_or(desktop_.scanned_scale().value_or(1.0));
  desktop_.paste_reply([this, &window] { _activate(*window); },
                       message_input_point(*window, scale), "ctrl", reply);
  return true;
}

bool LineWindowsAdapter::close_chat(const std::string& target_name) {
  auto window = _active_chat_window();
  if (!window) window = _chat_window(target_name, false);
  active_chat_handle_.reset();
  if (!window || window->handle == main_window_handle_) return true;
  return closer_(*window);
}

bool LineWindowsAdapter::close_other_chat_windows() {
  return LineDesktop::close_chat_windows([this] { return _windows(); }, closer_);
}

std::vector<WindowRecord> LineWindowsAdapter::_windows() { return window_provider_(); }

std::optional<WindowRecord> LineWindowsAdapter::_main_window() {
  std::optional<WindowRecord> main;
  long long main_area = 0;
  for (const auto& window : _windows()) {
    if (window.name != LINE_MAIN_WINDOW_NAME || window.width < MAIN_WINDOW_MIN_WIDTH ||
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
    if (window.name == LINE_MAIN_WINDOW_NAME) continue;
    if (exact ? window.name == target_name : same_window_name(window.name, target_name))
      return window;
  }
  return std::nullopt;
}

void LineWindowsAdapter::_activate(const WindowRecord& window) {
  desktop_.check_user_away();
  if (!activator_(window))
    throw std::runtime_error("Could not activate LINE window: " + window.name);
  desktop_.sleep(0.3);
}

}  // namespace pemble
