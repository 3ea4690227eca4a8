#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// A message prepared for the indicator passes: each character in its compatibility form (NFKC, so
// full-width "ｌｅｅ８８８" reads as "lee888" and "＠" as "@"), with a map back to the bytes as
// written. A pass that takes a stretch claims it: the stretch turns to spaces, so later passes do
// not read a wallet as a phone number or an e-mail's host as a domain.
class ScanText {
 public:
  explicit ScanText(std::string_view original);

  const std::string& text() const { return text_; }
  // The original bytes behind text()[begin, end).
  std::string raw(std::size_t begin, std::size_t end) const;
  void claim(std::size_t begin, std::size_t end);
  // True when any Hiragana or Katakana appears: local phone numbers and "¥" are then read as
  // Japan's.
  bool has_kana() const { return has_kana_; }

 private:
  std::string_view original_;
  std::string text_;
  std::vector<std::size_t> start_of_;  // per byte of text_: where its character starts in original_
  std::vector<std::size_t> end_of_;    // and where it ends
  bool has_kana_ = false;
};

}  // namespace pemble
