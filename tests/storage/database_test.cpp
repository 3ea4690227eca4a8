/*
 * Checks how database scopes share connections and when their work becomes lasting. The first
 * connect() on a thread opens the outermost scope, and nested scopes and repository calls on that
 * thread join its connection. A transaction begins with the first change and ends when the
 * outermost scope commits, or is rolled back when that scope is left without a commit. Counts made
 * with the integer helper do not see uncommitted work, so they show what other readers would find.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "storage/connection.h"
#include "storage_fixture.h"

namespace pemble::test {
namespace {

using DatabaseTest = StorageTest;

TEST_F(DatabaseTest, ConnectionHasForeignKeysWalAndBusyWait) {
  auto scope = database_->connect();
  auto& db = scope.connection().sqlite();
  // SQLite normally leaves foreign keys off for each new connection, so the setting has to be made
  // on each one and is not a lasting property of the file. The busy timeout, in milliseconds,
  // belongs to the connection as well.
  EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(db.execAndGet("PRAGMA busy_timeout").getInt(), 10000);
}

#ifndef _WIN32
TEST_F(DatabaseTest, DataDirectoryAndFileAreCreatedForTheirOwnerOnly) {
  struct stat info {};
  ASSERT_EQ(::stat(database_path().parent_path().c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(database_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}
#endif

TEST_F(DatabaseTest, NestedScopesShareOneConnectionAndOnlyTheOutermostFinishes) {
  auto outer = database_->connect();
  EXPECT_TRUE(outer.outermost());
  {
    auto inner = database_->connect();
    EXPECT_FALSE(inner.outermost());
    EXPECT_EQ(&inner.connection(), &outer.connection());
    // The repository call joins the scope already open on this thread, so its insert stays part of
    // the outer transaction even after the inner scope has committed and ended.
    repository_->create_target(target_values("Alice"));
    inner.commit();  // does nothing: the outer scope decides
  }
  EXPECT_TRUE(outer.connection().in_transaction());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM targets"), 0)
      << "not visible before the outer scope commits";
  outer.commit();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM targets"), 1);
}

TEST_F(DatabaseTest, ReadsBeforeTheFirstChangeRunOutsideAnyTransaction) {
  auto scope = database_->connect();
  repository_->list_targets();
  EXPECT_FALSE(scope.connection().in_transaction());
  repository_->create_target(target_values("Alice"));
  EXPECT_TRUE(scope.connection().in_transaction());
}

TEST_F(DatabaseTest, AnErrorLeavingTheOuterScopeRollsBackEveryOperationInIt) {
  // "ALICE" and "Alice" share one name key, so the third call throws. The two calls before it had
  // succeeded, and the checks below show both undone: no target is stored and the interval is 10
  // again, not 99.
  EXPECT_THROW(database_->in_scope([&] {
    repository_->create_target(target_values("Alice"));
    repository_->update_settings(SettingsValues{.check_interval_seconds = 99});
    repository_->create_target(target_values("ALICE"));  // duplicate name
  }),
               ConflictError);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM targets"), 0);
  EXPECT_EQ(repository_->get_settings().check_interval_seconds, 10);
}

TEST_F(DatabaseTest, AnErrorInANestedScopeReachesTheOuterScopeUnchanged) {
  // A type known only to this test shows that the exception arrives as thrown, not wrapped or
  // turned into another one.
  struct Marker : std::runtime_error {
    Marker() : std::runtime_error("marker") {}
  };
  EXPECT_THROW(database_->in_scope([&] {
    repository_->create_target(target_values("Alice"));
    // The inner scope is still open when the exception is thrown, so unwinding closes it before
    // the outer one.
    auto inner = database_->connect();
    throw Marker();
  }),
               Marker);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM targets"), 0);
  // The slot is empty again: the next scope opens a fresh outermost connection.
  EXPECT_TRUE(database_->connect().outermost());
}

TEST_F(DatabaseTest, AScopeDroppedWithoutCommitRollsBack) {
  {
    auto scope = database_->connect();
    repository_->create_target(target_values("Alice"));
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM targets"), 0);
}

TEST_F(DatabaseTest, AnOperationOutsideAnyOuterScopeIsVisibleToAnotherThreadAtOnce) {
  repository_->create_target(target_values("Alice"));
  // The async policy forces a new thread. A deferred call would run inside get() on this same
  // thread and prove nothing about other threads.
  auto seen = std::async(std::launch::async, [&] { return repository_->list_targets().size(); });
  EXPECT_EQ(seen.get(), 1u);
}

TEST_F(DatabaseTest, EachThreadHasItsOwnSlot) {
  auto outer = database_->connect();
  repository_->create_target(target_values("Alice"));
  // Another thread opens its own outermost scope and does not see the uncommitted target.
  auto other = std::async(std::launch::async, [&] {
    auto scope = database_->connect();
    return std::pair{scope.outermost(), repository_->list_targets().size()};
  });
  // Waiting for the result before the commit below makes sure that the other thread counted while
  // the insert was still uncommitted.
  auto [outermost, count] = other.get();
  EXPECT_TRUE(outermost);
  EXPECT_EQ(count, 0u);
  outer.commit();
}

TEST_F(DatabaseTest, DeletingATargetDeletesItsMessages) {
  auto target = repository_->create_target(target_values("Alice"));
  repository_->record_exchange(target.id, "hi", "hello");
  repository_->delete_target(target.id);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM messages"), 0);
}

TEST(DatabaseOpen, AnUncreatableDirectoryReachesTheCaller) {
  TempDir dir;
  // An ordinary file in place of a parent directory makes it impossible to create the directories
  // below it.
  write_file(dir / "blocker", "a file where a directory should be");
  Database database(dir / "blocker" / "data" / "pemble.sqlite3",
                    std::make_shared<MemorySecretStore>());
  // Building the Database object above is expected to succeed even with such a path; the failure
  // belongs to migrate().
  EXPECT_THROW(database.migrate(), std::exception);
}

}  // namespace
}  // namespace pemble::test
