// DPAPI keeps the key in the settings column as a blob that only the current Windows user can open.

// windows.h first: wincrypt.h relies on its types.
#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <vector>

#include "storage/secret_store.h"

namespace pemble {

namespace {

// Stands before the base64 text in a stored form; reveal requires it and cuts it off before
// decoding.
constexpr std::string_view SCHEME = "pemble-secret:dpapi:";

// Owns a buffer that DPAPI allocates and the caller must release with LocalFree. The destructor
// also covers the paths that throw, and a pointer still null is skipped. Don't copy a holder: both
// copies would free the same buffer.
class BlobHolder {
 public:
  DATA_BLOB blob{0, nullptr};
  ~BlobHolder() {
    if (blob.pbData) LocalFree(blob.pbData);
  }
};

std::string to_base64(const BYTE* data, DWORD size) {
  DWORD length = 0;
  // Without NOCRLF the encoder breaks the text into lines; this keeps the stored form on one line.
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  // The call without a buffer only asks for the length, which includes the terminating NUL. The
  // second call sets length to the characters written without it, hence the resize below.
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &length))
    throw SecretStoreError("cannot encode the key");
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data, size, flags, text.data(), &length))
    throw SecretStoreError("cannot encode the key");
  text.resize(length);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::vector<BYTE> from_base64(const std::string& text) {
  DWORD size = 0;
  // Same two steps as in to_base64: ask for the size, then decode into a buffer of that size.
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &size, nullptr, nullptr)) {
    throw SecretStoreError("the stored key is not readable");
  }
  std::vector<BYTE> bytes(size);
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            bytes.data(), &size, nullptr, nullptr)) {
    throw SecretStoreError("the stored key is not readable");
  }
  bytes.resize(size);
  return bytes;
}

class DpapiSecretStore final : public SecretStore {
 public:
  // DPAPI is part of Windows, so there is nothing to probe; a failure shows up as an exception
  // from protect or reveal.
  bool available() override { return true; }

  std::string protect(const std::string& secret) override {
    // DATA_BLOB has no const form, but CryptProtectData only reads its input, so the cast leaves
    // the secret unchanged.
    DATA_BLOB input{static_cast<DWORD>(secret.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    BlobHolder output;
    // UI_FORBIDDEN makes the call fail where it would otherwise show a prompt. No extra entropy is
    // given, and reveal must match that or the blob will not open.
    if (!CryptProtectData(&input, L"Pemble OpenAI API key", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output.blob)) {
      throw SecretStoreError("Windows did not protect the key");
    }
    return std::string(SCHEME) + to_base64(output.blob.pbData, output.blob.cbData);
  }

  std::string reveal(const std::string& stored) override {
    // A form from another store is turned down here, before its text is decoded as base64.
    if (!stored.starts_with(SCHEME))
      throw SecretStoreError("the stored key was not protected by Windows");
    std::vector<BYTE> bytes = from_base64(stored.substr(SCHEME.size()));
    DATA_BLOB input{static_cast<DWORD>(bytes.size()), bytes.data()};
    BlobHolder output;
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output.blob)) {
      throw SecretStoreError("Windows did not open the stored key");
    }
    // Built with the explicit size because the decrypted bytes carry no terminating NUL.
    std::string secret(reinterpret_cast<const char*>(output.blob.pbData), output.blob.cbData);
    // LocalFree does not clear memory, so the plain text is wiped before the holder frees it.
    // SecureZeroMemory is used because an ordinary memset here could be optimised away.
    SecureZeroMemory(output.blob.pbData, output.blob.cbData);
    return secret;
  }

  // The blob lives in the column itself: nothing is kept elsewhere.
  void discard(const std::string&) noexcept override {}
  void prune(const std::vector<std::string>&) noexcept override {}
};

}  // namespace

// The blob opens for the Windows user wherever the database is: no identity is needed.
std::shared_ptr<SecretStore> make_platform_secret_store(const std::filesystem::path&,
                                                        InstallationIdentity) {
  return std::make_shared<DpapiSecretStore>();
}

}  // namespace pemble
