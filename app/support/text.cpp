/*
 * Cleans, compares and shortens UTF-8 text: normalising, case folding, white space handling, file
 * names and the marking of invisible characters. Functions that look at characters pass their
 * input through one decoding loop, which replaces malformed bytes with U+FFFD, and build their
 * result by encoding code points again. The helpers for ASCII and for cutting at a byte limit work
 * on the bytes directly. Normalising and folding share one wrapper around utf8proc, which makes
 * the input valid first. Nothing is kept between calls, so the functions can be called in any
 * order.
 */
#include "support/text.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pemble {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes, turning every byte that does not start a valid sequence into U+FFFD.
template <typename Sink>
void decode(std::string_view text, Sink&& sink) {
  // utf8proc reads unsigned bytes and signed sizes, hence the casts here and below.
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (used <= 0 || cp < 0) {
      sink(REPLACEMENT);
      // Stepping a single byte guarantees progress and lets decoding pick up at the next valid
      // sequence. A three-byte character that lost its last byte gives two U+FFFD, one for each
      // byte left.
      pos += 1;
    } else {
      sink(static_cast<char32_t>(cp));
      pos += used;
    }
  }
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  if (n <= 0) {
    // A value beyond U+10FFFF encodes to nothing. The recursion goes one level deep at most, since
    // U+FFFD itself encodes to three bytes.
    append_utf8(out, REPLACEMENT);
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// utf8proc_map refuses invalid input, so the text is made valid first.
std::string sanitized(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  decode(text, [&](char32_t cp) { append_utf8(out, cp); });
  return out;
}

std::string map_text(std::string_view text, int options) {
  if (text.empty()) return {};
  const std::string valid = sanitized(text);
  utf8proc_uint8_t* result = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                          static_cast<utf8proc_ssize_t>(valid.size()), &result,
                                          static_cast<utf8proc_option_t>(options));
  // utf8proc_map allocates the result with malloc, so it must be released with free, also when
  // building the returned string throws. On failure the pointer is still null and nothing is
  // freed.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
  if (n < 0) return valid;  // only on allocation failure: the text stays as it is
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string nfkc(std::string_view text) {
  // COMPAT replaces compatibility characters by their plain forms, so a full-width "Ａ" becomes
  // "A"; COMPOSE then joins base letters with their combining marks.
  return map_text(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
}

std::string casefold(std::string_view text) {
  // Case folding alone, without normalising: Python's casefold leaves combining sequences as they
  // are.
  return map_text(text, UTF8PROC_CASEFOLD);
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero-width space, lies just past this range and so is not white space here:
      // trim keeps it, and mark_invisible_characters shows it as a mark.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string trim(std::string_view text) {
  // Works on code points because a white space character may take several bytes, as U+3000 takes
  // three. For text of nothing but white space, begin meets end and the result is empty.
  const std::u32string cps = utf8_to_u32(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_unicode_space(cps[begin])) ++begin;
  while (end > begin && is_unicode_space(cps[end - 1])) --end;
  return u32_to_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  decode(text, [&](char32_t cp) {
    if (is_unicode_space(cp)) {
      // A space is only remembered here and written before the next visible character. Leading
      // white space leaves nothing pending as `out` is still empty, and trailing white space is
      // never written: "  a \t b " gives "a b".
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    append_utf8(out, cp);
  });
  return out;
}

std::string normalized_name(std::string_view text) { return casefold(collapse_whitespace(text)); }

std::filesystem::path utf8_path(std::string_view text) {
  // The char8_t string tells std::filesystem that the bytes are UTF-8, whatever the platform's
  // narrow encoding is.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string trim_ascii(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are 0x80 or above and never fall in this range, so UTF-8 text
    // stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound, as each code point comes from at least one byte.
  out.reserve(text.size());
  decode(text, [&](char32_t cp) { out.push_back(cp); });
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (used <= 0 || cp < 0) return false;
    pos += used;
  }
  return true;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  decode(text, [&](char32_t) { ++n; });
  return n;
}

namespace {

bool refused_in_file_names(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) return true;
  // Invisible and direction-changing characters would let a name show as something else.
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || c == 0x00AD || c == 0x061C;
}

// Expects the part of a name before its first dot. Trailing spaces are dropped before comparing,
// so the stem of "com1 .txt" still counts as COM1.
bool windows_device_name(std::u32string_view stem) {
  std::string upper;
  for (const char32_t c : stem) {
    if (c > 0x7F) return false;
    upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == name) return true;
  }
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
         upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

std::string portable_file_name(std::string_view text, std::size_t max_bytes) {
  std::u32string name;
  for (const char32_t c : utf8_to_u32(text)) {
    // Tested before the refused characters, so a tab or line feed becomes a space and not "_":
    // "a\t\tb?" gives "a b_".
    if (is_unicode_space(c)) {
      if (!name.empty() && name.back() != U' ') name.push_back(U' ');
    } else {
      name.push_back(refused_in_file_names(c) ? U'_' : c);
    }
  }
  const auto trim_ends = [](std::u32string& s) {
    while (!s.empty() && (s.back() == U' ' || s.back() == U'.')) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && (s[start] == U' ' || s[start] == U'.')) ++start;
    s.erase(0, start);
  };
  trim_ends(name);
  // Without a dot, find gives npos and the whole name is the stem. "nul.tar.gz" becomes
  // "_nul.tar.gz"; the underscore goes in before the cut, so it counts towards `max_bytes`.
  if (windows_device_name(std::u32string_view(name).substr(0, name.find(U'.')))) {
    name.insert(name.begin(), U'_');
  }
  std::string out = utf8_prefix(u32_to_utf8(name), max_bytes);
  std::u32string cut = utf8_to_u32(out);
  // The cut can leave a space or dot at the end again: "abc def" cut to 4 bytes is "abc ", which
  // becomes "abc".
  trim_ends(cut);
  return u32_to_utf8(cut);
}

std::string utf8_prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[end]` is the first byte left out. While it is a continuation byte (10xxxxxx), the cut
  // would split a character, so it moves back: "aé" with a limit of 2 gives "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}


namespace {

bool is_emoji_picture(char32_t cp) {
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass ==
         UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

bool is_hidden(char32_t cp) {
  // These three have the control category too, so they must be let through before the category
  // test.
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) return true;
  // Blank fillers and the rest of the blocks that hold the invisible operators and the tags, where
  // a newer Unicode may place more of them.
  return cp == 0x034F || cp == 0x115F || cp == 0x1160 || (cp >= 0x180B && cp <= 0x180F) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3164 || cp == 0xFFA0 ||
         (cp >= 0xE0000 && cp <= 0xE0FFF);
}

// A zero-width joiner at `at` that joins two emoji (the one before may carry a skin tone or the
// emoji presentation selector), as in a family or a rainbow flag.
bool joins_emoji(const std::u32string& cps, std::size_t at) {
  if (at + 1 >= cps.size() || !is_emoji_picture(cps[at + 1])) return false;
  std::size_t before = at;
  // Steps back over presentation selectors and skin tones to the emoji they modify. For man, skin
  // tone, joiner, laptop with `at` 2, `before` goes from 2 to 1 and the man at index 0 is tested.
  while (before > 0 && (cps[before - 1] == 0xFE0F || (cps[before - 1] >= 0x1F3FB &&
                                                       cps[before - 1] <= 0x1F3FF)))
    --before;
  return before > 0 && is_emoji_picture(cps[before - 1]);
}

// The end of a flag's tag sequence that starts after the black flag at `at` (tag letters, then the
// cancel tag), or `at` when none follows.
std::size_t flag_tags_end(const std::u32string& cps, std::size_t at) {
  std::size_t end = at + 1;
  while (end < cps.size() && cps[end] >= 0xE0020 && cps[end] <= 0xE007E) ++end;
  // At least one tag and the closing U+E007F are required. For England's flag at index 0, five tag
  // letters follow and the cancel tag's index, 6, is returned.
  if (end == at + 1 || end >= cps.size() || cps[end] != 0xE007F) return at;
  return end;
}

}  // namespace

std::string mark_invisible_characters(std::string_view text) {
  const std::u32string cps = utf8_to_u32(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == 0x1F3F4) {
      const std::size_t end = flag_tags_end(cps, i);
      // Writes the flag up to, but not including, `end`; the next line writes the cancel tag, or
      // the flag alone when `end` equals `i`. The outer loop's increment then moves past it.
      for (; i < end; ++i) append_utf8(out, cps[i]);
      append_utf8(out, cps[i]);
      continue;
    }
    if (!is_hidden(cp) || (cp == 0x200D && joins_emoji(cps, i))) {
      append_utf8(out, cp);
      continue;
    }
    // The longest mark, "U+10FFFF", needs nine bytes with its terminator.
    char mark[16];
    std::snprintf(mark, sizeof mark, "U+%04X", static_cast<unsigned>(cp));
    out += "\xE2\x9F\xA8";  // ⟨
    out += mark;
    out += "\xE2\x9F\xA9";  // ⟩
  }
  return out;
}

}  // namespace pemble
