/*
 * Splits HTML into start tag, end tag and text tokens in a single pass, following the browsers'
 * tolerant reading of broken markup instead of reporting errors. Tokenizer::run looks at the next
 * character and hands over to the tag, comment or reference methods, which all share and advance
 * pos_. Text collects in text_ and becomes a token only when a complete tag or the end of the
 * input flushes it. After a script or style start tag, raw_end_tag_ switches run to raw_text until
 * the matching end tag.
 */
#include "remote/html_tokenizer.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "support/text.h"

namespace pemble {

namespace {

// The name has no "&" but includes the ";" where there is one, so the forms with and without it
// are separate entries.
struct NamedReference {
  std::string_view name;
  std::string_view value;
};

// Must stay sorted by name in byte order, since html_named_reference searches it by halving.
constexpr NamedReference NAMED_REFERENCES[] = {
#include "remote/html_entities.inc"
};

// The longest name in the table ("CounterClockwiseContourIntegral;") without its ';'.
constexpr std::size_t MAX_REFERENCE_NAME = 32;

// Numeric references to C1 controls mean the Windows-1252 characters, as browsers read them.
constexpr char32_t WINDOWS_1252_C1[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

// These helpers know ASCII only and ignore the locale, so the bytes of multi-byte UTF-8 characters
// are never taken for letters or spaces and pass through unchanged.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The caller must have checked is_hex first; 'F' gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Line breaks are normalised before tokenizing: CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CR LF pair, so "a\r\n\rb" becomes two line breaks, not three.
      if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
    } else {
      out.push_back(html[i]);
    }
  }
  return out;
}

// Good for one run, which moves the tokens out. Comments do not flush the text, so "a<!--x-->b"
// gives one text token "ab".
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view html) : in_(normalize_newlines(html)) {}

  std::vector<HtmlToken> run() {
    while (!eof()) {
      // Comes first because inside script or style neither "&" nor "<" has its usual meaning.
      if (!raw_end_tag_.empty()) {
        raw_text();
        continue;
      }
      const char c = in_[pos_];
      if (c == '&') {
        ++pos_;
        text_ += character_reference(false);
      } else if (c == '<') {
        ++pos_;
        tag_open();
      } else if (c == '\0') {
        ++pos_;  // browsers drop NUL in text
      } else {
        // The length 3 is needed: without it the view would end before the NUL. The current
        // character is none of the three, so the stretch is never empty and the loop always moves
        // on.
        const std::size_t stop = in_.find_first_of(std::string_view("&<\0", 3), pos_);
        const std::size_t end = stop == std::string::npos ? in_.size() : stop;
        text_.append(in_, pos_, end - pos_);
        pos_ = end;
      }
    }
    // Also saves the text before a tag the input cut short: "ab<p cl" gives just "ab".
    flush_text();
    return std::move(tokens_);
  }

 private:
  bool eof() const { return pos_ >= in_.size(); }

  bool starts_with_ci(std::string_view word) const {
    // Relies on pos_ never passing the end of the input; otherwise this unsigned subtraction would
    // wrap to a huge number.
    if (in_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (lower(in_[pos_ + i]) != lower(word[i])) return false;
    }
    return true;
  }

  void flush_text() {
    if (text_.empty()) return;
    HtmlToken token;
    token.kind = HtmlToken::Kind::text;
    token.text = std::move(text_);
    // A moved-from string has an unspecified value, so it is emptied before more text is added.
    text_.clear();
    tokens_.push_back(std::move(token));
  }

  // Called just after "<". Where that turns out to be plain text, only "<" is added and the next
  // character is left for run, so "a < b" survives whole.
  void tag_open() {
    if (eof()) {
      text_ += '<';
      return;
    }
    const char c = in_[pos_];
    if (c == '!') {
      ++pos_;
      markup_declaration();
    } else if (c == '/') {
      ++pos_;
      end_tag_open();
    } else if (is_alpha(c)) {
      tag(false);
    } else if (c == '?') {
      skip_past('>');  // a processing instruction is a bogus comment
    } else {
      text_ += '<';  // a stray "<" is text
    }
  }

  // "</" at the very end of the input is text, but "</" before anything other than a letter is
  // dropped up to the next ">".
  void end_tag_open() {
    if (eof()) {
      text_ += "</";
      return;
    }
    const char c = in_[pos_];
    if (is_alpha(c)) {
      tag(true);
    } else if (c == '>') {
      ++pos_;  // "</>" is nothing
    } else {
      skip_past('>');
    }
  }

  // When the target is missing, the rest of the input is consumed; the overload below does the
  // same.
  void skip_past(char c) {
    const std::size_t at = in_.find(c, pos_);
    pos_ = at == std::string::npos ? in_.size() : at + 1;
  }

  void skip_past(std::string_view s) {
    const std::size_t at = in_.find(s, pos_);
    pos_ = at == std::string::npos ? in_.size() : at + s.size();
  }

  void markup_declaration() {
    if (starts_with_ci("--")) {
      pos_ += 2;
      comment();
    } else if (starts_with_ci("[CDATA[")) {
      // The section is dropped with its content. It needs its own end mark, since in "<![CDATA[x >
      // y]]>" stopping at the first ">" would leave " y]]>" behind as text.
      pos_ += 7;
      skip_past(std::string_view("]]>"));
    } else {
      skip_past('>');  // doctype and bogus comments end at the next ">"
    }
  }

  void comment() {
    // "<!-->" and "<!--->" end at once; otherwise "-->" or "--!>" ends it, and an unterminated
    // comment takes the rest of the input.
    if (starts_with_ci(">")) {
      ++pos_;
      return;
    }
    if (starts_with_ci("->")) {
      pos_ += 2;
      return;
    }
    const std::size_t a = in_.find("-->", pos_);
    const std::size_t b = in_.find("--!>", pos_);
    // The earlier of the two end marks wins, and each is skipped by its own length: in "x--!>y-->"
    // the comment stops after the "!>" and "y-->" is text.
    if (a == std::string::npos && b == std::string::npos) {
      pos_ = in_.size();
    } else if (b == std::string::npos || (a != std::string::npos && a < b)) {
      pos_ = a + 3;
    } else {
      pos_ = b + 4;
    }
  }

  void raw_text() {
    // Script and style content runs to "</name" followed by white space, "/" or ">".
    std::size_t search = pos_;
    // Stands if no matching end tag is found: the rest of the input is then raw text.
    std::size_t end = in_.size();
    while (true) {
      const std::size_t at = in_.find("</", search);
      if (at == std::string::npos) break;
      const std::size_t after = at + 2 + raw_end_tag_.size();
      bool name_matches = after <= in_.size();
      for (std::size_t i = 0; name_matches && i < raw_end_tag_.size(); ++i) {
        name_matches = lower(in_[at + 2 + i]) == raw_end_tag_[i];
      }
      // The character after the name decides: "</scripts>" does not close a script, and neither
      // does "</script" as the last characters of the input.
      if (name_matches && after < in_.size() &&
          (is_space(in_[after]) || in_[after] == '/' || in_[after] == '>')) {
        end = at;
        break;
      }
      search = at + 2;
    }
    for (std::size_t i = pos_; i < end; ++i) {
      if (in_[i] == '\0') {
        text_ += REPLACEMENT;
      } else {
        text_ += in_[i];
      }
    }
    pos_ = end;
    // Cleared before the end tag is read, so that run returns to normal reading afterwards.
    raw_end_tag_.clear();
    if (!eof()) {
      pos_ += 2;  // "</"
      tag(true);
    }
  }

  // Reads a tag from its name on; emits it when it is complete, drops it when the input ends inside
  // it.
  void tag(bool is_end) {
    std::string name;
    while (!eof()) {
      const char c = in_[pos_];
      if (is_space(c) || c == '/' || c == '>') break;
      ++pos_;
      if (c == '\0') {
        name += REPLACEMENT;
      } else {
        name += lower(c);
      }
    }
    std::vector<HtmlAttribute> attributes;
    bool self_closing = false;
    // Nothing has been flushed or emitted yet, so an unfinished tag disappears without splitting
    // the text before it.
    if (!attributes_and_end(attributes, self_closing)) return;

    // The pending text must go first to keep the tokens in document order.
    flush_text();
    HtmlToken token;
    token.kind = is_end ? HtmlToken::Kind::end_tag : HtmlToken::Kind::start_tag;
    token.name = name;
    if (!is_end) token.attributes = std::move(attributes);
    tokens_.push_back(std::move(token));
    if (is_end) return;
    // Any self-closing tag yields a start and an end token. "<script/>" therefore never enters raw
    // text, and a consumer that counts open tags stays balanced.
    if (self_closing) {
      HtmlToken end;
      end.kind = HtmlToken::Kind::end_tag;
      end.name = name;
      tokens_.push_back(std::move(end));
    } else if (name == "script" || name == "style") {
      raw_end_tag_ = name;
    }
  }

  // A state change does not always consume the character; where pos_ is left alone, the next pass
  // reads the same character in the new state.
  enum class State {
    before_name,
    name,
    after_name,
    before_value,
    double_quoted,
    single_quoted,
    unquoted,
    after_quoted,
    self_closing,
  };

  // The attribute states of the tokenizer; false when the input ends before the tag does.
  bool attributes_and_end(std::vector<HtmlAttribute>& attributes, bool& self_closing) {
    State state = State::before_name;
    HtmlAttribute current;
    bool in_attribute = false;
    bool keep_current = true;
    // Runs when a name is complete. The first of several equal names wins: the value of a later
    // one is still read, then discarded by commit.
    auto finish_name = [&] {
      keep_current = std::none_of(attributes.begin(), attributes.end(),
                                  [&](const HtmlAttribute& a) { return a.name == current.name; });
    };
    // Does nothing but reset when no attribute is open, so each way out of a tag can call it.
    auto commit = [&] {
      if (in_attribute && keep_current) attributes.push_back(current);
      current = HtmlAttribute{};
      in_attribute = false;
      keep_current = true;
    };
    // Commits the previous attribute first, which is how one without a value is stored: in "<p
    // hidden class=x>", "hidden" is committed when "class" starts.
    auto start_attribute = [&] {
      commit();
      in_attribute = true;
    };
    while (!eof()) {
      const char c = in_[pos_];
      switch (state) {
        case State::before_name:
          if (is_space(c)) {
            ++pos_;
          } else if (c == '/' || c == '>') {
            state = State::after_name;
          } else if (c == '=') {
            // A leading "=" belongs to the name, so "<a =x>" has an attribute called "=x".
            start_attribute();
            current.name += '=';
            ++pos_;
            state = State::name;
          } else {
            start_attribute();
            state = State::name;
          }
          break;
        case State::name:
          if (is_space(c) || c == '/' || c == '>') {
            finish_name();
            state = State::after_name;
          } else if (c == '=') {
            finish_name();
            ++pos_;
            state = State::before_value;
          } else {
            ++pos_;
            if (c == '\0') {
              current.name += REPLACEMENT;
            } else {
              current.name += lower(c);
            }
          }
          break;
        case State::after_name:
          if (is_space(c)) {
            ++pos_;
          } else if (c == '/') {
            ++pos_;
            state = State::self_closing;
          } else if (c == '=') {
            ++pos_;
            state = State::before_value;
          } else if (c == '>') {
            ++pos_;
            commit();
            return true;
          } else {
            start_attribute();
            state = State::name;
          }
          break;
        case State::before_value:
          if (is_space(c)) {
            ++pos_;
          } else if (c == '"') {
            ++pos_;
            state = State::double_quoted;
          } else if (c == '\'') {
            ++pos_;
            state = State::single_quoted;
          } else if (c == '>') {
            // "<a href=>" keeps the attribute with an empty value.
            ++pos_;
            commit();
            return true;
          } else {
            state = State::unquoted;
          }
          break;
        case State::double_quoted:
        case State::single_quoted: {
          const char quote = state == State::double_quoted ? '"' : '\'';
          // Consumed before the call below, because character_reference expects pos_ just after
          // the "&".
          ++pos_;
          if (c == quote) {
            state = State::after_quoted;
          } else {
            append_value_character(current.value, c);
          }
          break;
        }
        // "/" does not end an unquoted value: in "<br class=x/>" the value is "x/" and the tag is
        // not self-closing.
        case State::unquoted:
          if (is_space(c)) {
            ++pos_;
            commit();
            state = State::before_name;
          } else if (c == '>') {
            ++pos_;
            commit();
            return true;
          } else {
            ++pos_;
            append_value_character(current.value, c);
          }
          break;
        case State::after_quoted:
          if (is_space(c)) {
            ++pos_;
            commit();
            state = State::before_name;
          } else if (c == '/') {
            ++pos_;
            state = State::self_closing;
          } else if (c == '>') {
            ++pos_;
            commit();
            return true;
          } else {
            // A missing space after the closing quote is tolerated: a="1"b="2" gives two
            // attributes.
            commit();
            state = State::before_name;
          }
          break;
        case State::self_closing:
          if (c == '>') {
            ++pos_;
            commit();
            self_closing = true;
            return true;
          }
          // A "/" that is not followed by ">" is ignored, and the character after it is read
          // again.
          state = State::before_name;
          break;
      }
    }
    return false;
  }

  // One character of an attribute value, already consumed: a reference is decoded, NUL replaced.
  void append_value_character(std::string& value, char c) {
    if (c == '&') {
      value += character_reference(true);
    } else if (c == '\0') {
      value += REPLACEMENT;
    } else {
      value += c;
    }
  }

  // Called just after "&"; gives the text the reference stands for, or the characters taken
  // literally.
  std::string character_reference(bool in_attribute) {
    if (eof()) return "&";
    const char c = in_[pos_];
    if (c == '#') return numeric_reference();
    if (!is_alnum(c)) return "&";
    const std::size_t start = pos_;
    std::size_t end = start;
    while (end < in_.size() && end - start < MAX_REFERENCE_NAME && is_alnum(in_[end])) ++end;
    if (end < in_.size() && in_[end] == ';') ++end;
    // Tries the longest name first and shortens it until one is known: "&notit;" fails as
    // "notit;", "notit" and "noti", matches "not", and leaves "it;" to be read as text.
    for (std::size_t length = end - start; length > 0; --length) {
      const std::string_view name(in_.data() + start, length);
      const auto value = html_named_reference(name);
      if (!value) continue;
      pos_ = start + length;
      const bool terminated = name.back() == ';';
      // In attribute values a legacy name without ";" followed by "=" or an alphanumeric stays
      // literal, so that query strings such as "?a=1&copy=2" survive.
      if (in_attribute && !terminated && !eof() && (in_[pos_] == '=' || is_alnum(in_[pos_]))) {
        return "&" + std::string(name);
      }
      return std::string(*value);
    }
    // pos_ has not moved, so the unknown name follows as ordinary text.
    return "&";
  }

  std::string numeric_reference() {
    const std::size_t hash = pos_;
    ++pos_;
    const bool hex = !eof() && (in_[pos_] == 'x' || in_[pos_] == 'X');
    if (hex) ++pos_;
    const std::size_t digits = pos_;
    char32_t value = 0;
    bool too_large = false;
    while (!eof() && (hex ? is_hex(in_[pos_]) : is_digit(in_[pos_]))) {
      const char32_t digit = static_cast<char32_t>(hex ? hex_value(in_[pos_]) : in_[pos_] - '0');
      // Once the value passes the last code point it is no longer updated, so a long run of digits
      // cannot overflow it, yet the digits are still consumed. For "&#x41;" the value goes 4, then
      // 4 * 16 + 1 = 65.
      if (!too_large) {
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) too_large = true;
      }
      ++pos_;
    }
    if (pos_ == digits) {
      pos_ = hash;  // "&#" without digits stays literal; what follows is read as text again
      return "&";
    }
    // The ";" is optional, so "&#65 " also works.
    if (!eof() && in_[pos_] == ';') ++pos_;
    // NUL, surrogates and values beyond Unicode cannot stand as characters in the output.
    if (too_large || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return REPLACEMENT;
    // "&#150;" is 0x96, so entry 22 is read and gives 0x2013.
    if (value >= 0x80 && value <= 0x9F) value = WINDOWS_1252_C1[value - 0x80];
    return u32_to_utf8(std::u32string(1, value));
  }

  std::string in_;
  // Never greater than in_.size(); the methods rely on this when they index or subtract.
  std::size_t pos_ = 0;
  std::string text_;
  std::string raw_end_tag_;  // set while inside script or style
  std::vector<HtmlToken> tokens_;
};

}  // namespace

// Exact and case-sensitive. lower_bound gives the first entry not less than the name, so equality
// still has to be checked. The returned view points into the constant table and stays valid for
// the whole run of the program.
std::optional<std::string_view> html_named_reference(std::string_view name) {
  const auto it = std::lower_bound(
      std::begin(NAMED_REFERENCES), std::end(NAMED_REFERENCES), name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  if (it == std::end(NAMED_REFERENCES) || it->name != name) return std::nullopt;
  return it->value;
}

std::vector<HtmlToken> tokenize_html(std::string_view html) { return Tokenizer(html).run(); }

}  // namespace pemble
