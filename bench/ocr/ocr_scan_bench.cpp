// The cost of reading a stored chat-list image, with the recognition models already loaded: the
// scan the adapters run (badge test first, then only the unread rows' names) against reading the
// whole image.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "line/chat_list.h"
#include "vision/ocr.h"

namespace {

const std::filesystem::path IMAGES = std::filesystem::path(PEMBLE_BENCH_SOURCE_DIR) / "images";

// Released before main returns: the library's model cache goes away at exit before any static
// would.
std::unique_ptr<pemble::TesseractOcrEngine> shared_engine;

pemble::TesseractOcrEngine& engine() {
  if (!shared_engine) shared_engine = std::make_unique<pemble::TesseractOcrEngine>();
  return *shared_engine;
}

// The program's scan of the chat-list image.
void scan(benchmark::State& state, const std::string& file) {
  const auto path = IMAGES / file;
  std::size_t found =
      pemble::unread_contacts_from_image(path, engine()).size();  // warms the engine
  for (auto _ : state) {
    found = pemble::unread_contacts_from_image(path, engine()).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["unread"] = static_cast<double>(found);
}

// Recognition of the whole image and grouping, without the badge test first.
void whole_image(benchmark::State& state, const std::string& file) {
  const auto path = IMAGES / file;
  const int height = pemble::Image::read_png(path).height();
  auto read = [&] {
    const auto results = pemble::run_ocr(engine(), path);
    return pemble::contacts_from_ocr(results, height,
                                     [&](int row) { return pemble::has_green_badge(path, row); });
  };
  std::size_t found = read().size();
  for (auto _ : state) {
    found = read().size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["unread"] = static_cast<double>(found);
}

// The badge test of every row alone, as a scan without unread rows runs it.
void badges_only(benchmark::State& state, const std::string& file) {
  const auto path = IMAGES / file;
  for (auto _ : state) {
    const pemble::Image image = pemble::Image::read_png(path).to_rgb();
    benchmark::DoNotOptimize(pemble::badge_rows(image));
  }
}

// The first scan of an adapter's life loads the models.
void first_scan(benchmark::State& state, const std::string& file) {
  const auto path = IMAGES / file;
  for (auto _ : state) {
    pemble::TesseractOcrEngine fresh;
    benchmark::DoNotOptimize(pemble::unread_contacts_from_image(path, fresh));
  }
}

}  // namespace

// 380x900 window: chat list 318x788 (10 rows, 3 unread); 570x1350 window: 508x1238 (17 rows, 3
// unread).
BENCHMARK_CAPTURE(scan, window_380x900_none_unread, "small_read.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, window_380x900_3_unread, "small_unread.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, window_570x1350_none_unread, "large_read.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, window_570x1350_3_unread, "large_unread.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(badges_only, window_380x900, "small_read.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(badges_only, window_570x1350, "large_read.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_image, window_380x900_none_unread, "small_read.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_image, window_380x900_3_unread, "small_unread.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_image, window_570x1350_none_unread, "large_read.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole_image, window_570x1350_3_unread, "large_unread.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_scan, window_380x900_3_unread, "small_unread.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shared_engine.reset();
  return 0;
}
