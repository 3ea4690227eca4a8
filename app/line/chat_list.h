#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_adapter.h"
#include "line/chat_list_reader.h"
#include "line/images.h"
#include "line/ocr.h"
#include "platform/window_record.h"

namespace pemble {

// Chat-list geometry shared by both LINE adapters (pixels).
inline constexpr int CONTACT_HEIGHT = 72;
inline constexpr int CONTACT_TOP_OFFSET = 112;
inline constexpr int CONTACT_CLICK_X_OFFSET = 150;
// The chat-list image leaves out this many pixels on the main window's left.
inline constexpr int CHAT_LIST_LEFT_OFFSET = 62;
// Recognition boxes centred in this many pixels at the chat-list image's bottom are never read.
inline constexpr int CHAT_LIST_BOTTOM_MARGIN = 60;
// How the macOS adapter waits for an opened chat window.
inline constexpr int CHAT_OPEN_CHECK_ATTEMPTS = 20;
inline constexpr double CHAT_OPEN_CHECK_INTERVAL_SECONDS = 0.25;

// The point that opens the chat in row `contact_index` (1 = top visible row): the row's vertical
// middle.
inline ScreenPoint contact_click_point(const WindowRecord& window, int contact_index) {
  return {
      window.x + CONTACT_CLICK_X_OFFSET,
      window.y + CONTACT_TOP_OFFSET + (contact_index - 1) * CONTACT_HEIGHT + CONTACT_HEIGHT / 2};
}

// The screen rectangle of row `contact_index` (1 = top visible row) of the chat list: the chat-list
// image's width, CONTACT_HEIGHT high.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
inline ScreenRect chat_row_rect(const WindowRecord& window, int contact_index) {
  return {window.x + CHAT_LIST_LEFT_OFFSET,
          window.y + CONTACT_TOP_OFFSET + (contact_index - 1) * CONTACT_HEIGHT,
          window.width - CHAT_LIST_LEFT_OFFSET, CONTACT_HEIGHT};
}

// One recognition result: its box's corner points in chat-list image pixels and its text.
using RecognitionResult = ChatListReader::Line;

// True when the text is empty (after trimming) or a time or date label ("12:30", "昨天", "下午
// 3:15", "3月14日", "2024-05-01", "5/1"); any Unicode decimal digit counts as a digit.
bool is_time_text(std::string_view text);

// The unread rows of the chat-list image from its recognition results: texts grouped into 72-pixel
// rows by their boxes' vertical centres (the bottom 60 pixels are not read), rows without a badge
// or without a non-time text left out, the lowest row first.
std::vector<UnreadContact> contacts_from_ocr(const std::vector<RecognitionResult>& results,
                                             int image_height,
                                             const std::function<bool(int row)>& has_badge);

// The green unread-badge test of row `row` (counting from 0) of a chat-list image.
bool has_green_badge(const Image& image, int row);
// The same on the image file, opened anew on every call.
bool has_green_badge(const std::filesystem::path& path, int row);

// The rows (counting from 0, ascending) of the chat-list image that carry an unread badge.
std::vector<int> badge_rows(const Image& image);

// Recognition results of the engine's run on the image file (`_run_ocr` of the adapters).
std::vector<RecognitionResult> run_ocr(OcrEngine& engine, const std::filesystem::path& path);

// The chat-list scan's recognition run: reads only the rows that carry a badge, each row's name
// line cut out and cleaned for the engine, and answers the texts with boxes in chat-list image
// pixels. Without any badge on the image, the engine is not run at all and the answer is empty.
std::vector<RecognitionResult> recognize_unread_rows(OcrEngine& engine,
                                                     const std::filesystem::path& path);

// Whether a name shown on screen (a window title, a row, a chat header) is the expected name:
// shows_name of their name keys (emoji and symbols left out; the same apart from spaces and
// punctuation, which the reading restores from where the characters stand; or the start of the
// name where LINE cut it with an ellipsis).
bool shown_name_fits(std::string_view shown, std::string_view expected);

// The display name in an image of one chat-list row (as wide as the chat list, CONTACT_HEIGHT
// high, badge or not): the row's strong ink right of the avatar and left of any badge, time texts
// left out; empty when nothing is read.
std::string read_row_name(OcrEngine& engine, const Image& row);

// Every row of a chat-list image that shows a name, with or without a badge (the lowest first), as
// contacts_from_ocr gives unread rows.
std::vector<UnreadContact> read_all_rows(OcrEngine& engine, const Image& chat_list);

// The texts in the header band of a screenshot of the main window (its top CONTACT_TOP_OFFSET
// pixels right of the left CHAT_LIST_LEFT_OFFSET), one per text found, time texts left out: where
// LINE shows the name of the chat it shows inside the main window.
std::vector<std::string> read_header_texts(OcrEngine& engine, const Image& capture);

// The whole scan of a stored chat-list image: recognize_unread_rows, then contacts_from_ocr with
// the green-badge test of the same image (decoded once).
std::vector<UnreadContact> unread_contacts_from_image(const std::filesystem::path& path,
                                                      OcrEngine& engine);

}  // namespace pemble
