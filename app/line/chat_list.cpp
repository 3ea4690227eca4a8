#include "line/chat_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/name_key.h"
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
// Where a row's display name may begin: right of the avatar.
constexpr int NAME_LEFT = 64;
// The name is looked for this far left of the badge.
constexpr int BADGE_CLEARANCE = 2;
// Luminance differences from the row's background: above NAME_CONTRAST is the name's ink, at most
// FAINT_CONTRAST is a background shade or a grey text's fringe.
constexpr int NAME_CONTRAST = 120;
constexpr int FAINT_CONTRAST = 60;
// Pixels kept around the name's ink when it is cut out.
constexpr int NAME_PAD = 3;
// In the wide layout (badge band x 80..400) the chat list ends here; right of it LINE may show the
// open chat, whose text is no row's name.
constexpr int WIDE_LIST_RIGHT = 400;
// Rows of a header line may be this many pixels apart (the strokes of a character need not touch).
constexpr int HEADER_LINE_GAP = 3;
// What tells a picture beside a header's name (avatar, icon, badge) from a glyph: a spread of the
// colour channels above PICTURE_CHROMA is colour; a solid picture is at least PICTURE_MIN_SIDE
// pixels both ways, fills PICTURE_MIN_FILL of its box (a disc fills 0.79) and is at most
// PICTURE_MAX_ASPECT times as wide as high or high as wide...
constexpr int PICTURE_CHROMA = 40;
// Pieces of a header line this many pixels apart, or 3/5 of the line's height, are read apart.
constexpr int HEADER_MIN_PIECE_GAP = 6;
constexpr int PICTURE_MIN_SIDE = 14;
constexpr double PICTURE_MIN_FILL = 0.6;
constexpr double PICTURE_MAX_ASPECT = 1.6;
constexpr int PICTURE_MIN_COLOURED_PIXELS = 20;
// ... and at least this share of its rows is one unbroken run of marked pixels.
constexpr double PICTURE_MIN_UNBROKEN_ROWS = 0.8;

constexpr std::array<std::string_view, 8> TIME_WORDS = {"昨天", "今天", "明天", "上午",
                                                        "下午", "中午", "星期", "週"};

const Regex& clock_pattern() {
  static const Regex pattern(R"(\d{1,2}:\d{2})");
  return pattern;
}

const Regex& date_pattern() {
  // "[./-]" is exactly the full stop, the slash and the hyphen-minus.
  static const Regex pattern(
      R"(\d{1,2}月\d{1,2}日|\d{4}[./\-]\d{1,2}[./\-]\d{1,2}|\d{1,2}[./\-]\d{1,2})");
  return pattern;
}

bool is_badge_green(const Rgb& pixel) {
  const int red = pixel.red;
  const int green = pixel.green;
  const int blue = pixel.blue;
  return green > red + BADGE_GREEN_MARGIN && green > blue + BADGE_GREEN_MARGIN &&
         green > BADGE_GREEN_MIN;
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

// The badge's pixels in row `row`, or nothing when the band holds no green.
std::optional<PixelRect> badge_box(const Image& image, int row) {
  const PixelRect band = badge_band(image.width(), image.height(), row);
  std::optional<PixelRect> box;
  for (int y = std::max(band.top, 0); y < std::min(band.bottom, image.height()); ++y) {
    for (int x = std::max(band.left, 0); x < std::min(band.right, image.width()); ++x) {
      if (!is_badge_green(image.pixel(x, y))) continue;
      if (!box) box = PixelRect{x, y, x + 1, y + 1};
      box->left = std::min(box->left, x), box->right = std::max(box->right, x + 1);
      box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y + 1);
    }
  }
  return box;
}

int luminance(const Rgb& pixel) {
  return (299 * pixel.red + 587 * pixel.green + 114 * pixel.blue + 500) / 1000;
}

// The most frequent luminance of the rectangle: the row's background.
int background_luminance(const Image& image, const PixelRect& rect) {
  std::array<int, 256> histogram{};
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x)
      ++histogram[static_cast<std::size_t>(luminance(image.pixel(x, y)))];
  }
  return static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

// The display name's line of an unread row and the row's background luminance.
struct NameLine {
  PixelRect rect;
  int background = 255;
};

// LINE draws the name in the text colour and the preview and time label in grey: the name is the
// row's strong ink right of the avatar and left of the badge.
std::optional<NameLine> name_line(const Image& image, int row) {
  const std::optional<PixelRect> badge = badge_box(image, row);
  const int top = CONTACT_HEIGHT * row;
  // A row without a badge (one read, or looked for by name) ends where the chat list ends.
  const int list_right = image.width() > NARROW_LIST_MAX_WIDTH
                             ? std::min(image.width(), WIDE_LIST_RIGHT)
                             : image.width();
  const PixelRect band{NAME_LEFT, top, badge ? badge->left - BADGE_CLEARANCE : list_right,
                       std::min(image.height(), top + CONTACT_HEIGHT)};
  if (band.width() <= 0 || band.height() <= 0) return std::nullopt;
  const int background = background_luminance(image, band);
  std::optional<PixelRect> line;
  for (int y = band.top; y < band.bottom; ++y) {
    for (int x = band.left; x < band.right; ++x) {
      if (std::abs(luminance(image.pixel(x, y)) - background) <= NAME_CONTRAST) continue;
      if (!line) line = PixelRect{x, y, x + 1, y + 1};
      line->left = std::min(line->left, x), line->right = std::max(line->right, x + 1);
      line->top = std::min(line->top, y), line->bottom = std::max(line->bottom, y + 1);
    }
  }
  if (!line) return std::nullopt;
  return NameLine{*line, background};
}

// The name's line as the engine reads it best: grey, dark text on white whatever the theme, with
// the faint texts around it (preview, time label) whitened.
Image prepare_name_line(const Image& image, const PixelRect& crop, int background) {
  const Image grey = image.crop(crop).to_gray();
  const int range = std::max(1, background < 128 ? 255 - background : background);
  Image clean = Image::filled_grey(grey.width(), grey.height(), 255);
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) {
      const int contrast = std::abs(grey.pixel(x, y).red - background);
      if (contrast <= FAINT_CONTRAST) continue;
      clean.set_grey(x, y,
                     static_cast<std::uint8_t>(std::clamp(255 - contrast * 255 / range, 0, 255)));
    }
  }
  return clean;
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

std::vector<UnreadContact> contacts_from_ocr(const std::vector<RecognitionResult>& results,
                                             int image_height,
                                             const std::function<bool(int row)>& has_badge) {
  std::map<long long, std::vector<const RecognitionResult*>> rows;
  for (const RecognitionResult& result : results) {
    if (result.bbox.empty()) continue;
    double sum = 0.0;
    for (const auto& point : result.bbox) sum += point.second;
    const double centre = sum / static_cast<double>(result.bbox.size());
    if (centre > static_cast<double>(image_height - CHAT_LIST_BOTTOM_MARGIN)) continue;
    const auto row = static_cast<long long>(std::floor(centre / CONTACT_HEIGHT));
    rows[row].push_back(&result);
  }
  std::vector<UnreadContact> contacts;
  for (const auto& [row, texts] : rows) {
    if (!has_badge(static_cast<int>(row))) continue;
    std::string name;
    bool inferred = false;
    for (const RecognitionResult* text : texts) {
      if (is_time_text(text->text)) continue;
      if (!name.empty()) name += ' ';
      name += trim(text->text);
      inferred = inferred || text->inferred;
    }
    name = trim(name);
    if (name.empty()) continue;
    contacts.push_back({static_cast<int>(row) + 1, name, inferred});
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

namespace {

// The recognition results of one row's name line, with boxes in the image's pixels.
std::vector<RecognitionResult> read_row_line(OcrEngine& engine, const Image& image, int row) {
  std::vector<RecognitionResult> results;
  const std::optional<NameLine> line = name_line(image, row);
  if (!line) return results;
  const PixelRect crop{line->rect.left - NAME_PAD,
                       std::max(line->rect.top - NAME_PAD, CONTACT_HEIGHT * row),
                       line->rect.right + NAME_PAD,
                       std::min(line->rect.bottom + NAME_PAD, CONTACT_HEIGHT * (row + 1))};
  for (OcrDetection& detection :
       engine.run_line(prepare_name_line(image, crop, line->background)).detections) {
    RecognitionResult result;
    for (const auto& [x, y] : detection.box) result.bbox.emplace_back(crop.left + x, crop.top + y);
    result.text = std::move(detection.text);
    result.inferred = detection.inferred;
    results.push_back(std::move(result));
  }
  return results;
}

std::vector<RecognitionResult> recognize_unread_rows(OcrEngine& engine, const Image& image) {
  std::vector<RecognitionResult> results;
  for (const int row : badge_rows(image)) {
    for (RecognitionResult& result : read_row_line(engine, image, row))
      results.push_back(std::move(result));
  }
  return results;
}

// The rows of a header band that hold strong ink, as [top, bottom) pairs.
std::vector<std::pair<int, int>> ink_lines(const Image& image, const PixelRect& band,
                                           int background) {
  std::vector<std::pair<int, int>> lines;
  int gap = HEADER_LINE_GAP + 1;
  for (int y = band.top; y < band.bottom; ++y) {
    bool inked = false;
    for (int x = band.left; x < band.right && !inked; ++x)
      inked = std::abs(luminance(image.pixel(x, y)) - background) > NAME_CONTRAST;
    if (!inked) {
      ++gap;
      continue;
    }
    if (gap > HEADER_LINE_GAP || lines.empty()) {
      lines.emplace_back(y, y + 1);
    } else {
      lines.back().second = y + 1;
    }
    gap = 0;
  }
  return lines;
}

// Whether the pixel stands out from the background at all: any shade, or any colour.
bool marked(const Rgb& pixel, int background) {
  const int high = std::max({int{pixel.red}, int{pixel.green}, int{pixel.blue}});
  const int low = std::min({int{pixel.red}, int{pixel.green}, int{pixel.blue}});
  return std::abs(luminance(pixel) - background) > FAINT_CONTRAST || high - low > PICTURE_CHROMA;
}

// The pictures of a header band: connected marked areas that are no glyph, either solid (an
// avatar disc, a photo, a square icon, a badge: at least PICTURE_MIN_SIDE both ways, filled to
// PICTURE_MIN_FILL of their box, about as wide as high) or mostly coloured (an icon or a badge;
// LINE writes names in grey or black).
std::vector<PixelRect> header_pictures(const Image& image, const PixelRect& band, int background) {
  const int width = band.width();
  const int height = band.height();
  std::vector<char> seen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  auto at = [&](int x, int y) -> char& {
    return seen[static_cast<std::size_t>(y - band.top) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x - band.left)];
  };
  std::vector<PixelRect> pictures;
  std::vector<std::pair<int, int>> stack;
  for (int y = band.top; y < band.bottom; ++y) {
    for (int x = band.left; x < band.right; ++x) {
      if (at(x, y) || !marked(image.pixel(x, y), background)) continue;
      PixelRect box{x, y, x + 1, y + 1};
      int count = 0;
      int coloured = 0;
      at(x, y) = 1;
      stack.assign(1, {x, y});
      while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        ++count;
        const Rgb pixel = image.pixel(cx, cy);
        const int high = std::max({int{pixel.red}, int{pixel.green}, int{pixel.blue}});
        const int low = std::min({int{pixel.red}, int{pixel.green}, int{pixel.blue}});
        if (high - low > PICTURE_CHROMA) ++coloured;
        box.left = std::min(box.left, cx), box.right = std::max(box.right, cx + 1);
        box.top = std::min(box.top, cy), box.bottom = std::max(box.bottom, cy + 1);
        for (int ny = cy - 1; ny <= cy + 1; ++ny) {
          for (int nx = cx - 1; nx <= cx + 1; ++nx) {
            if (nx < band.left || nx >= band.right || ny < band.top || ny >= band.bottom) continue;
            if (at(nx, ny) || !marked(image.pixel(nx, ny), background)) continue;
            at(nx, ny) = 1;
            stack.emplace_back(nx, ny);
          }
        }
      }
      const double area = static_cast<double>(box.width()) * static_cast<double>(box.height());
      const double aspect = static_cast<double>(box.width()) / static_cast<double>(box.height());
      bool solid = box.width() >= PICTURE_MIN_SIDE && box.height() >= PICTURE_MIN_SIDE &&
                   count >= PICTURE_MIN_FILL * area && aspect >= 1.0 / PICTURE_MAX_ASPECT &&
                   aspect <= PICTURE_MAX_ASPECT;
      if (solid) {
        // A picture's rows are one unbroken run each; a character's strokes leave gaps.
        int unbroken = 0;
        for (int ry = box.top; ry < box.bottom; ++ry) {
          int runs = 0;
          bool inside = false;
          for (int rx = box.left; rx < box.right; ++rx) {
            const bool on = marked(image.pixel(rx, ry), background);
            if (on && !inside) ++runs;
            inside = on;
          }
          if (runs <= 1) ++unbroken;
        }
        solid = unbroken >= PICTURE_MIN_UNBROKEN_ROWS * box.height();
      }
      const bool colourful = count >= PICTURE_MIN_COLOURED_PIXELS && coloured * 2 >= count;
      if (solid || colourful) pictures.push_back(box);
    }
  }
  return pictures;
}

}  // namespace

bool shown_name_fits(std::string_view shown, std::string_view expected) {
  return shows_name(shown, expected);
}

std::string read_row_name(OcrEngine& engine, const Image& row) {
  std::string name;
  for (const RecognitionResult& result : read_row_line(engine, row.to_rgb(), 0)) {
    if (is_time_text(result.text)) continue;
    if (!name.empty()) name += ' ';
    name += trim(result.text);
  }
  return trim(name);
}

std::vector<UnreadContact> read_all_rows(OcrEngine& engine, const Image& chat_list) {
  const Image image = chat_list.to_rgb();
  std::vector<RecognitionResult> results;
  for (int row = 0; CONTACT_HEIGHT * row <= image.height() - CHAT_LIST_BOTTOM_MARGIN; ++row) {
    for (RecognitionResult& result : read_row_line(engine, image, row))
      results.push_back(std::move(result));
  }
  return contacts_from_ocr(results, image.height(), [](int) { return true; });
}

std::vector<std::string> read_header_texts(OcrEngine& engine, const Image& capture) {
  Image image = capture.to_rgb();
  const PixelRect band{CHAT_LIST_LEFT_OFFSET, 0, image.width(),
                       std::min(image.height(), CONTACT_TOP_OFFSET)};
  std::vector<std::string> texts;
  if (band.width() <= 0 || band.height() <= 0) return texts;
  const int background = background_luminance(image, band);
  // The avatar beside the name (a disc, a photo), icons and badges are no text: they are painted
  // over with the background before the text lines are looked for, whatever they show.
  for (const PixelRect& picture : header_pictures(image, band, background)) {
    image.fill(picture, Rgb{static_cast<std::uint8_t>(background),
                            static_cast<std::uint8_t>(background),
                            static_cast<std::uint8_t>(background)});
  }
  for (const auto& [top, bottom] : ink_lines(image, band, background)) {
    // The line's pieces, apart by more than a word's space: the name, and an icon beside it.
    const int gap_needed = std::max(HEADER_MIN_PIECE_GAP, (bottom - top) * 3 / 5);
    std::vector<std::pair<int, int>> pieces;
    int blank = gap_needed;
    for (int x = band.left; x < band.right; ++x) {
      bool inked = false;
      for (int y = top; y < bottom && !inked; ++y)
        inked = std::abs(luminance(image.pixel(x, y)) - background) > NAME_CONTRAST;
      if (!inked) {
        ++blank;
        continue;
      }
      if (blank >= gap_needed || pieces.empty()) {
        pieces.emplace_back(x, x + 1);
      } else {
        pieces.back().second = x + 1;
      }
      blank = 0;
    }
    for (const auto& [left, right] : pieces) {
      const PixelRect crop{std::max(band.left, left - NAME_PAD),
                           std::max(band.top, top - NAME_PAD),
                           std::min(band.right, right + NAME_PAD),
                           std::min(band.bottom, bottom + NAME_PAD)};
      for (const OcrDetection& detection :
           engine.run_line(prepare_name_line(image, crop, background)).detections) {
        if (!is_time_text(detection.text)) texts.push_back(trim(detection.text));
      }
    }
  }
  return texts;
}

std::vector<RecognitionResult> recognize_unread_rows(OcrEngine& engine,
                                                     const std::filesystem::path& path) {
  return recognize_unread_rows(engine, Image::read_png(path).to_rgb());
}

std::vector<UnreadContact> unread_contacts_from_image(const std::filesystem::path& path,
                                                      OcrEngine& engine) {
  const Image image = Image::read_png(path).to_rgb();
  const std::vector<RecognitionResult> results = recognize_unread_rows(engine, image);
  return contacts_from_ocr(results, image.height(),
                           [&image](int row) { return has_green_badge(image, row); });
}

}  // namespace pemble
