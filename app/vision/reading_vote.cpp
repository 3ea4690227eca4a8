#include "vision/reading_vote.h"

#include <algorithm>
#include <map>

namespace pemble {

namespace {

// How much more a reading with a Latin model counts for Latin text.
constexpr double LATIN_TRUST = 1.5;

// An expected name is taken for a line read one character off it only when the name has this many
// characters or more and at least this many of the line's readings have its character there.
constexpr std::size_t MIN_INFERRED_LENGTH = 3;
constexpr int MIN_SUPPORTING_READINGS = 2;
// Without such support, a Han or kana character that fewer than this share of the line's readings
// (of the vote's length) read as the vote did is in doubt: the expected name that is one character
// off there, and the only expected name one character off the vote, is taken.
constexpr double DOUBTFUL_SHARE = 0.6;

bool is_wide_character(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

// Where the expected name differs from the vote in exactly one character: its place.
std::optional<std::size_t> one_character_off(const std::u32string& name, const std::u32string& voted) {
  if (name.size() != voted.size()) return std::nullopt;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < voted.size(); ++i) {
    if (name[i] == voted[i]) continue;
    if (at) return std::nullopt;
    at = i;
  }
  return at;
}

}  // namespace

LineReading vote_readings(const std::vector<LineReading>& readings) {
  std::map<std::size_t, int> lengths;
  for (const LineReading& reading : readings) {
    if (!reading.units.empty()) ++lengths[reading.units.size()];
  }
  if (lengths.empty()) return {};
  std::size_t length = 0;
  int most = 0;
  for (const LineReading& reading : readings) {  // ties go to the earlier reading
    const auto count = reading.units.empty() ? 0 : lengths[reading.units.size()];
    if (count > most) most = count, length = reading.units.size();
  }
  const LineReading* base = nullptr;
  for (const LineReading& reading : readings) {
    if (reading.units.size() == length && (!base || (!base->placed && reading.placed)))
      base = &reading;
  }
  LineReading result = *base;
  for (std::size_t i = 0; i < length; ++i) {
    // Text and break are voted on separately: readings that differ in one still agree on the other.
    std::map<std::string, double> texts;
    std::map<GlyphBreak, double> breaks;
    for (const LineReading& reading : readings) {
      if (reading.units.size() != length) continue;
      const GlyphUnit& unit = reading.units[i];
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

std::u32string name_key(const std::string& text) {
  std::u32string key;
  for (const char32_t c : utf8_to_u32(casefold(text))) {
    if (c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x00A0 || c == 0x3000) continue;
    key += c;
  }
  return key;
}

std::string reading_text(const LineReading& reading) {
  std::string text;
  for (const GlyphUnit& unit : reading.units) {
    if (unit.before == GlyphBreak::space) text += ' ';
    if (unit.before == GlyphBreak::split) text += '\n';
    text += unit.text;
  }
  return text;
}

bool near_expected_name(const LineReading& reading, const std::vector<ExpectedName>& expected) {
  std::string text;
  for (const GlyphUnit& unit : reading.units) text += unit.text;
  const std::u32string key = name_key(text);
  if (key.size() < MIN_INFERRED_LENGTH) return false;
  bool near = false;
  for (const ExpectedName& name : expected) {
    if (name.key == key) return false;
    if (name.key.size() != key.size()) continue;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < key.size(); ++i) differing += name.key[i] != key[i] ? 1 : 0;
    if (differing == 1) near = true;
  }
  return near;
}

std::optional<std::string> supported_name(const std::u32string& voted,
                                          const std::vector<LineReading>& readings,
                                          const std::vector<ExpectedName>& expected) {
  if (voted.size() < MIN_INFERRED_LENGTH) return std::nullopt;
  for (const ExpectedName& name : expected) {
    if (name.key == voted) return std::nullopt;
  }
  std::vector<std::u32string> read;
  for (const LineReading& reading : readings) {
    std::string text;
    for (const GlyphUnit& unit : reading.units) text += unit.text;
    read.push_back(name_key(text));
  }
  const ExpectedName* found = nullptr;
  const ExpectedName* only_near = nullptr;
  bool several_near = false;
  std::size_t near_at = 0;
  for (const ExpectedName& name : expected) {
    const std::optional<std::size_t> at = one_character_off(name.key, voted);
    if (!at) continue;
    if (only_near && only_near->key != name.key) several_near = true;
    only_near = &name;
    near_at = *at;
    const auto support = std::count_if(read.begin(), read.end(), [&](const std::u32string& r) {
      return r.size() == voted.size() && r[*at] == name.key[*at];
    });
    if (support < MIN_SUPPORTING_READINGS) continue;
    if (found && found->key != name.key) return std::nullopt;  // two names fit: neither is taken
    found = &name;
  }
  if (found) return found->text;
  if (!only_near || several_near || !is_wide_character(voted[near_at]) ||
      !is_wide_character(only_near->key[near_at])) {
    return std::nullopt;
  }
  // The readings disagree about the one character that differs: the vote's is a guess there.
  std::size_t same_length = 0;
  std::size_t agreeing = 0;
  for (const std::u32string& r : read) {
    if (r.size() != voted.size()) continue;
    ++same_length;
    if (r[near_at] == voted[near_at]) ++agreeing;
  }
  if (same_length == 0 ||
      static_cast<double>(agreeing) >= DOUBTFUL_SHARE * static_cast<double>(same_length)) {
    return std::nullopt;
  }
  return only_near->text;
}

}  // namespace pemble
