#include "vision/ocr_models.h"

#include <cstdlib>
#include <system_error>

#include "base/config.h"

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

}  // namespace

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

std::filesystem::path tessdata_dir() {
  if (const char* value = std::getenv("PEMBLE_TESSDATA_DIR"); value && *value) return value;
  if (const auto& resources = config().RESOURCE_DIR) {
    const std::filesystem::path packaged = *resources / "tessdata";
    if (holds_models(packaged)) return packaged;
  }
  return SYSTEM_TESSDATA_DIR;
}

}  // namespace pemble
