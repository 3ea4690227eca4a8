#pragma once

// Storage-internal: the SQLite connection behind a Database::Scope. Only storage code includes
// this.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pemble {

class Connection {
 public:
  // Creates the parent directory (owner-only on POSIX), opens the file with a 10 s busy wait, turns
  // foreign keys on and selects WAL journaling.
  explicit Connection(const std::filesystem::path& path);

  SQLite::Database& sqlite() noexcept { return db_; }

  // A prepared statement. One that changes data (INSERT, UPDATE, DELETE, REPLACE) first begins the
  // scope's transaction, which then takes in every later statement, schema changes included.
  SQLite::Statement prepare(std::string_view sql);
  // Runs one or more statements without results, under the same rule (judged by the first one).
  void execute(std::string_view sql);

  bool in_transaction() const noexcept;
  void begin();
  void commit();
  void rollback() noexcept;

 private:
  void _begin_if_changing(std::string_view sql);

  SQLite::Database db_;
};

// A nullable text column.
std::optional<std::string> optional_text(const SQLite::Column& column);
// Binds text, or null for an absent value.
void bind_optional(SQLite::Statement& statement, int index,
                   const std::optional<std::string>& value);

// True for a uniqueness violation naming `column` ("table.column").
bool is_unique_violation(const SQLite::Exception& error, std::string_view column);
// True for any constraint violation.
bool is_constraint_violation(const SQLite::Exception& error);

}  // namespace pemble
