#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/indicators.h"
#include "support/json.h"

namespace {

std::vector<std::string> fixture_texts(bool with_indicators) {
  std::ifstream in(PEMBLE_FIXTURE);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::vector<std::string> texts;
  for (const auto& m : pemble::Json::parse(buffer.str())) {
    if (m["indicators"].empty() != with_indicators) texts.push_back(m["text"]);
  }
  return texts;
}

// One message per iteration, cycling through the fixture's messages of one sort.
void run(benchmark::State& state, const std::vector<std::string>& texts) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pemble::extract_indicators(texts[i++ % texts.size()]));
  }
}

void BM_MessageWithIndicators(benchmark::State& state) { run(state, fixture_texts(true)); }
void BM_CleanMessage(benchmark::State& state) { run(state, fixture_texts(false)); }

// A long message (about 2000 bytes): every fixture message in a row, as a summary of a screenful.
void BM_WholeFixtureAsOneText(benchmark::State& state) {
  std::string all;
  for (const auto& t : fixture_texts(true)) all += t + "\n";
  for (const auto& t : fixture_texts(false)) all += t + "\n";
  state.SetLabel(std::to_string(all.size()) + " bytes");
  for (auto _ : state) benchmark::DoNotOptimize(pemble::extract_indicators(all));
}

BENCHMARK(BM_MessageWithIndicators)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CleanMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFixtureAsOneText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
