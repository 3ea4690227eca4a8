/*
 * Tests the wallet address check and the Keccak-256 hash in the same library. The hash is compared
 * with known digests and, outside Windows, its sponge is compared with OpenSSL's SHA3-256 at many
 * input lengths. The address test then feeds single candidates to wallet_address_value, which
 * returns the address with its chain's name in front, or nothing.
 */
#include "report/wallets.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <openssl/evp.h>  // SHA-3 to check the sponge against; the Windows build has no OpenSSL
#endif

#include "report/keccak.h"

namespace pemble {
namespace {

// Writes the high half of each byte first, in lower case and with leading zeros kept, so 0x0a
// becomes "0a" and a digest is 64 characters long.
std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

TEST(Keccak256, MatchesKnownDigests) {
  EXPECT_EQ(hex(keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hex(keccak256("abc")),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(hex(keccak256("The quick brown fox jumps over the lazy dog")),
            "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
}

#ifndef _WIN32
// SHA3-256 takes in 136 bytes per block, so lengths 0 to 300 cross the block edge at 136 and again
// at 272, including 135, where the padding has a single byte left.
TEST(Keccak256, SpongeAgreesWithOpensslSha3OverEveryBlockBoundary) {
  for (std::size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    std::string input;
    // The byte pattern repeats only after 256 bytes, so neighbouring blocks differ and a block
    // that was skipped or read twice would change the digest.
    for (std::size_t i = 0; i < n; ++i) input.push_back(static_cast<char>(i * 7 + 3));
    std::array<std::uint8_t, 32> expected{};
    unsigned int size = 0;
    ASSERT_EQ(
        EVP_Digest(input.data(), input.size(), expected.data(), &size, EVP_sha3_256(), nullptr), 1);
    // SHA-3 and the original Keccak share the sponge and differ in the padding byte. Passing
    // SHA-3's 0x06 is what makes the results comparable.
    EXPECT_EQ(hex(keccak256_sponge(input, 0x06)), hex(expected));
  }
}
#endif

// Most refused candidates are a valid address with one character or its case changed, so the
// checksum has to catch them. Bech32 in upper case is stored in lower case, but mixed case is
// refused. Ethereum keeps its case, since there the case itself is the checksum; an address all in
// lower case carries none and is accepted.
TEST(WalletAddress, TakesOnlyAddressesWhoseChecksumHolds) {
  struct Case {
    const char* name;
    const char* candidate;
    const char* value;  // nullptr: not an address
  } cases[] = {
      {"bitcoin p2pkh", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa",
       "bitcoin:1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"},
      {"bitcoin p2pkh one letter off", "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNb", nullptr},
      {"bitcoin p2sh", "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy",
       "bitcoin:3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy"},
      {"bech32 v0", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
       "bitcoin:bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
      {"bech32 v0 upper case", "BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4",
       "bitcoin:bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"},
      {"bech32 bad checksum", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", nullptr},
      {"bech32 mixed case", "bc1qW508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", nullptr},
      {"bech32m v1", "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0",
       "bitcoin:bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"},
      // A v1 program with a bech32 (not bech32m) checksum, from the BIP 350 invalid list.
      {"v1 with bech32 checksum", "bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4",
       nullptr},
      {"tron", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t", "tron:TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t"},
      {"tron one letter off", "TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6u", nullptr},
      {"eip-55 mixed case", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
       "ethereum:0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
      {"eip-55 mixed case 2", "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
       "ethereum:0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB"},
      {"eip-55 one letter's case flipped", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD", nullptr},
      {"all lower case carries no checksum", "0xde709f2102306220921060314715629080e2fb77",
       "ethereum:0xde709f2102306220921060314715629080e2fb77"},
      {"all upper case", "0x52908400098527886E0F7030069857D2E4169EE7",
       "ethereum:0x52908400098527886E0F7030069857D2E4169EE7"},
      {"too short", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", nullptr},
      {"base58 word", "TheQuickBrownFoxJumpsOverTheLazyDog", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = wallet_address_value(c.candidate);
    if (c.value == nullptr) {
      // The streamed *value is evaluated only when the expectation fails, which is when a value
      // exists.
      EXPECT_FALSE(value.has_value()) << *value;
    } else {
      // Asserted, because the next line dereferences the optional.
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, c.value);
    }
  }
}

}  // namespace
}  // namespace pemble
