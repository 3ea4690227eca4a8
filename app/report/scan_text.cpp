/*
 * Turns a message into searchable text that can be traced back to its original bytes. The
 * constructor normalises one character at a time and records, for each byte produced, the source
 * range it came from; raw reads that map. Claiming blanks bytes without changing the length, so
 * offsets stay valid from pass to pass. The original is held as a view and must outlive the
 * object.
 */
#include "report/scan_text.h"

#include "support/text.h"

namespace pemble {
namespace {

// Length of the UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t n = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xe0) == 0xc0) {
    n = 2;
    cp = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    n = 3;
    cp = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (pos + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  return n;
}

}  // namespace

ScanText::ScanText(std::string_view original) : original_(original) {
  text_.reserve(original.size());
  start_of_.reserve(original.size());
  end_of_.reserve(original.size());
  std::size_t pos = 0;
  while (pos < original.size()) {
    char32_t cp = 0;
    std::size_t n = sequence_length(original, pos, cp);
    std::string piece;
    if (n == 0) {
      n = 1;
      piece = " ";  // a broken byte separates, it never joins two tokens
    } else if (n == 1) {
      piece.assign(1, original[pos]);
    } else {
      if ((cp >= 0x3041 && cp <= 0x309f) || (cp >= 0x30a0 && cp <= 0x30ff)) has_kana_ = true;
      piece = nfkc(original.substr(pos, n));
    }
    // Every byte of a piece gets its character's full range: a full-width "ｌ" is three bytes as
    // written and one here, and raw on that one byte returns all three.
    for (std::size_t i = 0; i < piece.size(); ++i) {
      start_of_.push_back(pos);
      end_of_.push_back(pos + n);
    }
    text_ += piece;
    pos += n;
  }
}

std::string ScanText::raw(std::size_t begin, std::size_t end) const {
  if (begin >= end || end > text_.size()) return {};
  const std::size_t from = start_of_[begin];
  return std::string(original_.substr(from, end_of_[end - 1] - from));
}

void ScanText::claim(std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end && i < text_.size(); ++i) text_[i] = ' ';
}

}  // namespace pemble
