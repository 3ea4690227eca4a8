#include <benchmark/benchmark.h>

#include <string>

#include "engine/catalog.h"
#include "engine/persona_safety.h"

namespace {

std::string repeat(const std::string& unit, std::size_t characters) {
  std::string out;
  while (out.size() < characters) out += unit;
  return out;
}

// A built-in zh-TW persona: the local screen passes it, so every pattern scans the whole text.
void BM_ScreenBuiltInPersona(benchmark::State& state) {
  const std::string text = pemble::BASE_PERSONA_TEXT().entries().front().second;
  for (auto _ : state) benchmark::DoNotOptimize(pemble::contains_obvious_persona_abuse(text));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ScreenBuiltInPersona)->Unit(benchmark::kMicrosecond);

// A short model reply, as the reply path tests every answer.
void BM_LinkTestReply(benchmark::State& state) {
  const std::string reply = "好喔，我等一下再看看，你剛剛說的那個是什麼意思？";
  for (auto _ : state) benchmark::DoNotOptimize(pemble::contains_external_link(reply));
}
BENCHMARK(BM_LinkTestReply)->Unit(benchmark::kMicrosecond);

// Hostile shapes: long runs of word characters, dots and plus signs with a word boundary at every
// other character and no "@", so the e-mail alternative rescans the rest of the run from each
// boundary. The work grows with the square of the length; 12000 characters is the longest custom
// text the API admits.
void BM_LinkTestHostile(benchmark::State& state) {
  const std::string unit = state.range(0) == 0 ? "a.1" : "a+";
  const std::string text = repeat(unit, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(pemble::contains_external_link(text));
  state.SetLabel("\"" + unit + "\" x " + std::to_string(text.size() / unit.size()));
}
BENCHMARK(BM_LinkTestHostile)
    ->ArgsProduct({{0, 1}, {1000, 4000, 12000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
