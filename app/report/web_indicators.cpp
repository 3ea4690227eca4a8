#include <libpsl.h>

#include <algorithm>
#include <array>

#include "report/indicator_passes.h"
#include "support/regex.h"
#include "support/text.h"
#include "support/url.h"

namespace pemble {
namespace {

// Top-level domains that scam messages use and that still count after a capital letter, where a
// sentence break without a space ("busy.Now") would otherwise read as a host name.
constexpr std::array<std::string_view, 24> COMMON_SCAM_TLDS{
    "com", "net",  "org", "info", "biz",    "xyz",  "top",  "me",   "io", "tw", "jp", "cc",
    "vip", "shop", "app", "site", "online", "club", "link", "live", "cn", "hk", "co", "asia"};

const psl_ctx_t* suffix_list() {
  // The list Debian keeps current in the publicsuffix package, else the one built into libpsl.
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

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

void find_urls(ScanText& text, std::vector<Indicator>& found) {
  static const Regex url(
      std::string(R"((?<![A-Za-z0-9])(?:(?:https?|ftp)://|www\.))") + std::string(URL_CHARS) + "+",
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

void find_emails(ScanText& text, std::vector<Indicator>& found) {
  static const Regex email(
      R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9][A-Za-z0-9._%+\-]{0,63}@((?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24})(?![A-Za-z0-9\-]))");
  for (const RegexMatch& m : email.find_all(text.text())) {
    const std::string host = host_value(*m.groups[1]);
    if (!has_public_top_level_domain(host)) continue;
    const std::string raw = text.raw(m.begin, m.end);
    add_indicator(found, INDICATOR_EMAIL, ascii_lower(m.str()), raw);
    add_indicator(found, INDICATOR_DOMAIN, host, raw);
    text.claim(m.begin, m.end);
  }
}

// "busy.Now", "ok.So": a capitalised word after a dot is a sentence, unless its TLD is a common
// one.
bool reads_as_sentence_break(std::string_view host) {
  const auto dot = host.rfind('.');
  const std::string_view tld = host.substr(dot + 1);
  const bool capitalised =
      tld.size() > 1 && tld[0] >= 'A' && tld[0] <= 'Z' &&
      std::all_of(tld.begin() + 1, tld.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (!capitalised) return false;
  const std::string lower = ascii_lower(tld);
  return std::find(COMMON_SCAM_TLDS.begin(), COMMON_SCAM_TLDS.end(), lower) ==
         COMMON_SCAM_TLDS.end();
}

void find_bare_domains(ScanText& text, std::vector<Indicator>& found) {
  static const Regex domain(
      std::string(
          R"((?<![A-Za-z0-9@._\-/])((?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24})(?![A-Za-z0-9\-@])((?:/)") +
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
  if (tld.size() < 2 ||
      !std::all_of(tld.begin(), tld.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return false;
  }
  return psl_is_public_suffix2(suffix_list(), tld.c_str(),
                               PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

void find_web_indicators(ScanText& text, std::vector<Indicator>& found) {
  find_urls(text, found);
  find_emails(text, found);
  find_bare_domains(text, found);
}

}  // namespace pemble
