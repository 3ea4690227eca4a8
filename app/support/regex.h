#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

struct RegexOptions {
  bool caseless = false;
  bool dotall = false;     // "." also matches line breaks
  bool multiline = false;  // "^" and "$" at line breaks
  bool extended = false;   // white space and # comments in the pattern are ignored
  // Bounds on the engine's work per match, so that no input can make a match run away.
  unsigned match_limit = 1'000'000;
  unsigned depth_limit = 10'000;
};

// A pattern that cannot be compiled.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A match that hit the match or depth limit; callers decide what the safe answer is.
class RegexLimitError : public RegexError {
 public:
  using RegexError::RegexError;
};

struct RegexMatch {
  std::size_t begin = 0;  // byte offsets into the subject
  std::size_t end = 0;
  // groups[0] is the whole match; unset groups are std::nullopt.
  std::vector<std::optional<std::string>> groups;
  std::string str() const { return groups.empty() || !groups[0] ? std::string() : *groups[0]; }
};

// A PCRE2 pattern compiled once in UTF + UCP mode (so \w, \d, \s and \b are the Unicode ones).
// Thread-safe: matching allocates its own match data.
class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `start`, or nullopt. Throws RegexLimitError on a limit hit.
  std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // True when the whole subject matches.
  bool full_match(std::string_view subject) const;
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Every match replaced by `replacement` taken literally.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemble
