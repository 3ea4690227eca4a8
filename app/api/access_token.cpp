/*
 * Makes, recognises, stores and compares the API's access token, with one size constant shared by
 * making and checking, and a general routine that replaces a private file beneath the token's
 * writing.
 */
#include "api/access_token.h"

#include <algorithm>
#include <system_error>

#include "platform/system.h"
#include "platform/crypto.h"

namespace pemble {

namespace {

constexpr std::size_t TOKEN_BYTES = 32;

}  // namespace

std::string make_api_token() { return random_hex(TOKEN_BYTES); }

bool is_api_token(std::string_view text) {
  // Two digits stand for one byte, so 32 bytes need exactly 64 characters; upper-case digits are
  // refused.
  return text.size() == 2 * TOKEN_BYTES && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

void replace_private_file(const std::filesystem::path& path, std::string_view content) {
  create_private_directories(path.parent_path());
  // A removal error is ignored, since the creation's result decides; after three failed rounds the
  // exception names the path.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (create_private_file(path, content)) return;
  }
  throw std::filesystem::filesystem_error("cannot write the file", path,
                                          std::make_error_code(std::errc::file_exists));
}

void write_api_token(const std::filesystem::path& file, std::string_view token) {
  replace_private_file(file, std::string(token) + "\n");
}

bool api_token_matches(std::string_view expected, std::string_view given) {
  return !expected.empty() && constant_time_equal(expected, given);
}

}  // namespace pemble
