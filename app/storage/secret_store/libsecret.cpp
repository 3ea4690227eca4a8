/*
 * Keeps an API key in the desktop keyring through libsecret and hands back a short reference to
 * store in its place. protect() writes the key under a fresh entry id and returns the scheme
 * prefix plus that id; reveal() and discard() cut the id out of such a reference and look the item
 * up again. The schema, the application name and the database path form the rest of the lookup, so
 * they must stay the same between writing and reading. The storing and reading calls report
 * failure by throwing SecretStoreError, while the two clean-up calls swallow it.
 */
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "storage/secret_store.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

// Written into each reference that protect() returns. Changing it makes _entry_of() refuse the
// references already saved.
constexpr std::string_view SCHEME = "pemble-secret:secret-service:";
constexpr const char* APPLICATION = "pemble";

// The static is built once, on first use, and lives until the program ends, so the returned
// pointer stays valid. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming
// it would hide the items stored earlier.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.pemble.OpenAiKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"database", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // A null name ends the attribute list for libsecret.
    s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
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

// The Secret Service keeps the key under attributes naming this program, the database file and one
// entry id; the settings column holds "pemble-secret:secret-service:<entry>".
class SecretServiceStore final : public SecretStore {
 public:
  // The path becomes an attribute, so different spellings of it must agree: "data/../app.db" and
  // "app.db" give the same text when started from the same directory. The clean-up is purely
  // lexical and does not resolve symbolic links. A database that is moved no longer finds its
  // items.
  explicit SecretServiceStore(const std::filesystem::path& database_path)
      : database_(std::filesystem::absolute(database_path).lexically_normal().string()) {}

  bool available() override {
    std::lock_guard lock(mutex_);
    return _has_default_keyring();
  }

  // Each call creates a new item, even for the same secret; earlier items stay until discard() or
  // prune() removes them. It calls _has_default_keyring() and not available(), because the mutex
  // is already held and is not recursive.
  std::string protect(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    // Storing into a missing default keyring would wait for a prompt to create one; without one the
    // key is refused at once instead.
    if (!_has_default_keyring())
      throw SecretStoreError("no Secret Service with a default keyring is reachable");
    std::string entry = random_uuid();
    ErrorHolder error;
    gboolean stored = secret_password_store_sync(
        key_schema(), SECRET_COLLECTION_DEFAULT, "Pemble OpenAI API key", secret.c_str(), nullptr,
        &error.error, "application", APPLICATION, "database", database_.c_str(), "entry",
        entry.c_str(), nullptr);
    if (!stored)
      throw SecretStoreError("the Secret Service did not store the key: " + error.message());
    return std::string(SCHEME) + entry;
  }

  std::string reveal(const std::string& stored) override {
    std::lock_guard lock(mutex_);
    std::string entry = _entry_of(stored);
    _require_bus();
    ErrorHolder error;
    gchar* secret =
        secret_password_lookup_sync(key_schema(), nullptr, &error.error, "application", APPLICATION,
                                    "database", database_.c_str(), "entry", entry.c_str(), nullptr);
    // Null without an error means that no item matched; null with an error means that the lookup
    // itself failed. The two get different messages.
    if (!secret) {
      if (error.error)
        throw SecretStoreError("the Secret Service did not give the key: " + error.message());
      throw SecretStoreError("the stored key is missing from the Secret Service");
    }
    // The buffer belongs to libsecret's allocator, so it is copied and then released with the
    // matching free function.
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  // A reference with another prefix makes _entry_of() throw; the catch-all turns that into
  // "nothing to do", since an exception leaving a noexcept method would end the program.
  void discard(const std::string& stored) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      std::string entry = _entry_of(stored);
      if (!session_bus_reachable()) return;
      ErrorHolder error;
      secret_password_clear_sync(key_schema(), nullptr, &error.error, "application", APPLICATION,
                                 "database", database_.c_str(), "entry", entry.c_str(), nullptr);
    } catch (...) {
    }
  }

  // Takes the full reference, prefix included, not the bare id. With entries a, b and c and a keep
  // of SCHEME + "b", it clears a and c. A keep that matches no entry clears all the entries found
  // for this database.
  void prune(const std::string& keep) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      if (!session_bus_reachable()) return;
      ErrorHolder error;
      // Leaving out "entry" matches the items of this database whatever their id, and
      // SECRET_SEARCH_ALL asks for more than the first hit. On failure the list is null and the
      // loop is skipped.
      GList* items = secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, nullptr,
                                                 &error.error, "application", APPLICATION,
                                                 "database", database_.c_str(), nullptr);
      std::vector<std::string> stale;
      for (GList* item = items; item; item = item->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        if (!attributes) continue;
        auto* entry = static_cast<const char*>(g_hash_table_lookup(attributes, "entry"));
        // The id is copied because the string belongs to the table released on the next line.
        if (entry && std::string(SCHEME) + entry != keep) stale.emplace_back(entry);
        g_hash_table_unref(attributes);
      }
      g_list_free_full(items, g_object_unref);
      for (const std::string& entry : stale) {
        ErrorHolder clear_error;
        secret_password_clear_sync(key_schema(), nullptr, &clear_error.error, "application",
                                   APPLICATION, "database", database_.c_str(), "entry",
                                   entry.c_str(), nullptr);
      }
    } catch (...) {
    }
  }

 private:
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

  // Held by each public method during its blocking keyring calls, so calls on one store run one
  // after another.
  std::mutex mutex_;
  std::string database_;
};

}  // namespace

std::shared_ptr<SecretStore> make_platform_secret_store(
    const std::filesystem::path& database_path) {
  return std::make_shared<SecretServiceStore>(database_path);
}

}  // namespace pemble
