/*
 * Wraps PCRE2 so that patterns are compiled once and matched with bounded work. The constructor
 * fills an Impl with the compiled code and a match context holding the limits, and each matching
 * method allocates match data and goes through Impl::run(), which separates a match, no match and
 * an exception. find_all() repeats that step along the subject, and replace_all() builds its text
 * from the matches find_all() returns.
 */
#include "support/regex.h"

// Must come before the include: it maps the generic pcre2_ names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace pemble {
namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative result means there is no usable text, so the bare number is reported.
  if (n < 0) return "regular expression error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

}  // namespace

// Owns both pointers. If the Regex constructor throws midway, this destructor still runs, and the
// free functions accept the pointers that are still null.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;

  ~Impl() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }

  // Runs one match; the number of captured pairs (> 0), 0 for no match. Limit hits and other engine
  // failures throw.
  int run(std::string_view subject, std::size_t start, uint32_t options,
          pcre2_match_data* data) const {
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, options, data, context);
    // PCRE2 returns the highest matched group plus one. Zero would mean that the match data was
    // too small for all pairs, which is still a match, so the full pair count is given instead.
    if (rc >= 0) return rc == 0 ? static_cast<int>(pcre2_get_ovector_count(data)) : rc;
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return 0;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      throw RegexLimitError(pcre2_message(rc));
    }
    throw RegexError(pcre2_message(rc));
  }

  MatchData new_data() const {
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) throw RegexError("out of memory for a regular expression match");
    return data;
  }

  RegexMatch to_match(std::string_view subject, pcre2_match_data* data, int pairs) const {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    RegexMatch match;
    match.begin = ovector[0];
    match.end = ovector[1];
    // Sized by the groups in the pattern, not by those that matched, so each group index is valid.
    // For "(a)|(b)" on "a", pairs is 2 and group 2 stays unset; on "b", pairs is 3 and group 1 is
    // skipped as unset.
    match.groups.resize(groups + 1);
    for (int i = 0; i < pairs && i <= static_cast<int>(groups); ++i) {
      const PCRE2_SIZE b = ovector[2 * i];
      const PCRE2_SIZE e = ovector[2 * i + 1];
      if (b == PCRE2_UNSET || e < b) continue;  // e < b only for \K tricks; treat as unset
      match.groups[static_cast<std::size_t>(i)] = std::string(subject.substr(b, e - b));
    }
    return match;
  }
};

Regex::Regex(std::string_view pattern, RegexOptions options) : impl_(std::make_unique<Impl>()) {
  // MATCH_INVALID_UTF: a subject with broken UTF-8 is matched (broken bytes never match) instead of
  // failing.
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.extended) flags |= PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                              &error, &offset, nullptr);
  if (!impl_->code) {
    throw RegexError(pcre2_message(error) + " at offset " + std::to_string(offset));
  }
  // The JIT makes long hostile subjects cheap; where it is unavailable the interpreter is used and the
  // limits below still bound the work. The match limit applies to JIT matching too.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
  impl_->context = pcre2_match_context_create(nullptr);
  if (!impl_->context) throw RegexError("out of memory for a regular expression");
  // The context goes into each pcre2_match() call; without it the library's own default limits
  // would apply. The depth limit matters when the interpreter does the matching.
  pcre2_set_match_limit(impl_->context, options.match_limit);
  pcre2_set_depth_limit(impl_->context, options.depth_limit);
}

// Defined here and not in the header, because unique_ptr needs the complete Impl to delete it.
Regex::~Regex() = default;
// Leaves the source without an Impl, so a moved-from Regex may just be destroyed or assigned to.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
  // A start equal to the size is allowed, since an empty match such as "$" can sit there. The
  // whole subject is passed along with the offset, so "^" and lookbehind see the text before it:
  // "^b" from offset 1 of "ab" finds nothing.
  if (start > subject.size()) return std::nullopt;
  auto data = impl_->new_data();
  const int pairs = impl_->run(subject, start, 0, data.get());
  if (pairs == 0) return std::nullopt;
  return impl_->to_match(subject, data.get(), pairs);
}

bool Regex::full_match(std::string_view subject) const {
  auto data = impl_->new_data();
  // The end anchor is part of the match, so the engine backtracks to reach it: "a|ab" fully
  // matches "ab", although search() would stop at "a".
  return impl_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, data.get()) > 0;
}

// For "a*" on "baa": an empty match at 0, no other match there, one step to 1, then 1 to 3, then
// an empty match at 3. A limit hit throws, and the matches found so far are lost.
std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  auto data = impl_->new_data();
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= subject.size()) {
    // After an empty match, first try a non-empty match at the same place, then move one character
    // on.
    const uint32_t options = after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    const int pairs = impl_->run(subject, pos, options, data.get());
    if (pairs == 0) {
      // A failed ordinary search means nothing is left to find. A failed retry after an empty
      // match rules out just this one position.
      if (!after_empty) break;
      after_empty = false;
      if (pos >= subject.size()) break;
      ++pos;
      // Skips UTF-8 continuation bytes, so the next search starts at a character: from the first
      // byte of a two-byte "é" the position moves by 2.
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80)
        ++pos;
      continue;
    }
    RegexMatch match = impl_->to_match(subject, data.get(), pairs);
    after_empty = match.begin == match.end;
    pos = match.end;
    matches.push_back(std::move(match));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  for (const RegexMatch& match : find_all(subject)) {
    // Skips a match that begins before the text already copied; the subtraction below would
    // otherwise wrap around. Replacing "a*" in "baa" with "-" gives "-b--".
    if (match.begin < copied) continue;
    out.append(subject.substr(copied, match.begin - copied));
    out.append(replacement);
    copied = match.end;
  }
  out.append(subject.substr(copied));
  return out;
}

}  // namespace pemble
