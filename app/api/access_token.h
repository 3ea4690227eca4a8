#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pemble {

// The file in the data directory that holds the API's access token.
inline constexpr const char* API_TOKEN_FILE = "api-token";
// The cookie that "/?token=..." sets for the browser.
inline constexpr const char* API_TOKEN_COOKIE = "pemble_token";

// A new token: 32 random bytes as 64 lower-case hexadecimal digits.
std::string make_api_token();

// True for text of the form make_api_token gives.
bool is_api_token(std::string_view text);

// The token kept in `file`; made at the first start (and anew when the file holds no token) and
// written with mode 0600, its directory created private. Throws std::filesystem::filesystem_error
// when the file can be neither read nor written.
std::string load_or_create_api_token(const std::filesystem::path& file);

// Compares a token that a request carries with the expected one in time that does not depend on
// where they differ.
bool api_token_matches(std::string_view expected, std::string_view given);

}  // namespace pemble
