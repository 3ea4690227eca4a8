#include "vision/ocr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/scoped_environment.h"
#include "common/temp_dir.h"
#include "vision/images.h"
#include "vision/ocr_models.h"

namespace pemble {
namespace {

TEST(TessdataDir, PrefersTheEnvironmentThenTheSystemModels) {
  const char* saved = std::getenv("PEMBLE_TESSDATA_DIR");
  const std::string before = saved ? saved : "";
  test::set_env("PEMBLE_TESSDATA_DIR", "/opt/models");
  EXPECT_EQ(tessdata_dir(), std::filesystem::path("/opt/models"));
  test::set_env("PEMBLE_TESSDATA_DIR", "");
  EXPECT_NE(tessdata_dir(), std::filesystem::path(""));
  if (saved) {
    test::set_env("PEMBLE_TESSDATA_DIR", before.c_str());
  } else {
    test::unset_env("PEMBLE_TESSDATA_DIR");
  }
}

TEST(TesseractOcrEngine, FailsClearlyWithoutModels) {
  test::TempDir empty;
  TesseractOcrEngine missing(empty.path());
  const Image image = Image::filled(100, 40, {255, 255, 255});
  const auto path = empty.path() / "blank.png";
  image.write_png(path);
  EXPECT_THROW(missing.run(path), OcrEngineError);
}

}  // namespace
}  // namespace pemble
