#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace pemble {

// A secret facility failed (locked, refused, missing) or the stored form cannot be read.
class SecretStoreError : public std::runtime_error, public NamedError {
 public:
  using std::runtime_error::runtime_error;
  const char* kind_name() const noexcept override { return "SecretStoreError"; }
};

// Every protected form begins with this; a non-empty settings value without it is a clear key kept
// by an older version of the program.
inline constexpr std::string_view PROTECTED_SECRET_PREFIX = "pemble-secret:";
bool is_protected_secret(std::string_view stored);

// Keeps the OpenAI key out of the database: the settings column holds only what `protect` returns
// (a reference into the OS facility, or a blob only the current user can open).
// Implementations are safe to use from several threads.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // False where the platform offers no secret facility right now (Linux without a Secret Service).
  virtual bool available() = 0;
  // Keeps a non-empty secret and returns its protected form. Throws SecretStoreError.
  virtual std::string protect(const std::string& secret) = 0;
  // The secret behind a protected form. Throws SecretStoreError.
  virtual std::string reveal(const std::string& stored) = 0;
  // Forgets what `protect` kept for a protected form; quiet when there is nothing or it fails.
  virtual void discard(const std::string& stored) noexcept = 0;
  // Forgets every secret this store kept for its installation except those behind `keep`.
  virtual void prune(const std::vector<std::string>& keep) noexcept = 0;
};

// The identity of the installation whose secrets a store keeps (the database's installation id):
// it stays when the database's path changes (a new HOME, a moved profile).
using InstallationIdentity = std::function<std::string()>;

// The platform's facility: Secret Service (libsecret) on Linux, DPAPI user scope on Windows, the
// login Keychain on macOS. Secrets are filed under `installation`; those that an older version
// filed under the database's path (`database_path`, or any other path the same file had) are still
// found and filed anew under the installation when they are first read.
std::shared_ptr<SecretStore> make_platform_secret_store(const std::filesystem::path& database_path,
                                                        InstallationIdentity installation);

// The store with what it reveals remembered in this process: the key is read from the facility
// once and then served from memory (the settings are read on every state request, and a Secret
// Service lookup is a D-Bus round trip behind a lock). A protected form names one secret for good
// (each `protect` makes a new one), so a remembered value never goes stale; `discard` and `prune`
// forget it with the facility's copy. A reveal that failed is remembered too, until a key is
// protected (saved) again: a key missing from the facility costs no more than one that is there.
std::shared_ptr<SecretStore> remember_revealed_secrets(std::shared_ptr<SecretStore> store);

// Keeps secrets in memory, for tests; `available` false stands in for a machine without a facility.
class MemorySecretStore : public SecretStore {
 public:
  explicit MemorySecretStore(bool available = true) : available_(available) {}

  bool available() override;
  std::string protect(const std::string& secret) override;
  std::string reveal(const std::string& stored) override;
  void discard(const std::string& stored) noexcept override;
  void prune(const std::vector<std::string>& keep) noexcept override;

  void set_available(bool available);
  std::size_t size() const;
  // How many times `reveal` was asked.
  std::size_t reveals() const;

 private:
  mutable std::mutex mutex_;
  bool available_;
  std::map<std::string, std::string> secrets_;
  std::size_t next_ = 0;
  std::size_t reveals_ = 0;
};

}  // namespace pemble
