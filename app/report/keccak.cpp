/*
 * Computes 256-bit Keccak digests with a sponge: input is XORed into a 25-lane state one block at
 * a time, the permutation runs after each block, and the digest is read from the first four lanes.
 * keccak256 only fixes the padding byte; keccak256_sponge holds the whole flow. The state is local
 * to each call, so calls share nothing.
 */
#include "report/keccak.h"

#include <bit>
#include <cstring>

namespace pemble {
namespace {

constexpr std::array<std::uint64_t, 24> ROUND_CONSTANTS{
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotation of lane (x, y), indexed x + 5y.
constexpr std::array<int, 25> ROTATIONS{0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                        25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// The 200-byte state less twice the 32-byte output: 200 - 64 = 136, which is 17 whole lanes.
constexpr std::size_t RATE = 136;  // bytes absorbed per permutation for a 256-bit output

void keccak_f1600(std::array<std::uint64_t, 25>& a) {
  for (const std::uint64_t rc : ROUND_CONSTANTS) {
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // Moved lanes go to a second array, since writing in place would overwrite lanes not yet read.
    // Lane (1, 0), for one, is rotated by 1 and lands at b[10].
    std::array<std::uint64_t, 25> b{};
    for (int x = 0; x < 5; ++x) {
      for (int y = 0; y < 5; ++y) {
        b[y + 5 * ((2 * x + 3 * y) % 5)] = std::rotl(a[x + 5 * y], ROTATIONS[x + 5 * y]);
      }
    }
    for (int y = 0; y < 25; y += 5) {
      for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    a[0] ^= rc;
  }
}

void absorb_block(std::array<std::uint64_t, 25>& state, const std::uint8_t* block) {
  for (std::size_t i = 0; i < RATE / 8; ++i) {
    std::uint64_t lane = 0;
    // Lanes are little-endian: byte 7 goes in first so that byte 0 ends up lowest, whatever the
    // host's byte order.
    for (int b = 7; b >= 0; --b) lane = (lane << 8) | block[i * 8 + static_cast<std::size_t>(b)];
    state[i] ^= lane;
  }
  keccak_f1600(state);
}

}  // namespace

std::array<std::uint8_t, 32> keccak256(std::string_view bytes) {
  return keccak256_sponge(bytes, 0x01);
}

std::array<std::uint8_t, 32> keccak256_sponge(std::string_view bytes, std::uint8_t padding) {
  std::array<std::uint64_t, 25> state{};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  while (left >= RATE) {
    absorb_block(state, data);
    data += RATE;
    left -= RATE;
  }
  // At most 135 bytes are left, so the padding fits. Empty input, or a multiple of 136 bytes,
  // still gets a block of padding alone. With 135 left, both marks fall on one byte, hence the
  // XOR: 0x01 ^ 0x80 = 0x81.
  std::uint8_t last[RATE] = {};
  if (left > 0) std::memcpy(last, data, left);
  last[left] ^= padding;
  last[RATE - 1] ^= 0x80;
  absorb_block(state, last);

  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

}  // namespace pemble
