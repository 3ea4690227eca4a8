// SHA-256, Base64 and random bytes from Windows' own cryptography (CNG and CryptoAPI), so the
// Windows program needs no OpenSSL. Chosen by app/platform/CMakeLists.txt in place of
// crypto_openssl.cpp.
#include "platform/crypto.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pemble {

namespace {

bool nt_ok(NTSTATUS status) { return status >= 0; }

// The SHA-256 provider, opened once and kept for the life of the program (it is thread-safe).
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!nt_ok(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) handle = nullptr;
    return handle;
  }();
  if (provider == nullptr) throw std::runtime_error("SHA-256 failed");
  return provider;
}

}  // namespace

std::string sha256_digest(std::string_view bytes) {
  unsigned char digest[32];
  // BCryptHash takes a ULONG length, so large inputs go through an incremental hash.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!nt_ok(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 failed");
  }
  bool ok = true;
  constexpr std::size_t CHUNK = std::size_t{1} << 30;
  for (std::size_t pos = 0; ok && pos < bytes.size(); pos += CHUNK) {
    const std::size_t n = std::min(CHUNK, bytes.size() - pos);
    ok = nt_ok(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + pos)),
                              static_cast<ULONG>(n), 0));
  }
  ok = ok && nt_ok(BCryptFinishHash(hash, digest, sizeof digest, 0));
  BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  // CryptBinaryToStringA takes a DWORD length, so large inputs go through in whole 3-byte groups.
  constexpr std::size_t CHUNK = 3 * 1024 * 1024;
  constexpr DWORD FLAGS = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  for (std::size_t pos = 0; pos < bytes.size(); pos += CHUNK) {
    const std::size_t n = std::min(CHUNK, bytes.size() - pos);
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data() + pos);
    DWORD size = 0;
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(n), FLAGS, nullptr, &size)) {
      throw std::runtime_error("Base64 encoding failed");
    }
    std::string part(size, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(n), FLAGS, part.data(), &size)) {
      throw std::runtime_error("Base64 encoding failed");
    }
    part.resize(size);  // without the terminating NUL
    out += part;
  }
  return out;
}

void random_bytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    if (!nt_ok(BCryptGenRandom(nullptr, out, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("no random bytes available");
    }
    out += n;
    size -= n;
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is compared, whatever differs first; volatile keeps the compiler from ending early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace pemble
