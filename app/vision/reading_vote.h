#pragma once

// The vote over a line's readings by several models and sizes, and the expected name (a target's)
// that the readings support where the vote read it one character off.

#include <optional>
#include <string>
#include <vector>

#include "vision/glyph_layout.h"

namespace pemble {

// The readings' consensus: the most common number of units, then for each unit the text and break
// that the readings of that length give the most confidence to. Geometry comes from the first such
// reading.
LineReading vote_readings(const std::vector<LineReading>& readings);

// A name's characters as they are compared with an expected name: case-folded, without spaces.
std::u32string name_key(const std::string& text);

struct ExpectedName {
  std::u32string key;
  std::string text;
};

// The line as a reading gives it, with its breaks: two readings that give the same text agree.
std::string reading_text(const LineReading& reading);

// True when the reading is one character off an expected name long enough to be inferred: whether
// it is taken for that name needs the support of further readings.
bool near_expected_name(const LineReading& reading, const std::vector<ExpectedName>& expected);

// The expected name that the line's readings support where the vote read `voted`: one that differs
// from it in exactly one character, that character read there by at least two of the readings, and
// no other expected name that does the same. Failing that, the only expected name one character
// off the vote where that character is Han or kana in both and the readings disagree about it
// (fewer than 60 % of them read the vote's character there). Nothing when the vote read an
// expected name exactly.
std::optional<std::string> supported_name(const std::u32string& voted,
                                          const std::vector<LineReading>& readings,
                                          const std::vector<ExpectedName>& expected);

}  // namespace pemble
