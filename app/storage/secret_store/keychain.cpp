// The login Keychain keeps the key as a generic password of the service "Pemble"; its account is
// the installation id and an entry id ("<installation>#<entry>"), and the settings column holds
// "pemble-secret:keychain:<entry>". Older versions named the database path in place of the
// installation: such an item is found by its entry and its account renamed when it is first read.

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/secret_store.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

// Tells this store's references from those of another: _entry_of refuses a value without this
// prefix, and prune puts it back before comparing.
constexpr std::string_view SCHEME = "pemble-secret:keychain:";
constexpr const char* SERVICE = "Pemble";

// Owns one reference obtained from a Create or Copy call and releases it on every way out,
// exceptions included. Copying is deleted because two holders would release the same reference
// twice.
template <typename T>
struct CfHolder {
  T ref = nullptr;
  CfHolder() = default;
  explicit CfHolder(T value) : ref(value) {}
  CfHolder(const CfHolder&) = delete;
  CfHolder& operator=(const CfHolder&) = delete;
  ~CfHolder() {
    // CFRelease must not be given null, which is what a failed Create call leaves here.
    if (ref) CFRelease(ref);
  }
};

// The caller owns the result and must release it; it is null when the bytes are not valid UTF-8.
CFStringRef make_string(const std::string& text) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string to_std_string(CFStringRef text) {
  if (!text) return {};
  CFIndex length = CFStringGetLength(text);
  // The length counts UTF-16 units, each at most three bytes in UTF-8, so 40 units get 121 bytes
  // with the closing zero.
  CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  if (!CFStringGetCString(text, buffer.data(), capacity, kCFStringEncodingUTF8)) return {};
  return std::string(buffer.data());
}

class KeychainSecretStore final : public SecretStore {
 public:
  // The path is made absolute and normal because prune compares it as plain text: "/a/b/../p.db"
  // becomes "/a/p.db". Symbolic links are not resolved.
  KeychainSecretStore(const std::filesystem::path& database_path, InstallationIdentity installation)
      : database_(std::filesystem::absolute(database_path).lexically_normal().string()),
        installation_(std::move(installation)) {}

  // Answers without asking the Keychain, so a refusal shows only when protect or reveal throws.
  bool available() override { return true; }

  // Each call files a new item under a fresh entry and leaves earlier ones in place; they go by
  // discard or prune. Only the returned reference leads back to the key.
  std::string protect(const std::string& secret) override {
    const std::string owner = _installation();
    std::lock_guard lock(mutex_);
    std::string entry = random_uuid();
    CfHolder<CFMutableDictionaryRef> query(_query(owner, entry));
    CfHolder<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                          reinterpret_cast<const UInt8*>(secret.data()),
                                          static_cast<CFIndex>(secret.size())));
    CfHolder<CFStringRef> label(make_string("Pemble OpenAI API key"));
    CFDictionarySetValue(query.ref, kSecValueData, data.ref);
    CFDictionarySetValue(query.ref, kSecAttrLabel, label.ref);
    OSStatus status = SecItemAdd(query.ref, nullptr);
    if (status != errSecSuccess) throw SecretStoreError("the Keychain did not store the key");
    return std::string(SCHEME) + entry;
  }

  // Tries the installation's own account first, and lists all accounts only when that gives
  // nothing.
  std::string reveal(const std::string& stored) override {
    const std::string entry = _entry_of(stored);
    const std::string owner = _installation();
    std::lock_guard lock(mutex_);
    if (auto secret = _secret(owner + "#" + entry)) return *secret;
    // Filed by an older version under a database path, this one or the file's earlier one: the
    // item is moved to the installation's account.
    for (const std::string& account : _accounts()) {
      // With owner "A" and entry "7", "/x/p.db#7" passes, while "A#7" is skipped because it was
      // tried above.
      if (!account.ends_with("#" + entry) || account.starts_with(owner + "#")) continue;
      auto secret = _secret(account);
      if (!secret) continue;
      CfHolder<CFMutableDictionaryRef> old(_account_query(account));
      // Holds only the attribute to change; the query beside it selects the item, whose secret and
      // label stay as they are.
      CfHolder<CFMutableDictionaryRef> change(CFDictionaryCreateMutable(
          kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
      CfHolder<CFStringRef> renamed(make_string(owner + "#" + entry));
      CFDictionarySetValue(change.ref, kSecAttrAccount, renamed.ref);
      // The result does not affect the answer: if the rename fails, the item keeps its old account
      // and a later read finds it here again.
      SecItemUpdate(old.ref, change.ref);
      return *secret;
    }
    throw SecretStoreError("the Keychain did not give the key");
  }

  // Deletes the entry under whichever owner it is filed, so it needs no installation identity.
  // Failures are swallowed, as noexcept demands.
  void discard(const std::string& stored) noexcept override {
    try {
      const std::string entry = _entry_of(stored);
      std::lock_guard lock(mutex_);
      for (const std::string& account : _accounts()) {
        if (!account.ends_with("#" + entry)) continue;
        CfHolder<CFMutableDictionaryRef> query(_account_query(account));
        SecItemDelete(query.ref);
      }
    } catch (...) {
    }
  }

  // Deletes this installation's and this database path's items that are not in keep, which holds
  // whole settings values. An empty keep removes them all, so a reference just given by protect
  // must be in it. Without an identity, _installation throws before anything is deleted.
  void prune(const std::vector<std::string>& keep) noexcept override {
    try {
      const std::string owner = _installation();
      std::lock_guard lock(mutex_);
      for (const std::string& account : _accounts()) {
        std::string entry;
        // With owner "A" and path "/d/p.db", both "A#7" and "/d/p.db#7" give "7"; "B#7" gives
        // nothing and is left alone.
        for (const std::string& prefix : {owner + "#", database_ + "#"}) {
          if (account.starts_with(prefix)) entry = account.substr(prefix.size());
        }
        if (entry.empty()) continue;
        if (std::find(keep.begin(), keep.end(), std::string(SCHEME) + entry) != keep.end())
          continue;
        CfHolder<CFMutableDictionaryRef> remove(_account_query(account));
        SecItemDelete(remove.ref);
      }
    } catch (...) {
    }
  }

 private:
  // Callers run this before taking mutex_, so the two locks are never held together. An empty
  // answer is not kept: the next call asks again.
  std::string _installation() {
    std::lock_guard lock(installation_mutex_);
    if (installation_id_.empty()) installation_id_ = installation_();
    if (installation_id_.empty()) throw SecretStoreError("the installation has no identity");
    return installation_id_;
  }

  // The secret of one account, or nothing.
  std::optional<std::string> _secret(const std::string& account) const {
    CfHolder<CFMutableDictionaryRef> query(_account_query(account));
    CFDictionarySetValue(query.ref, kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef result = nullptr;
    OSStatus status = SecItemCopyMatching(query.ref, &result);
    // A missing item and a refused read look the same to the caller.
    if (status != errSecSuccess || !result) return std::nullopt;
    // The copy call hands over a reference; the bytes are copied into the string before the holder
    // releases it.
    CfHolder<CFTypeRef> holder(result);
    auto data = static_cast<CFDataRef>(result);
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
  }

  // The accounts of every item of the service.
  std::vector<std::string> _accounts() const {
    CfHolder<CFMutableDictionaryRef> query(_service_query());
    CFDictionarySetValue(query.ref, kSecReturnAttributes, kCFBooleanTrue);
    CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitAll);
    CFTypeRef result = nullptr;
    // A failed listing counts as no items, so discard and prune then delete nothing.
    if (SecItemCopyMatching(query.ref, &result) != errSecSuccess || !result) return {};
    CfHolder<CFTypeRef> holder(result);
    auto items = static_cast<CFArrayRef>(result);
    std::vector<std::string> accounts;
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
      auto attributes = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i));
      // The dictionary keeps ownership of the account string, so it gets no holder. An item
      // without an account becomes an empty string, which matches no owner or entry.
      accounts.push_back(to_std_string(
          static_cast<CFStringRef>(CFDictionaryGetValue(attributes, kSecAttrAccount))));
    }
    return accounts;
  }

  CFMutableDictionaryRef _service_query() const {
    CFMutableDictionaryRef query = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CfHolder<CFStringRef> service(make_string(SERVICE));
    CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
    // The dictionary's callbacks retain the value, so the local holder may release its own
    // reference on return.
    CFDictionarySetValue(query, kSecAttrService, service.ref);
    return query;
  }

  CFMutableDictionaryRef _account_query(const std::string& account) const {
    CFMutableDictionaryRef query = _service_query();
    CfHolder<CFStringRef> name(make_string(account));
    CFDictionarySetValue(query, kSecAttrAccount, name.ref);
    return query;
  }

  CFMutableDictionaryRef _query(const std::string& owner, const std::string& entry) const {
    return _account_query(owner + "#" + entry);
  }

  // "pemble-secret:keychain:7" gives "7". An empty entry is refused, since discard would otherwise
  // match every account ending in "#".
  static std::string _entry_of(const std::string& stored) {
    if (!stored.starts_with(SCHEME) || stored.size() == SCHEME.size()) {
      throw SecretStoreError("the stored key was not kept by the Keychain");
    }
    return stored.substr(SCHEME.size());
  }

  // Held across the whole search and rename in reveal, so discard and prune on this object cannot
  // come between.
  std::mutex mutex_;
  std::string database_;
  InstallationIdentity installation_;
  std::mutex installation_mutex_;
  std::string installation_id_;
};

}  // namespace

// The libsecret store defines this same function, so a program can link only one of the two.
std::shared_ptr<SecretStore> make_platform_secret_store(const std::filesystem::path& database_path,
                                                        InstallationIdentity installation) {
  return std::make_shared<KeychainSecretStore>(database_path, std::move(installation));
}

}  // namespace pemble
