/*
 * Converts text between UTF-8 and UTF-16, and trims and compares wide text, through the Win32 API.
 * Each conversion calls the API twice, first without a buffer to learn the length, then to fill a
 * string of exactly that size.
 */
#include "platform/win32/text.h"

#include <vector>

namespace pemble::win32 {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The explicit byte count keeps a terminator out of the result: the two bytes C3 A9 give length
  // 1.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

std::wstring strip_spaces(std::wstring_view text) {
  if (text.empty()) return {};
  std::vector<WORD> types(text.size());
  // When the system cannot classify the characters, the text comes back untrimmed.
  if (!GetStringTypeW(CT_CTYPE1, text.data(), static_cast<int>(text.size()), types.data())) {
    return std::wstring(text);
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (types[begin] & C1_SPACE) != 0) ++begin;
  while (end > begin && (types[end - 1] & C1_SPACE) != 0) --end;
  // For two spaces, "a" and one space, begin is 2 and end is 3, which leaves "a".
  return std::wstring(text.substr(begin, end - begin));
}

bool same_text_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace pemble::win32
