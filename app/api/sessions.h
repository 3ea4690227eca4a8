#pragma once

// How a browser signs in without a credential that other pages could borrow: the panel hands the
// browser a one-time login code in the address's fragment (never sent to a server), and the page
// trades it, or the API token that the user pasted, for a session secret that it keeps in its
// tab's sessionStorage and sends as "Authorization: Bearer ...". Sessions live in memory only and
// end with the program.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pemble {

// The page in the data directory that "Open management" opens: it forwards to the management
// address with the login code in the fragment, so that the code is never on a command line.
inline constexpr const char* LOGIN_PAGE_FILE = "open-management.html";

class BrowserSessions {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds LOGIN_CODE_LIFETIME{60};
  // Codes not yet used, and sessions: the oldest go first beyond these.
  static constexpr std::size_t MAX_LOGIN_CODES = 16;
  static constexpr std::size_t MAX_SESSIONS = 64;

  // `clock` defaults to the steady clock (tests pass their own).
  explicit BrowserSessions(Clock clock = {});

  // A new login code (64 lower-case hexadecimal digits), good for one trade within
  // LOGIN_CODE_LIFETIME.
  std::string issue_login_code();
  // A new session secret for a code issued less than LOGIN_CODE_LIFETIME ago and not used before;
  // nullopt otherwise. The code is spent either way.
  std::optional<std::string> redeem_login_code(std::string_view code);
  // A new session secret (for a browser that proved it knows the API token).
  std::string open_session();
  // True for the secret of a live session.
  bool is_session(std::string_view secret) const;

 private:
  struct Code {
    std::string value;
    std::chrono::steady_clock::time_point issued;
  };

  Clock clock_;
  mutable std::mutex mutex_;
  std::list<Code> codes_;
  std::list<std::string> sessions_;  // oldest first
};

// The HTML of the forwarding page: no script of its own beyond the forward, no outside resource.
std::string login_page_html(std::string_view address);

// Writes the forwarding page to `file` anew (readable by its owner only) and returns the file's
// path. Throws std::filesystem::filesystem_error when it cannot be written.
std::filesystem::path write_login_page(const std::filesystem::path& file, std::string_view address);

// The file's "file://" URL, its path percent-encoded where needed.
std::string file_url(const std::filesystem::path& file);

// The management address with the login code and, when given, the page to show after it: e.g.
// "http://127.0.0.1:8891/#login=<code>" or ".../#/review?login=<code>".
std::string login_address(std::string_view management_url, std::string_view code,
                          std::string_view page_fragment = {});

}  // namespace pemble
