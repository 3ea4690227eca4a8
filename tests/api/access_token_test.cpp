/*
 * Checks the access token of the local API and the one-time login codes that open browser
 * sessions. The token test writes into a temporary directory and reads back both the content and
 * the permission bits, which mode_of supplies. The session test runs BrowserSessions on a clock
 * held in a local variable, so expiry is reached by adding to it and not by waiting. The last test
 * builds login addresses and the page that forwards to them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "api/access_token.h"
#include "api/sessions.h"
#include "common/temp_dir.h"

namespace pemble {
namespace {

// Returns the nine permission bits without the file type. A failed stat gives 0, so a missing file
// fails the comparison with 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(AccessToken, WrittenAnewAndPrivateOverWhatAnEarlierStartLeft) {
  test::TempDir dir;
  const auto file = dir / "data" / API_TOKEN_FILE;
  const std::string token = make_api_token();
  EXPECT_TRUE(is_api_token(token)) << token;
  EXPECT_NE(make_api_token(), token);
  write_api_token(file, token);
  EXPECT_EQ(test::read_file(file), token + "\n");
  EXPECT_EQ(mode_of(file), 0600u);
  // Nothing in the test creates the data directory, so the write has to do it, with access for the
  // owner alone.
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  // An older file that others could read is replaced, not written into.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  const std::string next = make_api_token();
  write_api_token(file, next);
  EXPECT_EQ(test::read_file(file), next + "\n");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(AccessToken, MatchesOnlyTheWholeToken) {
  const std::string token = make_api_token();
  EXPECT_TRUE(api_token_matches(token, token));
  EXPECT_FALSE(api_token_matches(token, token.substr(0, 63)));
  EXPECT_FALSE(api_token_matches(token, token + "0"));
  EXPECT_FALSE(api_token_matches(token, ""));
  EXPECT_FALSE(api_token_matches("", ""));
  std::string changed = token;
  // The new last character depends on the present one, so the two differ in every case: '0'
  // becomes '1', anything else becomes '0'.
  changed[63] = changed[63] == '0' ? '1' : '0';
  EXPECT_FALSE(api_token_matches(token, changed));
}

TEST(BrowserSessions, ALoginCodeOpensOneSessionWithinItsMinute) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The lambda holds now by reference, so each later addition to it moves the clock that sessions
  // reads.
  BrowserSessions sessions([&] { return now; });

  const std::string code = sessions.issue_login_code();
  EXPECT_TRUE(is_api_token(code)) << "as long and as random as the token";
  EXPECT_FALSE(sessions.is_session(code)) << "a code is no session";
  now += std::chrono::seconds(59);
  const auto secret = sessions.redeem_login_code(code);
  ASSERT_TRUE(secret);
  EXPECT_TRUE(sessions.is_session(*secret));
  EXPECT_NE(*secret, code);
  EXPECT_FALSE(sessions.redeem_login_code(code)) << "used once";

  const std::string late = sessions.issue_login_code();
  // This lands exactly on the end of the lifetime, so the limit itself already counts as expired.
  now += BrowserSessions::LOGIN_CODE_LIFETIME;
  EXPECT_FALSE(sessions.redeem_login_code(late)) << "expired";
  EXPECT_FALSE(sessions.redeem_login_code(std::string(64, '0')));
  EXPECT_FALSE(sessions.redeem_login_code(""));
  EXPECT_FALSE(sessions.is_session(""));

  // Each tab has a session of its own; the oldest go once there are too many.
  const std::string first = sessions.open_session();
  EXPECT_NE(sessions.open_session(), first);
  // The loop alone opens MAX_SESSIONS sessions, which pushes out the ones opened before it, first
  // and the one behind secret among them.
  for (std::size_t i = 0; i < BrowserSessions::MAX_SESSIONS; ++i) sessions.open_session();
  EXPECT_FALSE(sessions.is_session(first));
  EXPECT_FALSE(sessions.is_session(*secret));
}

TEST(BrowserSessions, TheLoginPageForwardsToTheCodeInTheFragmentAndIsTheOwnersAlone) {
  EXPECT_EQ(login_address("http://127.0.0.1:8891/", "c0de"), "http://127.0.0.1:8891/#login=c0de");
  // A route brings its own #, so the code follows after a question mark and still stays in the
  // fragment, which browsers do not send to a server.
  EXPECT_EQ(login_address("http://127.0.0.1:8891/", "c0de", "#/review"),
            "http://127.0.0.1:8891/#/review?login=c0de");

  test::TempDir dir;
  // The space in the directory name is there for file_url below, which must write it as %20 while
  // the file itself is written under the plain path.
  const auto file = dir / "data dir" / LOGIN_PAGE_FILE;
  const std::string address = login_address("http://127.0.0.1:8891/", "c0de", "#/review");
  EXPECT_EQ(write_login_page(file, address), file);
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string html = test::read_file(file);
  // The address stands in the page twice, as a refresh and in a script, so both places must carry
  // it unchanged.
  EXPECT_NE(html.find("content=\"0;url=" + address + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("location.replace(\"" + address + "\")"), std::string::npos) << html;
  EXPECT_EQ(file_url(file), "file://" + dir.path().string() + "/data%20dir/" + LOGIN_PAGE_FILE);

  // Written anew for the next code.
  write_login_page(file, login_address("http://127.0.0.1:8891/", "beef"));
  EXPECT_EQ(test::read_file(file).find("c0de"), std::string::npos);
  // Only the program's own kind of address goes into the page.
  EXPECT_THROW(login_page_html("http://127.0.0.1:8891/\"><script>"), std::invalid_argument);
}

}  // namespace
}  // namespace pemble
