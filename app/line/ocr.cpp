#include "line/ocr.h"

#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "shell/config.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr const char* SYSTEM_TESSDATA_DIR = "/usr/share/tesseract-ocr/5/tessdata";

bool holds_models(const std::filesystem::path& dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".traineddata") return true;
  }
  return false;
}

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using TesseractText = std::unique_ptr<char, TextDeleter>;

std::vector<std::pair<double, double>> corners(int left, int top, int right, int bottom) {
  const auto l = static_cast<double>(left);
  const auto t = static_cast<double>(top);
  const auto r = static_cast<double>(right);
  const auto b = static_cast<double>(bottom);
  return {{l, t}, {r, t}, {r, b}, {l, b}};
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
  std::optional<tesseract::TessBaseAPI> api;

  tesseract::TessBaseAPI& engine() {
    if (api) return *api;
    api.emplace();
    if (api->Init(models_dir.string().c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      api.reset();
      throw OcrEngineError("cannot load the text-recognition models " + languages + " from " +
                           models_dir.string());
    }
    // Names keep the spaces between their words as they are drawn.
    api->SetVariable("preserve_interword_spaces", "1");
    return *api;
  }

  std::vector<OcrDetection> lines(tesseract::TessBaseAPI& tess) {
    std::vector<OcrDetection> found;
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (!it) return found;
    constexpr auto level = tesseract::RIL_TEXTLINE;
    do {
      if (it->Empty(level)) continue;
      TesseractText text(it->GetUTF8Text(level));
      if (!text) continue;
      const std::string line = trim(text.get());
      if (line.empty()) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
      found.push_back({corners(left, top, right, bottom), line, it->Confidence(level)});
    } while (it->Next(level));
    return found;
  }
};

TesseractOcrEngine::TesseractOcrEngine(std::filesystem::path models_dir, std::string languages)
    : impl_(std::make_unique<Impl>()) {
  impl_->models_dir = std::move(models_dir);
  impl_->languages = std::move(languages);
}

TesseractOcrEngine::~TesseractOcrEngine() {
  if (impl_ && impl_->api) impl_->api->End();
}

OcrRun TesseractOcrEngine::run(const std::filesystem::path& image) {
  const auto started = std::chrono::steady_clock::now();
  const Image rgb = Image::read_png(image).to_rgb();
  tesseract::TessBaseAPI& tess = impl_->engine();
  // Chat-list rows are short texts scattered over the image: sparse text finds each of them.
  tess.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  tess.SetImage(rgb.pix());
  tess.SetSourceResolution(96);
  OcrRun run;
  if (tess.Recognize(nullptr) == 0) run.detections = impl_->lines(tess);
  tess.Clear();
  run.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

OcrRun TesseractOcrEngine::run_line(const Image& image) {
  const auto started = std::chrono::steady_clock::now();
  tesseract::TessBaseAPI& tess = impl_->engine();
  tess.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  tess.SetImage(image.pix());
  tess.SetSourceResolution(300);
  OcrRun run;
  if (tess.Recognize(nullptr) == 0) run.detections = impl_->lines(tess);
  tess.Clear();
  run.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

}  // namespace pemble
