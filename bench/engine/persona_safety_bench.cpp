#include <benchmark/benchmark.h>

#include <string>

#include "catalog/catalog.h"
#include "engine/persona_safety.h"
#include "support/text.h"

namespace {

std::string repeat(const std::string& unit, std::size_t characters) {
  std::string out;
  while (out.size() < characters) out += unit;
  return out;
}

// A built-in zh-TW persona: the local screen passes it, so every pattern scans the whole text.
void BM_ScreenBuiltInPersona(benchmark::State& state) {
  const std::string text = pemble::base_persona_text().entries().front().second;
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

// The first `characters` code points of `unit` repeated.
std::string characters_of(const std::string& unit, std::size_t characters) {
  std::u32string text;
  const std::u32string decoded = pemble::utf8_to_u32(unit);
  while (text.size() < characters) text += decoded;
  return pemble::u32_to_utf8(std::u32string_view(text).substr(0, characters));
}

// Replies of 500 characters, the screen's budget being under a millisecond: English prose with
// sentence breaks, titles, times and amounts; Traditional Chinese with times and amounts; and a
// reply that carries a disguised address at its end, so every fold has work to do.
const std::string& long_reply(int which) {
  static const std::string english = characters_of(
      "Mr. Lee, I went to the bank at 9 a.m. but the queue was long. It's 3.30pm now. Can you wait "
      "until tomorrow? The fee was NT$2,500, not 20,000. Dr. Chen says I must rest 😊 ",
      500);
  static const std::string chinese = characters_of(
      "好的，我等一下再去銀行看看，現在3點半人很多。你說要先匯NT$2,500嗎？Mr. Lee，我看不太懂。", 500);
  static const std::string disguised =
      characters_of(english, 450) + " mail lee at gmail dot com or see evil·example·com";
  return which == 0 ? english : which == 1 ? chinese : disguised;
}

void BM_LinkTestLongReply(benchmark::State& state) {
  const std::string& reply = long_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pemble::contains_external_link(reply));
  static const char* const NAMES[] = {"English", "Traditional Chinese", "disguised address"};
  state.SetLabel(std::string(NAMES[state.range(0)]) + ", " +
                 std::to_string(pemble::utf8_length(reply)) + " characters");
}
BENCHMARK(BM_LinkTestLongReply)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Hostile shapes: long runs of word characters, dots and plus signs with a word boundary at every
// other character and no "@", so the e-mail alternative rescans the rest of the run from each
// boundary; and runs that keep the folds and the handle words busy: spaced dots before words, a host
// name repeated as one long chain of labels, a handle word before every token, and single letters
// with spaces between them (a spelt-out address that never ends).
// The work of the first two grows with the square of the length without the JIT; 12000 characters
// is the longest custom text the API admits.
void BM_LinkTestHostile(benchmark::State& state) {
  static const char* const UNITS[] = {"a.1", "a+", "ab. ", "x.com.", "ID:a1 ", "a "};
  const std::string unit = UNITS[state.range(0)];
  const std::string text = repeat(unit, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(pemble::contains_external_link(text));
  state.SetLabel("\"" + unit + "\" x " + std::to_string(text.size() / unit.size()));
}
BENCHMARK(BM_LinkTestHostile)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1000, 4000, 12000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
