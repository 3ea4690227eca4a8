#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pemble {

// Keccak-256 as Ethereum uses it (the original Keccak padding, not SHA3-256's). OpenSSL offers it
// only from 3.2 on, so the permutation is kept here.
std::array<std::uint8_t, 32> keccak256(std::string_view bytes);

// The 256-bit sponge with the given domain padding byte: 0x01 is Keccak-256, 0x06 is SHA3-256
// (which lets the permutation be checked against OpenSSL's SHA3).
std::array<std::uint8_t, 32> keccak256_sponge(std::string_view bytes, std::uint8_t padding);

}  // namespace pemble
