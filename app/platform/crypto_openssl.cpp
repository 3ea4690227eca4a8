/*
 * Implements the digest, Base64, random bytes and comparison on OpenSSL. A failed digest or random
 * call becomes an exception, so callers never receive a partial result as if it were complete.
 * Base64 and random bytes pass large buffers in chunks because OpenSSL counts those lengths in
 * int.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace pemble {

std::string sha256_digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three: 4 bytes give 8. EVP_EncodeBlock also writes a NUL
  // that it doesn't count; the next chunk overwrites it, and the last lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length, so large inputs go through in whole 3-byte groups.
  constexpr std::size_t CHUNK = 3 * 1024 * 1024;
  std::size_t written = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += CHUNK) {
    const std::size_t n = std::min(CHUNK, bytes.size() - pos);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written),
        reinterpret_cast<const unsigned char*>(bytes.data() + pos), static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

void random_bytes(unsigned char* out, std::size_t size) {
  constexpr std::size_t CHUNK = 1 << 30;  // RAND_bytes takes an int length
  for (std::size_t pos = 0; pos < size; pos += CHUNK) {
    const std::size_t n = std::min(CHUNK, size - pos);
    if (RAND_bytes(out + pos, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes available");
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both, so unequal lengths must be rejected first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pemble
