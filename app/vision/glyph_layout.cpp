#include "vision/glyph_layout.h"

#include <cmath>
#include <limits>
#include <optional>

namespace pemble {

namespace {

// The advance of a space in CJK fonts, in em.
constexpr double SPACE_EM = 0.224;
// How far a character's ink centre strays from its cell's, in em.
constexpr double PITCH_TOLERANCE_EM = 0.04;
// Spaces between CJK characters are the exception.
constexpr double SPACE_PITCH_COST = 2.0;
// A CJK character's ink is at most about one em wide.
constexpr double CJK_WIDTH_EM = 1.02;
// An ink gap this wide (in em) is a space between CJK and other characters.
constexpr double MIXED_SPACE_EM = 0.19;
// A gap this wide (in em) parts two texts (a time label beside a name).
constexpr double SPLIT_EM = 1.5;
// A line's font size in em per pixel of its ink height, for lines with Han characters and for kana
// only.
constexpr double HAN_EM_PER_INK = 1.06;
constexpr double KANA_EM_PER_INK = 1.2;

// A run of image columns with ink: [left, right) and its ink rows [top, bottom).
struct InkBlob {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

std::vector<InkBlob> ink_blobs(const Image& grey) {
  std::vector<InkBlob> blobs;
  std::optional<InkBlob> open;
  for (int x = 0; x <= grey.width(); ++x) {
    int top = -1;
    int bottom = -1;
    if (x < grey.width()) {
      for (int y = 0; y < grey.height(); ++y) {
        if (grey.pixel(x, y).red >= INK_LEVEL) continue;
        if (top < 0) top = y;
        bottom = y + 1;
      }
    }
    if (top >= 0) {
      if (!open) open = InkBlob{x, x + 1, top, bottom};
      open->right = x + 1;
      open->top = std::min(open->top, top);
      open->bottom = std::max(open->bottom, bottom);
    } else if (open) {
      blobs.push_back(*open);
      open.reset();
    }
  }
  return blobs;
}

// Places the units on the blobs (each unit on one or more neighbouring blobs, in order) for a font
// size of `em` pixels so that CJK characters keep to cells one em wide, a space's width apart where
// there is a space; answers the placement's cost (infinite when none exists) and stores the
// placement.
double place_units(std::vector<GlyphUnit>& units, const std::vector<InkBlob>& blobs, double em) {
  const int n = static_cast<int>(units.size());
  const int m = static_cast<int>(blobs.size());
  constexpr double INF = std::numeric_limits<double>::infinity();
  // cost[(u, a, b)]: units 0..u placed with unit u on blobs a..b.
  std::vector<double> cost(static_cast<std::size_t>(n) * m * m, INF);
  std::vector<int> from(cost.size(), -1);
  auto at = [m](int u, int a, int b) { return (static_cast<std::size_t>(u) * m + a) * m + b; };
  auto own = [&](int u, int a, int b) {
    double c = 0.0;
    // Prefer the wide gaps between units: inner gaps cost a little.
    for (int i = a; i < b; ++i) c += 0.5 * (blobs[i + 1].left - blobs[i].right) / em;
    if (units[u].wide) {
      const double excess = std::max(0.0, (blobs[b].right - blobs[a].left) / em - CJK_WIDTH_EM);
      c += (excess / 0.05) * (excess / 0.05);
    }
    return c;
  };
  auto pitch = [&](int pa, int pb, int a, int b) {
    const double r =
        ((blobs[a].left + blobs[b].right) - (blobs[pa].left + blobs[pb].right)) / 2.0 / em;
    const double plain = std::abs(r - 1.0) / PITCH_TOLERANCE_EM;
    const double spaced = std::abs(r - 1.0 - SPACE_EM) / PITCH_TOLERANCE_EM;
    return plain <= spaced ? plain * plain : spaced * spaced + SPACE_PITCH_COST;
  };
  for (int b = 0; b < m; ++b) cost[at(0, 0, b)] = own(0, 0, b);
  for (int u = 1; u < n; ++u) {
    for (int a = u; a < m; ++a) {
      for (int b = a; b < m - (n - 1 - u); ++b) {
        const double mine = own(u, a, b);
        for (int pa = u - 1; pa < a; ++pa) {
          const double before = cost[at(u - 1, pa, a - 1)];
          if (before == INF) continue;
          const double link = units[u].wide && units[u - 1].wide ? pitch(pa, a - 1, a, b) : 0.0;
          if (before + mine + link < cost[at(u, a, b)]) {
            cost[at(u, a, b)] = before + mine + link;
            from[at(u, a, b)] = pa;
          }
        }
      }
    }
  }
  double best = INF;
  int a = -1;
  for (int first = n - 1; first < m; ++first) {
    if (cost[at(n - 1, first, m - 1)] < best) best = cost[at(n - 1, first, m - 1)], a = first;
  }
  if (a < 0) return INF;
  int b = m - 1;
  for (int u = n - 1; u >= 0; --u) {
    units[u].first_blob = a;
    units[u].last_blob = b;
    const int previous = from[at(u, a, b)];
    b = a - 1;
    a = previous;
  }
  return best;
}

}  // namespace

bool is_wide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}
bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}
bool is_kana(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF); }

std::vector<std::pair<double, double>> box_corners(double left, double top, double right,
                                                   double bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

LineReading settle_units(std::vector<GlyphUnit> units, const Image& big, double scale) {
  LineReading reading;
  const std::vector<InkBlob> blobs = ink_blobs(big);
  const bool any_wide =
      std::any_of(units.begin(), units.end(), [](const GlyphUnit& u) { return u.wide; });
  const bool any_narrow =
      std::any_of(units.begin(), units.end(), [](const GlyphUnit& u) { return !u.wide; });
  double em = 0.0;
  if (any_wide && !blobs.empty() && units.size() <= blobs.size()) {
    int height = 0;
    for (const InkBlob& blob : blobs) height = std::max(height, blob.bottom - blob.top);
    // Han characters are about 0.9 em high, kana about 0.83: a font size far from that needs more
    // evidence than a placement that fits a little better.
    const bool any_han = std::any_of(units.begin(), units.end(), [](const GlyphUnit& u) {
      return any_code_point(u.text, is_han);
    });
    const double expected = any_han ? HAN_EM_PER_INK : KANA_EM_PER_INK;
    double best = std::numeric_limits<double>::infinity();
    for (double f = any_narrow ? 0.92 : 1.04; f <= 1.36; f += 0.02) {
      std::vector<GlyphUnit> trial = units;
      const double prior = (f - expected) / 0.06;
      const double c = place_units(trial, blobs, f * height) + prior * prior;
      if (c < best) best = c, units = std::move(trial), em = f * height;
    }
    reading.placed = best < std::numeric_limits<double>::infinity();
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    GlyphUnit& unit = units[i];
    if (reading.placed) {
      const InkBlob& first = blobs[static_cast<std::size_t>(unit.first_blob)];
      const InkBlob& last = blobs[static_cast<std::size_t>(unit.last_blob)];
      int top = first.top, bottom = first.bottom;
      for (int k = unit.first_blob; k <= unit.last_blob; ++k) {
        top = std::min(top, blobs[static_cast<std::size_t>(k)].top);
        bottom = std::max(bottom, blobs[static_cast<std::size_t>(k)].bottom);
      }
      unit.left = (first.left - LINE_BORDER) / scale;
      unit.right = (last.right - LINE_BORDER) / scale;
      unit.top = (top - LINE_BORDER) / scale;
      unit.bottom = (bottom - LINE_BORDER) / scale;
    }
    if (i == 0) continue;
    const GlyphUnit& previous = units[i - 1];
    if (!reading.placed) {
      unit.before = !unit.wide && !previous.wide && unit.engine_word_start ? GlyphBreak::space
                                                                           : GlyphBreak::none;
      continue;
    }
    const double gap = (blobs[static_cast<std::size_t>(unit.first_blob)].left -
                        blobs[static_cast<std::size_t>(previous.last_blob)].right) /
                       em;
    if (gap >= SPLIT_EM) {
      unit.before = GlyphBreak::split;
    } else if (unit.wide && previous.wide) {
      const double centre = (blobs[static_cast<std::size_t>(unit.first_blob)].left +
                             blobs[static_cast<std::size_t>(unit.last_blob)].right) /
                            2.0;
      const double before = (blobs[static_cast<std::size_t>(previous.first_blob)].left +
                             blobs[static_cast<std::size_t>(previous.last_blob)].right) /
                            2.0;
      unit.before =
          (centre - before) / em > 1.0 + SPACE_EM / 2 ? GlyphBreak::space : GlyphBreak::none;
    } else if (unit.wide || previous.wide) {
      unit.before = gap > MIXED_SPACE_EM ? GlyphBreak::space : GlyphBreak::none;
    } else {
      unit.before = unit.engine_word_start ? GlyphBreak::space : GlyphBreak::none;
    }
  }
  reading.units = std::move(units);
  return reading;
}

std::vector<OcrDetection> detections_of(const LineReading& reading, const Image& line) {
  std::vector<OcrDetection> detections;
  OcrDetection current;
  double confidence = 0.0;
  int count = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  auto finish = [&] {
    const std::string text = trim(current.text);
    if (count > 0 && !text.empty()) {
      current.text = text;
      current.box = reading.placed ? box_corners(left, top, right, bottom)
                                   : box_corners(0, 0, line.width(), line.height());
      current.confidence = confidence / count;
      detections.push_back(std::move(current));
    }
    current = {};
    confidence = 0.0;
    count = 0;
  };
  for (const GlyphUnit& unit : reading.units) {
    if (unit.before == GlyphBreak::split) finish();
    if (unit.before == GlyphBreak::space) current.text += ' ';
    if (count == 0) {
      left = unit.left, top = unit.top, right = unit.right, bottom = unit.bottom;
    } else {
      left = std::min(left, unit.left), top = std::min(top, unit.top);
      right = std::max(right, unit.right), bottom = std::max(bottom, unit.bottom);
    }
    current.text += unit.text;
    confidence += unit.confidence;
    ++count;
  }
  finish();
  return detections;
}

int ink_height(const Image& grey) {
  int top = -1, bottom = -1;
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) {
      if (grey.pixel(x, y).red >= INK_LEVEL) continue;
      if (top < 0) top = y;
      bottom = y + 1;
      break;
    }
  }
  return top < 0 ? 0 : bottom - top;
}

}  // namespace pemble
