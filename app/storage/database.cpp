#include "storage/database.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/uuid.h"
#include "storage/connection.h"
#include "storage/secret_store.h"

namespace pemble {

namespace {

constexpr int BUSY_TIMEOUT_MS = 10000;

// Each thread's connection slot, per Database (by its id). An entry lives exactly as long as the
// outermost scope, and the map itself only while it has an entry, so that nothing is left for a
// destructor at thread exit: under mingw-w64's emulated thread-local storage that destructor crashed
// the program.
using ConnectionSlots = std::unordered_map<std::uint64_t, std::unique_ptr<Connection>>;
thread_local ConnectionSlots* connection_slots = nullptr;

std::atomic<std::uint64_t> next_database_id{1};

// SQLite counts every allocation of every connection under one process-wide mutex unless told not
// to before it starts; the program never reads those counts, and under concurrent readers that
// mutex was where their threads waited. Too late (SQLite already in use) changes nothing.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

std::string_view first_keyword(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  return sql.substr(i, j - i);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool changes_data(std::string_view sql) {
  auto word = first_keyword(sql);
  return iequals(word, "INSERT") || iequals(word, "UPDATE") || iequals(word, "DELETE") ||
         iequals(word, "REPLACE");
}

// The data directory and the file hold private conversations: on POSIX whatever we create is
// readable by its owner only.
SQLite::Database open_database(const std::filesystem::path& path) {
  create_private_directories(path.parent_path());
  create_private_file(path);
  // A connection serves one thread at a time (a scope's), so it needs no mutex of its own.
  return SQLite::Database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          BUSY_TIMEOUT_MS);
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, std::timed_mutex& writer)
    : db_(open_database(path)), writer_(&writer) {
  db_.exec("PRAGMA foreign_keys = ON");
  db_.exec("PRAGMA journal_mode = WAL");
}

void Connection::_begin_if_changing(std::string_view sql) {
  if (!in_transaction() && changes_data(sql)) begin();
}

SQLite::Statement Connection::prepare(std::string_view sql) {
  _begin_if_changing(sql);
  return SQLite::Statement(db_, std::string(sql));
}

void Connection::execute(std::string_view sql) {
  _begin_if_changing(sql);
  db_.exec(std::string(sql));
}

bool Connection::in_transaction() const noexcept {
  return sqlite3_get_autocommit(db_.getHandle()) == 0;
}

Connection::~Connection() { _release_writer(); }

void Connection::_take_writer() {
  if (holds_writer_) return;
  if (!writer_->try_lock_for(std::chrono::milliseconds(BUSY_TIMEOUT_MS)))
    throw SQLite::Exception("database is locked", SQLITE_BUSY);
  holds_writer_ = true;
}

void Connection::_release_writer() noexcept {
  if (!holds_writer_) return;
  holds_writer_ = false;
  writer_->unlock();
}

void Connection::begin() {
  _take_writer();
  try {
    db_.exec("BEGIN");
  } catch (...) {
    _release_writer();
    throw;
  }
}

void Connection::begin_write() {
  if (in_transaction()) return;
  _take_writer();
  try {
    db_.exec("BEGIN IMMEDIATE");
  } catch (...) {
    _release_writer();
    throw;
  }
}

void Connection::commit() {
  if (in_transaction()) db_.exec("COMMIT");
  _release_writer();
}

void Connection::rollback() noexcept {
  if (in_transaction()) sqlite3_exec(db_.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (!in_transaction()) _release_writer();
}

std::optional<std::string> optional_text(const SQLite::Column& column) {
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

void bind_optional(SQLite::Statement& statement, int index,
                   const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

bool is_constraint_violation(const SQLite::Exception& error) {
  return (error.getErrorCode() & 0xff) == SQLITE_CONSTRAINT;
}

bool is_unique_violation(const SQLite::Exception& error, std::string_view column) {
  int code = error.getExtendedErrorCode();
  if (code != SQLITE_CONSTRAINT_UNIQUE && code != SQLITE_CONSTRAINT_PRIMARYKEY) return false;
  // The message names every column of the violated key: "UNIQUE constraint failed:
  // targets.name_key".
  std::string_view message = error.what();
  auto at = message.find(column);
  if (at == std::string_view::npos) return false;
  auto end = at + column.size();
  return end == message.size() || message[end] == ',' || message[end] == ' ';
}

struct Database::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;
  // Taken by each write transaction of this process's connections (Connection::begin).
  std::timed_mutex writer;
};

bool is_database_busy(const std::exception& error) noexcept {
  const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&error);
  if (!sqlite) return false;
  const int code = sqlite->getErrorCode() & 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

Database::Database(std::filesystem::path path, std::shared_ptr<SecretStore> secret_store)
    : path_(std::move(path)),
      secret_store_(std::move(secret_store)),
      id_(next_database_id++),
      pool_(std::make_unique<Pool>()) {
  configure_sqlite_once();
  // The store asks for the installation id only once the database is migrated (which makes it).
  if (!secret_store_)
    secret_store_ = make_platform_secret_store(path_, [this] { return installation_id(); });
  secret_store_ = remember_revealed_secrets(std::move(secret_store_));
}

Database::~Database() = default;

std::string Database::installation_id() const {
  auto scope = connect();
  Connection& connection = scope.connection();
  std::string id = [&] {
    constexpr const char* READ = "SELECT value FROM app_metadata WHERE key = 'installation_id'";
    {
      auto read = connection.prepare(READ);
      if (read.executeStep()) return read.getColumn(0).getString();
    }
    // Insert-if-absent, then read: of two first calls at once, the later one keeps the earlier id.
    auto insert = connection.prepare(
        "INSERT INTO app_metadata (key, value) VALUES ('installation_id', ?)"
        " ON CONFLICT (key) DO NOTHING");
    insert.bind(1, random_uuid());
    insert.exec();
    auto read = connection.prepare(READ);
    read.executeStep();
    return read.getColumn(0).getString();
  }();
  scope.commit();
  return id;
}

void Database::_give_back(std::unique_ptr<Connection> connection) const noexcept {
  // A connection whose rollback failed still holds its transaction: it is closed, not kept.
  if (!connection || connection->in_transaction()) return;
  std::unique_ptr<Connection> surplus;
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->idle.size() < KEPT_CONNECTIONS) {
      pool_->idle.push_back(std::move(connection));
      return;
    }
    surplus = std::move(connection);
  }
  // Closed outside the lock.
}

Database::Scope::Scope(const Database& database, Connection* connection, bool outermost) noexcept
    : database_(&database), connection_(connection), outermost_(outermost) {}

Database::Scope::~Scope() {
  if (!outermost_) return;
  if (!finished_) connection_->rollback();
  if (!connection_slots) return;
  auto slot = connection_slots->find(database_->id_);
  if (slot == connection_slots->end()) return;
  std::unique_ptr<Connection> connection = std::move(slot->second);
  connection_slots->erase(slot);
  if (connection_slots->empty()) {
    delete connection_slots;
    connection_slots = nullptr;
  }
  database_->_give_back(std::move(connection));
}

void Database::Scope::commit() {
  if (!outermost_ || finished_) return;
  connection_->commit();
  finished_ = true;
}

Database::Scope Database::connect() const {
  if (connection_slots) {
    auto found = connection_slots->find(id_);
    if (found != connection_slots->end()) return Scope(*this, found->second.get(), false);
  }
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      connection = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  if (!connection) connection = std::make_unique<Connection>(path_, pool_->writer);
  Connection* lent = connection.get();
  if (!connection_slots) connection_slots = new ConnectionSlots();
  connection_slots->emplace(id_, std::move(connection));
  return Scope(*this, lent, true);
}

}  // namespace pemble
