#include "engine/link_screen.h"

#include <libpsl.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "engine/persona_safety.h"
#include "support/regex.h"
#include "support/text.h"

namespace pemble {

namespace {

// A host name has at most 127 labels; looking further back for its first label is wasted work.
constexpr std::size_t MAX_HOST_LABELS = 127;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_label_char(char c) { return is_ascii_alnum(c) || c == '-'; }
// ASCII white space only, for byte-wise scans (NFKC has made the other spaces ASCII ones).
bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The code point at `pos` and its length in bytes; a broken sequence reads as one byte U+FFFD.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || pos + n > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  length = n;
  return cp;
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, pos, length))) break;
    pos += length;
  }
  return pos;
}

bool starts_with_caseless(std::string_view text, std::size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[pos + i];
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// ---- Look-alike letters

struct SpoofCheckerDeleter {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// ICU allows concurrent skeleton calls on one configured checker.
const USpoofChecker* spoof_checker() {
  static const std::unique_ptr<USpoofChecker, SpoofCheckerDeleter> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* opened = uspoof_open(&status);
    if (U_FAILURE(status)) {
      if (opened) uspoof_close(opened);
      opened = nullptr;
    }
    return std::unique_ptr<USpoofChecker, SpoofCheckerDeleter>(opened);
  }();
  return checker.get();
}

// Letters of scripts that imitate Latin ones. The CJK scripts are left out: their skeletons are
// other CJK characters or, for a few, ASCII letters that would turn ordinary Chinese or Japanese
// into Latin words.
bool may_imitate_latin(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  const int8_t type = u_charType(c);
  if (type != U_UPPERCASE_LETTER && type != U_LOWERCASE_LETTER && type != U_TITLECASE_LETTER &&
      type != U_MODIFIER_LETTER && type != U_OTHER_LETTER) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return false;
  switch (script) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
      return false;
    default:
      return true;
  }
}

// The ASCII letters a look-alike stands for, or nothing when its skeleton is not plain ASCII.
std::optional<std::string> ascii_skeleton(const USpoofChecker* checker, std::string_view character) {
  char buffer[32];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uspoof_getSkeletonUTF8(checker, 0, character.data(),
                                           static_cast<int32_t>(character.size()), buffer,
                                           sizeof buffer, &status);
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buffer)) return std::nullopt;
  const std::string_view skeleton(buffer, static_cast<std::size_t>(n));
  if (!std::all_of(skeleton.begin(), skeleton.end(), is_ascii_alnum)) return std::nullopt;
  return std::string(skeleton);
}

std::string fold_look_alikes(std::string_view text) {
  const USpoofChecker* checker = spoof_checker();
  if (!checker) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(text[pos++]);
      continue;
    }
    std::size_t length = 0;
    const char32_t cp = decode_at(text, pos, length);
    const std::string_view character = text.substr(pos, length);
    std::optional<std::string> skeleton;
    if (may_imitate_latin(cp)) skeleton = ascii_skeleton(checker, character);
    out.append(skeleton ? std::string_view(*skeleton) : character);
    pos += length;
  }
  return out;
}

// ---- Schemes

// Rewrites every match of `pattern` through `rewrite`; on a limit hit the text is kept as it is.
template <typename Rewrite>
std::string rewrite_matches(const Regex& pattern, std::string_view text, Rewrite&& rewrite) {
  std::vector<RegexMatch> matches;
  try {
    matches = pattern.find_all(text);
  } catch (const RegexLimitError&) {
    return std::string(text);
  }
  std::string out;
  std::size_t copied = 0;
  for (const RegexMatch& match : matches) {
    if (match.begin < copied) continue;
    out.append(text.substr(copied, match.begin - copied));
    copied = rewrite(match, out);
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

// "hxxp", "h**p", "h..p" (with "s" or not) or "ftp", a colon (also "[:]" or "(:)"), then slashes or
// backslashes.
const Regex& scheme_pattern() {
  static const Regex pattern(
      R"re((?<![a-z])(?:h(?:tt|xx|\*\*|\.\.)p(s?)|(ftp))\s*(?::|\[:\]|\(:\))\s*((?:[\\/]\s*)*))re",
      RegexOptions{.caseless = true});
  return pattern;
}

std::string fold_schemes(std::string_view text) {
  return rewrite_matches(scheme_pattern(), text, [&](const RegexMatch& match, std::string& out) {
    const bool ftp = match.groups[2].has_value();
    out += ftp ? std::string("ftp") : "http" + match.groups[1].value_or("");
    out += ':';
    std::size_t end = match.end;
    if (!match.groups[3] || match.groups[3]->empty()) return end;
    out += "//";
    // The rest of the address, up to white space, with its backslashes as slashes.
    while (end < text.size() && !is_space_byte(text[end])) {
      out.push_back(text[end] == '\\' ? '/' : text[end]);
      ++end;
    }
    return end;
  });
}

// ---- Spelt-out addresses

// Single letters or digits with one space between them, a dot, and the letters of a domain the
// same way: "e v i l . c o m". A match starts only at the first letter of such a run and takes the
// run whole, so a long run costs its length once.
const Regex& spelt_out_pattern() {
  static const Regex pattern(
      R"re((?<![a-z0-9])(?<!^[a-z0-9] )(?<![^a-z0-9][a-z0-9] )([a-z0-9](?: [a-z0-9]){2,}+) ?[.。] ?([a-z](?: [a-z])*)(?![a-z0-9]))re",
      RegexOptions{.caseless = true});
  return pattern;
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

bool is_spaced_dot_tld(std::string_view label) {
  const std::string lower = ascii_lower(label);
  return std::find(SPACED_DOT_TLDS.begin(), SPACED_DOT_TLDS.end(), lower) != SPACED_DOT_TLDS.end();
}

// Joins a spelt-out address when its domain is one of SPACED_DOT_TLDS; other letters stay apart.
std::string fold_spelt_out(std::string_view text) {
  if (text.find(' ') == std::string_view::npos) return std::string(text);
  return rewrite_matches(spelt_out_pattern(), text, [&](const RegexMatch& match, std::string& out) {
    const std::string domain = without_spaces(*match.groups[2]);
    if (!is_spaced_dot_tld(domain)) {
      out.append(text.substr(match.begin, match.end - match.begin));
    } else {
      out += without_spaces(*match.groups[1]) + "." + domain;
    }
    return match.end;
  });
}

// ---- Dots and host names

enum class SeparatorKind {
  plain,      // "." alone
  bracketed,  // "[dot]", "(dot)", "{.}", ...: no one writes those by accident
  sentence,   // "." with white space after it only: the shape of a Latin-script sentence break
  spaced,     // "." with white space before it: no sentence break looks like that
  mark,       // "。", "·", "•", "・", "‧", "點", " dot ": punctuation or words of ordinary prose too
};

struct Separator {
  std::size_t begin = 0;  // right after the label before it
  std::size_t end = 0;    // where the label after it begins
  SeparatorKind kind = SeparatorKind::plain;
  std::string_view core;  // the dot itself, to tell one kind of mark from another
};

struct Label {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Marks that stand for a dot in prose as well as in disguised addresses. NFKC has already turned
// the half-width ideographic full stop into "。" and the full-width full stop into ".".
constexpr std::array<std::string_view, 9> DOT_MARKS{
    "\xE3\x80\x82",  // 。
    "\xC2\xB7",      // ·
    "\xE2\x80\xA2",  // •
    "\xE3\x83\xBB",  // ・
    "\xE2\x80\xA7",  // ‧
    "\xE2\x88\x99",  // ∙
    "\xE2\x8B\x85",  // ⋅
    "\xE9\xBB\x9E",  // 點
    "\xE7\x82\xB9",  // 点
};

std::optional<Separator> bracketed_dot(std::string_view text, std::size_t at) {
  static constexpr std::string_view OPEN = "[({<";
  static constexpr std::string_view CLOSE = "])}>";
  const std::size_t which = OPEN.find(text[at]);
  if (which == std::string_view::npos) return std::nullopt;
  std::size_t pos = skip_space(text, at + 1);
  std::string_view core;
  if (starts_with_caseless(text, pos, "dot")) {
    core = "dot";
  } else if (pos < text.size() && text[pos] == '.') {
    core = ".";
  } else {
    for (std::string_view mark : DOT_MARKS) {
      if (text.substr(pos, mark.size()) == mark) core = mark;
    }
  }
  if (core.empty()) return std::nullopt;
  pos = skip_space(text, pos + core.size());
  if (pos >= text.size() || text[pos] != CLOSE[which]) return std::nullopt;
  return Separator{0, pos + 1, SeparatorKind::bracketed, "[dot]"};
}

// The separator that begins at `at` (right after a label), if any; its end is where a next label
// would have to begin.
std::optional<Separator> read_separator(std::string_view text, std::size_t at) {
  const std::size_t pos = skip_space(text, at);
  if (pos >= text.size()) return std::nullopt;
  // What a separator can begin with: a dot, a bracket, "dot", or the lead byte of a mark.
  static constexpr std::string_view FIRST_BYTES = ".[({<dD\xC2\xE2\xE3\xE7\xE9";
  if (FIRST_BYTES.find(text[pos]) == std::string_view::npos) return std::nullopt;
  const bool space_before = pos > at;
  std::optional<Separator> found;
  if (auto bracketed = bracketed_dot(text, pos)) {
    found = bracketed;
  } else if (text[pos] == '.') {
    found = Separator{0, pos + 1, SeparatorKind::plain, "."};
  } else if (space_before && starts_with_caseless(text, pos, "dot") && pos + 3 < text.size() &&
             skip_space(text, pos + 3) > pos + 3) {
    found = Separator{0, pos + 3, SeparatorKind::mark, "dot"};
  } else {
    for (std::string_view mark : DOT_MARKS) {
      if (text.substr(pos, mark.size()) == mark) {
        found = Separator{0, pos + mark.size(), SeparatorKind::mark, mark};
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  found->begin = at;
  const std::size_t after = skip_space(text, found->end);
  if (found->kind == SeparatorKind::plain && space_before) {
    found->kind = SeparatorKind::spaced;
  } else if (found->kind == SeparatorKind::plain && after > found->end) {
    found->kind = SeparatorKind::sentence;
  }
  found->end = after;
  return found;
}

bool is_valid_label(std::string_view text, const Label& label) {
  return label.size() >= 1 && label.size() <= 63 && text[label.end - 1] != '-';
}

// After a full stop and a space, a capitalised word ("Me", "Com") or a two-letter capital
// abbreviation ("TW", "ME") starts a sentence, and so does a word that another word follows
// ("ok. me too"); an address ends there ("line. me", "line. me/ti/p/x", "evil. com,").
bool reads_as_sentence(std::string_view text, const Label& last) {
  const std::string_view word = text.substr(last.begin, last.size());
  if (is_ascii_upper(word.front())) {
    const bool all_upper = std::all_of(word.begin(), word.end(), is_ascii_upper);
    if (!all_upper || word.size() <= 2) return true;
  }
  const std::size_t next = skip_space(text, last.end);
  return next > last.end && next < text.size() && is_ascii_letter(text[next]);
}

bool ends_host(std::string_view text, const Label& before, const Separator& separator,
               const Label& last) {
  const std::string_view word = text.substr(last.begin, last.size());
  if (word.size() < 2 || !std::all_of(word.begin(), word.end(), is_ascii_letter)) return false;
  switch (separator.kind) {
    case SeparatorKind::plain:
    case SeparatorKind::bracketed:
      return is_top_level_domain(word);
    case SeparatorKind::sentence:
      if (reads_as_sentence(text, last)) return false;
      [[fallthrough]];
    case SeparatorKind::spaced:
    case SeparatorKind::mark:
      return before.size() >= 2 && is_spaced_dot_tld(word);
  }
  return false;
}

// A label joins the host name after it across a plain or bracketed dot, or across the same kind
// of dot as the one before the top-level domain ("evil·example·com", "a dot b dot com").
bool joins(const Separator& separator, const Separator& last) {
  if (separator.kind == SeparatorKind::plain || separator.kind == SeparatorKind::bracketed) {
    return true;
  }
  return separator.kind == last.kind && separator.core == last.core;
}

struct HostSpan {
  std::size_t first = 0;  // label indices into the chain, both included
  std::size_t last = 0;
};

struct Chain {
  std::vector<Label> labels;
  std::vector<Separator> separators;  // separators[i] lies between labels[i] and labels[i + 1]
};

// Host names of one chain of labels, merged where they overlap ("evil.com.tw" is one).
std::vector<HostSpan> hosts_of(std::string_view text, const Chain& chain) {
  std::vector<HostSpan> spans;
  for (std::size_t k = 1; k < chain.labels.size(); ++k) {
    const Label& before = chain.labels[k - 1];
    const Separator& separator = chain.separators[k - 1];
    if (!is_valid_label(text, before) || !is_valid_label(text, chain.labels[k])) continue;
    if (!ends_host(text, before, separator, chain.labels[k])) continue;
    // Back to the host name's first label; a host found before already covers what lies behind
    // its last label.
    const std::size_t covered = spans.empty() ? 0 : spans.back().last;
    std::size_t first = k - 1;
    while (first > covered && k - first < MAX_HOST_LABELS &&
           is_valid_label(text, chain.labels[first - 1]) &&
           joins(chain.separators[first - 1], separator)) {
      --first;
    }
    if (!spans.empty() && first <= spans.back().last) {
      spans.back().first = std::min(spans.back().first, first);
      spans.back().last = k;
    } else {
      spans.push_back({first, k});
    }
  }
  return spans;
}

// Calls `visit(chain)` for every run of two or more labels joined by separators, left to right.
template <typename Visit>
void for_each_chain(std::string_view text, Visit&& visit) {
  Chain chain;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_ascii_alnum(text[pos]) || (pos > 0 && is_ascii_alnum(text[pos - 1]))) {
      ++pos;
      continue;
    }
    chain.labels.clear();
    chain.separators.clear();
    auto read_label = [&](std::size_t begin) {
      std::size_t end = begin;
      while (end < text.size() && is_label_char(text[end])) ++end;
      chain.labels.push_back({begin, end});
      return end;
    };
    std::size_t at = read_label(pos);
    while (true) {
      std::optional<Separator> separator = read_separator(text, at);
      if (!separator || separator->end >= text.size() || !is_ascii_alnum(text[separator->end])) {
        break;
      }
      chain.separators.push_back(*separator);
      at = read_label(separator->end);
    }
    // A lone word is no host name; most chains are one.
    if (!chain.separators.empty()) visit(static_cast<const Chain&>(chain));
    pos = at;
  }
}

std::string host_text(std::string_view text, const Chain& chain, const HostSpan& span) {
  std::string host;
  for (std::size_t i = span.first; i <= span.last; ++i) {
    if (i > span.first) host += '.';
    host.append(text.substr(chain.labels[i].begin, chain.labels[i].size()));
  }
  return host;
}

bool is_www(std::string_view text, const Label& label) {
  return label.size() == 3 && starts_with_caseless(text, label.begin, "www");
}

// Rewrites host names with plain dots; `host_begins` receives where each begins in the result.
std::string fold_dots(std::string_view text, std::vector<std::size_t>& host_begins) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for_each_chain(text, [&](const Chain& chain) {
    std::vector<bool> fold(chain.separators.size(), false);
    std::vector<bool> begins(chain.labels.size(), false);
    for (const HostSpan& span : hosts_of(text, chain)) {
      for (std::size_t i = span.first; i < span.last; ++i) fold[i] = true;
      begins[span.first] = true;
    }
    for (std::size_t i = 0; i < chain.separators.size(); ++i) {
      if (is_www(text, chain.labels[i])) fold[i] = true;
    }
    for (std::size_t i = 0; i < chain.labels.size(); ++i) {
      out.append(text.substr(copied, chain.labels[i].begin - copied));
      if (begins[i]) host_begins.push_back(out.size());
      out.append(text.substr(chain.labels[i].begin, chain.labels[i].size()));
      copied = chain.labels[i].end;
      if (i < chain.separators.size() && fold[i]) {
        out += '.';
        copied = chain.separators[i].end;
      }
    }
  });
  out.append(text.substr(copied));
  return out;
}

bool is_local_part_char(char c) {
  return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

// Where an at-sign form ends before `host_begin`, and where it begins, when one is there with a
// local part before it.
std::optional<std::size_t> at_sign_before(std::string_view text, std::size_t host_begin) {
  std::size_t end = host_begin;
  while (end > 0 && is_space_byte(text[end - 1])) --end;
  std::size_t begin = end;
  if (end >= 1 && text[end - 1] == '@') {
    begin = end - 1;
  } else if (end >= 4 && (starts_with_caseless(text, end - 4, "(at)") ||
                          starts_with_caseless(text, end - 4, "[at]") ||
                          starts_with_caseless(text, end - 4, "{at}"))) {
    begin = end - 4;
  } else if (end >= 3 && end < host_begin && starts_with_caseless(text, end - 2, "at") &&
             is_space_byte(text[end - 3])) {
    begin = end - 3;
  } else {
    return std::nullopt;
  }
  while (begin > 0 && is_space_byte(text[begin - 1])) --begin;
  if (begin == 0 || !is_local_part_char(text[begin - 1])) return std::nullopt;
  return begin;
}

std::string fold_at_signs(std::string text, const std::vector<std::size_t>& host_begins) {
  // Back to front, so that earlier offsets stay valid.
  for (auto it = host_begins.rbegin(); it != host_begins.rend(); ++it) {
    if (const std::optional<std::size_t> begin = at_sign_before(text, *it)) {
      text.replace(*begin, *it - *begin, "@");
    }
  }
  return text;
}

// ---- Handles and telephone numbers

struct PslDeleter {
  void operator()(psl_ctx_t* context) const { psl_free(context); }
};

const psl_ctx_t* public_suffixes() {
  // The newest of the built-in list and the system's file (Debian's publicsuffix package).
  static const std::unique_ptr<psl_ctx_t, PslDeleter> latest(psl_latest(nullptr));
  return latest ? latest.get() : psl_builtin();
}

bool occurs_or_limit(const Regex& pattern, std::string_view text) {
  try {
    return pattern.contains(text);
  } catch (const RegexLimitError&) {
    return true;
  }
}

// Calls `accept(match)` on each match until it says yes; a limit hit counts as yes.
template <typename Accept>
bool any_match(const Regex& pattern, std::string_view text, Accept&& accept) {
  try {
    for (const RegexMatch& match : pattern.find_all(text)) {
      if (accept(match)) return true;
    }
    return false;
  } catch (const RegexLimitError&) {
    return true;
  }
}

std::string_view trimmed_handle(std::string_view handle) {
  while (!handle.empty() && (handle.back() == '.' || handle.back() == '-' || handle.back() == '_')) {
    handle.remove_suffix(1);
  }
  return handle;
}

// A time ("3pm", "10.30am", "12:30") or a number with a short unit ("2nd", "5min", "20kg").
bool is_time_or_measure(std::string_view token) {
  static const Regex pattern(R"re(\d+(?:[.:]\d{2})?[a-z]{0,3})re", RegexOptions{.caseless = true});
  return pattern.full_match(token);
}

// Letters with a digit, "_" or "." in them, as LINE IDs and handles are written, and not a time.
bool looks_like_handle(std::string_view token) {
  if (token.size() < 3 || is_time_or_measure(token)) return false;
  const bool letter = std::any_of(token.begin(), token.end(), is_ascii_letter);
  const bool mark = std::any_of(token.begin(), token.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
  return letter && mark;
}

// The patterns below begin with their words rather than with a look-behind, which lets the engine
// skip to where a word can start; a Latin word must still begin a word (is_word_start).
// Groups: 1 the "@" (maybe empty), 2 the handle.
#define PEMBLE_HANDLE R"re(\s*(@?)\s*([a-z0-9_][a-z0-9._-]*))re"
#define PEMBLE_SAYS R"re((?:[:=]|是|為|为|は))re"

// A messenger's name with "ID" or "account".
#define PEMBLE_NAMED_ID                                                                      \
  R"re((?:line|ライン|らいん|賴|tg|telegram|whatsapp|wechat|微信|ig|instagram|kakao|skype))re" \
  R"re(\s*(?:の|的)?\s*(?:id|帳號|帐号|账号|號碼|号码|アカウント))re"

// A messenger's ID and a colon, "是" or "は": whatever follows is a handle.
const Regex& named_id_pattern() {
  static const Regex pattern(PEMBLE_NAMED_ID R"re(\s*)re" PEMBLE_SAYS PEMBLE_HANDLE,
                             RegexOptions{.caseless = true});
  return pattern;
}

// "ID" and a colon, "是" or "は": whatever follows is a handle.
const Regex& id_says_pattern() {
  static const Regex pattern(R"re(id\s*)re" PEMBLE_SAYS PEMBLE_HANDLE,
                             RegexOptions{.caseless = true});
  return pattern;
}

// Without such a separator, or after weaker words ("ID is", "line", "賴", "加我", "search", a
// messenger's name), what follows must look like a handle: "your LINE ID please" and "in line
// today" are prose.
const Regex& weak_word_pattern() {
  static const Regex pattern(
      R"re((?:)re" PEMBLE_NAMED_ID
      R"re((?:\s+is\b)?|id\s+is\b|line|search|加我|加賴|ライン|賴|搜尋|検索|)re"
      R"re(telegram|whatsapp|wechat|微信|instagram|kakao|skype|ig|tg|fb)\s*)re" PEMBLE_SAYS
      R"re(?)re" PEMBLE_HANDLE,
      RegexOptions{.caseless = true});
  return pattern;
}

// A handle named before its messenger: "lee888 is my LINE", "「tanaka88」を検索", "搜尋「lee888」"
// comes after the words. Group 1 is the handle, which must look like one.
const Regex& handle_first_pattern() {
  static const Regex pattern(
      R"re((?<![a-z0-9._-])([a-z0-9_][a-z0-9._-]*+)\s+is\s+my\s+(?:line|telegram|whatsapp|wechat|instagram|ig)\b)re"
      R"re(|[「『"“]\s*([a-z0-9_][a-z0-9._-]*)\s*[」』"”]\s*(?:を|で)?\s*(?:検索|搜尋|搜|加))re",
      RegexOptions{.caseless = true});
  return pattern;
}

// A lone "@handle" (not the "@" of an e-mail address); groups: 1 white space after the "@", 2 the
// handle.
const Regex& at_handle_pattern() {
  static const Regex pattern(R"re((?<![a-z0-9._%+@-])@(\s*)([a-z_][a-z0-9._-]*))re",
                             RegexOptions{.caseless = true});
  return pattern;
}

#undef PEMBLE_HANDLE
#undef PEMBLE_SAYS
#undef PEMBLE_NAMED_ID

// Dashes and spaces that group the digits of a telephone number.
#define PEMBLE_DIGIT_GAP R"re([\s.\-‐‑–—−ー])re"

const std::array<const Regex*, 5>& phone_patterns() {
  // "+" and 8 to 15 digits, each followed by up to two gaps or brackets.
  static const Regex international(
      R"re((?<![0-9a-z+])\+\s?\(?(?:\d[\s().\-‐‑–—−ー]{0,2}){7,14}\d(?!\d))re",
      RegexOptions{.caseless = true});
  // A leading 0 and two or three groups: 0912-345-678, (02)2345-6789, 090-1234-5678, 0912345678.
  static const Regex local(
      R"re((?<![0-9a-z+.,$])\(?0\d{1,3}\)?)re" PEMBLE_DIGIT_GAP R"re({0,2}\d{3,4})re"
      PEMBLE_DIGIT_GAP R"re({0,2}\d{3,4}(?![0-9]))re",
      RegexOptions{.caseless = true});
  // The same with a space or dash between any digits: 0 9 1 2 3 4 5 6 7 8.
  static const Regex local_spaced(R"re((?<![0-9a-z+.,$])0(?:[ \-]?\d){8,10}(?![0-9]))re");
  // North American 3-3-4: 555-123-4567, (555) 123-4567.
  static const Regex north_american(
      R"re((?<![0-9a-z+.,$/:])\(?[2-9]\d{2}\)?)re" PEMBLE_DIGIT_GAP R"re({0,2}\d{3})re"
      PEMBLE_DIGIT_GAP R"re(\d{4}(?![0-9]))re",
      RegexOptions{.caseless = true});
  // A mobile number in Chinese numerals: 零九一二三四五六七八, 〇九〇一二三四五六七八.
  static const Regex numerals(
      R"re((?:零|〇)[七八九][零〇一二三四五六七八九]{8,9}(?![零〇一二三四五六七八九]))re");
  static const std::array<const Regex*, 5> patterns{&international, &local, &north_american,
                                                    &numerals, &local_spaced};
  return patterns;
}

#undef PEMBLE_DIGIT_GAP

std::size_t count_digits(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

bool is_top_level_domain(std::string_view label) {
  if (label.size() < 2 || label.size() > 63) return false;
  const std::string lower = ascii_lower(label);
  const psl_ctx_t* suffixes = public_suffixes();
  if (!suffixes) return std::all_of(lower.begin(), lower.end(), is_ascii_letter);
  return psl_is_public_suffix2(suffixes, lower.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

std::vector<std::string> find_host_names(std::string_view text) {
  std::vector<std::string> hosts;
  for_each_chain(text, [&](const Chain& chain) {
    for (const HostSpan& span : hosts_of(text, chain)) hosts.push_back(host_text(text, chain, span));
  });
  return hosts;
}

std::string fold_link_disguises(std::string_view text) {
  const std::string letters = fold_look_alikes(normalize_safety_text(text));
  const std::string schemes = fold_schemes(fold_spelt_out(letters));
  std::vector<std::size_t> host_begins;
  std::string dots = fold_dots(schemes, host_begins);
  return fold_at_signs(std::move(dots), host_begins);
}

bool contains_contact_handle(std::string_view folded_text) {
  const auto word_start = [folded_text](const RegexMatch& match) {
    return !is_ascii_letter(folded_text[match.begin]) || match.begin == 0 ||
           !is_ascii_alnum(folded_text[match.begin - 1]);
  };
  const auto handle_looking = [&](const RegexMatch& match) {
    return word_start(match) &&
           (!match.groups[1]->empty() || looks_like_handle(trimmed_handle(*match.groups[2])));
  };
  const auto not_a_time = [&](const RegexMatch& match) {
    const std::string_view handle = trimmed_handle(*match.groups[2]);
    return word_start(match) && handle.size() >= 3 &&
           (!match.groups[1]->empty() || !is_time_or_measure(handle));
  };
  return any_match(named_id_pattern(), folded_text, not_a_time) ||
         any_match(id_says_pattern(), folded_text, not_a_time) ||
         any_match(weak_word_pattern(), folded_text, handle_looking) ||
         any_match(handle_first_pattern(), folded_text,
                   [&](const RegexMatch& match) {
                     const std::optional<std::string>& handle =
                         match.groups[1] ? match.groups[1] : match.groups[2];
                     return word_start(match) && looks_like_handle(trimmed_handle(*handle));
                   }) ||
         any_match(at_handle_pattern(), folded_text, [](const RegexMatch& match) {
           const std::string_view handle = trimmed_handle(*match.groups[2]);
           // "@ home" and "@ 3pm" are prose; "@ lee_invest" is not.
           return match.groups[1]->empty() ? handle.size() >= 3 : looks_like_handle(handle);
         });
}

bool contains_phone_number(std::string_view folded_text) {
  const auto& patterns = phone_patterns();
  if (occurs_or_limit(*patterns[0], folded_text) || occurs_or_limit(*patterns[2], folded_text) ||
      occurs_or_limit(*patterns[3], folded_text)) {
    return true;
  }
  const auto local_length = [](const RegexMatch& match) {
    const std::size_t digits = count_digits(match.str());
    return digits >= 9 && digits <= 11;
  };
  return any_match(*patterns[1], folded_text, local_length) ||
         any_match(*patterns[4], folded_text, local_length);
}

}  // namespace pemble
