#include "storage/secret_store.h"

namespace pemble {

namespace {
constexpr std::string_view MEMORY_SCHEME = "pemble-secret:memory:";
}  // namespace

bool is_protected_secret(std::string_view stored) {
  return stored.starts_with(PROTECTED_SECRET_PREFIX);
}

bool MemorySecretStore::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

std::string MemorySecretStore::protect(const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (!available_) throw SecretStoreError("no secret facility is available");
  std::string stored = std::string(MEMORY_SCHEME) + std::to_string(++next_);
  secrets_[stored] = secret;
  return stored;
}

std::string MemorySecretStore::reveal(const std::string& stored) {
  std::lock_guard lock(mutex_);
  if (!available_) throw SecretStoreError("no secret facility is available");
  auto found = secrets_.find(stored);
  if (found == secrets_.end()) throw SecretStoreError("the stored secret is missing");
  return found->second;
}

void MemorySecretStore::discard(const std::string& stored) noexcept {
  std::lock_guard lock(mutex_);
  secrets_.erase(stored);
}

void MemorySecretStore::prune(const std::string& keep) noexcept {
  std::lock_guard lock(mutex_);
  std::erase_if(secrets_, [&](const auto& entry) { return entry.first != keep; });
}

void MemorySecretStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

}  // namespace pemble
