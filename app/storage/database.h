#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace pemble {

class Connection;  // storage-internal (storage/connection.h): the SQLite connection of one scope
class SecretStore;

// 7: the indicators a target revealed and how far its messages were scanned for them.
// 8: the reply mode and draft expiry settings, and the drafts kept for review.
// 9: how long the user must be idle before the monitor acts.
// 10: who wrote each reply (the model, the model approved by the user, the user's edit).
// 11: an OpenAI-compatible server as the reply provider (its base URL, key and model).
inline constexpr int CURRENT_SCHEMA_VERSION = 11;

// True when the error is SQLite's "database is locked" (or a locked table) after the busy wait ran
// out: another connection held the write lock for too long. Temporary; the request may be retried.
bool is_database_busy(const std::exception& error) noexcept;

// Owns the database file. Each thread has its own connection slot: the outermost `connect` scope on
// a thread lends it a connection and finishes its transaction; scopes opened inside it on the same
// thread share that connection and its transaction. Connections are kept open between scopes in a
// small pool (opening one costs far more than most operations) and closed with the Database. One
// Database is shared by every thread; SQLite's own locking (WAL, 10 s busy wait) arbitrates between
// the threads' connections.
class Database {
 public:
  // Opens nothing. Without a secret store the platform's own is used for the OpenAI key.
  explicit Database(std::filesystem::path path,
                    std::shared_ptr<SecretStore> secret_store = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  SecretStore& secret_store() const noexcept { return *secret_store_; }

  // A scoped use of the calling thread's connection.
  // Outermost scope: takes a kept connection, or creates the parent directory and opens the file
  // (10 s busy wait, foreign keys on, WAL), and at its end either commits (after `commit()`) or
  // rolls back (destroyed without `commit()`, normally by an error unwinding through it), then
  // gives the connection back to be kept.
  // Nested scope: lends the outer scope's connection; `commit()` and its end do nothing, so an
  // error passing through it reaches the outermost scope, which rolls back everything. Within an
  // outermost scope a transaction begins at the first statement that changes data.
  class Scope {
   public:
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Commits the outermost scope's transaction (throws on failure); no-op in a nested scope.
    void commit();
    bool outermost() const noexcept { return outermost_; }
    Connection& connection() const noexcept { return *connection_; }

   private:
    friend class Database;
    Scope(const Database& database, Connection* connection, bool outermost) noexcept;

    const Database* database_;
    Connection* connection_;
    bool outermost_;
    bool finished_ = false;
  };

  [[nodiscard]] Scope connect() const;

  // Connections kept open between scopes, at most KEPT_CONNECTIONS: enough for the API's busy
  // workers and the monitor at once; more in use at the same time are closed when given back.
  static constexpr std::size_t KEPT_CONNECTIONS = 16;

  // Runs fn inside one connect scope and commits when fn returns normally.
  template <typename Fn>
  decltype(auto) in_scope(Fn&& fn) const {
    auto scope = connect();
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
      fn();
      scope.commit();
    } else {
      decltype(auto) result = fn();
      scope.commit();
      return result;
    }
  }

  // Brings the file to CURRENT_SCHEMA_VERSION and seeds the rows the program expects, the
  // installation id among them.
  void migrate() const;

  // The random identity of this installation ("installation_id" of app_metadata), made once. It
  // stays when the file moves, so the secret store files the keys under it.
  std::string installation_id() const;

 private:
  struct Pool;
  void _give_back(std::unique_ptr<Connection> connection) const noexcept;

  std::filesystem::path path_;
  std::shared_ptr<SecretStore> secret_store_;
  // The key of this Database in the threads' slots: an address may be reused by a later Database.
  std::uint64_t id_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace pemble
