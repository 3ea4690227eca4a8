#include "vision/ocr.h"

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "support/text.h"
#include "vision/glyph_layout.h"
#include "vision/ocr_models.h"
#include "vision/reading_vote.h"
#include "vision/tesseract_thread.h"

namespace pemble {

namespace {

// How a line is read. Debian's models are small and each misreads its own characters at chat-list
// sizes, so a line is read by the general model first and then, by what it turned out to hold, by
// the models and sizes that read that script best; the readings vote per character.
struct Pass {
  const char* languages;
  double ink_height;  // the line's ink is enlarged to this many pixels
  // Which of the models' engines reads it: a line's passes of one model that are read at the same
  // time go to engines of their own (each pass always to the same one, so that every engine sees
  // the lines in the same order from run to run).
  int engine = 0;
};
constexpr Pass PRIMARY_PASS{"chi_tra+jpn", 32};
// The Japanese script model finds the kana that the general model reads as Han look-alikes
// (タナカ as 久才力), so every line that is not settled by its first readings is read by it as
// well, to tell Japanese lines.
constexpr Pass JAPANESE_PROBE{"Japanese", 28};
// Han (with or without Latin): the Traditional Han script model reads characters that the language
// model confuses (李, 黃淑芬), and the other way round.
constexpr std::array HAN_PASSES{
    PRIMARY_PASS,     Pass{"chi_tra+jpn", 24, 1}, Pass{"chi_tra+jpn", 40}, Pass{"HanT", 20},
    Pass{"HanT", 32}, Pass{"HanT", 40},           Pass{"HanT+eng", 32},    JAPANESE_PROBE};
// Kana: a Japanese line, its kanji in their Japanese forms (営業担当, not 宮業擔當).
constexpr std::array KANA_PASSES{Pass{"Japanese", 20, 1}, JAPANESE_PROBE, Pass{"Japanese", 40, 1}};
// Latin only: the language models drop full stops and read I as |.
constexpr std::array LATIN_PASSES{Pass{"HanT+eng", 32}, PRIMARY_PASS, Pass{"HanT+eng", 24}};
// Two readings by script that settle a line when they agree; the rest of the passes are read only
// where these differ. For Han they come from different models: the general model alone reads 李志明
// as 地志明 at two sizes.
constexpr std::array HAN_CHECK{PRIMARY_PASS, Pass{"HanT", 32}};
constexpr std::array KANA_CHECK{Pass{"Japanese", 20, 1}, JAPANESE_PROBE};
constexpr std::array LATIN_CHECK{Pass{"HanT+eng", 32}, PRIMARY_PASS};

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using TesseractText = std::unique_ptr<char, TextDeleter>;

double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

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

std::vector<GlyphUnit> read_units(tesseract::TessBaseAPI& tess) {
  std::vector<GlyphUnit> units;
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
    GlyphUnit unit;
    unit.text = symbol;
    unit.wide = wide;
    unit.confidence = confidence;
    unit.engine_word_start = word_start;
    units.push_back(std::move(unit));
  } while (it->Next(level));
  for (GlyphUnit& unit : units) {
    if (!unit.wide) unit.text = with_initials_restored(std::move(unit.text));
  }
  return units;
}

// Every text line of an image (a chat-list or chat screenshot).
OcrRun read_every_line(tesseract::TessBaseAPI& tess, const Image& rgb) {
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
        run.detections.push_back(
            {box_corners(left, top, right, bottom), line, it->Confidence(level)});
      } while (it->Next(level));
    }
  }
  tess.Clear();
  return run;
}

// Tesseract's model files, read by name as Tesseract gives it (the UTF-8 folder it was handed): its own
// reading takes char* names through the ANSI code page on Windows.
bool read_model_file(const char* filename, std::vector<char>* data) {
  std::ifstream in(utf8_path(filename), std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && !data->empty();
}

}  // namespace

struct TesseractOcrEngine::Impl {
  std::filesystem::path models_dir;
  std::string languages;
  std::vector<ExpectedName> expected;
  // The engines by language set and number, each on its thread, started on first use; the engine
  // of a set whose models are missing is nullptr.
  std::map<std::pair<std::string, int>, std::unique_ptr<TesseractThread>> engines;

  TesseractThread& engine(const std::string& set, int number = 0) {
    const auto key = std::make_pair(set, number);
    auto found = engines.find(key);
    if (found == engines.end()) {
      auto load = [dir = models_dir, set]() -> std::unique_ptr<tesseract::TessBaseAPI> {
        if (!holds_languages(dir, set)) return nullptr;
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(path_utf8(dir).c_str(), 0, set.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0,
                      nullptr, nullptr, false, read_model_file) != 0) {
          return nullptr;
        }
        // Names keep the spaces between their words as they are drawn.
        api->SetVariable("preserve_interword_spaces", "1");
        return api;
      };
      found = engines.emplace(key, std::make_unique<TesseractThread>("PembleOcr " + set, load)).first;
    }
    return *found->second;
  }

  OcrEngineError missing(const std::string& set) const {
    return OcrEngineError("cannot load the text-recognition models " + set + " from " +
                          path_utf8(models_dir));
  }

  // One reading of the line with the pass's models at its size, on their engine's thread; nothing
  // when they are not installed. The enlarged line is made here, one for each reading: the image
  // library counts an image's references without a lock, so threads must not share one.
  std::shared_future<std::optional<LineReading>> read(const Pass& pass, const Image& line, int height,
                                                      bool required) {
    const double scale = pass.ink_height / height;
    return engine(pass.languages, pass.engine).submit(
        [pass, scale, big = line.scaled(scale).with_border(LINE_BORDER, 255),
         error = required ? std::optional(missing(pass.languages)) : std::nullopt](
            tesseract::TessBaseAPI* tess) -> std::optional<LineReading> {
          if (!tess) {
            if (error) throw *error;
            return std::nullopt;
          }
          std::vector<GlyphUnit> units;
          // The single-line layout at times finds no line in a plain name (洪志偉: the dots of its
          // water radical); the line is then read as it stands, without layout analysis, which is
          // otherwise the less accurate reading.
          for (const auto mode : {tesseract::PSM_SINGLE_LINE, tesseract::PSM_RAW_LINE}) {
            tess->SetPageSegMode(mode);
            tess->SetImage(big.pix());
            tess->SetSourceResolution(300);
            if (tess->Recognize(nullptr) == 0) units = read_units(*tess);
            tess->Clear();
            if (!units.empty()) break;
          }
          LineReading reading = settle_units(std::move(units), big, scale);
          reading.latin_models = std::string(pass.languages).find("eng") != std::string::npos;
          return reading;
        });
  }
};

TesseractOcrEngine::TesseractOcrEngine(std::filesystem::path models_dir, std::string languages)
    : impl_(std::make_unique<Impl>()) {
  impl_->models_dir = std::move(models_dir);
  impl_->languages = std::move(languages);
}

TesseractOcrEngine::~TesseractOcrEngine() = default;

OcrRun TesseractOcrEngine::run(const std::filesystem::path& image) {
  return run_image(Image::read_png(image));
}

OcrRun TesseractOcrEngine::run_image(const Image& image) {
  const auto started = std::chrono::steady_clock::now();
  auto rgb = std::make_shared<const Image>(image.to_rgb());
  OcrRun run = impl_->engine(impl_->languages)
                   .submit([rgb, error = impl_->missing(impl_->languages)](
                               tesseract::TessBaseAPI* tess) {
                     if (!tess) throw error;
                     return read_every_line(*tess, *rgb);
                   })
                   .get();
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
  // Passes of different models read at the same time: a pass is started as soon as it is known (or
  // likely) to be needed, and waited for where the choice depends on it.
  std::map<std::pair<std::string, double>, std::shared_future<std::optional<LineReading>>> done;
  auto start = [&](const Pass& pass, bool required) -> std::shared_future<std::optional<LineReading>>& {
    const auto key = std::make_pair(std::string(pass.languages), pass.ink_height);
    auto found = done.find(key);
    if (found == done.end()) {
      found = done.emplace(key, impl_->read(pass, grey, height, required)).first;
    }
    return found->second;
  };
  auto start_all = [&](const auto& passes) {
    for (const Pass& pass : passes) start(pass, false);
  };
  // Readings started on a guess and still running end before the line's engines take the next line.
  struct Settle {
    decltype(done)& readings;
    ~Settle() {
      for (auto& [key, reading] : readings) reading.wait();
    }
  } settle{done};
  auto reading_of = [&](const Pass& pass, bool required) -> const std::optional<LineReading>& {
    return start(pass, required).get();
  };
  auto script_found = [](const std::optional<LineReading>& reading, auto test) {
    if (!reading) return false;
    return std::any_of(reading->units.begin(), reading->units.end(),
                       [&](const GlyphUnit& unit) { return any_code_point(unit.text, test); });
  };
  start(PRIMARY_PASS, true);
  // Every Han line is read by the Traditional Han model at 32 px too; reading it beside the first
  // reading costs only the lines that turn out to hold no Han.
  start(HAN_CHECK[1], false);
  const std::optional<LineReading>& first = reading_of(PRIMARY_PASS, true);
  // Most lines are read alike by two readings of different models; the vote over every pass (about
  // three times the work) is for the lines where they differ, and for a line one character off a
  // target's name, whose inference needs the other readings' support.
  auto agree = [&](const std::vector<LineReading>& pair) {
    return pair.size() == 2 && !pair[0].units.empty() &&
           reading_text(pair[0]) == reading_text(pair[1]) &&
           !near_expected_name(pair[0], impl_->expected);
  };
  auto read_all = [&](const auto& passes) {
    start_all(passes);
    std::vector<LineReading> out;
    for (const Pass& pass : passes) {
      if (const auto& reading = reading_of(pass, false)) out.push_back(*reading);
    }
    return out;
  };
  const bool kana_first = script_found(first, is_kana);
  const bool han_first = script_found(first, is_han);
  std::vector<LineReading> readings;
  // A Han line that the Traditional Han model reads just as the general model did holds no kana
  // that the general model took for Han look-alikes (the two read such lines differently), so it
  // needs neither the Japanese probe nor the other passes.
  if (han_first && !kana_first) readings = read_all(HAN_CHECK);
  if (!agree(readings)) {
    start(JAPANESE_PROBE, false);
    // What the probe most likely leads to is read beside it: a Han line whose pair differed is
    // voted on, unless the probe finds kana.
    if (kana_first) {
      start_all(KANA_CHECK);
    } else if (han_first) {
      start_all(HAN_PASSES);
    } else {
      start_all(LATIN_CHECK);
    }
    const std::optional<LineReading>& probe = reading_of(JAPANESE_PROBE, false);
    const bool kana = kana_first || script_found(probe, is_kana);
    readings = kana ? read_all(KANA_CHECK) : han_first ? read_all(HAN_CHECK) : read_all(LATIN_CHECK);
    if (!agree(readings)) {
      readings = kana        ? read_all(KANA_PASSES)
                 : han_first ? read_all(HAN_PASSES)
                             : read_all(LATIN_PASSES);
    }
  }
  // Without the Japanese script model a kana line still has the general model's reading.
  if (readings.empty()) readings.push_back(*first);
  LineReading result = vote_readings(readings);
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
