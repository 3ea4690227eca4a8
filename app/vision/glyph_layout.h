#pragma once

// The glyph layout of one read line: where each character the engine read stands on the line's ink
// (blob segmentation, and placement in one-em cells for CJK characters), the breaks between the
// characters, and the detections that come of them. It works on the characters as read, whichever
// engine read them.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/text.h"
#include "vision/images.h"
#include "vision/ocr.h"

namespace pemble {

// White margin around an enlarged line: the engine finds a line's extent better with room around
// it.
inline constexpr int LINE_BORDER = 16;
// Grey values below this are ink when the characters are placed.
inline constexpr int INK_LEVEL = 128;

// Han ideographs, kana, CJK punctuation and full-width forms: characters that sit in cells one em
// wide and are written without spaces, so the engine's word breaks say nothing about the spaces
// drawn.
bool is_wide(char32_t c);
bool is_han(char32_t c);
bool is_kana(char32_t c);

template <typename Test>
bool any_code_point(const std::string& text, Test test) {
  const std::u32string points = utf8_to_u32(text);
  return std::any_of(points.begin(), points.end(), test);
}

// A box as its corner points, clockwise from the top left.
std::vector<std::pair<double, double>> box_corners(double left, double top, double right,
                                                   double bottom);

enum class GlyphBreak { none, space, split };

// A piece of a read line: one CJK character, or a run of other characters between the engine's word
// breaks; where its ink lies once placed, and what separates it from the piece before.
struct GlyphUnit {
  std::string text;
  bool wide = false;
  double confidence = 0.0;
  bool engine_word_start = false;
  GlyphBreak before = GlyphBreak::none;
  int first_blob = 0;
  int last_blob = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // in the pixels of the line as handed in
};

struct LineReading {
  std::vector<GlyphUnit> units;
  bool placed = false;
  bool latin_models = false;  // read with a Latin model among the languages
};

// Finds where each unit stands on the enlarged line `big` (the line scaled by `scale`, with a
// LINE_BORDER margin) and decides the breaks between units: between CJK characters from their
// pitch, between CJK and other characters from the ink gap, between other characters as the
// engine did. Geometry is then turned into the pixels of the line as handed in.
LineReading settle_units(std::vector<GlyphUnit> units, const Image& big, double scale);

// The reading's texts: one detection per run of units between splits, spaces where the breaks say.
std::vector<OcrDetection> detections_of(const LineReading& reading, const Image& line);

// Height of the line's ink in pixels (0 without ink).
int ink_height(const Image& grey);

}  // namespace pemble
