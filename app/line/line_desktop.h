#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/line_adapter.h"
#include "line/adapter_files.h"
#include "line/chat_list_reader.h"
#include "platform/facilities.h"
#include "platform/user_activity.h"
#include "platform/window_record.h"

namespace pemble {

// The title of LINE's main window, on every OS.
inline constexpr const char* LINE_MAIN_WINDOW_NAME = "LINE";

// Whether a window title loosely names a chat: the same name (shown_name_fits), or either one
// contains the other as whole words (contains_as_words on their name keys).
bool same_window_name(const std::string& title, const std::string& name);

// The name an opened chat must show: the target's that the row was matched to, else the reading.
const std::string& expected_name(const UnreadContact& contact);

// Whether a chat's title or header shows the chat of the row that was opened: it shows the
// target's name, or it shows the row's own reading and that reading holds the target's name as
// whole words or stands in it (a target saved as "Kevin" whom LINE shows as "投資顧問 Kevin"). A
// title that only contains the target's name but not what the row showed is another chat.
bool shows_contact(const std::string& shown, const UnreadContact& contact);

// The middle of a window; sizes are positive, so halving is floor division.
ScreenPoint window_centre(const WindowRecord& window);

// Collaborators that every LINE desktop adapter drives; every one left empty is the platform's
// own.
struct LineDesktopOptions {
  bool retain_chat_capture = false;
  std::shared_ptr<InputFacility> mouse;            // made on first use
  std::shared_ptr<ClipboardFacility> clipboard;    // made on first use
  std::function<void(double seconds)> sleeper;     // a plain sleep of the calling thread
  ScreenCapturer screen_capture;                   // capture_screen_rect
  // The main window's own pixels for reading the chat list where it stands, LINE left behind
  // whatever covers it: capture_window, or screen_capture over the window's rectangle when only
  // that is given.
  std::function<void(const WindowRecord&, const std::filesystem::path&)> window_capture;
  std::optional<ChatListReader> chat_list_reader;  // default_chat_list_reader()
  ChatListReader::Engine ocr;                      // made on the first recognition run
  // When given, the adapter's input counts as its own there, and every activation, click and key
  // first checks that the user has not taken over (UserTookOverError otherwise; the scan's scroll
  // is then left out and the list read as it stands).
  std::shared_ptr<UserActivity> user_activity;
  // LINE's display scale as the system tells it for a window (Windows: its dots per inch / 96).
  // Empty, or answering nothing: the scale is measured on the main window's screenshot alone.
  std::function<std::optional<double>(const WindowRecord&)> window_scale;
};

// How one LINE client's chat-list screenshots are read.
struct ChatListHandling {
  ChatListCut cut = ChatListCut::checked_rgb;
  // A recognition error whose message contains "Coordinate" gets one more run, on the image
  // stored as plain RGB and with a new engine.
  bool retry_coordinate_error = false;
};

// What the LINE desktop adapters do alike: the image files, the chat-list reading with its
// recognition engine, and the pointer, keyboard, clipboard and capture steps of scanning, opening,
// capturing and sending. An adapter keeps only how its client's windows are found, brought forward
// and closed, and which keys it sends.
class LineDesktop {
 public:
  LineDesktop(const std::filesystem::path& cache_dir, LineDesktopOptions options,
              ChatListHandling handling);

  const AdapterFiles& files() const { return files_; }
  const ChatListReader& reader() const { return reader_; }

  // Scrolling the chat list to its top: LINE brought forward, a pause, the pointer resting on the
  // main window's middle, then the client's own `keys` (whose answer is the outcome). False on any
  // error but UserTookOverError, which is passed on.
  bool scroll_to_top(const WindowRecord& main, const std::function<void()>& bring_forward,
                     const std::function<bool()>& keys);

  // The chat-list scan: `scroll` (its outcome logged; left out when it throws UserTookOverError,
  // and when the list cannot have moved since it last went to its top), the main window's
  // screenshot cut into the
  // chat-list image, and the unread rows read off that image.
  std::vector<UnreadContact> read_unread_rows(const WindowRecord& main,
                                              const std::function<bool()>& scroll);
  // The same scan answering every row that shows a name, badge or not.
  std::vector<UnreadContact> read_all_rows(const WindowRecord& main,
                                           const std::function<bool()>& scroll);

  // Points at the row and double-clicks it, unless the row, captured and read again first, has come
  // to show somebody else meanwhile: then nothing is clicked and the answer is false.
  bool double_click_row(const WindowRecord& main, int row_index, const UnreadContact& contact);

  // Two long scrolls down from the chat window's middle, then the chat screenshot; answers its
  // path.
  std::string capture_chat_bottom(const WindowRecord& chat);
  std::string release_chat_capture(const std::string& path) const;

  // Pastes the reply into the chat's input and sends it: `bring_forward`, a click on `input`,
  // the old draft selected with `modifier`+A and deleted, the reply pasted with `modifier`+V,
  // Enter. Whatever the user had on the clipboard comes back afterwards, also when a step fails
  // (that step's error is the one passed on).
  void paste_reply(const std::function<void()>& bring_forward, ScreenPoint input,
                   const std::string& modifier, const std::string& reply);

  // Closes every listed window not titled "LINE", each once, even after a failure. False when the
  // listing fails or any close answers false or fails.
  static bool close_chat_windows(const std::function<std::vector<WindowRecord>()>& list,
                                 const std::function<bool(const WindowRecord&)>& close);

  void capture(const WindowRecord& window, const std::filesystem::path& path);
  // A screenshot of the window shrunk to 100 % at the chat list's display scale, as the chat list
  // is read.
  void capture_at_logical_pixels(const WindowRecord& window, const std::filesystem::path& path);
  // The display scale of the main window as the last scan found it, or before any scan the
  // window's own; throws DisplayScaleError ("display_scale_unknown") when the last scan could not
  // tell it or nothing tells it, so that nothing is clicked.
  double scale(const WindowRecord& main);
  // The scale the last scan found, if it found one.
  std::optional<double> scanned_scale() const { return scale_; }
  // The scale the system tells for the window (LineDesktopOptions::window_scale), if any.
  std::optional<double> window_scale(const WindowRecord& window);
  // The input facility, once the user is found not to have taken over. Every use counts as input
  // that may move the chat list.
  InputFacility& input();
  // Whether the chat list may have moved since it was last scrolled to its top: it never was, the
  // adapter's own input went into LINE since (a chat opened or scrolled), or the user's did (also
  // when that cannot be told, or without a user activity).
  bool list_may_have_moved();
  // Throws UserTookOverError when the user has taken over; nothing without a user activity.
  void check_user_away();
  const std::shared_ptr<UserActivity>& user_activity() const { return options_.user_activity; }
  ClipboardFacility& clipboard();
  void sleep(double seconds);

 private:
  int _capture_chat_list(const WindowRecord& main, const std::function<bool()>& scroll);
  std::vector<ChatListReader::Line> _run_contact_ocr();
  std::vector<ChatListReader::Line> _run_ocr(const std::filesystem::path& path);

  AdapterFiles files_;
  LineDesktopOptions options_;
  ChatListHandling handling_;
  ChatListReader reader_;
  ChatListReader::Engine ocr_engine_;
  std::shared_ptr<InputFacility> input_;  // options_.mouse (or the platform's), marked as own input
  std::optional<double> scale_;           // the last scan's display scale
  bool scale_failed_ = false;             // the last scan could not tell it
  std::uint64_t input_uses_ = 0;          // calls of input() so far
  // When the list was last scrolled to its top, and how many uses of input() there had been then.
  std::optional<UserActivity::TimePoint> list_at_top_since_;
  std::uint64_t input_uses_at_top_ = 0;
};

}  // namespace pemble
