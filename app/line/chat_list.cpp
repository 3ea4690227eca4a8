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
// The badge's pixels, logical (times the scale squared on screen).
constexpr int BADGE_MIN_PIXELS_EXCLUSIVE = 100;
constexpr int BADGE_MAX_PIXELS_EXCLUSIVE = 800;
// LINE's badge: a green pill 18 logical pixels high, its right end 12 left of the list's edge.
constexpr double BADGE_HEIGHT = 18;
constexpr double BADGE_HEIGHT_TOLERANCE = 0.25;
// The badge column: this far left of the list's edge; the badge's right end lies within
// BADGE_EDGE_REACH of the edge (a preview's text ends 48 pixels before it).
constexpr double BADGE_COLUMN_WIDTH = 64;
constexpr double BADGE_EDGE_REACH = 24;
// The row's lower half, where the badge sits (a little above the middle allowed).
constexpr double BADGE_COLUMN_TOP = 30;
// Label pixels: inside the blob's outline, lighter than the pill by this much in red plus blue (a
// white pixel on LINE's green by 419), at least this many (times the scale squared).
constexpr int BADGE_LABEL_MIN_PIXELS = 4;
constexpr int BADGE_LABEL_LIGHTER = 160;
// Up to this logical width the chat list fills the image and the badge sits at its right edge.
constexpr int NARROW_LIST_MAX_WIDTH = 500;
// The avatar disc of every row: its left edge, diameter and top in the row (logical pixels),
// and how the scale is measured on it: a column 14 pixels left of the disc's centre (the initial
// or a face sits in the middle) must differ from the background over the disc's core and match it
// in the row's top and bottom margins.
constexpr double AVATAR_LEFT = 10;
constexpr double AVATAR_DIAMETER = 47;
constexpr double AVATAR_TOP = 12;
constexpr double AVATAR_PROBE_DX = -14;
constexpr double AVATAR_CORE_HALF = 14;
constexpr int AVATAR_INK_DIFFERENCE = 40;
constexpr int AVATAR_BACKGROUND_DIFFERENCE = 24;
constexpr double AVATAR_MATCHED_SHARE = 0.8;
constexpr double SCALE_STEP = 0.01;
// Where the name line ends at the latest: above the preview line (logical pixels into the row).
constexpr int NAME_LINE_BOTTOM = 39;
// The time label: text at the row's top right ending within TIME_LABEL_EDGE_REACH of the list's
// edge, at most TIME_LABEL_REACH long, within these lines of the row; its characters are at most
// TIME_LABEL_GAP apart.
constexpr int TIME_LABEL_REACH = 120;
constexpr int TIME_LABEL_EDGE_REACH = 20;
constexpr int TIME_LABEL_TOP = 4;
constexpr int TIME_LABEL_BOTTOM = 34;
constexpr int TIME_LABEL_GAP = 6;
constexpr int TIME_LABEL_CONTRAST = 30;
// Where a row's display name may begin: right of the avatar.
constexpr int NAME_LEFT = 64;
// The name is looked for this far left of the badge.
constexpr int BADGE_CLEARANCE = 2;
// Luminance differences from the row's background: above NAME_CONTRAST is the name's ink, at most
// FAINT_CONTRAST is a background shade or a grey text's fringe.
constexpr int NAME_CONTRAST = 120;
// Beyond this spread between a pixel's channels it is coloured, never the name's ink.
constexpr int NAME_COLOURFUL = 60;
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

// A time label as a whole: a clock time (with LINE's morning/afternoon words in Chinese or
// Japanese, or AM/PM), a day word, a weekday, or a date. "[./-]" is exactly the full stop, the
// slash and the hyphen-minus.
const Regex& time_label_pattern() {
  static const Regex pattern(
      R"((?:(?:上午|下午|中午|凌晨|晚上|午前|午後)\s*)?\d{1,2}:\d{2}(?:\s*(?:AM|PM|am|pm))?)"
      R"(|昨天|今天|明天|前天|昨日|今日|Yesterday|Today)"
      R"(|(?:星期|週|周)[一二三四五六日天]|[月火水木金土日]曜日?)"
      R"(|(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)(?:day)?)"
      R"(|(?:\d{4}年)?\d{1,2}月\d{1,2}日|\d{4}[./\-]\d{1,2}[./\-]\d{1,2}|\d{1,2}[./\-]\d{1,2})");
  return pattern;
}

bool is_badge_green(const Rgb& pixel) {
  const int red = pixel.red;
  const int green = pixel.green;
  const int blue = pixel.blue;
  return green > red + BADGE_GREEN_MARGIN && green > blue + BADGE_GREEN_MARGIN &&
         green > BADGE_GREEN_MIN;
}

// Where the chat list ends in an image of its width at the scale: the whole image up to 500
// logical pixels, else LINE shows the open chat right of a 400-pixel list.
int list_right_edge(int width, double scale) {
  if (width <= scaled_length(NARROW_LIST_MAX_WIDTH, scale)) return width;
  return std::min(width, scaled_length(WIDE_LIST_RIGHT, scale));
}

// The unread badge of row `row`: the box of the one green blob in the badge column that has the
// badge's shape, or nothing.
std::optional<PixelRect> badge_box(const Image& image, int row, double scale) {
  const int row_top = scaled_length(CONTACT_HEIGHT * row, scale);
  const int row_bottom = std::min(image.height(), scaled_length(CONTACT_HEIGHT * (row + 1), scale));
  if (row_top >= image.height()) return std::nullopt;
  const int right = list_right_edge(image.width(), scale);
  const PixelRect column{std::max(0, right - scaled_length(BADGE_COLUMN_WIDTH, scale)),
                         row_top + scaled_length(BADGE_COLUMN_TOP, scale), right, row_bottom};
  if (column.width() <= 0 || column.height() <= 0) return std::nullopt;
  const int width = column.width();
  std::vector<std::uint8_t> green(static_cast<std::size_t>(width * column.height()));
  for (int y = column.top; y < column.bottom; ++y) {
    for (int x = column.left; x < column.right; ++x) {
      green[static_cast<std::size_t>((y - column.top) * width + (x - column.left))] =
          is_badge_green(image.pixel(x, y)) ? 1 : 0;
    }
  }
  const double area = scale * scale;
  const double min_height = BADGE_HEIGHT * scale * (1 - BADGE_HEIGHT_TOLERANCE);
  const double max_height = BADGE_HEIGHT * scale * (1 + BADGE_HEIGHT_TOLERANCE);
  std::vector<std::pair<int, int>> stack;
  for (std::size_t start = 0; start < green.size(); ++start) {
    if (green[start] != 1) continue;
    // One blob (4-connected), marked 2 once visited; its pixels per line give its outline.
    std::map<int, std::pair<int, int>> spans;  // y -> [left, right] of the blob on that line
    PixelRect box{column.right, column.bottom, column.left, column.top};
    int pixels = 0;
    long long red_blue = 0;  // the blob's red and blue, summed: the label is much lighter in both
    green[start] = 2;
    stack.assign(1, {static_cast<int>(start) % width, static_cast<int>(start) / width});
    while (!stack.empty()) {
      const auto [cx, cy] = stack.back();
      stack.pop_back();
      ++pixels;
      const int x = cx + column.left;
      const int y = cy + column.top;
      const Rgb colour = image.pixel(x, y);
      red_blue += colour.red + colour.blue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
             std::max(box.bottom, y + 1)};
      auto [span, fresh] = spans.try_emplace(y, x, x);
      if (!fresh) span->second = {std::min(span->second.first, x), std::max(span->second.second, x)};
      for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int nx = cx + dx;
        const int ny = cy + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= column.height()) continue;
        auto& cell = green[static_cast<std::size_t>(ny * width + nx)];
        if (cell != 1) continue;
        cell = 2;
        stack.emplace_back(nx, ny);
      }
    }
    const int height = box.height();
    if (height < min_height || height > max_height) continue;
    if (box.width() + 1 < height) continue;  // narrower than high: no pill
    if (box.right < right - scaled_length(BADGE_EDGE_REACH, scale)) continue;
    // Cut off by the column's top: the green reaches up into the row's upper half.
    if (box.top <= column.top) continue;
    if (pixels <= BADGE_MIN_PIXELS_EXCLUSIVE * area || pixels >= BADGE_MAX_PIXELS_EXCLUSIVE * area)
      continue;
    // Label pixels: inside the blob's outline and much lighter in red and blue than the pill (a
    // thin stroke shrunk from a larger scale is only part white).
    const double pill = static_cast<double>(red_blue) / pixels;
    int label = 0;
    for (const auto& [y, span] : spans) {
      for (int x = span.first + 1; x < span.second; ++x) {
        const Rgb pixel = image.pixel(x, y);
        if (pixel.red + pixel.blue - pill >= BADGE_LABEL_LIGHTER) ++label;
      }
    }
    if (label < BADGE_LABEL_MIN_PIXELS * area) continue;
    return box;
  }
  return std::nullopt;
}

// A pixel of a coloured mark rather than of text in the text colour (grey, black or white).
bool colourful(const Rgb& pixel) {
  return std::max({pixel.red, pixel.green, pixel.blue}) -
             std::min({pixel.red, pixel.green, pixel.blue}) >
         NAME_COLOURFUL;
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

// Where the row's time label begins: the text at the row's top right that ends near the list's
// edge (a name ends at least 48 pixels before it), found leftwards up to the first gap wider than a
// space; nothing when no text ends there. Its colour does not matter: a theme may draw it dark.
std::optional<int> time_label_left(const Image& image, int row, int right, int background) {
  const int top = CONTACT_HEIGHT * row;
  const int bottom = std::min(image.height(), top + TIME_LABEL_BOTTOM);
  const auto inked = [&](int x) {
    for (int y = top + TIME_LABEL_TOP; y < bottom; ++y) {
      if (std::abs(luminance(image.pixel(x, y)) - background) > TIME_LABEL_CONTRAST) return true;
    }
    return false;
  };
  std::optional<int> left;
  int gap = 0;
  for (int x = right - 1; x >= std::max(NAME_LEFT, right - TIME_LABEL_REACH); --x) {
    if (!inked(x)) {
      if (left && ++gap > TIME_LABEL_GAP) break;
      continue;
    }
    if (!left && x < right - TIME_LABEL_EDGE_REACH) return std::nullopt;
    left = x;
    gap = 0;
  }
  return left;
}

// The display name's line of an unread row and the row's background luminance.
struct NameLine {
  PixelRect rect;
  int background = 255;
};

// LINE draws the name in the text colour and the preview and time label in grey: the name is the
// row's strong ink right of the avatar, above the preview, and left of the time label and the
// badge.
std::optional<NameLine> name_line(const Image& image, int row) {
  const std::optional<PixelRect> badge = badge_box(image, row, 1.0);
  const int top = CONTACT_HEIGHT * row;
  // A row without a badge (one read, or looked for by name) ends where the chat list ends.
  const int list_right = list_right_edge(image.width(), 1.0);
  PixelRect band{NAME_LEFT, top, badge ? badge->left - BADGE_CLEARANCE : list_right,
                 std::min(image.height(), top + NAME_LINE_BOTTOM)};
  if (band.width() <= 0 || band.height() <= 0) return std::nullopt;
  const int background = background_luminance(image, band);
  if (const std::optional<int> time = time_label_left(image, row, list_right, background))
    band.right = std::min(band.right, *time - BADGE_CLEARANCE);
  if (band.width() <= 0) return std::nullopt;
  std::optional<PixelRect> line;
  for (int y = band.top; y < band.bottom; ++y) {
    for (int x = band.left; x < band.right; ++x) {
      const Rgb pixel = image.pixel(x, y);
      if (std::abs(luminance(pixel) - background) <= NAME_CONTRAST || colourful(pixel)) continue;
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
      // Names are drawn in the text colour: coloured marks beside them (an official account's
      // green shield, an emoji) are no text.
      if (colourful(image.pixel(crop.left + x, crop.top + y))) continue;
      clean.set_grey(x, y,
                     static_cast<std::uint8_t>(std::clamp(255 - contrast * 255 / range, 0, 255)));
    }
  }
  return clean;
}

}  // namespace

int scaled_length(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

ScreenPoint contact_click_point(const WindowRecord& window, int contact_index, double scale) {
  return {window.x + scaled_length(CONTACT_CLICK_X_OFFSET, scale),
          window.y + scaled_length(CONTACT_TOP_OFFSET + (contact_index - 1) * CONTACT_HEIGHT +
                                       CONTACT_HEIGHT / 2,
                                   scale)};
}

ScreenRect chat_row_rect(const WindowRecord& window, int contact_index, double scale) {
  const int left = scaled_length(CHAT_LIST_LEFT_OFFSET, scale);
  return {window.x + left,
          window.y + scaled_length(CONTACT_TOP_OFFSET + (contact_index - 1) * CONTACT_HEIGHT, scale),
          window.width - left, scaled_length(CONTACT_HEIGHT, scale)};
}

namespace {

int colour_difference(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green),
                   std::abs(a.blue - b.blue)});
}

// How many rows of the screenshot show an avatar disc where the scale puts them, with the row's
// margins around it in the background colour.
int avatar_rows_at(const Image& image, double scale) {
  const int x = scaled_length(CHAT_LIST_LEFT_OFFSET + AVATAR_LEFT + AVATAR_DIAMETER / 2 +
                                  AVATAR_PROBE_DX,
                              scale);
  if (x >= image.width()) return 0;
  const double centre = AVATAR_TOP + AVATAR_DIAMETER / 2;
  struct Samples {
    std::vector<Rgb> core;
    std::vector<Rgb> margin;
  };
  std::vector<Samples> rows;
  std::map<std::uint32_t, int> margin_colours;
  for (int row = 0;; ++row) {
    const double top = CONTACT_TOP_OFFSET + CONTACT_HEIGHT * row;
    if (scaled_length(top + CONTACT_HEIGHT, scale) > image.height()) break;
    Samples samples;
    for (int y = scaled_length(top + centre - AVATAR_CORE_HALF, scale);
         y <= scaled_length(top + centre + AVATAR_CORE_HALF, scale); ++y)
      samples.core.push_back(image.pixel(x, y));
    for (const auto& [from, to] : {std::pair{1.0, AVATAR_TOP - 2},
                                   {AVATAR_TOP + AVATAR_DIAMETER + 2, CONTACT_HEIGHT - 1.0}}) {
      for (int y = scaled_length(top + from, scale); y <= scaled_length(top + to, scale); ++y) {
        const Rgb pixel = image.pixel(x, y);
        samples.margin.push_back(pixel);
        ++margin_colours[(pixel.red >> 3) << 10 | (pixel.green >> 3) << 5 | (pixel.blue >> 3)];
      }
    }
    rows.push_back(std::move(samples));
  }
  if (margin_colours.empty()) return 0;
  const std::uint32_t mode =
      std::max_element(margin_colours.begin(), margin_colours.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  const Rgb background{static_cast<std::uint8_t>((mode >> 10 & 31) << 3 | 4),
                       static_cast<std::uint8_t>((mode >> 5 & 31) << 3 | 4),
                       static_cast<std::uint8_t>((mode & 31) << 3 | 4)};
  int matched = 0;
  bool first = true;
  for (const Samples& samples : rows) {
    const auto share = [&](const std::vector<Rgb>& pixels, auto test) {
      const auto hits = std::count_if(pixels.begin(), pixels.end(), test);
      return pixels.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(pixels.size());
    };
    const double inked = share(samples.core, [&](const Rgb& p) {
      return colour_difference(p, background) > AVATAR_INK_DIFFERENCE;
    });
    const double clear = share(samples.margin, [&](const Rgb& p) {
      return colour_difference(p, background) <= AVATAR_BACKGROUND_DIFFERENCE;
    });
    const bool avatar = inked >= AVATAR_MATCHED_SHARE && clear >= AVATAR_MATCHED_SHARE;
    // The list is read scrolled to its top: its first row is where the scale puts it.
    if (first && !avatar) return 0;
    first = false;
    if (avatar) ++matched;
  }
  return matched;
}

}  // namespace

std::optional<double> measure_display_scale(const Image& main_window) {
  Image converted;
  if (main_window.depth() != 32) converted = main_window.to_rgb();
  const Image& image = converted.empty() ? main_window : converted;
  int best = 0;
  double first = 0.0;
  double last = 0.0;
  const int steps = static_cast<int>(std::lround((MAX_DISPLAY_SCALE - MIN_DISPLAY_SCALE) / SCALE_STEP));
  for (int step = 0; step <= steps; ++step) {
    const double scale = MIN_DISPLAY_SCALE + SCALE_STEP * step;
    const int matched = avatar_rows_at(image, scale);
    if (matched > best) {
      best = matched;
      first = last = scale;
    } else if (matched == best && best > 0 && scale - last < SCALE_STEP * 1.5) {
      last = scale;  // the run of scales that fit every matched row
    }
  }
  if (best == 0) return std::nullopt;
  return (first + last) / 2;
}

double display_scale(std::optional<double> window_scale, std::optional<double> image_scale) {
  const auto usable = [](std::optional<double> scale) {
    return scale && *scale >= MIN_DISPLAY_SCALE - 1e-9 && *scale <= MAX_DISPLAY_SCALE + 1e-9;
  };
  if (!usable(window_scale)) window_scale.reset();
  if (!usable(image_scale)) image_scale.reset();
  if (window_scale && image_scale &&
      std::abs(*window_scale - *image_scale) > DISPLAY_SCALE_TOLERANCE * std::max(*window_scale, *image_scale)) {
    const auto percent = [](double scale) { return std::to_string(std::lround(scale * 100)) + "%"; };
    throw DisplayScaleError(std::string(DISPLAY_SCALE_MISMATCH) + ": window " +
                            percent(*window_scale) + ", image " + percent(*image_scale));
  }
  if (window_scale) return *window_scale;
  if (image_scale) return *image_scale;
  throw DisplayScaleError(DISPLAY_SCALE_UNKNOWN);
}

bool is_logical_scale(double scale) { return std::abs(scale - 1.0) < 0.02; }

Image at_logical_pixels(const Image& capture, double scale) {
  if (is_logical_scale(scale)) return capture.crop({0, 0, capture.width(), capture.height()});
  return capture.scaled(1.0 / scale);
}

bool is_time_text(std::string_view text) {
  const std::string stripped = trim(text);
  return stripped.empty() || time_label_pattern().full_match(stripped);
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

bool has_green_badge(const Image& image, int row, double scale) {
  return badge_box(image, row, scale).has_value();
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
