// The login Keychain keeps the key as a generic password of the service "Pemble"; its account is
// the database path and an entry id, and the settings column holds
// "pemble-secret:keychain:<entry>".

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <mutex>
#include <string>
#include <vector>

#include "storage/secret_store.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

constexpr std::string_view SCHEME = "pemble-secret:keychain:";
constexpr const char* SERVICE = "Pemble";

// Owns one Core Foundation reference obtained from a Create or Copy function and releases it once.
// Copying is disabled because two holders would release the same reference twice, and null is
// skipped because CFRelease does not accept it.
template <typename T>
struct CfHolder {
  T ref = nullptr;
  CfHolder() = default;
  explicit CfHolder(T value) : ref(value) {}
  CfHolder(const CfHolder&) = delete;
  CfHolder& operator=(const CfHolder&) = delete;
  ~CfHolder() {
    if (ref) CFRelease(ref);
  }
};

// The caller owns the result and must release it, here by way of CfHolder.
CFStringRef make_string(const std::string& text) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string to_std_string(CFStringRef text) {
  if (!text) return {};
  CFIndex length = CFStringGetLength(text);
  // The length counts UTF-16 units, so the buffer is sized for the largest UTF-8 result plus the
  // closing zero.
  CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  if (!CFStringGetCString(text, buffer.data(), capacity, kCFStringEncodingUTF8)) return {};
  return std::string(buffer.data());
}

class KeychainSecretStore final : public SecretStore {
 public:
  // Makes the path absolute and tidies it so that different spellings lead to the same account:
  // data/../app.db opened from /srv becomes /srv/app.db. Links are not resolved, and a database
  // moved elsewhere no longer matches its earlier entries.
  explicit KeychainSecretStore(const std::filesystem::path& database_path)
      : database_(std::filesystem::absolute(database_path).lexically_normal().string()) {}

  bool available() override { return true; }

  std::string protect(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    // A new id for each call keeps SecItemAdd from meeting an existing item and gives every form
    // its own secret.
    std::string entry = random_uuid();
    CfHolder<CFMutableDictionaryRef> query(_query(entry));
    CfHolder<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                          reinterpret_cast<const UInt8*>(secret.data()),
                                          static_cast<CFIndex>(secret.size())));
    CfHolder<CFStringRef> label(make_string("Pemble OpenAI API key"));
    // The dictionary retains what is put into it, so the holders may release their own references
    // afterwards.
    CFDictionarySetValue(query.ref, kSecValueData, data.ref);
    CFDictionarySetValue(query.ref, kSecAttrLabel, label.ref);
    OSStatus status = SecItemAdd(query.ref, nullptr);
    if (status != errSecSuccess) throw SecretStoreError("the Keychain did not store the key");
    return std::string(SCHEME) + entry;
  }

  std::string reveal(const std::string& stored) override {
    std::lock_guard lock(mutex_);
    // A form of another facility throws in _entry_of before the Keychain is asked.
    CfHolder<CFMutableDictionaryRef> query(_query(_entry_of(stored)));
    CFDictionarySetValue(query.ref, kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef result = nullptr;
    OSStatus status = SecItemCopyMatching(query.ref, &result);
    if (status != errSecSuccess || !result)
      throw SecretStoreError("the Keychain did not give the key");
    // The Copy call hands over ownership. The bytes are copied into the returned string before
    // this holder releases the data.
    CfHolder<CFTypeRef> holder(result);
    auto data = static_cast<CFDataRef>(result);
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
  }

  void discard(const std::string& stored) noexcept override {
    // _entry_of throws on a foreign form, and an exception leaving a noexcept method would end the
    // program.
    try {
      std::lock_guard lock(mutex_);
      CfHolder<CFMutableDictionaryRef> query(_query(_entry_of(stored)));
      SecItemDelete(query.ref);
    } catch (...) {
    }
  }

  void prune(const std::string& keep) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      // Keychain queries match an account exactly, not by prefix, so this asks for every item of
      // the service and the loop picks out those of this database.
      CfHolder<CFMutableDictionaryRef> query(_service_query());
      // Asks for attributes without the data, as the account name is enough to choose by.
      CFDictionarySetValue(query.ref, kSecReturnAttributes, kCFBooleanTrue);
      CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitAll);
      CFTypeRef result = nullptr;
      // Finding no items is also reported as a status other than success, and then there is
      // nothing to remove.
      if (SecItemCopyMatching(query.ref, &result) != errSecSuccess || !result) return;
      CfHolder<CFTypeRef> holder(result);
      auto items = static_cast<CFArrayRef>(result);
      // The # closes the path, so entries of /a/x.db2 are not taken for entries of /a/x.db.
      std::string prefix = database_ + "#";
      std::vector<std::string> stale;
      for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
        auto attributes = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i));
        std::string account = to_std_string(
            static_cast<CFStringRef>(CFDictionaryGetValue(attributes, kSecAttrAccount)));
        if (!account.starts_with(prefix)) continue;
        std::string entry = account.substr(prefix.size());
        // Compares whole protected forms, so a keep value from another facility matches nothing
        // and all entries of this database go.
        if (std::string(SCHEME) + entry != keep) stale.push_back(entry);
      }
      for (const std::string& entry : stale) {
        CfHolder<CFMutableDictionaryRef> remove(_query(entry));
        SecItemDelete(remove.ref);
      }
    } catch (...) {
    }
  }

 private:
  // Returns an owned dictionary with the two attributes shared by all items; callers wrap it in
  // CfHolder.
  CFMutableDictionaryRef _service_query() const {
    CFMutableDictionaryRef query = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CfHolder<CFStringRef> service(make_string(SERVICE));
    CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query, kSecAttrService, service.ref);
    return query;
  }

  // Narrows the service query to one account, path#entry. protect, reveal and removal all build it
  // here, so they agree on the name.
  CFMutableDictionaryRef _query(const std::string& entry) const {
    CFMutableDictionaryRef query = _service_query();
    CfHolder<CFStringRef> account(make_string(database_ + "#" + entry));
    CFDictionarySetValue(query, kSecAttrAccount, account.ref);
    return query;
  }

  static std::string _entry_of(const std::string& stored) {
    // A bare scheme is refused too, since it names no entry.
    if (!stored.starts_with(SCHEME) || stored.size() == SCHEME.size()) {
      throw SecretStoreError("the stored key was not kept by the Keychain");
    }
    return stored.substr(SCHEME.size());
  }

  // Held through each Keychain call, so one store handles one request at a time.
  std::mutex mutex_;
  std::string database_;
};

}  // namespace

std::shared_ptr<SecretStore> make_platform_secret_store(
    const std::filesystem::path& database_path) {
  return std::make_shared<KeychainSecretStore>(database_path);
}

}  // namespace pemble
