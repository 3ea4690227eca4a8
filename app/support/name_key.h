#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// A display name as it is compared with another one, wherever it comes from: read off the chat
// list, a chat window's title, a chat's header, or a target's stored name. LINE shows names with
// emoji and decorations ("Amy 🌸", "★小美★") and cuts long ones with an ellipsis ("Alexander Wa…"),
// and the reading loses or adds spaces.
struct NameKey {
  // NFKC, full case folding, white space collapsed to single spaces and trimmed, emoji and symbols
  // (★, ♡, ~, modifiers, joiners, variation selectors), a trailing ellipsis and a group's member
  // count ("週末爬山團 (23)") left out.
  std::string text;
  // The name ended in an ellipsis ("…", "...", "⋯", or two or more dots, dashes or colons, as the
  // reading may give LINE's "…"): `text` is only the start of the name.
  bool cut = false;
};

NameKey name_key(std::string_view name);

// The key's characters without spaces and punctuation: "T.J. Wong" and "TJ Wong" are alike.
std::u32string compact_name(const NameKey& key);

// The compact name with every dash-like character kept as one "-": the dashes, "ー" and "一", which
// the reading takes for one another ("田冠宏－全天候" is read "田冠宏一全天候").
std::u32string dash_folded_name(const NameKey& key);

// Whether `part` stands in `whole` (both keys' texts) as whole words: `part` has at least
// MIN_CONTAINED_NAME characters besides spaces, and where it begins and ends in `whole` no letter
// or digit of a spaced script runs on ("Lee" is in "Amanda Lee", "ee" is not; "王小明" is in
// "王小明先生", since Han, kana and hangul are written without spaces).
inline constexpr std::size_t MIN_CONTAINED_NAME = 3;
bool contains_as_words(std::string_view whole, std::string_view part);

// Whether a name as shown (a window title, a chat header read off the screen) is the given name:
// the same key, the same characters apart from spaces and punctuation, or, where the shown name
// was cut, the name's start.
bool shows_name(std::string_view shown, std::string_view name);

// Which of `names` (the targets' names, in their order) a name read off the chat list belongs to,
// in this order of rules:
//  1. the first name with the same key;
//  2. the only name with the same characters apart from spaces and punctuation (for a reading
//     that seems cut, its text before the ellipsis: a name such as "Amy**" is read so too);
//  3. the only name with the same dash-folded characters (not for a cut reading);
//  4. a cut reading: the only name that begins with it (and goes on), or else the only name whose
//     dash-folded characters begin with the reading's; nothing else is tried;
//  5. the only name that contains the reading as whole words, or that the reading contains so.
// Several names fitting a rule give nothing (the later rules are not tried).
std::optional<std::size_t> match_name(std::string_view reading,
                                      const std::vector<std::string>& names);

}  // namespace pemble
