/*
 * Checks that API keys stay out of the settings row, which holds only a protected form, and that
 * they can be read back, replaced and cleared. The OpenAiKeyTest cases use the fixture's secrets_,
 * which can be made unavailable and counts its entries and look-ups. There, open() stands for a
 * new start that has forgotten the keys held in memory, and migrate() also prunes secrets no
 * longer referred to. The SecretServiceStore cases use the platform's own facility through
 * Database, with real files that are closed and opened again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <libsecret/secret.h>
#endif

#include "storage_fixture.h"

namespace pemble::test {
namespace {

// Reads the column by SQL and not through the repository, which would return the revealed key
// instead of the stored form.
class OpenAiKeyTest : public StorageTest {
 protected:
  std::string stored_column() const { return text("SELECT openai_api_key FROM settings").value(); }
};

// Follows one key through saving, saving unchanged, replacing and clearing. The size of the store
// shows at each stage that no replaced or cleared secret stays behind.
TEST_F(OpenAiKeyTest, TheKeyIsKeptInTheSecretStoreAndReadBackInProcess) {
  Settings saved = repository_->update_settings({.openai_api_key = "sk-first-secret"});
  EXPECT_EQ(saved.openai_api_key, "sk-first-secret");
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-first-secret");
  std::string first_column = stored_column();
  EXPECT_TRUE(is_protected_secret(first_column)) << first_column;
  EXPECT_EQ(first_column.find("sk-first"), std::string::npos);
  EXPECT_EQ(secrets_->size(), 1u);

  // Neither an update of another field nor the same key sent again may change the column.
  repository_->update_settings({.check_interval_seconds = 20});
  repository_->update_settings({.openai_api_key = "sk-first-secret"});
  EXPECT_EQ(stored_column(), first_column) << "an unchanged key is not stored again";

  repository_->update_settings({.openai_api_key = "sk-second-secret"});
  EXPECT_NE(stored_column(), first_column);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-second-secret");
  EXPECT_EQ(secrets_->size(), 1u) << "the replaced secret is forgotten";

  // An empty key is a request to clear: both the column and the stored secret go.
  repository_->update_settings({.openai_api_key = ""});
  EXPECT_EQ(stored_column(), "");
  EXPECT_EQ(secrets_->size(), 0u);
}

// Saving a key needs the facility, so the whole update is refused and the interval of 99 sent with
// it is not stored either.
TEST_F(OpenAiKeyTest, WithoutASecretFacilityANewKeyIsRefusedAndNothingChanges) {
  secrets_->set_available(false);
  EXPECT_EQ(
      error_code<RepositoryError>([&] {
        repository_->update_settings({.openai_api_key = "sk-new", .check_interval_seconds = 99});
      }),
      "secret_store_unavailable");
  EXPECT_EQ(repository_->get_settings(), (Settings{"pemble", "", "gpt-5.5", 10, 15, 45}));
  // An empty key needs no protection, so this update succeeds without the facility and its
  // interval is saved.
  EXPECT_EQ(repository_->update_settings({.openai_api_key = "", .check_interval_seconds = 12})
                .check_interval_seconds,
            12);
  EXPECT_EQ(stored_column(), "");
}

// A key that cannot be read appears empty, but its column has to survive until the facility is
// back.
TEST_F(OpenAiKeyTest, AKeyTheStoreCannotGiveReadsAsEmptyAndIsKept) {
  repository_->update_settings({.openai_api_key = "sk-kept"});
  std::string column = stored_column();
  secrets_->set_available(false);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept")
      << "a key this process has read already is served from memory";

  open();  // as at the next start, with the facility still unavailable
  EXPECT_EQ(repository_->get_settings().openai_api_key, "");
  // A caller that sends back the settings it read would send this empty key as well. It must not
  // count as clearing, while the model in the same update is still saved.
  repository_->update_settings({.openai_api_key = "", .openai_model = "gpt-y"});
  EXPECT_EQ(stored_column(), column)
      << "a key that could not be read is not cleared by sending its empty view back";
  secrets_->set_available(true);
  open();  // the next start asks the facility again
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept");
  EXPECT_EQ(repository_->get_settings().openai_model, "gpt-y");
}

// After one failed look-up the key reads as empty without asking again, even once the facility has
// returned. Saving a key ends that state.
TEST_F(OpenAiKeyTest, AFailedLookUpIsRememberedUntilAKeyIsSavedAgain) {
  repository_->update_settings({.openai_api_key = "sk-gone"});
  // Forgets the key held in memory since the save; otherwise the read below would succeed without
  // any look-up.
  open();
  secrets_->set_available(false);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "");
  // Taken after the failed read, so any further look-up during the five reads would raise the
  // count.
  const std::size_t reveals = secrets_->reveals();
  secrets_->set_available(true);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(repository_->get_settings().openai_api_key, "");
  EXPECT_EQ(secrets_->reveals(), reveals) << "a missing key is not asked for at every read";

  repository_->update_settings({.openai_api_key = "sk-saved-again"});
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-saved-again");
}

// Each key has its own column and its own secret, so clearing one must leave the other readable.
TEST_F(OpenAiKeyTest, TheCompatibleServersKeyIsKeptApartFromTheOpenAiKey) {
  repository_->update_settings({.openai_api_key = "sk-openai",
                                .compatible_base_url = "http://127.0.0.1:8080/v1",
                                .compatible_api_key = "local-key",
                                .compatible_model = "llava"});
  const std::string column = text("SELECT compatible_api_key FROM settings").value();
  EXPECT_TRUE(is_protected_secret(column)) << column;
  EXPECT_EQ(secrets_->size(), 2u);

  open();
  // Pruning has to take both columns into account; looking at only one would delete the other
  // key's secret as unused.
  database_->migrate();  // the next start prunes, and keeps both keys
  Settings settings = repository_->get_settings();
  EXPECT_EQ(settings.openai_api_key, "sk-openai");
  EXPECT_EQ(settings.compatible_api_key, "local-key");
  EXPECT_EQ(settings.compatible_base_url, "http://127.0.0.1:8080/v1");

  repository_->update_settings({.compatible_api_key = ""});
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-openai");
  EXPECT_EQ(text("SELECT compatible_api_key FROM settings").value(), "");
  EXPECT_EQ(secrets_->size(), 1u);
}

// The first read after a start asks the facility, and later reads use the remembered value. Saving
// or clearing must replace that value too, or reads would go on returning sk-once.
TEST_F(OpenAiKeyTest, AKeyIsAskedOfTheFacilityOnceAndForgottenWithIt) {
  repository_->update_settings({.openai_api_key = "sk-once"});
  open();  // a fresh process: nothing remembered yet
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-once");
  const std::size_t reveals = secrets_->reveals();
  for (int i = 0; i < 5; ++i) repository_->get_settings();
  EXPECT_EQ(secrets_->reveals(), reveals) << "later reads do not ask the facility again";

  repository_->update_settings({.openai_api_key = "sk-next"});
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-next");
  repository_->update_settings({.openai_api_key = ""});
  EXPECT_EQ(repository_->get_settings().openai_api_key, "");
  EXPECT_EQ(secrets_->size(), 0u);
}

// The secret store does not take part in the database transaction. The failed scope restores the
// column, but the secret saved inside it remains, which makes two until migrate() removes the one
// no column refers to.
TEST_F(OpenAiKeyTest, ASecretSavedInARolledBackScopeIsPrunedAtTheNextStart) {
  repository_->update_settings({.openai_api_key = "sk-kept"});
  std::string column = stored_column();
  EXPECT_ANY_THROW(database_->in_scope([&] {
    repository_->update_settings({.openai_api_key = "sk-rolled-back"});
    // Throws because the target does not exist, which makes the scope roll back after the key was
    // saved.
    repository_->get_target("missing");
  }));
  EXPECT_EQ(stored_column(), column);
  // The remembered key must follow the rollback as well; a leftover in memory would return
  // sk-rolled-back here.
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept");
  EXPECT_EQ(secrets_->size(), 2u);
  database_->migrate();
  EXPECT_EQ(secrets_->size(), 1u);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept");
}

// The platform's own facility: a real Secret Service, as the test rig starts it in a private
// session; on Windows, DPAPI, whose protected copy of the key is kept in the database itself.
#ifdef _WIN32
constexpr const char* PLATFORM_PREFIX = "pemble-secret:dpapi:";
#else
constexpr const char* PLATFORM_PREFIX = "pemble-secret:secret-service:";
#endif
// Saves two keys in turn, closes the database and reads through a new connection, so the answer
// cannot come from memory. The second key must win, and clearing it must remove it from the
// service as well.
TEST(SecretServiceStore, KeepsTheKeyAcrossConnectionsAndForgetsItWhenCleared) {
#ifndef _WIN32
  // The Secret Service is reached over the D-Bus session bus, so without one the test is skipped
  // and does not fail.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session (run through scripts/test-env.sh)";
#endif
  TempDir dir;
  auto path = dir / "pemble.sqlite3";
  {
    // The inner block ends the first repository and its database before the file is examined and
    // opened again.
    auto database = std::make_shared<Database>(path);
    ASSERT_TRUE(database->secret_store().available());
    database->migrate();
    Repository repository(database);
    repository.update_settings({.openai_api_key = "sk-service-one"});
    repository.update_settings({.openai_api_key = "sk-service-two"});
  }
  std::string column;
  {
    SQLite::Database raw(path, SQLite::OPEN_READONLY);
    column = raw.execAndGet("SELECT openai_api_key FROM settings").getString();
  }
  EXPECT_TRUE(column.starts_with(PLATFORM_PREFIX)) << column;
  EXPECT_EQ(column.find("sk-service"), std::string::npos);

  auto database = std::make_shared<Database>(path);
  database->migrate();
  Repository repository(database);
  EXPECT_EQ(repository.get_settings().openai_api_key, "sk-service-two");
  // An entry the facility does not know must raise an error; an empty result could not be told
  // apart from an empty key.
  EXPECT_THROW(database->secret_store().reveal(std::string(PLATFORM_PREFIX) + "never-stored"),
               SecretStoreError);

  repository.update_settings({.openai_api_key = ""});
  EXPECT_EQ(repository.get_settings().openai_api_key, "");
#ifndef _WIN32  // a DPAPI copy lives only in the column, which clearing emptied
  EXPECT_THROW(database->secret_store().reveal(column), SecretStoreError)
      << "the cleared key is gone from the service";
#endif
}

// The key has to be found by something that travels with the database file and not by the file's
// path.
TEST(SecretServiceStore, TheSameDatabaseAtAnotherPathKeepsItsKey) {
#ifndef _WIN32
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session (run through scripts/test-env.sh)";
#endif
  TempDir dir;
  const auto before = dir / "old-home" / "pemble.sqlite3";
  const auto after = dir / "new-home" / "pemble.sqlite3";
  {
    // The test does not create old-home itself and relies on opening the database to do so. The
    // block closes the database before its directory is renamed.
    auto database = std::make_shared<Database>(before);
    database->migrate();
    Repository(database).update_settings({.openai_api_key = "sk-moves-along"});
  }
  std::filesystem::rename(dir / "old-home", dir / "new-home");
  auto database = std::make_shared<Database>(after);
  database->migrate();
  EXPECT_EQ(Repository(database).get_settings().openai_api_key, "sk-moves-along");
}

#if !defined(_WIN32) && !defined(__APPLE__)
// Uses a read-only connection of its own, so the text comes from the file and not from a
// repository's memory.
std::string stored_key_column(const std::filesystem::path& path) {
  SQLite::Database raw(path, SQLite::OPEN_READONLY);
  return raw.execAndGet("SELECT openai_api_key FROM settings").getString();
}

// The attributes an older version filed the key under: the database's path, not the installation.
const SecretSchema* older_schema() {
  // Built once and kept for the whole run, so the returned pointer stays valid. It names both
  // database and installation, which lets one schema store the older filing and search for either
  // kind; the entry with a null name ends the list.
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

// Counts the entries that match the application, one chosen attribute and the entry name. The
// attributes are passed as name and value pairs and must end with nullptr.
std::size_t items_with(const char* name, const std::string& value, const std::string& entry) {
  GList* items = secret_password_search_sync(older_schema(), SECRET_SEARCH_ALL, nullptr, nullptr,
                                             "application", "pemble", name, value.c_str(), "entry",
                                             entry.c_str(), nullptr);
  const std::size_t count = g_list_length(items);
  // The search hands over both the list and its items, so each item is released along with the
  // list.
  g_list_free_full(items, g_object_unref);
  return count;
}

// Files a key under a database path, as the older scheme did, and points the settings row at it.
// After a start and a read, the same entry must be found under the installation id and no longer
// under the path.
TEST(SecretServiceStore, AKeyFiledUnderAnEarlierPathIsFoundAndFiledUnderTheInstallation) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session (run through scripts/test-env.sh)";
  TempDir dir;
  const auto path = dir / "pemble.sqlite3";
  // Used only as an attribute value; no file is ever created at this path.
  const std::string earlier_path = (dir / "earlier-home" / "pemble.sqlite3").string();
  const std::string entry = "older-entry-" + std::to_string(std::rand());
  ASSERT_TRUE(secret_password_store_sync(older_schema(), SECRET_COLLECTION_DEFAULT, "older",
                                         "sk-filed-long-ago", nullptr, nullptr, "application",
                                         "pemble", "database", earlier_path.c_str(), "entry",
                                         entry.c_str(), nullptr));
  std::string installation;
  {
    auto database = std::make_shared<Database>(path);
    // Has to run before the SQL below, which needs an existing settings row to update.
    database->migrate();
    installation = database->installation_id();
    SQLite::Database raw(path, SQLite::OPEN_READWRITE);
    raw.exec("UPDATE settings SET openai_api_key = 'pemble-secret:secret-service:" + entry + "'");
  }

  auto database = std::make_shared<Database>(path);
  database->migrate();
  EXPECT_EQ(Repository(database).get_settings().openai_api_key, "sk-filed-long-ago");
  EXPECT_EQ(items_with("installation", installation, entry), 1u) << "filed anew";
  EXPECT_EQ(items_with("database", earlier_path, entry), 0u) << "the older filing is gone";
  // Only the attributes change on refiling. The entry name stays the same, so the reference in the
  // column remains valid as it is.
  EXPECT_EQ(stored_key_column(path), "pemble-secret:secret-service:" + entry);

  // A further start has only the new filing to go by, which shows that the key itself was moved
  // along with its attributes.
  auto reopened = std::make_shared<Database>(path);
  reopened->migrate();
  EXPECT_EQ(Repository(reopened).get_settings().openai_api_key, "sk-filed-long-ago");
}
#endif

}  // namespace
}  // namespace pemble::test
