#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/target_values.h"
#include "common/temp_dir.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"

namespace pemble::test {

// A migrated database file in a temporary directory with an in-memory secret store, and a separate
// raw SQLite connection for looking at (or preparing) what is stored.
class StorageTest : public ::testing::Test {
 protected:
  std::filesystem::path database_path() const { return dir_ / "data" / "pemble.sqlite3"; }

  // Opens the database (migrated unless told otherwise) and builds the repository.
  void open(bool run_migrate = true) {
    database_ = std::make_shared<Database>(database_path(), secrets_);
    if (run_migrate) database_->migrate();
    repository_ = std::make_unique<Repository>(database_);
  }

  void SetUp() override { open(); }

  // Closes the program's connections and removes the database file, so that a case can start from a
  // file of its own. Windows refuses to remove a file that a connection still holds.
  void remove_database() {
    repository_.reset();
    database_.reset();
    std::filesystem::remove_all(database_path().parent_path());
  }

  // A raw connection of the test's own, outside the program's scopes.
  SQLite::Database raw() const {
    std::filesystem::create_directories(database_path().parent_path());
    return SQLite::Database(database_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 10000);
  }

  void exec(const std::string& sql) const { raw().exec(sql); }

  std::optional<std::string> text(const std::string& sql) const {
    auto db = raw();
    SQLite::Statement query(db, sql);
    if (!query.executeStep() || query.getColumn(0).isNull()) return std::nullopt;
    return query.getColumn(0).getString();
  }

  std::int64_t integer(const std::string& sql) const {
    auto db = raw();
    SQLite::Statement query(db, sql);
    if (!query.executeStep()) return -1;
    return query.getColumn(0).getInt64();
  }

  // A target assigned to a built-in persona and tactic.
  TargetValues target_values(const std::string& name) const {
    return test::target_values_for(name);
  }

  TempDir dir_{"pemble-storage"};
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<Database> database_;
  std::unique_ptr<Repository> repository_;
};

// Runs fn and returns the code of the repository error of kind E it raised; fails the test
// otherwise.
template <typename E, typename Fn>
std::string error_code(Fn&& fn) {
  try {
    fn();
  } catch (const E& error) {
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "unexpected error: " << error.what();
    return "<other error>";
  }
  ADD_FAILURE() << "no error raised";
  return "<no error>";
}

}  // namespace pemble::test
