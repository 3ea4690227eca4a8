#pragma once

// Storage-internal: the SQLite connection behind a Database::Scope. Only storage code includes
// this.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pemble {

class Connection {
 public:
  // Creates the parent directory (owner-only on POSIX), opens the file with a 10 s busy wait, turns
  // foreign keys on and selects WAL journaling. `writer` is the Database's lock that this
  // process's write transactions take in turn (see begin).
  Connection(const std::filesystem::path& path, std::timed_mutex& writer);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLite::Database& sqlite() noexcept { return db_; }

  // A prepared statement. One that changes data (INSERT, UPDATE, DELETE, REPLACE) first begins the
  // scope's transaction, which then takes in every later statement, schema changes included.
  SQLite::Statement prepare(std::string_view sql);
  // Runs one or more statements without results, under the same rule (judged by the first one).
  void execute(std::string_view sql);

  bool in_transaction() const noexcept;
  // Every transaction of this process writes (reads run outside one), so each first takes the
  // Database's writer lock, waiting at most the busy time-out: writers then queue and are woken in
  // turn, where SQLite's own busy wait would poll in growing sleeps of up to 100 ms and let
  // late-comers overtake. SQLite's lock still arbitrates with other processes.
  void begin();
  // Begins the scope's transaction holding the write lock (BEGIN IMMEDIATE), unless one is open
  // already. An operation that reads what it then writes calls this first: its reads then see the
  // latest committed state and no other writer can change it before the write, so two saves at
  // once cannot silently undo each other.
  void begin_write();
  void commit();
  void rollback() noexcept;

 private:
  void _begin_if_changing(std::string_view sql);
  void _take_writer();
  void _release_writer() noexcept;

  SQLite::Database db_;
  std::timed_mutex* writer_;
  bool holds_writer_ = false;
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
