#include "line/line_desktop.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/diagnostics.h"
#include "line/chat_list.h"
#include "support/name_key.h"

namespace pemble {

namespace {

void plain_sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

bool same_window_name(const std::string& title, const std::string& name) {
  if (shown_name_fits(title, name)) return true;
  const std::string title_key = name_key(title).text;
  const std::string name_key_text = name_key(name).text;
  return contains_as_words(title_key, name_key_text) || contains_as_words(name_key_text, title_key);
}

const std::string& expected_name(const UnreadContact& contact) {
  return contact.target_name.empty() ? contact.name : contact.target_name;
}

bool shows_contact(const std::string& shown, const UnreadContact& contact) {
  if (shown_name_fits(shown, expected_name(contact))) return true;
  if (contact.target_name.empty() || !shown_name_fits(shown, contact.name)) return false;
  const std::string shown_key = name_key(shown).text;
  const std::string target_key = name_key(contact.target_name).text;
  return contains_as_words(shown_key, target_key) || contains_as_words(target_key, shown_key);
}

ScreenPoint window_centre(const WindowRecord& window) {
  return {window.x + window.width / 2, window.y + window.height / 2};
}

LineDesktop::LineDesktop(const std::filesystem::path& cache_dir, LineDesktopOptions options,
                         ChatListHandling handling)
    : files_(cache_dir, options.retain_chat_capture),
      options_(std::move(options)),
      handling_(handling),
      reader_(options_.chat_list_reader ? *options_.chat_list_reader : default_chat_list_reader()),
      ocr_engine_(options_.ocr) {
  if (!options_.sleeper) options_.sleeper = plain_sleep;
  if (!options_.window_capture && options_.screen_capture) {
    options_.window_capture = [capture = options_.screen_capture](
                                  const WindowRecord& window, const std::filesystem::path& path) {
      capture(window.x, window.y, window.width, window.height, path);
    };
  }
  if (!options_.window_capture) options_.window_capture = capture_window;
  if (!options_.screen_capture) options_.screen_capture = capture_screen_rect;
}

bool LineDesktop::scroll_to_top(const WindowRecord& main,
                                const std::function<void()>& bring_forward,
                                const std::function<bool()>& keys) {
  try {
    bring_forward();
    sleep(1.0);
    const ScreenPoint middle = window_centre(main);
    input().move_to(middle.x, middle.y, 0.5);
    sleep(0.5);
    return keys();
  } catch (const UserTookOverError&) {
    throw;
  } catch (...) {
    return false;
  }
}

int LineDesktop::_capture_chat_list(const WindowRecord& main, const std::function<bool()>& scroll) {
  // The list moves only when someone moves it: it is scrolled to its top once after that, and
  // otherwise read where it stands, LINE left as it is.
  if (!list_may_have_moved()) {
    log_event("contact_list_scroll_top_skipped", {{"reason", "list_unmoved"}});
  } else {
    try {
      const UserActivity::TimePoint began =
          options_.user_activity ? options_.user_activity->now() : UserActivity::TimePoint{};
      const bool scrolled = scroll();
      log_event(scrolled ? "contact_list_scroll_top_succeeded" : "contact_list_scroll_top_failed");
      if (scrolled && options_.user_activity) {
        list_at_top_since_ = began;
        input_uses_at_top_ = input_uses_;
      }
    } catch (const UserTookOverError&) {
      // Left out on purpose: the list is read as it stands.
      log_event("contact_list_scroll_top_skipped", {{"reason", "user_active"}});
    }
  }
  scale_.reset();
  scale_failed_ = false;
  options_.window_capture(main, files_.contact_list_path());
  try {
    const ChatListImage list =
        cut_chat_list_image(files_.contact_list_path(), handling_.cut, window_scale(main));
    scale_ = list.scale;
    return list.height;
  } catch (const DisplayScaleError& error) {
    scale_failed_ = true;
    log_event("display_scale_unknown", {{"error", error.what()}});
    throw;
  }
}

std::optional<double> LineDesktop::window_scale(const WindowRecord& window) {
  if (!options_.window_scale) return std::nullopt;
  return options_.window_scale(window);
}

double LineDesktop::scale(const WindowRecord& main) {
  if (scale_) return *scale_;
  if (!scale_failed_) {
    if (const std::optional<double> own = window_scale(main)) return *own;
  }
  throw DisplayScaleError(DISPLAY_SCALE_UNKNOWN);
}

std::vector<UnreadContact> LineDesktop::read_unread_rows(const WindowRecord& main,
                                                         const std::function<bool()>& scroll) {
  const int height = _capture_chat_list(main, scroll);
  const auto lines = _run_contact_ocr();
  const std::filesystem::path image = files_.contact_list_path();
  auto contacts = reader_.contacts_from_ocr(
      lines, height, [this, image](int row) { return reader_.has_green_badge(image, row); });
  for (const UnreadContact& contact : contacts) {
    if (contact.name_inferred) {
      log_event("contact_name_inferred", {{"contact_index", contact.index}});
    }
  }
  return contacts;
}

std::vector<UnreadContact> LineDesktop::read_all_rows(const WindowRecord& main,
                                                      const std::function<bool()>& scroll) {
  _capture_chat_list(main, scroll);
  if (!reader_.read_all_rows) throw std::runtime_error("LINE chat list rows cannot be read");
  return reader_.read_all_rows(files_.contact_list_path());
}

std::vector<ChatListReader::Line> LineDesktop::_run_contact_ocr() {
  if (!handling_.retry_coordinate_error) return _run_ocr(files_.contact_list_path());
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

std::vector<ChatListReader::Line> LineDesktop::_run_ocr(const std::filesystem::path& path) {
  if (!ocr_engine_) ocr_engine_ = reader_.create_engine();
  return ocr_engine_(path);
}

bool LineDesktop::double_click_row(const WindowRecord& main, int row_index,
                                   const UnreadContact& contact) {
  const double at = scale(main);
  const ScreenPoint row = contact_click_point(main, row_index, at);
  input().move_to(row.x, row.y, 0.3);
  // LINE reorders its list whenever a message comes in: in the time since the list was read the
  // row may have come to show somebody else, whose chat the click would open and mark read.
  if (reader_.read_row_name) {
    const ScreenRect rect = chat_row_rect(main, row_index, at);
    options_.screen_capture(rect.left, rect.top, rect.width, rect.height, files_.check_path());
    shrink_png_to_logical(files_.check_path(), at);
    const std::string shown = reader_.read_row_name(files_.check_path());
    if (!shown_name_fits(shown, contact.name) && !shown_name_fits(shown, expected_name(contact))) {
      log_event("open_chat_row_changed", {{"contact_index", row_index}, {"row_name", shown}});
      return false;
    }
  }
  input().double_click();
  return true;
}

std::string LineDesktop::capture_chat_bottom(const WindowRecord& chat) {
  const ScreenPoint middle = window_centre(chat);
  input().move_to(middle.x, middle.y, 0.2);
  input().scroll(-2000);
  input().scroll(-2000);
  sleep(0.5);
  return files_.capture_chat([&](const std::filesystem::path& path) { capture(chat, path); });
}

std::string LineDesktop::release_chat_capture(const std::string& path) const {
  return files_.release_chat_capture(path);
}

void LineDesktop::paste_reply(const std::function<void()>& bring_forward, ScreenPoint input_point,
                              const std::string& modifier, const std::string& reply) {
  // Everything the user had on the clipboard (text, an image, files) goes back after the send.
  const ClipboardContents kept = clipboard().save();
  try {
    bring_forward();
    input().click(input_point.x, input_point.y);
    sleep(0.2);
    input().hotkey({modifier, "a"});
    input().press("backspace");
    clipboard().copy(reply);
    // The paste and its Enter are one step: the user is not asked about in between, so that a
    // reply is never left pasted but unsent.
    InputFacility& keys = input();
    keys.hotkey({modifier, "v"});
    sleep(0.2);
    keys.press("enter");
  } catch (...) {
    // The user's clipboard comes back; the error that ended the send is the one reported.
    try {
      clipboard().restore(kept);
    } catch (...) {
    }
    throw;
  }
  clipboard().restore(kept);
}

bool LineDesktop::close_chat_windows(const std::function<std::vector<WindowRecord>()>& list,
                                     const std::function<bool(const WindowRecord&)>& close) {
  std::vector<WindowRecord> windows;
  try {
    windows = list();
  } catch (...) {
    return false;
  }
  bool all_closed = true;
  for (const auto& window : windows) {
    if (window.name == LINE_MAIN_WINDOW_NAME) continue;
    try {
      if (!close(window)) all_closed = false;
    } catch (...) {
      all_closed = false;
    }
  }
  return all_closed;
}

void LineDesktop::capture(const WindowRecord& window, const std::filesystem::path& path) {
  options_.screen_capture(window.x, window.y, window.width, window.height, path);
}

void LineDesktop::capture_at_logical_pixels(const WindowRecord& window,
                                            const std::filesystem::path& path) {
  const double at = scale(window);
  capture(window, path);
  shrink_png_to_logical(path, at);
}

bool LineDesktop::list_may_have_moved() {
  if (!list_at_top_since_ || input_uses_ != input_uses_at_top_ || !options_.user_activity)
    return true;
  return options_.user_activity->input_since(*list_at_top_since_);
}

InputFacility& LineDesktop::input() {
  check_user_away();
  ++input_uses_;
  if (!input_) {
    std::shared_ptr<InputFacility> facility = options_.mouse;
    if (!facility) facility = make_input_facility();
    input_ = options_.user_activity
                 ? std::make_shared<OwnInputMarker>(facility, options_.user_activity)
                 : facility;
  }
  return *input_;
}

void LineDesktop::check_user_away() {
  if (options_.user_activity) options_.user_activity->check_user_away();
}

ClipboardFacility& LineDesktop::clipboard() {
  if (!options_.clipboard) options_.clipboard = make_clipboard_facility();
  return *options_.clipboard;
}

void LineDesktop::sleep(double seconds) { options_.sleeper(seconds); }

}  // namespace pemble
