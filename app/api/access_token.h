#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pemble {

// The file in the data directory that holds the API's access token.
inline constexpr const char* API_TOKEN_FILE = "api-token";

// A new token: 32 random bytes as 64 lower-case hexadecimal digits.
std::string make_api_token();

// True for text of the form make_api_token gives.
bool is_api_token(std::string_view text);

// Writes `content` to a new file at `path` readable by its owner only (its directory created
// private), replacing whatever was there. Throws std::filesystem::filesystem_error when it cannot.
void replace_private_file(const std::filesystem::path& path, std::string_view content);

// Writes `token` to `file` anew (mode 0600, its directory created private), replacing whatever an
// earlier start left there. Throws std::filesystem::filesystem_error when it cannot be written.
void write_api_token(const std::filesystem::path& file, std::string_view token);

// Compares a token that a request carries with the expected one in time that does not depend on
// where they differ.
bool api_token_matches(std::string_view expected, std::string_view given);

}  // namespace pemble
