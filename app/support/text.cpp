/*
 * Converts, normalises, trims and measures UTF-8 text on top of utf8proc. Work on code points goes
 * through decode, which hands them one by one to a callback, and append_utf8 turns them back into
 * bytes. The utf8proc mappings share map_text, which repairs its input before mapping it. The
 * ASCII helpers and utf8_prefix work on bytes instead and pass invalid sequences through
 * unchanged.
 */
#include "support/text.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace pemble {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes, turning every byte that does not start a valid sequence into U+FFFD.
template <typename Sink>
void decode(std::string_view text, Sink&& sink) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    // The remaining length bounds the read, so a sequence cut off by the end of the text counts as
    // invalid.
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + pos, size - pos, &cp);
    if (used <= 0 || cp < 0) {
      sink(REPLACEMENT);
      // Moving on by a single byte finds the next valid start again: for the bytes E4 BD 41 the
      // sink gets U+FFFD twice and then "A".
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
  // Values above U+10FFFF encode to nothing. The recursion ends after one step, because U+FFFD
  // itself always encodes.
  if (n <= 0) {
    append_utf8(out, REPLACEMENT);
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// utf8proc_map refuses invalid input, so the text is made valid first.
std::string sanitized(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Only a first guess: each invalid byte grows to the three bytes of U+FFFD, so the string may
  // have to reallocate.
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
  // utf8proc_map allocates its result with malloc, so it must be released with free. Taking
  // ownership before the checks covers both returns and an exception from the string constructor.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
  if (n < 0) return valid;  // only on allocation failure: the text stays as it is
  // The length comes from n and not from a terminator, so a U+0000 inside the text survives.
  return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string nfkc(std::string_view text) {
  // COMPAT adds the compatibility mappings to composition: full-width "A" (U+FF21) becomes plain
  // "A", and the ligature U+FB01 becomes "fi".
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
    // The separator controls 0x1C to 0x1F count here but not in is_ascii_space, so trim removes
    // them and trim_ascii keeps them.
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
      // The range stops short of U+200B, the zero width space, which therefore stays in trimmed
      // text.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string trim(std::string_view text) {
  const std::u32string cps = utf8_to_u32(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_unicode_space(cps[begin])) ++begin;
  while (end > begin && is_unicode_space(cps[end - 1])) --end;
  // For text that is all white space begin has met end, so this yields an empty string.
  return u32_to_utf8(std::u32string_view(cps).substr(begin, end - begin));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  decode(text, [&](char32_t cp) {
    if (is_unicode_space(cp)) {
      // A space is only noted here and written in front of the next visible character, so a
      // trailing run never reaches the output; while out is empty, a leading run is dropped too. "
      // a \t b " becomes "a b".
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    append_utf8(out, cp);
  });
  return out;
}

// "  Foo   BAR " gives "foo bar". Since nothing is normalised, a precomposed accented letter and
// its decomposed form give different keys.
std::string normalized_name(std::string_view text) { return casefold(collapse_whitespace(text)); }

std::filesystem::path utf8_path(std::string_view text) {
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

// Bytes of multi-byte sequences are all 0x80 or above, so they fall outside A to Z and UTF-8 text
// stays intact. The result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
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

// Walks like decode but stops at the first error. Both must apply the same test, since sanitized
// skips the repair when this returns true.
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

std::string utf8_prefix(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over continuation bytes to the start of the character that the limit would split.
  // For "a" plus a three-byte character and limit 2, end goes from 2 to 1 and only "a" is
  // returned. Reading text[end] is in range because the text is longer than the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace pemble
