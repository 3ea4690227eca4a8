#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pemble {

// The normalised value of a crypto wallet address whose checksum holds, as a payment URI scheme and
// the address: "bitcoin:1...", "bitcoin:3...", "bitcoin:bc1..." (lower case), "ethereum:0x..." (in
// its EIP-55 mixed-case form), "tron:T...". nullopt for anything else, so random strings never
// count.
std::optional<std::string> wallet_address_value(std::string_view candidate);

// Base58Check: the payload (version byte included) when the text decodes and its four-byte double
// SHA-256 checksum holds.
std::optional<std::string> base58check_decode(std::string_view text);

// The EIP-55 mixed-case form of a 0x address of 40 hexadecimal digits (any case given).
std::string eip55_checksummed(std::string_view address);

}  // namespace pemble
