#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_adapter.h"
#include "line/chat_list_reader.h"
#include "platform/window_record.h"
#include "vision/images.h"
#include "vision/ocr.h"

namespace pemble {

// Chat-list geometry shared by both LINE adapters, in LINE's logical pixels. LINE draws its window
// at the display's scale s (Windows' 125 %, 150 %, 200 %; Wine's dots per inch; a Mac's points are
// logical already): every length below is s times as many pixels on screen. The chat list is read
// at 100 %, so a screenshot at another scale is shrunk by 1/s first and every point clicked or
// captured on it is s times its logical distance from the window's corner.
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

// Display scales the chat list is read at; outside them the scale counts as unknown.
inline constexpr double MIN_DISPLAY_SCALE = 0.9;
inline constexpr double MAX_DISPLAY_SCALE = 3.0;
// How far the window's scale and the one measured on its screenshot may differ (relative) and
// still agree: the steps Windows offers are 25 % apart at most 1/8 of the larger one.
inline constexpr double DISPLAY_SCALE_TOLERANCE = 0.08;

// A logical length at the scale, in whole screen pixels.
int scaled_length(double logical, double scale);

// The point that opens the chat in row `contact_index` (1 = top visible row): the row's vertical
// middle, at the window's display scale.
ScreenPoint contact_click_point(const WindowRecord& window, int contact_index, double scale);

// The screen rectangle of row `contact_index` (1 = top visible row) of the chat list: the chat-list
// image's width, CONTACT_HEIGHT high, at the window's display scale.
struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};
ScreenRect chat_row_rect(const WindowRecord& window, int contact_index, double scale);

// LINE's display scale measured on a screenshot of its main window: the period and place of the
// avatar column (a disc in every row, at the same logical place), tried at scales from
// MIN_DISPLAY_SCALE to MAX_DISPLAY_SCALE; the scale that puts the most of them in place, the
// first row's among them (the list is read scrolled to its top). Nothing when no scale does.
std::optional<double> measure_display_scale(const Image& main_window);

// The scale a chat list is read and clicked at: the window's own (the system's dots per inch)
// checked against the one measured on the screenshot, or the measured one where the window tells
// none. Throws DisplayScaleError ("display_scale_unknown") when neither is known, and
// ("display_scale_mismatch: window 150%, image 100%") when the two disagree.
double display_scale(std::optional<double> window_scale, std::optional<double> image_scale);

// Whether a screenshot at the scale is read as it is (within 2 % of 100 %).
bool is_logical_scale(double scale);
// The screenshot at 100 %: shrunk by 1/scale (a copy when it is at 100 % already).
Image at_logical_pixels(const Image& capture, double scale);

// One recognition result: its box's corner points in chat-list image pixels and its text.
using RecognitionResult = ChatListReader::Line;

// True when the text is empty (after trimming) or, as a whole, a time or date label as LINE shows
// one at a row's top right ("12:30", "昨天", "下午 3:15", "星期二", "3月14日", "2024-05-01",
// "5/1"); any Unicode decimal digit counts as a digit. A name that merely holds such words
// ("週末爬山團", "2/28 同學會") is no time text.
bool is_time_text(std::string_view text);

// The unread rows of the chat-list image from its recognition results: texts grouped into 72-pixel
// rows by their boxes' vertical centres (the bottom 60 pixels are not read), rows without a badge
// or without a non-time text left out, the lowest row first.
std::vector<UnreadContact> contacts_from_ocr(const std::vector<RecognitionResult>& results,
                                             int image_height,
                                             const std::function<bool(int row)>& has_badge);

// The unread-badge test of row `row` (counting from 0) of a chat-list image drawn at `scale`: in
// the badge column at the list's right edge (the list is as wide as the image up to 500 logical
// pixels, else its left 400), in the row's lower half, one connected green blob about 18 logical
// pixels high (within 25 %), at least as wide as high, reaching to near the list's edge, with white
// label pixels inside and a pixel count between 100 and 800 times scale squared. A green shield
// beside a name or a green emoji in a preview is none.
bool has_green_badge(const Image& image, int row, double scale = 1.0);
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
