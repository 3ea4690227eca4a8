#include "line/ocr.h"

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "base/config.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr const char* SYSTEM_TESSDATA_DIR = "/usr/share/tesseract-ocr/5/tessdata";

// How a line is read. Debian's models are small and each misreads its own characters at chat-list
// sizes, so a line is read by the general model first and then, by what it turned out to hold, by
// the models and sizes that read that script best; the readings vote per character.
struct Pass {
  const char* languages;
  double ink_height;  // the line's ink is enlarged to this many pixels
};
constexpr Pass PRIMARY_PASS{"chi_tra+jpn", 32};
// The Japanese script model finds the kana that the general model reads as Han look-alikes
// (タナカ as 久才力), so every line is read by it as well, to tell Japanese lines.
constexpr Pass JAPANESE_PROBE{"Japanese", 28};
// Han (with or without Latin): the Traditional Han script model reads characters that the language
// model confuses (李, 黃淑芬), and the other way round.
constexpr std::array HAN_PASSES{
    PRIMARY_PASS,     Pass{"chi_tra+jpn", 24}, Pass{"chi_tra+jpn", 40}, Pass{"HanT", 20},
    Pass{"HanT", 32}, Pass{"HanT", 40},        Pass{"HanT+eng", 32},    JAPANESE_PROBE};
// Kana: a Japanese line, its kanji in their Japanese forms (営業担当, not 宮業擔當).
constexpr std::array KANA_PASSES{Pass{"Japanese", 20}, JAPANESE_PROBE, Pass{"Japanese", 40}};
// Latin only: the language models drop full stops and read I as |.
constexpr std::array LATIN_PASSES{Pass{"HanT+eng", 32}, PRIMARY_PASS, Pass{"HanT+eng", 24}};

// White margin around an enlarged line: the engine finds a line's extent better with room around
// it.
constexpr int LINE_BORDER = 16;
// Grey values below this are ink when the characters are placed.
constexpr int INK_LEVEL = 128;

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
// How much more a reading with a Latin model counts for Latin text.
constexpr double LATIN_TRUST = 1.5;
// A line's font size in em per pixel of its ink height, for lines with Han characters and for kana
// only.
constexpr double HAN_EM_PER_INK = 1.06;
constexpr double KANA_EM_PER_INK = 1.2;

bool holds_models(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".traineddata") return true;
  }
  return false;
}

bool holds_languages(const std::filesystem::path& dir, const std::string& languages) {
  std::size_t start = 0;
  while (start <= languages.size()) {
    std::size_t end = languages.find('+', start);
    if (end == std::string::npos) end = languages.size();
    std::error_code error;
    if (!std::filesystem::exists(dir / (languages.substr(start, end - start) + ".traineddata"),
                                 error)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using TesseractText = std::unique_ptr<char, TextDeleter>;

std::vector<std::pair<double, double>> corners(double left, double top, double right,
                                               double bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Han ideographs, kana, CJK punctuation and full-width forms: characters that sit in cells one em
// wide and are written without spaces, so the engine's word breaks say nothing about the spaces
// drawn.
bool is_wide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}
bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}
bool is_kana(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF); }

template <typename Test>
bool any_code_point(const std::string& text, Test test) {
  const std::u32string points = utf8_to_u32(text);
  return std::any_of(points.begin(), points.end(), test);
}

// A run of image columns with ink: [left, right) and its ink rows [top, bottom).
struct Blob {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

std::vector<Blob> ink_blobs(const Image& grey) {
  std::vector<Blob> blobs;
  std::optional<Blob> open;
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
      if (!open) open = Blob{x, x + 1, top, bottom};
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

enum class Break { none, space, split };

// A piece of a read line: one CJK character, or a run of other characters between the engine's word
// breaks; where its ink lies once placed, and what separates it from the piece before.
struct Unit {
  std::string text;
  bool wide = false;
  double confidence = 0.0;
  bool engine_word_start = false;
  Break before = Break::none;
  int first_blob = 0;
  int last_blob = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // in the pixels of the line as handed in
};

struct Reading {
  std::vector<Unit> units;
  bool placed = false;
  bool latin_models = false;  // read with a Latin model among the languages
};

// In sans-serif fonts a capital I is a bare stroke, which the models read as |, [, ], !, l or I. A
// stroke that stands alone before a full stop, at the start of a word or after another full stop,
// is an initial: a capital I ("A.I.", "I. Chen").
std::string with_initials_restored(std::string word) {
  auto stroke = [](char c) { return c == '|' || c == '[' || c == ']' || c == '!' || c == 'l'; };
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    if (stroke(word[i]) && word[i + 1] == '.' && (i == 0 || word[i - 1] == '.')) word[i] = 'I';
  }
  return word;
}

std::vector<Unit> read_units(tesseract::TessBaseAPI& tess) {
  std::vector<Unit> units;
  std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
  if (!it) return units;
  constexpr auto level = tesseract::RIL_SYMBOL;
  do {
    if (it->Empty(level)) continue;
    TesseractText text(it->GetUTF8Text(level));
    if (!text || !*text) continue;
    const std::string symbol = text.get();
    const bool wide = any_code_point(symbol, is_wide);
    const bool word_start = it->IsAtBeginningOf(tesseract::RIL_WORD);
    const double confidence = it->Confidence(level);
    if (!wide && !units.empty() && !units.back().wide && !word_start) {
      units.back().text += symbol;
      units.back().confidence = std::min(units.back().confidence, confidence);
      continue;
    }
    Unit unit;
    unit.text = symbol;
    unit.wide = wide;
    unit.confidence = confidence;
    unit.engine_word_start = word_start;
    units.push_back(std::move(unit));
  } while (it->Next(level));
  for (Unit& unit : units) {
    if (!unit.wide) unit.text = with_initials_restored(std::move(unit.text));
  }
  return units;
}

// Places the units on the blobs (each unit on one or more neighbouring blobs, in order) for a font
// size of `em` pixels so that CJK characters keep to cells one em wide, a space's width apart where
// there is a space; answers the placement's cost (infinite when none exists) and stores the
// placement.
double place(std::vector<Unit>& units, const std::vector<Blob>& blobs, double em) {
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

// Finds where each unit stands on the enlarged line and decides the breaks between units: between
// CJK characters from their pitch, between CJK and other characters from the ink gap, between other
// characters as the engine did. Geometry is then turned into the pixels of the line as handed in.
Reading settle(std::vector<Unit> units, const Image& big, double scale) {
  Reading reading;
  const std::vector<Blob> blobs = ink_blobs(big);
  const bool any_wide =
      std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.wide; });
  const bool any_narrow =
      std::any_of(units.begin(), units.end(), [](const Unit& u) { return !u.wide; });
  double em = 0.0;
  if (any_wide && !blobs.empty() && units.size() <= blobs.size()) {
    int height = 0;
    for (const Blob& blob : blobs) height = std::max(height, blob.bottom - blob.top);
    // Han characters are about 0.9 em high, kana about 0.83: a font size far from that needs more
    // evidence than a placement that fits a little better.
    const bool any_han = std::any_of(units.begin(), units.end(),
                                     [](const Unit& u) { return any_code_point(u.text, is_han); });
    const double expected = any_han ? HAN_EM_PER_INK : KANA_EM_PER_INK;
    double best = std::numeric_limits<double>::infinity();
    for (double f = any_narrow ? 0.92 : 1.04; f <= 1.36; f += 0.02) {
      std::vector<Unit> trial = units;
      const double prior = (f - expected) / 0.06;
      const double c = place(trial, blobs, f * height) + prior * prior;
      if (c < best) best = c, units = std::move(trial), em = f * height;
    }
    reading.placed = best < std::numeric_limits<double>::infinity();
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    Unit& unit = units[i];
    if (reading.placed) {
      const Blob& first = blobs[static_cast<std::size_t>(unit.first_blob)];
      const Blob& last = blobs[static_cast<std::size_t>(unit.last_blob)];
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
    const Unit& previous = units[i - 1];
    if (!reading.placed) {
      unit.before =
          !unit.wide && !previous.wide && unit.engine_word_start ? Break::space : Break::none;
      continue;
    }
    const double gap = (blobs[static_cast<std::size_t>(unit.first_blob)].left -
                        blobs[static_cast<std::size_t>(previous.last_blob)].right) /
                       em;
    if (gap >= SPLIT_EM) {
      unit.before = Break::split;
    } else if (unit.wide && previous.wide) {
      const double centre = (blobs[static_cast<std::size_t>(unit.first_blob)].left +
                             blobs[static_cast<std::size_t>(unit.last_blob)].right) /
                            2.0;
      const double before = (blobs[static_cast<std::size_t>(previous.first_blob)].left +
                             blobs[static_cast<std::size_t>(previous.last_blob)].right) /
                            2.0;
      unit.before = (centre - before) / em > 1.0 + SPACE_EM / 2 ? Break::space : Break::none;
    } else if (unit.wide || previous.wide) {
      unit.before = gap > MIXED_SPACE_EM ? Break::space : Break::none;
    } else {
      unit.before = unit.engine_word_start ? Break::space : Break::none;
    }
  }
  reading.units = std::move(units);
  return reading;
}

// The readings' consensus: the most common number of units, then for each unit the text and break
// that the readings of that length give the most confidence to. Geometry comes from the first such
// reading.
Reading vote(const std::vector<Reading>& readings) {
  std::map<std::size_t, int> lengths;
  for (const Reading& reading : readings) {
    if (!reading.units.empty()) ++lengths[reading.units.size()];
  }
  if (lengths.empty()) return {};
  std::size_t length = 0;
  int most = 0;
  for (const Reading& reading : readings) {  // ties go to the earlier reading
    const auto count = reading.units.empty() ? 0 : lengths[reading.units.size()];
    if (count > most) most = count, length = reading.units.size();
  }
  const Reading* base = nullptr;
  for (const Reading& reading : readings) {
    if (reading.units.size() == length && (!base || (!base->placed && reading.placed)))
      base = &reading;
  }
  Reading result = *base;
  for (std::size_t i = 0; i < length; ++i) {
    // Text and break are voted on separately: readings that differ in one still agree on the other.
    std::map<std::string, double> texts;
    std::map<Break, double> breaks;
    for (const Reading& reading : readings) {
      if (reading.units.size() != length) continue;
      const Unit& unit = reading.units[i];
      const double c = unit.confidence / 100.0;
      // For Latin text the readings with a Latin model count more.
      const double trust = !unit.wide && reading.latin_models ? LATIN_TRUST : 1.0;
      texts[unit.text] += trust * c * c;
      breaks[unit.before] += c * c;
    }
    auto heaviest = [](const auto& weights) {
      return std::max_element(weights.begin(), weights.end(),
                              [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
    };
    result.units[i].text = heaviest(texts);
    result.units[i].before = heaviest(breaks);
    result.units[i].wide = any_code_point(result.units[i].text, is_wide);
  }
  return result;
}

std::vector<OcrDetection> detections_of(const Reading& reading, const Image& line) {
  std::vector<OcrDetection> detections;
  OcrDetection current;
  double confidence = 0.0;
  int count = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  auto finish = [&] {
    const std::string text = trim(current.text);
    if (count > 0 && !text.empty()) {
      current.text = text;
      current.box = reading.placed ? corners(left, top, right, bottom)
                                   : corners(0, 0, line.width(), line.height());
      current.confidence = confidence / count;
      detections.push_back(std::move(current));
    }
    current = {};
    confidence = 0.0;
    count = 0;
  };
  for (const Unit& unit : reading.units) {
    if (unit.before == Break::split) finish();
    if (unit.before == Break::space) current.text += ' ';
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

// Height of the line's ink in pixels (0 without ink).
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

// A name's characters as they are compared with an expected name: case-folded, without spaces.
std::u32string name_key(const std::string& text) {
  std::u32string key;
  for (const char32_t c : utf8_to_u32(casefold(text))) {
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x00A0 || c == 0x3000) continue;
    key += c;
  }
  return key;
}

// An expected name is taken for a line read one character off it only when the name has this many
// characters or more and at least this many of the line's readings have its character there.
constexpr std::size_t MIN_INFERRED_LENGTH = 3;
constexpr int MIN_SUPPORTING_READINGS = 2;

struct ExpectedName {
  std::u32string key;
  std::string text;
};

// The expected name that the line's readings support where the vote read `voted`: one that differs
// from it in exactly one character, that character read there by at least two of the readings, and
// no other expected name that does the same. Nothing when the vote read an expected name exactly.
std::optional<std::string> supported_name(const std::u32string& voted,
                                          const std::vector<Reading>& readings,
                                          const std::vector<ExpectedName>& expected) {
  if (voted.size() < MIN_INFERRED_LENGTH) return std::nullopt;
  for (const ExpectedName& name : expected) {
    if (name.key == voted) return std::nullopt;
  }
  std::vector<std::u32string> read;
  for (const Reading& reading : readings) {
    std::string text;
    for (const Unit& unit : reading.units) text += unit.text;
    read.push_back(name_key(text));
  }
  const ExpectedName* found = nullptr;
  for (const ExpectedName& name : expected) {
    if (name.key.size() != voted.size()) continue;
    std::size_t differing = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < voted.size(); ++i) {
      if (name.key[i] != voted[i]) ++differing, at = i;
    }
    if (differing != 1) continue;
    const auto support = std::count_if(read.begin(), read.end(), [&](const std::u32string& r) {
      return r.size() == voted.size() && r[at] == name.key[at];
    });
    if (support < MIN_SUPPORTING_READINGS) continue;
    if (found && found->key != name.key) return std::nullopt;  // two names fit: neither is taken
    found = &name;
  }
  if (!found) return std::nullopt;
  return found->text;
}

}  // namespace

std::filesystem::path tessdata_dir() {
  if (const char* value = std::getenv("PEMBLE_TESSDATA_DIR"); value && *value) return value;
  if (const auto& resources = config().RESOURCE_DIR) {
    const std::filesystem::path packaged = *resources / "tessdata";
    if (holds_models(packaged)) return packaged;
  }
  return SYSTEM_TESSDATA_DIR;
}

struct TesseractOcrEngine::Impl {
  std::filesystem::path models_dir;
  std::string languages;
  std::vector<ExpectedName> expected;
  // One engine per language set, loaded on first use; nullptr for a set whose models are missing.
  std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> engines;

  tesseract::TessBaseAPI* engine(const std::string& set, bool required) {
    auto found = engines.find(set);
    if (found == engines.end()) {
      std::unique_ptr<tesseract::TessBaseAPI> api;
      if (holds_languages(models_dir, set)) {
        api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(models_dir.string().c_str(), set.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
          api.reset();
        } else {
          // Names keep the spaces between their words as they are drawn.
          api->SetVariable("preserve_interword_spaces", "1");
        }
      }
      found = engines.emplace(set, std::move(api)).first;
    }
    if (!found->second && required) {
      throw OcrEngineError("cannot load the text-recognition models " + set + " from " +
                           models_dir.string());
    }
    return found->second.get();
  }

  // One reading of the line with the pass's models at its size, or nothing when they are not
  // installed.
  std::optional<Reading> read(const Pass& pass, const Image& line, int height, bool required) {
    tesseract::TessBaseAPI* tess = engine(pass.languages, required);
    if (!tess) return std::nullopt;
    const double scale = pass.ink_height / height;
    const Image big = line.scaled(scale).with_border(LINE_BORDER, 255);
    std::vector<Unit> units;
    // The single-line layout at times finds no line in a plain name (洪志偉: the dots of its water
    // radical); the line is then read as it stands, without layout analysis, which is otherwise the
    // less accurate reading.
    for (const auto mode : {tesseract::PSM_SINGLE_LINE, tesseract::PSM_RAW_LINE}) {
      tess->SetPageSegMode(mode);
      tess->SetImage(big.pix());
      tess->SetSourceResolution(300);
      if (tess->Recognize(nullptr) == 0) units = read_units(*tess);
      tess->Clear();
      if (!units.empty()) break;
    }
    Reading reading = settle(std::move(units), big, scale);
    reading.latin_models = std::string(pass.languages).find("eng") != std::string::npos;
    return reading;
  }

  ~Impl() {
    for (auto& [set, api] : engines) {
      if (api) api->End();
    }
  }
};

TesseractOcrEngine::TesseractOcrEngine(std::filesystem::path models_dir, std::string languages)
    : impl_(std::make_unique<Impl>()) {
  impl_->models_dir = std::move(models_dir);
  impl_->languages = std::move(languages);
}

TesseractOcrEngine::~TesseractOcrEngine() = default;

OcrRun TesseractOcrEngine::run(const std::filesystem::path& image) {
  const auto started = std::chrono::steady_clock::now();
  const Image rgb = Image::read_png(image).to_rgb();
  tesseract::TessBaseAPI& tess = *impl_->engine(impl_->languages, true);
  // Chat-list rows are short texts scattered over the image: sparse text finds each of them.
  tess.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  tess.SetImage(rgb.pix());
  tess.SetSourceResolution(96);
  OcrRun run;
  if (tess.Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    constexpr auto level = tesseract::RIL_TEXTLINE;
    if (it) {
      do {
        if (it->Empty(level)) continue;
        TesseractText text(it->GetUTF8Text(level));
        const std::string line = text ? trim(text.get()) : std::string();
        int left = 0, top = 0, right = 0, bottom = 0;
        if (line.empty() || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
        run.detections.push_back({corners(left, top, right, bottom), line, it->Confidence(level)});
      } while (it->Next(level));
    }
  }
  tess.Clear();
  run.elapsed_seconds = seconds_since(started);
  return run;
}

void TesseractOcrEngine::set_expected_names(std::vector<std::string> names) {
  impl_->expected.clear();
  for (std::string& name : names) {
    std::string text = trim(name);
    std::u32string key = name_key(text);
    if (!key.empty()) impl_->expected.push_back({std::move(key), std::move(text)});
  }
}

OcrRun TesseractOcrEngine::run_line(const Image& image) {
  const auto started = std::chrono::steady_clock::now();
  OcrRun run;
  const Image grey = image.to_gray();
  const int height = ink_height(grey);
  if (height == 0) return run;
  // Readings by pass, each pass read once; a pass whose models are not installed reads nothing.
  std::map<std::pair<std::string, double>, std::optional<Reading>> done;
  auto reading_of = [&](const Pass& pass, bool required) -> const std::optional<Reading>& {
    const auto key = std::make_pair(std::string(pass.languages), pass.ink_height);
    auto found = done.find(key);
    if (found == done.end()) {
      found = done.emplace(key, impl_->read(pass, grey, height, required)).first;
    }
    return found->second;
  };
  auto script_found = [](const std::optional<Reading>& reading, auto test) {
    if (!reading) return false;
    return std::any_of(reading->units.begin(), reading->units.end(),
                       [&](const Unit& unit) { return any_code_point(unit.text, test); });
  };
  const std::optional<Reading>& first = reading_of(PRIMARY_PASS, true);
  const std::optional<Reading>& probe = reading_of(JAPANESE_PROBE, false);
  const bool kana = script_found(first, is_kana) || script_found(probe, is_kana);
  const bool han = script_found(first, is_han);
  const auto passes = kana  ? std::vector<Pass>(KANA_PASSES.begin(), KANA_PASSES.end())
                      : han ? std::vector<Pass>(HAN_PASSES.begin(), HAN_PASSES.end())
                            : std::vector<Pass>(LATIN_PASSES.begin(), LATIN_PASSES.end());
  std::vector<Reading> readings;
  for (const Pass& pass : passes) {
    if (const auto& reading = reading_of(pass, false)) readings.push_back(*reading);
  }
  // Without the Japanese script model a kana line still has the general model's reading.
  if (readings.empty()) readings.push_back(*first);
  Reading result = vote(readings);
  run.detections = detections_of(result, grey);
  if (run.detections.size() == 1 && !impl_->expected.empty()) {
    OcrDetection& detection = run.detections.front();
    if (auto name = supported_name(name_key(detection.text), readings, impl_->expected)) {
      detection.text = std::move(*name);
      detection.inferred = true;
    }
  }
  run.elapsed_seconds = seconds_since(started);
  return run;
}

}  // namespace pemble
