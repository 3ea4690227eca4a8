#include "api/sessions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "api/access_token.h"
#include "platform/crypto.h"

namespace pemble {

namespace {

constexpr std::size_t SECRET_BYTES = 32;

// Only characters that need no escaping in an HTML attribute or a script string: the address is
// the program's own, so anything else means it is not one.
bool is_plain_address(std::string_view address) {
  return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(":/.-_#?=&").find(c) != std::string_view::npos;
  });
}

}  // namespace

BrowserSessions::BrowserSessions(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::string BrowserSessions::issue_login_code() {
  std::string code = random_hex(SECRET_BYTES);
  std::lock_guard<std::mutex> lock(mutex_);
  codes_.push_back({code, clock_()});
  while (codes_.size() > MAX_LOGIN_CODES) codes_.pop_front();
  return code;
}

std::optional<std::string> BrowserSessions::redeem_login_code(std::string_view code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_();
    const auto found = std::find_if(codes_.begin(), codes_.end(), [&](const Code& entry) {
      return api_token_matches(entry.value, code);
    });
    if (found == codes_.end()) return std::nullopt;
    const bool fresh = now - found->issued < LOGIN_CODE_LIFETIME;
    codes_.erase(found);
    if (!fresh) return std::nullopt;
  }
  return open_session();
}

std::string BrowserSessions::open_session() {
  std::string secret = random_hex(SECRET_BYTES);
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.push_back(secret);
  while (sessions_.size() > MAX_SESSIONS) sessions_.pop_front();
  return secret;
}

bool BrowserSessions::is_session(std::string_view secret) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const std::string& session) { return api_token_matches(session, secret); });
}

std::string login_page_html(std::string_view address) {
  if (!is_plain_address(address)) throw std::invalid_argument("not a management address");
  const std::string a(address);
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + a + "\">"
         "<title>Pemble</title></head>\n<body><script>location.replace(\"" + a +
         "\");</script><p><a href=\"" + a + "\">Open Pemble</a></p></body></html>\n";
}

std::filesystem::path write_login_page(const std::filesystem::path& file, std::string_view address) {
  replace_private_file(file, login_page_html(address));
  return file;
}

std::string file_url(const std::filesystem::path& file) {
  static constexpr std::string_view KEPT =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/:";
  const std::u8string absolute = std::filesystem::absolute(file).generic_u8string();
  const std::string path(absolute.begin(), absolute.end());
  // "/home/..." on POSIX, "C:/Users/..." on Windows.
  std::string url = !path.empty() && path.front() == '/' ? "file://" : "file:///";
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (const char c : path) {
    if (KEPT.find(c) != std::string_view::npos) {
      url.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      url += {'%', HEX[byte >> 4], HEX[byte & 15]};
    }
  }
  return url;
}

std::string login_address(std::string_view management_url, std::string_view code,
                          std::string_view page_fragment) {
  std::string address(management_url.substr(0, management_url.find('#')));
  if (page_fragment.empty() || page_fragment == "#") return address + "#login=" + std::string(code);
  const std::string fragment(page_fragment.front() == '#' ? page_fragment : "#" + std::string(page_fragment));
  return address + fragment + (fragment.find('?') == std::string::npos ? "?" : "&") + "login=" +
         std::string(code);
}

}  // namespace pemble
