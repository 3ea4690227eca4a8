/*
 * Makes, stores and compares the token that API requests carry. load_or_create_api_token returns
 * the file's text when is_api_token accepts it and otherwise puts a fresh token in its place,
 * trying up to 20 times.
 */
#include "api/access_token.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/system.h"
#include "platform/crypto.h"
#include "support/text.h"

namespace pemble {

namespace {

constexpr std::size_t TOKEN_BYTES = 32;

std::string read_token_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives the same empty string as an empty file.
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return trim_ascii(text);
}

}  // namespace

std::string make_api_token() { return random_hex(TOKEN_BYTES); }

bool is_api_token(std::string_view text) {
  return text.size() == 2 * TOKEN_BYTES && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string load_or_create_api_token(const std::filesystem::path& file) {
  create_private_directories(file.parent_path());
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string token = read_token_file(file);
    if (is_api_token(token)) {
      restrict_to_owner(file);
      return token;
    }
    std::error_code error;
    // Attempts 0 to 4 wait 50 ms each, 250 ms in all, before a file without a valid token is
    // removed.
    if (std::filesystem::exists(file, error) && attempt < 5) {
      // Another start may be writing it at this moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!token.empty() || std::filesystem::exists(file, error))
      std::filesystem::remove(file, error);
    token = make_api_token();
    // After a false result the loop reads the file again, so a valid token written meanwhile is
    // used.
    if (create_private_file(file, token + "\n")) return token;
  }
  throw std::filesystem::filesystem_error("cannot make the API access token", file,
                                          std::make_error_code(std::errc::io_error));
}

bool api_token_matches(std::string_view expected, std::string_view given) {
  // An empty expected token matches nothing, not even an empty given one.
  return !expected.empty() && constant_time_equal(expected, given);
}

}  // namespace pemble
