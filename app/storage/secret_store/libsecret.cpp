#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "storage/secret_store.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

// Written into each reference that protect() returns. Changing it makes _entry_of() refuse the
// references already saved.
constexpr std::string_view SCHEME = "pemble-secret:secret-service:";
constexpr const char* APPLICATION = "pemble";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.pemble.OpenAiKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"database", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {"installation", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[4] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Owns the GError that a GLib call may allocate. GLib expects the pointer to be null on entry, so
// each call gets a holder of its own.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string message() const {
    return error && error->message ? error->message : "unknown failure";
  }
};

// Without a session bus address GDBus would try to launch a bus of its own; a machine without a
// session bus simply has no Secret Service.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  // The error_code overload makes an unreadable path count as "no bus" instead of throwing.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

// The value of one attribute of a found item; empty when it has none.
std::string attribute_of(gpointer item, const char* name) {
  GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item));
  if (!attributes) return {};
  auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
  std::string text = value ? value : "";
  g_hash_table_unref(attributes);
  return text;
}

// The Secret Service keeps the key under attributes naming this program, the installation and one
// entry id; the settings column holds "pemble-secret:secret-service:<entry>". Older versions named
// the database file's path instead of the installation: such an item is found by its entry and
// filed anew under the installation when it is first read.
class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(const std::filesystem::path& database_path, InstallationIdentity installation)
      : database_(std::filesystem::absolute(database_path).lexically_normal().string()),
        installation_(std::move(installation)) {}

  bool available() override {
    std::lock_guard lock(mutex_);
    return _has_default_keyring();
  }

  std::string protect(const std::string& secret) override {
    const std::string installation = _installation();
    std::lock_guard lock(mutex_);
    // Storing into a missing default keyring would wait for a prompt to create one; without one the
    // key is refused at once instead.
    if (!_has_default_keyring())
      throw SecretStoreError("no Secret Service with a default keyring is reachable");
    std::string entry = random_uuid();
    _store(installation, entry, secret);
    return std::string(SCHEME) + entry;
  }

  std::string reveal(const std::string& stored) override {
    std::string entry = _entry_of(stored);
    _require_bus();
    const std::string installation = _installation();
    std::lock_guard lock(mutex_);
    if (auto secret = _lookup({"installation", installation}, entry)) return *secret;
    // Filed by an older version under a database path, this one or the file's earlier one.
    for (const std::string& database : _old_filings(entry)) {
      auto secret = _lookup({"database", database}, entry);
      if (!secret) continue;
      try {
        _store(installation, entry, *secret);
        _clear({"database", database}, entry);
      } catch (const SecretStoreError&) {
        // Still readable where it is; it moves at a later read.
      }
      return *secret;
    }
    throw SecretStoreError("the stored key is missing from the Secret Service");
  }

  void discard(const std::string& stored) noexcept override {
    try {
      std::string entry = _entry_of(stored);
      if (!session_bus_reachable()) return;
      std::lock_guard lock(mutex_);
      // The entry is unique: this clears it however it was filed.
      ErrorHolder error;
      secret_password_clear_sync(key_schema(), nullptr, &error.error, "application", APPLICATION,
                                 "entry", entry.c_str(), nullptr);
    } catch (...) {
    }
  }

  void prune(const std::vector<std::string>& keep) noexcept override {
    try {
      if (!session_bus_reachable()) return;
      const std::string installation = _installation();
      std::lock_guard lock(mutex_);
      for (const Attribute& owner :
           {Attribute{"installation", installation}, Attribute{"database", database_}}) {
        for (const std::string& entry : _entries(owner)) {
          if (std::find(keep.begin(), keep.end(), std::string(SCHEME) + entry) == keep.end())
            _clear(owner, entry);
        }
      }
    } catch (...) {
    }
  }

 private:
  // The attribute that says whose an item is: "installation" (or "database" for older items).
  using Attribute = std::pair<const char*, std::string>;

  std::string _installation() {
    std::lock_guard lock(installation_mutex_);
    if (installation_id_.empty()) installation_id_ = installation_();
    if (installation_id_.empty()) throw SecretStoreError("the installation has no identity");
    return installation_id_;
  }

  void _store(const std::string& installation, const std::string& entry,
              const std::string& secret) {
    ErrorHolder error;
    gboolean stored = secret_password_store_sync(
        key_schema(), SECRET_COLLECTION_DEFAULT, "Pemble OpenAI API key", secret.c_str(), nullptr,
        &error.error, "application", APPLICATION, "installation", installation.c_str(), "entry",
        entry.c_str(), nullptr);
    if (!stored)
      throw SecretStoreError("the Secret Service did not store the key: " + error.message());
  }

  static std::optional<std::string> _lookup(const Attribute& owner, const std::string& entry) {
    ErrorHolder error;
    gchar* secret =
        secret_password_lookup_sync(key_schema(), nullptr, &error.error, "application", APPLICATION,
                                    owner.first, owner.second.c_str(), "entry", entry.c_str(),
                                    nullptr);
    if (!secret) {
      if (error.error)
        throw SecretStoreError("the Secret Service did not give the key: " + error.message());
      return std::nullopt;
    }
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  static void _clear(const Attribute& owner, const std::string& entry) {
    ErrorHolder error;
    secret_password_clear_sync(key_schema(), nullptr, &error.error, "application", APPLICATION,
                               owner.first, owner.second.c_str(), "entry", entry.c_str(), nullptr);
  }

  // The database paths under which an older version filed this entry.
  static std::vector<std::string> _old_filings(const std::string& entry) {
    ErrorHolder error;
    GList* items = secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, nullptr,
                                               &error.error, "application", APPLICATION, "entry",
                                               entry.c_str(), nullptr);
    std::vector<std::string> databases;
    for (GList* item = items; item; item = item->next) {
      if (!attribute_of(item->data, "installation").empty()) continue;
      if (std::string database = attribute_of(item->data, "database"); !database.empty())
        databases.push_back(std::move(database));
    }
    g_list_free_full(items, g_object_unref);
    return databases;
  }

  // The entries filed under one owner.
  static std::vector<std::string> _entries(const Attribute& owner) {
    ErrorHolder error;
    GList* items = secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, nullptr,
                                               &error.error, "application", APPLICATION,
                                               owner.first, owner.second.c_str(), nullptr);
    std::vector<std::string> entries;
    for (GList* item = items; item; item = item->next) {
      if (std::string entry = attribute_of(item->data, "entry"); !entry.empty())
        entries.push_back(std::move(entry));
    }
    g_list_free_full(items, g_object_unref);
    return entries;
  }

  // Expects the caller to hold the mutex. The service is released before the collection is tested,
  // so both outcomes give it back.
  static bool _has_default_keyring() {
    if (!session_bus_reachable()) return false;
    ErrorHolder error;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.error);
    if (!service) return false;
    ErrorHolder alias_error;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &alias_error.error);
    g_object_unref(service);
    if (!collection) return false;
    g_object_unref(collection);
    return true;
  }

  static void _require_bus() {
    if (!session_bus_reachable())
      throw SecretStoreError("no Secret Service is reachable (no session bus)");
  }

  // Refuses a bare prefix too, as it names no entry. "pemble-secret:secret-service:ab12" gives
  // "ab12".
  static std::string _entry_of(const std::string& stored) {
    if (!stored.starts_with(SCHEME) || stored.size() == SCHEME.size()) {
      throw SecretStoreError("the stored key was not kept by the Secret Service");
    }
    return stored.substr(SCHEME.size());
  }

  std::mutex mutex_;
  std::string database_;
  // Asked outside mutex_ (it reads the database) and kept once known: it never changes.
  InstallationIdentity installation_;
  std::mutex installation_mutex_;
  std::string installation_id_;
};

}  // namespace

std::shared_ptr<SecretStore> make_platform_secret_store(const std::filesystem::path& database_path,
                                                        InstallationIdentity installation) {
  return std::make_shared<SecretServiceStore>(database_path, std::move(installation));
}

}  // namespace pemble
