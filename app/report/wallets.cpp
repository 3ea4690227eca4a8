/*
 * Checks whether a candidate is a well-formed wallet address and returns it with its chain as a
 * prefix. wallet_address_value chooses by the leading characters: 0x goes to the Ethereum check,
 * bc1 to the segwit check, and the rest, with any bc1 text that failed, to Base58Check, where the
 * version byte tells Bitcoin from Tron. A candidate that fits none gives nullopt.
 */
#include "report/wallets.h"

#include <array>
#include <cstdint>
#include <vector>

#include "report/keccak.h"
#include "platform/crypto.h"

namespace pemble {
namespace {

constexpr std::string_view BASE58_ALPHABET =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view BECH32_ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t BECH32_CONSTANT = 1;
constexpr std::uint32_t BECH32M_CONSTANT = 0x2bc830a3;

constexpr std::uint8_t BITCOIN_P2PKH = 0x00;
constexpr std::uint8_t BITCOIN_P2SH = 0x05;
constexpr std::uint8_t TRON_ADDRESS = 0x41;

// Reads the text as one large base-58 number. For each digit the bytes so far are multiplied by 58
// from the lowest up, the digit entering as the first carry: "21" has digits 1 and 0, so 1 * 58 +
// 0 gives the single byte 0x3a.
std::optional<std::string> base58_decode(std::string_view text) {
  std::vector<std::uint8_t> number;  // big-endian
  for (const char c : text) {
    const auto digit = BASE58_ALPHABET.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    unsigned carry = static_cast<unsigned>(digit);
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      number.insert(number.begin(), static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::string out;
  // A leading '1' is the digit zero and leaves no trace in the number, yet stands for one zero
  // byte. Without this step, Bitcoin addresses of version 0x00 would lose that byte and fail the
  // length check.
  for (const char c : text) {
    if (c != '1') break;
    out.push_back('\0');
  }
  out.append(number.begin(), number.end());
  return out;
}

// The checksum's remainder over 5-bit values. The five bits shifted out at the top select which
// generator words are XORed back in.
std::uint32_t bech32_polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> GENERATOR{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                   0x2a1462b3};
  std::uint32_t check = 1;
  for (const std::uint8_t v : values) {
    const std::uint32_t top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) check ^= GENERATOR[static_cast<std::size_t>(i)];
    }
  }
  return check;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A segwit address on Bitcoin's main chain: bech32 for witness version 0, bech32m for later ones
// (BIP 173 and 350), with the program lengths those allow.
std::optional<std::string> segwit_value(std::string_view text) {
  if (text.size() < 14 || text.size() > 90) return std::nullopt;
  // Mixed case is invalid in bech32. An address all in capitals is accepted and lowered, so both
  // spellings yield one value.
  bool lower = false, upper = false;
  std::string address;
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z') upper = true;
    address.push_back(ascii_lower_char(c));
  }
  if (lower && upper) return std::nullopt;
  if (address.rfind("bc1", 0) != 0) return std::nullopt;

  // High bits of each letter, a zero, then the low five bits: 'b' (0x62) gives 3 and 2, 'c' (0x63)
  // gives 3 and 3.
  std::vector<std::uint8_t> values{3, 3, 0, 2, 3};  // "bc" expanded
  std::vector<std::uint8_t> data;
  for (const char c : address.substr(3)) {
    const auto v = BECH32_ALPHABET.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(v));
  }
  // One version group and six checksum groups are the least possible; this also makes data[0]
  // valid below.
  if (data.size() < 7) return std::nullopt;
  values.insert(values.end(), data.begin(), data.end());
  const std::uint32_t residue = bech32_polymod(values);

  const unsigned version = data[0];
  if (version > 16) return std::nullopt;
  if (residue != (version == 0 ? BECH32_CONSTANT : BECH32M_CONSTANT)) return std::nullopt;

  // The witness program: the 5-bit groups between the version and the checksum, read as bytes.
  unsigned acc = 0, bits = 0;
  std::size_t bytes = 0;
  // Stops short of the six checksum groups. A 42-character address has 39 groups, 32 of them
  // program: 160 bits, so 20 bytes.
  for (std::size_t i = 1; i + 6 < data.size(); ++i) {
    acc = ((acc << 5) | data[i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      ++bytes;
    }
  }
  // Leftover bits must be fewer than five and all zero. A 62-character address has 52 program
  // groups, 260 bits: 32 bytes and 4 bits of padding.
  if (bits >= 5 || ((acc << (8 - bits)) & 0xff) != 0) return std::nullopt;  // bad padding
  if (bytes < 2 || bytes > 40) return std::nullopt;
  if (version == 0 && bytes != 20 && bytes != 32) return std::nullopt;
  return "bitcoin:" + address;
}

std::optional<std::string> ethereum_value(std::string_view text) {
  if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  bool lower = false, upper = false;
  for (const char c : text.substr(2)) {
    if (!is_hex_digit(c)) return std::nullopt;
    if (c >= 'a' && c <= 'f') lower = true;
    if (c >= 'A' && c <= 'F') upper = true;
  }
  const std::string checksummed = eip55_checksummed(text);
  // Mixed case carries the checksum; one case alone carries none and is taken as written.
  if (lower && upper && checksummed.substr(2) != text.substr(2)) return std::nullopt;
  return "ethereum:" + checksummed;
}

std::optional<std::string> base58_value(std::string_view text) {
  if (text.size() < 26 || text.size() > 35) return std::nullopt;
  const auto payload = base58check_decode(text);
  // One version byte and a 20-byte hash. The text is returned in its own case, since case is
  // significant in Base58.
  if (!payload || payload->size() != 21) return std::nullopt;
  const auto version = static_cast<std::uint8_t>((*payload)[0]);
  if (version == BITCOIN_P2PKH || version == BITCOIN_P2SH) return "bitcoin:" + std::string(text);
  if (version == TRON_ADDRESS) return "tron:" + std::string(text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> base58check_decode(std::string_view text) {
  const auto raw = base58_decode(text);
  // Four checksum bytes and at least one of payload; the checksum is the start of a double SHA-256
  // of the payload.
  if (!raw || raw->size() < 5) return std::nullopt;
  const std::string payload = raw->substr(0, raw->size() - 4);
  if (sha256_digest(sha256_digest(payload)).substr(0, 4) != raw->substr(raw->size() - 4)) return std::nullopt;
  return payload;
}

// Needs the two-character prefix, and at most 64 digits after it, since each digit uses one nibble
// of the 32-byte hash. The hash is taken over the lower-case hex text, not over the bytes it
// denotes.
std::string eip55_checksummed(std::string_view address) {
  std::string hex;
  for (const char c : address.substr(2)) hex.push_back(ascii_lower_char(c));
  const auto hash = keccak256(hex);
  std::string out = "0x";
  for (std::size_t i = 0; i < hex.size(); ++i) {
    // Even positions use the high nibble, odd ones the low: digits 0 and 1 both look at hash[0]. A
    // letter becomes a capital when its nibble is 8 or more.
    const unsigned nibble = (hash[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0f;
    const char c = hex[i];
    out.push_back(c >= 'a' && c <= 'f' && nibble >= 8 ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

std::optional<std::string> wallet_address_value(std::string_view candidate) {
  if (candidate.size() > 2 && candidate[0] == '0' && (candidate[1] == 'x' || candidate[1] == 'X')) {
    return ethereum_value(candidate);
  }
  if (candidate.size() > 3 && ascii_lower_char(candidate[0]) == 'b' &&
      ascii_lower_char(candidate[1]) == 'c' && candidate[2] == '1') {
    if (auto segwit = segwit_value(candidate)) return segwit;
  }
  return base58_value(candidate);
}

}  // namespace pemble
