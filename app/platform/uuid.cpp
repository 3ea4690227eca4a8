/*
 * Builds a UUID from sixteen random bytes; random_uuid() cuts the 32 digits of random_uuid_hex()
 * into groups of 8, 4, 4, 4 and 12 joined by hyphens.
 */
#include "platform/uuid.h"

#include "platform/crypto.h"

namespace pemble {

std::string random_uuid_hex() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string random_uuid() {
  const std::string hex = random_uuid_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace pemble
