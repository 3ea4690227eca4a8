#include "line/chat_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "support/regex.h"
#include "support/text.h"

namespace pemble {

namespace {

// Badge pixels: clearly green, and not dark.
constexpr int BADGE_GREEN_MARGIN = 20;
constexpr int BADGE_GREEN_MIN = 80;
constexpr int BADGE_MIN_PIXELS_EXCLUSIVE = 100;
constexpr int BADGE_MAX_PIXELS_EXCLUSIVE = 800;
// Up to this width the chat list fills the image and the badge sits at its right edge.
constexpr int NARROW_LIST_MAX_WIDTH = 500;
constexpr int BADGE_ROW_INSET = 15;

constexpr std::array<std::string_view, 8> TIME_WORDS = {"昨天", "今天", "明天", "上午", "下午", "中午", "星期", "週"};

const Regex& clock_pattern() {
  static const Regex pattern(R"(\d{1,2}:\d{2})");
  return pattern;
}

const Regex& date_pattern() {
  // "[./-]" is exactly the full stop, the slash and the hyphen-minus.
  static const Regex pattern(R"(\d{1,2}月\d{1,2}日|\d{4}[./\-]\d{1,2}[./\-]\d{1,2}|\d{1,2}[./\-]\d{1,2})");
  return pattern;
}

bool is_badge_green(const Rgb& pixel) {
  const int red = pixel.red;
  const int green = pixel.green;
  const int blue = pixel.blue;
  return green > red + BADGE_GREEN_MARGIN && green > blue + BADGE_GREEN_MARGIN && green > BADGE_GREEN_MIN;
}

// The rectangle of row `row` that the badge test reads (before clipping to the image).
PixelRect badge_band(int width, int height, int row) {
  const int top = CONTACT_HEIGHT * row;
  const int bottom = std::min(height, CONTACT_HEIGHT * (row + 1));
  PixelRect band;
  if (width > NARROW_LIST_MAX_WIDTH) {
    band.left = 80;
    band.right = std::min(width, 400);
  } else {
    band.left = std::max(0, width - 80);
    band.right = std::max(0, width - 5);
  }
  band.top = top + BADGE_ROW_INSET;
  band.bottom = std::max(top + BADGE_ROW_INSET + 1, bottom - BADGE_ROW_INSET);
  return band;
}

}  // namespace

bool is_time_text(std::string_view text) {
  const std::string stripped = trim(text);
  if (stripped.empty()) return true;
  if (clock_pattern().full_match(stripped)) return true;
  for (const std::string_view word : TIME_WORDS) {
    if (stripped.find(word) != std::string::npos) return true;
  }
  return date_pattern().contains(stripped);
}

std::vector<UnreadContact> contacts_from_ocr(const std::vector<RecognitionResult>& results, int image_height,
                                             const std::function<bool(int row)>& has_badge) {
  std::map<long long, std::vector<std::string>> rows;
  for (const RecognitionResult& result : results) {
    if (result.bbox.empty()) continue;
    double sum = 0.0;
    for (const auto& point : result.bbox) sum += point.second;
    const double centre = sum / static_cast<double>(result.bbox.size());
    if (centre > static_cast<double>(image_height - CHAT_LIST_BOTTOM_MARGIN)) continue;
    const auto row = static_cast<long long>(std::floor(centre / CONTACT_HEIGHT));
    rows[row].push_back(result.text);
  }
  std::vector<UnreadContact> contacts;
  for (const auto& [row, texts] : rows) {
    if (!has_badge(static_cast<int>(row))) continue;
    std::string name;
    for (const std::string& text : texts) {
      if (is_time_text(text)) continue;
      if (!name.empty()) name += ' ';
      name += trim(text);
    }
    name = trim(name);
    if (name.empty()) continue;
    contacts.push_back({static_cast<int>(row) + 1, name});
  }
  std::reverse(contacts.begin(), contacts.end());
  return contacts;
}

bool has_green_badge(const Image& image, int row) {
  const int width = image.width();
  const int height = image.height();
  if (CONTACT_HEIGHT * row >= height) return false;
  const PixelRect band = badge_band(width, height, row);
  int count = 0;
  // Pixels outside the image are black, which is never green: only the part inside is visited.
  const int left = std::max(band.left, 0);
  const int right = std::min(band.right, width);
  const int top = std::max(band.top, 0);
  const int bottom = std::min(band.bottom, height);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (is_badge_green(image.pixel(x, y))) ++count;
    }
  }
  return count > BADGE_MIN_PIXELS_EXCLUSIVE && count < BADGE_MAX_PIXELS_EXCLUSIVE;
}

bool has_green_badge(const std::filesystem::path& path, int row) {
  return has_green_badge(Image::read_png(path), row);
}

std::vector<int> badge_rows(const Image& image) {
  std::vector<int> rows;
  // A row whose top lies in the unread bottom margin cannot hold a text that is read.
  for (int row = 0; CONTACT_HEIGHT * row <= image.height() - CHAT_LIST_BOTTOM_MARGIN; ++row) {
    if (has_green_badge(image, row)) rows.push_back(row);
  }
  return rows;
}

std::vector<RecognitionResult> run_ocr(OcrEngine& engine, const std::filesystem::path& path) {
  OcrRun run = engine.run(path);
  std::vector<RecognitionResult> results;
  results.reserve(run.detections.size());
  for (OcrDetection& detection : run.detections) {
    results.push_back({std::move(detection.box), std::move(detection.text)});
  }
  return results;
}

std::vector<RecognitionResult> recognize_unread_rows(OcrEngine& engine, const std::filesystem::path& path) {
  const Image image = Image::read_png(path).to_rgb();
  if (badge_rows(image).empty()) return {};
  return run_ocr(engine, path);
}

std::vector<UnreadContact> unread_contacts_from_image(const std::filesystem::path& path, OcrEngine& engine) {
  const Image image = Image::read_png(path).to_rgb();
  const std::vector<RecognitionResult> results = recognize_unread_rows(engine, path);
  return contacts_from_ocr(results, image.height(), [&path](int row) { return has_green_badge(path, row); });
}

}  // namespace pemble
