#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pemble {

// SHA-256 of the bytes: the 32 bytes of the digest, and the same as 64 lower-case hexadecimal digits.
std::string sha256_digest(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Fills the buffer from the system's cryptographically secure random source; throws when there is none.
void random_bytes(unsigned char* out, std::size_t size);
// `count` random bytes from the same source, as 2 * count lower-case hexadecimal digits.
std::string random_hex(std::size_t count);

// The bytes as lower-case hexadecimal digits, two for each.
std::string lower_hex(std::string_view bytes);

// Equality in time that depends only on the lengths, not on where the texts differ (for secrets).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace pemble
