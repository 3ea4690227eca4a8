#include <algorithm>
#include <array>

#include "engine/link_screen.h"
#include "report/indicator_passes.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/url.h"

namespace pemble {
namespace {

std::string last_label(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  return ascii_lower(dot == std::string_view::npos ? host : host.substr(dot + 1));
}

bool is_ip_literal(std::string_view host) {
  return !host.empty() && (host.front() == '[' || std::all_of(host.begin(), host.end(), [](char c) {
                             return (c >= '0' && c <= '9') || c == '.';
                           }));
}

// The text a finder reads, and how a stretch it takes is turned back into the text as written and
// claimed. The plain pass reads the message itself; the folded pass reads it with the link
// screen's disguises undone, where a stretch is located again in the message.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual const std::string& text() const = 0;
  virtual std::string raw(std::size_t begin, std::size_t end) const = 0;
  virtual void claim(std::size_t begin, std::size_t end) = 0;
};

class PlainSubject final : public Subject {
 public:
  explicit PlainSubject(ScanText& text) : text_(text) {}
  const std::string& text() const override { return text_.text(); }
  std::string raw(std::size_t begin, std::size_t end) const override {
    return text_.raw(begin, end);
  }
  void claim(std::size_t begin, std::size_t end) override { text_.claim(begin, end); }

 private:
  ScanText& text_;
};

// Byte offsets where characters start in `s`, and its end.
std::vector<std::size_t> character_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) starts.push_back(i);
  }
  starts.push_back(s.size());
  return starts;
}

class FoldedSubject final : public Subject {
 public:
  FoldedSubject(ScanText& text, std::string folded) : text_(text), folded_(std::move(folded)) {}
  const std::string& text() const override { return folded_; }

  std::string raw(std::size_t begin, std::size_t end) const override {
    const auto span = locate(begin, end);
    return span ? text_.raw(span->first, span->second) : folded_.substr(begin, end - begin);
  }

  void claim(std::size_t begin, std::size_t end) override {
    if (const auto span = locate(begin, end)) text_.claim(span->first, span->second);
    for (std::size_t i = begin; i < end; ++i) folded_[i] = ' ';
  }

 private:
  // Where the message holds what folds into folded_[begin, end): the shortest stretch whose folding
  // still holds it, found by halving (folding is the link screen's and keeps no offsets). Only
  // disguised finds come here, so the few extra foldings cost little.
  std::optional<std::pair<std::size_t, std::size_t>> locate(std::size_t begin,
                                                            std::size_t end) const {
    const std::string wanted = folded_.substr(begin, end - begin);
    const std::string& s = text_.text();
    const auto starts = character_starts(s);
    const auto holds = [&](std::size_t from, std::size_t to) {
      return fold_link_disguises(
                 std::string_view(s).substr(starts[from], starts[to] - starts[from]))
                 .find(wanted) != std::string::npos;
    };
    const std::size_t last = starts.size() - 1;
    if (!holds(0, last)) return std::nullopt;
    std::size_t lo = 0, hi = last;  // the latest start that still holds it
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      if (holds(mid, last))
        lo = mid;
      else
        hi = mid - 1;
    }
    const std::size_t from = lo;
    lo = from + 1;
    hi = last;  // the earliest end that holds it
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (holds(from, mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return std::make_pair(starts[from], starts[lo]);
  }

  ScanText& text_;
  std::string folded_;
};

// The finders' patterns start no address right after a letter of a script that imitates Latin ones:
// "еvil.com" with a Cyrillic "е" is "evil.com" to the folded pass, never "vil.com" to the plain one.

// Characters of a URL as people paste them: printable ASCII but for quotes and angle brackets.
constexpr std::string_view URL_CHARS = R"([\x21\x23-\x26\x28-\x3b\x3d\x3f-\x7e])";

// Trailing sentence punctuation is not part of a link; a closing bracket is, when it closes one.
std::size_t trimmed_end(std::string_view text, std::size_t begin, std::size_t end) {
  while (end > begin) {
    const char c = text[end - 1];
    if (c == ')' || c == ']') {
      const char open = c == ')' ? '(' : '[';
      const auto span = text.substr(begin, end - begin);
      if (std::count(span.begin(), span.end(), open) >= std::count(span.begin(), span.end(), c)) {
        break;
      }
    } else if (std::string_view(".,;:!?'\"}").find(c) == std::string_view::npos) {
      break;
    }
    --end;
  }
  return end;
}

std::string host_value(std::string_view host) {
  std::string h = ascii_lower(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

// LINE and Telegram links name a handle: line.me/ti/p/~id, line.me/R/ti/p/@id, t.me/name.
void add_link_handles(const std::string& host, const std::string& path, const std::string& raw,
                      std::vector<Indicator>& found) {
  static const Regex line_path(R"(^/(?:R/)?ti/p/[~@]([A-Za-z0-9._\-]{2,30})/?$)");
  static const Regex telegram_path(R"(^/([A-Za-z][A-Za-z0-9_]{3,31})/?$)");
  if (host == "line.me") {
    if (auto m = line_path.search(path))
      add_indicator(found, INDICATOR_LINE_ID, ascii_lower(*m->groups[1]), raw);
  } else if (host == "t.me" || host == "telegram.me") {
    if (auto m = telegram_path.search(path)) {
      const std::string name = ascii_lower(*m->groups[1]);
      if (name != "joinchat" && name != "share") {
        add_indicator(found, INDICATOR_MESSENGER_HANDLE, "telegram:" + name, raw);
      }
    }
  }
}

void find_urls(Subject& text, std::vector<Indicator>& found) {
  static const Regex url(
      std::string(R"((?<![A-Za-z0-9\p{Cyrillic}\p{Greek}\p{Armenian}])(?:(?:https?|ftp)://|www\.))") + std::string(URL_CHARS) + "+",
      RegexOptions{.caseless = true});
  for (const RegexMatch& m : url.find_all(text.text())) {
    const std::size_t end = trimmed_end(text.text(), m.begin, m.end);
    const std::string written = text.text().substr(m.begin, end - m.begin);
    const bool has_scheme = written.find("://") != std::string::npos;
    const auto parsed = parse_url(has_scheme ? written : "http://" + written);
    if (!parsed || parsed->host.empty()) continue;
    const std::string host = host_value(parsed->host);
    if (!is_ip_literal(host) && !has_public_top_level_domain(host)) continue;
    const std::string raw = text.raw(m.begin, end);
    std::string value = has_scheme ? parsed->scheme + "://" : std::string();
    value += host;
    if (parsed->port) value += ":" + std::to_string(*parsed->port);
    value += parsed->path == "/" && written.back() != '/' ? std::string() : parsed->path;
    if (!parsed->query.empty()) value += "?" + parsed->query;
    add_indicator(found, INDICATOR_WEB_ADDRESS, value, raw);
    if (!is_ip_literal(host)) add_indicator(found, INDICATOR_DOMAIN, host, raw);
    add_link_handles(host, parsed->path, raw, found);
    text.claim(m.begin, end);
  }
}

void find_emails(Subject& text, std::vector<Indicator>& found) {
  static const Regex email(
      R"((?<![A-Za-z0-9._%+\-\p{Cyrillic}\p{Greek}\p{Armenian}])[A-Za-z0-9][A-Za-z0-9._%+\-]{0,63}@((?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24})(?![A-Za-z0-9\-]))");
  for (const RegexMatch& m : email.find_all(text.text())) {
    const std::string host = host_value(*m.groups[1]);
    if (!has_public_top_level_domain(host)) continue;
    const std::string raw = text.raw(m.begin, m.end);
    add_indicator(found, INDICATOR_EMAIL, ascii_lower(m.str()), raw);
    add_indicator(found, INDICATOR_DOMAIN, host, raw);
    text.claim(m.begin, m.end);
  }
}

// "busy.Now", "ok.So": a capitalised word after a dot is a sentence, unless its TLD is one that
// disguised contacts use.
bool reads_as_sentence_break(std::string_view host) {
  const auto dot = host.rfind('.');
  const std::string_view tld = host.substr(dot + 1);
  const bool capitalised =
      tld.size() > 1 && tld[0] >= 'A' && tld[0] <= 'Z' &&
      std::all_of(tld.begin() + 1, tld.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!capitalised) return false;
  const std::string lower = ascii_lower(tld);
  return std::find(SPACED_DOT_TLDS.begin(), SPACED_DOT_TLDS.end(), lower) == SPACED_DOT_TLDS.end();
}

void find_bare_domains(Subject& text, std::vector<Indicator>& found) {
  static const Regex domain(
      std::string(
          R"((?<![A-Za-z0-9@._\-/\p{Cyrillic}\p{Greek}\p{Armenian}])((?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24})(?![A-Za-z0-9\-@])((?:/)") +
      std::string(URL_CHARS) + "*)?)");
  for (const RegexMatch& m : domain.find_all(text.text())) {
    const std::string& written_host = *m.groups[1];
    if (!has_public_top_level_domain(written_host) || reads_as_sentence_break(written_host))
      continue;
    const std::size_t end = trimmed_end(text.text(), m.begin, m.end);
    const std::string host = host_value(written_host);
    const std::string raw = text.raw(m.begin, end);
    const std::size_t path_begin = m.begin + written_host.size();
    if (end > path_begin) {
      const std::string path = text.text().substr(path_begin, end - path_begin);
      add_indicator(found, INDICATOR_WEB_ADDRESS, host + path, raw);
      add_link_handles(host, path, raw, found);
    }
    add_indicator(found, INDICATOR_DOMAIN, host, raw);
    text.claim(m.begin, end);
  }
}

}  // namespace

bool has_public_top_level_domain(std::string_view host) {
  const std::string tld = last_label(host);
  return std::all_of(tld.begin(), tld.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         is_top_level_domain(tld);
}

void find_web_indicators(ScanText& text, std::vector<Indicator>& found) {
  PlainSubject plain(text);
  find_urls(plain, found);
  find_emails(plain, found);
  find_bare_domains(plain, found);
  // Then what the disguises hid ("evil[dot]com", "lee at gmail dot com", "hxxps://", a Cyrillic
  // "е"), read in the link screen's folding of what is left.
  std::string folded = fold_link_disguises(text.text());
  if (folded == text.text()) return;
  FoldedSubject disguised(text, std::move(folded));
  find_urls(disguised, found);
  find_emails(disguised, found);
  find_bare_domains(disguised, found);
}

}  // namespace pemble
