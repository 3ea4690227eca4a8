/*
 * Checks how the API access token is created in a file, reused, replaced when unreadable as a
 * token, and compared.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "api/access_token.h"
#include "common/temp_dir.h"

namespace pemble {
namespace {

TEST(AccessToken, MadeOnceAsPrivateRandomHexAndKeptAfterwards) {
  test::TempDir dir;
  // The data directory does not exist yet, so the call must create it as well, with mode 0700.
  const auto file = dir / "data" / API_TOKEN_FILE;
  const std::string token = load_or_create_api_token(file);
  EXPECT_TRUE(is_api_token(token)) << token;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(load_or_create_api_token(file), token);

  test::TempDir other;
  EXPECT_NE(load_or_create_api_token(other / API_TOKEN_FILE), token);

  // A file that holds no token (cut short, edited by hand) is replaced by a new token.
  test::write_file(file, "not a token\n");
  const std::string replaced = load_or_create_api_token(file);
  EXPECT_TRUE(is_api_token(replaced));
  EXPECT_NE(replaced, token);
}

TEST(AccessToken, MatchesOnlyTheWholeToken) {
  const std::string token = make_api_token();
  EXPECT_TRUE(api_token_matches(token, token));
  // A token has 64 characters, so this is one short.
  EXPECT_FALSE(api_token_matches(token, token.substr(0, 63)));
  EXPECT_FALSE(api_token_matches(token, token + "0"));
  EXPECT_FALSE(api_token_matches(token, ""));
  // Two empty strings are equal but still must not match.
  EXPECT_FALSE(api_token_matches("", ""));
  std::string changed = token;
  // Alters only the last character, which a comparison that stops early would miss.
  changed[63] = changed[63] == '0' ? '1' : '0';
  EXPECT_FALSE(api_token_matches(token, changed));
}

}  // namespace
}  // namespace pemble
