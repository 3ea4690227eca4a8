#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pemble {

// Paths as UTF-8 text and back. Paths travel between the program's parts as UTF-8; on Windows the
// path's own narrow form would go through the ANSI code page, which cannot hold every user name.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// UTF-8 text helpers over utf8proc. Invalid UTF-8 sequences in the input become U+FFFD.

// Unicode normalisation form KC.
std::string nfkc(std::string_view text);

// Full Unicode case folding (as Python's str.casefold: "ß" -> "ss").
std::string casefold(std::string_view text);

// True for the code points that Python's str.isspace() treats as white space.
bool is_unicode_space(char32_t code_point);

// Leading and trailing Unicode white space removed.
std::string trim(std::string_view text);

// Trimmed, with every inner run of Unicode white space replaced by one ASCII space.
std::string collapse_whitespace(std::string_view text);

// Trimmed, inner white space collapsed, full case folding: the key of names for uniqueness and matching.
std::string normalized_name(std::string_view text);

// Leading and trailing ASCII white space removed (" \t\r\n\f\v").
std::string trim_ascii(std::string_view text);

// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lower(std::string_view text);

// Decoding and encoding between UTF-8 and code points.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
bool is_valid_utf8(std::string_view text);

// At most `limit` bytes of the text, never splitting a UTF-8 sequence.
std::string utf8_prefix(const std::string& text, std::size_t limit);

// Number of code points (as Python's len() on the decoded text).
std::size_t utf8_length(std::string_view text);

// Text written by others as it is to be shown: every character that acts on the display without
// showing itself is written as a visible mark such as "⟨U+202E⟩". Those are the format characters
// (bidirectional controls and isolates, zero-width spaces and joiners, the word joiner and
// invisible operators, the byte-order mark, the soft hyphen, tags), control characters but tab,
// line feed and carriage return, and the blank fillers (U+034F, U+115F, U+1160, U+180B..U+180F,
// U+3164, U+FFA0, plane 14). A joiner between two emoji and the tags of a flag such as England's
// stay, as they only make one emoji. Stored and exported text keeps what was written; this is for
// showing it.
std::string mark_invisible_characters(std::string_view text);

// The text as a file name part that every common system takes as it is: characters Windows
// refuses (< > : " / \ | ? *), control characters and the invisible or direction-changing ones
// become "_", white space runs one space, leading and trailing spaces and dots go, a Windows
// device name (CON, NUL, COM1, LPT1 ... also before a dot) gains a leading "_", and the result is
// cut to `max_bytes` of UTF-8 without splitting a character. Other Unicode stays. Empty when
// nothing is left.
std::string portable_file_name(std::string_view text, std::size_t max_bytes = 100);

}  // namespace pemble
