#include "support/name_key.h"

#include <utf8proc.h>

#include <functional>

#include "support/text.h"

namespace pemble {

namespace {

constexpr char32_t ELLIPSIS = 0x2026;
constexpr char32_t MIDLINE_ELLIPSIS = 0x22EF;

// What LINE's "…" is read as, a mark at a time: dots at the baseline or the middle, colons,
// dashes, underscores, commas. A name ends in two or more of them only where LINE cut it ("T.J."
// ends in one).
bool is_ellipsis_mark(char32_t cp) {
  switch (cp) {
    case U'.':
    case U',':
    case U':':
    case U'-':
    case U'_':
    case U'*':
    case 0x00B7:  // middle dot
    case 0x2022:  // bullet
    case 0x2219:  // bullet operator
    case 0x22C5:  // dot operator
    case 0x30FB:  // katakana middle dot
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
      return true;
    default:
      return false;
  }
}

// What the reading confuses with a dash and a dash with: the dashes themselves (LINE's full-width
// "－" is "-" after NFKC), the katakana long vowel mark "ー" and the Han "一", all one flat stroke.
bool is_dash_like(char32_t cp) {
  return cp == U'-' || (cp >= 0x2010 && cp <= 0x2015) || cp == 0x30FC || cp == 0x4E00;
}

bool is_variation_selector(char32_t cp) {
  return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

// Emoji, pictographs and other symbols, the joiners, modifiers and selectors that build emoji, and
// control or unassigned code points: decoration, never part of the name as it is compared.
bool is_decoration(char32_t cp) {
  if (is_variation_selector(cp)) return true;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_SO:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
      return true;
    default:
      return false;
  }
}

bool is_punctuation(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

// Han, kana and hangul: scripts written without spaces between words, where each character is a
// word's edge, and where the reading confuses characters of many strokes with look-alikes.
bool is_unspaced_script(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x20000 && cp <= 0x3FFFF) ||
         (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) ||
         (cp >= 0xAC00 && cp <= 0xD7AF);
}

// A letter or digit of a script that separates its words with spaces: one that runs on into the
// next such character as the same word.
bool is_spaced_word_character(char32_t cp) {
  if (is_unspaced_script(cp)) return false;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::size_t non_space_length(std::u32string_view text) {
  std::size_t length = 0;
  for (const char32_t cp : text) length += is_unicode_space(cp) ? 0 : 1;
  return length;
}

bool word_edge(std::u32string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  return !is_spaced_word_character(text[at - 1]) || !is_spaced_word_character(text[at]);
}

bool contains_as_words(std::u32string_view whole, std::u32string_view part) {
  if (non_space_length(part) < MIN_CONTAINED_NAME || part.size() > whole.size()) return false;
  for (std::size_t at = whole.find(part); at != std::u32string_view::npos;
       at = whole.find(part, at + 1)) {
    if (word_edge(whole, at) && word_edge(whole, at + part.size())) return true;
  }
  return false;
}

// A group's name as LINE shows it ends in its member count, "(23)" (NFKC made full-width
// parentheses plain): the count is no part of the name. The reading may give its "(" as "{" or "["
// ("{43)"): brackets that do not pair are only a misread count.
std::u32string without_member_count(const std::u32string& text) {
  std::size_t end = text.size();
  while (end > 0 && is_unicode_space(text[end - 1])) --end;
  if (end < 3 || text[end - 1] != U')') return text;
  std::size_t open = end - 1;
  while (open > 0 && text[open - 1] >= U'0' && text[open - 1] <= U'9') --open;
  if (open == end - 1 || open == 0) return text;
  const char32_t opening = text[open - 1];
  if (opening != U'(' && opening != U'{' && opening != U'[') return text;
  const std::u32string name = text.substr(0, open - 1);
  // A name that is nothing but a number in parentheses keeps it.
  for (const char32_t cp : name) {
    if (!is_unicode_space(cp)) return name;
  }
  return text;
}

// The index that exactly one of the names passes `fits` for; nothing for none or several. `any`
// tells whether some name passed at all.
template <typename Fits>
std::optional<std::size_t> only(std::size_t count, Fits&& fits, bool& any) {
  std::optional<std::size_t> found;
  any = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!fits(i)) continue;
    if (any) return std::nullopt;
    any = true;
    found = i;
  }
  return found;
}

}  // namespace

NameKey name_key(std::string_view name) {
  std::u32string kept;
  for (const char32_t cp : utf8_to_u32(nfkc(name))) {
    if (cp == MIDLINE_ELLIPSIS || cp == ELLIPSIS) {
      kept += U"...";
    } else if (is_ellipsis_mark(cp)) {
      kept += cp;  // some are symbols (the bullet, the dot operator), kept to tell a cut
    } else if (is_decoration(cp)) {
      kept += U' ';  // "Amy🌸Chen" keeps its two words
    } else {
      kept += cp;
    }
  }
  std::u32string text = utf8_to_u32(collapse_whitespace(u32_to_utf8(kept)));
  NameKey key;
  std::size_t dots = 0;
  while (dots < text.size() && is_ellipsis_mark(text[text.size() - 1 - dots])) ++dots;
  if (dots >= 2) {
    key.cut = true;
    text.resize(text.size() - dots);
  }
  key.text = casefold(trim(u32_to_utf8(without_member_count(text))));
  return key;
}

std::u32string compact_name(const NameKey& key) {
  std::u32string compact;
  for (const char32_t cp : utf8_to_u32(key.text)) {
    if (!is_unicode_space(cp) && !is_punctuation(cp)) compact += cp;
  }
  return compact;
}

std::u32string dash_folded_name(const NameKey& key) {
  std::u32string folded;
  for (const char32_t cp : utf8_to_u32(key.text)) {
    if (is_dash_like(cp)) {
      folded += U'-';
    } else if (!is_unicode_space(cp) && !is_punctuation(cp)) {
      folded += cp;
    }
  }
  return folded;
}

bool contains_as_words(std::string_view whole, std::string_view part) {
  return contains_as_words(utf8_to_u32(whole), utf8_to_u32(part));
}

bool shows_name(std::string_view shown, std::string_view name) {
  const NameKey shown_key = name_key(shown);
  const NameKey name_key_ = name_key(name);
  const std::u32string shown_compact = compact_name(shown_key);
  const std::u32string name_compact = compact_name(name_key_);
  if (shown_compact.empty() || name_compact.empty()) return false;
  if (shown_key.cut) {
    return shown_compact.size() >= MIN_CONTAINED_NAME && name_compact.size() > shown_compact.size() &&
           name_compact.starts_with(shown_compact);
  }
  return shown_key.text == name_key_.text || shown_compact == name_compact;
}

std::optional<std::size_t> match_name(std::string_view reading,
                                      const std::vector<std::string>& names) {
  const NameKey read = name_key(reading);
  const std::u32string read_text = utf8_to_u32(read.text);
  const std::u32string read_compact = compact_name(read);
  if (read_compact.empty()) return std::nullopt;
  std::vector<NameKey> keys;
  std::vector<std::u32string> texts;
  std::vector<std::u32string> compacts;
  std::vector<std::u32string> folds;
  for (const std::string& name : names) {
    keys.push_back(name_key(name));
    texts.push_back(utf8_to_u32(keys.back().text));
    compacts.push_back(compact_name(keys.back()));
    folds.push_back(dash_folded_name(keys.back()));
  }
  const std::u32string read_fold = dash_folded_name(read);
  const std::size_t count = names.size();
  bool any = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (keys[i].text == read.text && !keys[i].cut) return i;
  }
  const std::optional<std::size_t> same =
      only(count, [&](std::size_t i) { return compacts[i] == read_compact; }, any);
  if (any) return same;
  if (!read.cut) {
    const std::optional<std::size_t> folded =
        only(count, [&](std::size_t i) { return folds[i] == read_fold; }, any);
    if (any) return folded;
  }
  if (read.cut) {
    const auto begins = [&](const std::vector<std::u32string>& forms, const std::u32string& start) {
      return only(
          count,
          [&](std::size_t i) {
            return non_space_length(start) >= MIN_CONTAINED_NAME &&
                   forms[i].size() > start.size() && forms[i].starts_with(start);
          },
          any);
    };
    const std::optional<std::size_t> begun = begins(compacts, read_compact);
    if (any) return begun;
    return begins(folds, read_fold);
  }
  const auto rules = {
      std::function<bool(std::size_t)>([&](std::size_t i) {
        return contains_as_words(texts[i], read_text) || contains_as_words(read_text, texts[i]);
      }),
  };
  for (const auto& rule : rules) {
    const std::optional<std::size_t> found = only(count, rule, any);
    if (any) return found;
  }
  return std::nullopt;
}

}  // namespace pemble
