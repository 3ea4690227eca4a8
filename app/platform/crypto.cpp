// What crypto.h answers the same way on every OS, built on the back end's digest and random bytes
// (crypto_openssl.cpp, win32/crypto.cpp).
#include "platform/crypto.h"

namespace pemble {

std::string lower_hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return lower_hex(sha256_digest(bytes)); }

std::string random_hex(std::size_t count) {
  std::string bytes(count, '\0');
  random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count);
  return lower_hex(bytes);
}

}  // namespace pemble
