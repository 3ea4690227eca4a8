/*
 * Provides a remembering wrapper around any secret store and a store that lives in memory alone.
 * The wrapper answers repeated reveals from its own maps and passes the rest on to the wrapped
 * store. Both guard their state with a mutex, but the wrapper releases its own before it calls the
 * wrapped store.
 */
#include "storage/secret_store.h"

#include <algorithm>
#include <utility>

namespace pemble {

namespace {

// Starts with PROTECTED_SECRET_PREFIX, so is_protected_secret recognises these forms too.
constexpr std::string_view MEMORY_SCHEME = "pemble-secret:memory:";

class RememberingSecretStore final : public SecretStore {
 public:
  explicit RememberingSecretStore(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

  bool available() override { return store_->available(); }

  std::string protect(const std::string& secret) override {
    // Runs before the lock is taken; if it throws, neither map has changed.
    std::string stored = store_->protect(secret);
    std::lock_guard lock(mutex_);
    revealed_[stored] = secret;
    // One successful protect drops the failures of all forms, so their next reveal asks the store
    // again.
    failed_.clear();
    return stored;
  }

  std::string reveal(const std::string& stored) override {
    {
      std::lock_guard lock(mutex_);
      // A remembered failure is thrown anew with its first message, without a call to the store.
      if (auto found = revealed_.find(stored); found != revealed_.end()) return found->second;
      if (auto failed = failed_.find(stored); failed != failed_.end())
        throw SecretStoreError(failed->second);
    }
    // Asked outside the lock: a slow facility must not hold up readers of a remembered secret.
    try {
      // Two threads that miss at the same time may both ask the store; each then writes its result
      // under the same key.
      std::string secret = store_->reveal(stored);
      std::lock_guard lock(mutex_);
      revealed_[stored] = secret;
      return secret;
    } catch (const SecretStoreError& error) {
      // The lock in the try block is gone by the time a handler runs, so locking here cannot
      // deadlock. Other exception types pass through and are not remembered.
      std::lock_guard lock(mutex_);
      failed_[stored] = error.what();
      throw;
    }
  }

  void discard(const std::string& stored) noexcept override {
    {
      std::lock_guard lock(mutex_);
      revealed_.erase(stored);
      failed_.erase(stored);
    }
    store_->discard(stored);
  }

  void prune(const std::vector<std::string>& keep) noexcept override {
    {
      std::lock_guard lock(mutex_);
      // Erases by what is absent from keep, so an empty keep forgets every revealed secret.
      std::erase_if(revealed_, [&](const auto& entry) { return !kept(keep, entry.first); });
    }
    store_->prune(keep);
  }

 private:
  static bool kept(const std::vector<std::string>& keep, const std::string& stored) {
    return std::find(keep.begin(), keep.end(), stored) != keep.end();
  }

  std::shared_ptr<SecretStore> store_;
  std::mutex mutex_;
  std::map<std::string, std::string> revealed_;
  // Protected forms whose reveal failed, with the failure's message.
  std::map<std::string, std::string> failed_;
};

}  // namespace

std::shared_ptr<SecretStore> remember_revealed_secrets(std::shared_ptr<SecretStore> store) {
  return std::make_shared<RememberingSecretStore>(std::move(store));
}

// Looks at the prefix alone: true does not mean that the form can be revealed, and an empty value
// gives false.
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
  // The counter only goes up, so a form is not reused after a discard, and protecting the same
  // secret twice gives two forms, ending in 1 and 2 in a new store.
  std::string stored = std::string(MEMORY_SCHEME) + std::to_string(++next_);
  secrets_[stored] = secret;
  return stored;
}

std::string MemorySecretStore::reveal(const std::string& stored) {
  std::lock_guard lock(mutex_);
  // Counted before the checks, so failed calls are included.
  ++reveals_;
  if (!available_) throw SecretStoreError("no secret facility is available");
  auto found = secrets_.find(stored);
  if (found == secrets_.end()) throw SecretStoreError("the stored secret is missing");
  return found->second;
}

void MemorySecretStore::discard(const std::string& stored) noexcept {
  std::lock_guard lock(mutex_);
  secrets_.erase(stored);
}

void MemorySecretStore::prune(const std::vector<std::string>& keep) noexcept {
  std::lock_guard lock(mutex_);
  std::erase_if(secrets_, [&](const auto& entry) {
    return std::find(keep.begin(), keep.end(), entry.first) == keep.end();
  });
}

// Kept secrets survive a switch to unavailable and can be revealed again after switching back.
void MemorySecretStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::size_t MemorySecretStore::reveals() const {
  std::lock_guard lock(mutex_);
  return reveals_;
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

}  // namespace pemble
