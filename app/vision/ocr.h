#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vision/images.h"
#include "vision/ocr_models.h"

namespace pemble {

// One text found by recognition: its box as corner points (x, y) in the pixels of the image that
// was read, the text, and the engine's confidence (0..100). Callers read only the box and the text.
struct OcrDetection {
  std::vector<std::pair<double, double>> box;
  std::string text;
  double confidence = 0.0;
  // The text is one of the expected names that the line's readings support, not the reading itself
  // (see OcrEngine::set_expected_names).
  bool inferred = false;
};

// One recognition run: the detections in the engine's order (empty when nothing was found) and the
// seconds it took.
struct OcrRun {
  std::vector<OcrDetection> detections;
  double elapsed_seconds = 0.0;
};

// A text-recognition engine. Not safe for concurrent use; one caller at a time.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // Every text line of the image file.
  virtual OcrRun run(const std::filesystem::path& image) = 0;
  // The text of an image that holds one line of dark text on a light ground, at its size on screen;
  // boxes in that image's pixels. The words of the line are one detection, with the spaces as
  // drawn; a much wider gap (a label beside the text) starts another.
  virtual OcrRun run_line(const Image& image) = 0;
  // Names that lines are likely to hold (the targets' names). A line that the engine reads one
  // character off such a name, where its other readings of the line support that name's character,
  // is answered as that name and marked inferred. Engines without readings to weigh ignore the
  // names.
  virtual void set_expected_names(std::vector<std::string> names) { (void)names; }
};

// Raised when the models cannot be loaded.
class OcrEngineError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "OcrEngineError"; }
};

// Languages of the whole-image run, in the order the engine tries them.
inline constexpr const char* TESSERACT_LANGUAGES = "chi_tra+jpn+eng";

// Tesseract 5 with the Traditional Chinese, Japanese and English models and the Traditional Han
// script model. A line is read by several of them at a few sizes, chosen by the script found, and
// the readings vote; models that are not installed are left out of the vote (the Traditional
// Chinese and Japanese ones are required). Models are loaded on first use and kept for later runs,
// each engine on a thread of its own: the readings of a line by different models run at the same
// time.
class TesseractOcrEngine final : public OcrEngine {
 public:
  explicit TesseractOcrEngine(std::filesystem::path models_dir = tessdata_dir(),
                              std::string languages = TESSERACT_LANGUAGES);
  ~TesseractOcrEngine() override;
  TesseractOcrEngine(const TesseractOcrEngine&) = delete;
  TesseractOcrEngine& operator=(const TesseractOcrEngine&) = delete;

  OcrRun run(const std::filesystem::path& image) override;
  // Every text line of an image held in memory (a chat screenshot that is not kept on disk).
  OcrRun run_image(const Image& image);
  OcrRun run_line(const Image& image) override;
  void set_expected_names(std::vector<std::string> names) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemble
