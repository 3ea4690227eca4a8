/*
 * Checks where the API key setting ends up: the settings column holds a protected form, while
 * callers of the repository get the plain key. The fixture's secret store can be switched off and
 * counts its secrets and reveals, which lets the tests cover failed saves, remembered keys and
 * leftovers after a rollback. Calling open() again stands for a new process with nothing in
 * memory. The last test repeats the main path against the platform's real facility and reopens the
 * database to prove that the key survives.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage_fixture.h"

namespace pemble::test {
namespace {

class OpenAiKeyTest : public StorageTest {
 protected:
  // Reads the column directly, past the repository, to see what is really on disk. If the query
  // yields no value, value() throws and the test fails.
  std::string stored_column() const { return text("SELECT openai_api_key FROM settings").value(); }
};

TEST_F(OpenAiKeyTest, TheKeyIsKeptInTheSecretStoreAndReadBackInProcess) {
  Settings saved = repository_->update_settings({.openai_api_key = "sk-first-secret"});
  EXPECT_EQ(saved.openai_api_key, "sk-first-secret");
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-first-secret");
  std::string first_column = stored_column();
  EXPECT_TRUE(is_protected_secret(first_column)) << first_column;
  // Not even the start of the key may appear in the column.
  EXPECT_EQ(first_column.find("sk-first"), std::string::npos);
  EXPECT_EQ(secrets_->size(), 1u);

  // Neither an update of another field nor the same key sent again may protect the key anew. A
  // changed column would give that away.
  repository_->update_settings({.check_interval_seconds = 20});
  repository_->update_settings({.openai_api_key = "sk-first-secret"});
  EXPECT_EQ(stored_column(), first_column) << "an unchanged key is not stored again";

  repository_->update_settings({.openai_api_key = "sk-second-secret"});
  EXPECT_NE(stored_column(), first_column);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-second-secret");
  EXPECT_EQ(secrets_->size(), 1u) << "the replaced secret is forgotten";

  // An empty key clears both places: the column becomes empty and the store drops its secret.
  repository_->update_settings({.openai_api_key = ""});
  EXPECT_EQ(stored_column(), "");
  EXPECT_EQ(secrets_->size(), 0u);
}

TEST_F(OpenAiKeyTest, WithoutASecretFacilityANewKeyIsRefusedAndNothingChanges) {
  secrets_->set_available(false);
  EXPECT_EQ(
      error_code<RepositoryError>([&] {
        // The key and the interval travel in one update, so the refusal must cover both: the
        // interval stays at 10, not 99.
        repository_->update_settings({.openai_api_key = "sk-new", .check_interval_seconds = 99});
      }),
      "secret_store_unavailable");
  EXPECT_EQ(repository_->get_settings(), (Settings{"pemble", "", "gpt-5.5", 10, 15, 45}));
  // An empty key needs no protecting, so this save goes through while the facility is off.
  EXPECT_EQ(repository_->update_settings({.openai_api_key = "", .check_interval_seconds = 12})
                .check_interval_seconds,
            12);
  EXPECT_EQ(stored_column(), "");
}

TEST_F(OpenAiKeyTest, AKeyTheStoreCannotGiveReadsAsEmptyAndIsKept) {
  repository_->update_settings({.openai_api_key = "sk-kept"});
  std::string column = stored_column();
  secrets_->set_available(false);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept")
      << "a key this process has read already is served from memory";

  open();  // as at the next start, with the facility still unavailable
  EXPECT_EQ(repository_->get_settings().openai_api_key, "");
  // A settings form would send back the empty key it was shown. The model change is saved, but the
  // column keeps its protected value.
  repository_->update_settings({.openai_api_key = "", .openai_model = "gpt-y"});
  EXPECT_EQ(stored_column(), column)
      << "a key that could not be read is not cleared by sending its empty view back";
  // The same open repository finds the key again, so the earlier failure was not remembered as an
  // empty key.
  secrets_->set_available(true);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept");
  EXPECT_EQ(repository_->get_settings().openai_model, "gpt-y");
}

TEST_F(OpenAiKeyTest, AKeyIsAskedOfTheFacilityOnceAndForgottenWithIt) {
  repository_->update_settings({.openai_api_key = "sk-once"});
  open();  // a fresh process: nothing remembered yet
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-once");
  // Taken after the first read, so only reveals caused by the loop would change the count.
  const std::size_t reveals = secrets_->reveals();
  for (int i = 0; i < 5; ++i) repository_->get_settings();
  EXPECT_EQ(secrets_->reveals(), reveals) << "later reads do not ask the facility again";

  // A save must also replace the remembered key, or this read would still return "sk-once".
  repository_->update_settings({.openai_api_key = "sk-next"});
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-next");
  repository_->update_settings({.openai_api_key = ""});
  EXPECT_EQ(repository_->get_settings().openai_api_key, "");
  EXPECT_EQ(secrets_->size(), 0u);
}

TEST_F(OpenAiKeyTest, ASecretSavedInARolledBackScopeIsPrunedAtTheNextStart) {
  repository_->update_settings({.openai_api_key = "sk-kept"});
  std::string column = stored_column();
  // The lookup of a missing target throws on purpose after the key was saved. The scope then rolls
  // the database back, but the secret store takes no part in that transaction.
  EXPECT_ANY_THROW(database_->in_scope([&] {
    repository_->update_settings({.openai_api_key = "sk-rolled-back"});
    repository_->get_target("missing");
  }));
  EXPECT_EQ(stored_column(), column);
  EXPECT_EQ(repository_->get_settings().openai_api_key, "sk-kept");
  // The old secret has to outlive the scope because the restored column still refers to it. The
  // second one belongs to the rolled-back key, and migrate() removes it since no column names it.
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
// The start of the stored value tells which facility protected the key.
constexpr const char* PLATFORM_PREFIX = "pemble-secret:secret-service:";
#endif
TEST(SecretServiceStore, KeepsTheKeyAcrossConnectionsAndForgetsItWhenCleared) {
#ifndef _WIN32
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without a session bus there is no Secret Service to talk to, so the test is skipped, not
  // failed.
  if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session (run through scripts/test-env.sh)";
#endif
  TempDir dir;
  auto path = dir / "pemble.sqlite3";
  {
    // The inner scope releases both owners of the database, closing it before the file is read and
    // opened again below. The second save makes the service replace an existing secret.
    auto database = std::make_shared<Database>(path);
    ASSERT_TRUE(database->secret_store().available());
    database->migrate();
    Repository repository(database);
    repository.update_settings({.openai_api_key = "sk-service-one"});
    repository.update_settings({.openai_api_key = "sk-service-two"});
  }
  std::string column;
  {
    // A separate read-only connection gets the raw column. The value is kept, because it is needed
    // again after the key has been cleared.
    SQLite::Database raw(path, SQLite::OPEN_READONLY);
    column = raw.execAndGet("SELECT openai_api_key FROM settings").getString();
  }
  EXPECT_TRUE(column.starts_with(PLATFORM_PREFIX)) << column;
  EXPECT_EQ(column.find("sk-service"), std::string::npos);

  // This new instance has not seen the key, so the read must go through the facility.
  auto database = std::make_shared<Database>(path);
  database->migrate();
  Repository repository(database);
  EXPECT_EQ(repository.get_settings().openai_api_key, "sk-service-two");
  // A value with the right prefix but no secret behind it is an error, not an empty key.
  EXPECT_THROW(database->secret_store().reveal(std::string(PLATFORM_PREFIX) + "never-stored"),
               SecretStoreError);

  repository.update_settings({.openai_api_key = ""});
  EXPECT_EQ(repository.get_settings().openai_api_key, "");
#ifndef _WIN32  // a DPAPI copy lives only in the column, which clearing emptied
  EXPECT_THROW(database->secret_store().reveal(column), SecretStoreError)
      << "the cleared key is gone from the service";
#endif
}

}  // namespace
}  // namespace pemble::test
