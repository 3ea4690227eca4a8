/*
 * Checks what the repository keeps in the app_metadata table: an installation id and the three
 * values that make up a metrics report state. The cases begin with the migrated database that the
 * fixture opens, and some clear or fill the table through separate raw connections. They then call
 * the repository and compare what it returns, in places also counting or reading the rows
 * themselves. Raw writes are committed as they run, so the repository's own connection sees them.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "storage_fixture.h"
#include "support/regex.h"

namespace pemble::test {
namespace {

using UsageTest = StorageTest;

TEST_F(UsageTest, TheInstallationIdIsMadeOnceAndKeptAcrossStarts) {
  std::string id = repository_->get_or_create_installation_id();
  EXPECT_TRUE(Regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}").full_match(id))
      << id;
  EXPECT_EQ(repository_->get_or_create_installation_id(), id);
  // A second open() builds a new Database and Repository on the same file, so an id held only in
  // the old objects would be lost here.
  open();
  EXPECT_EQ(repository_->get_or_create_installation_id(), id);
}

TEST_F(UsageTest, SimultaneousFirstCallsAgreeOnOneId) {
  for (int round = 0; round < 5; ++round) {
    // Emptying the table makes each round a first call again; otherwise only round 0 could race.
    exec("DELETE FROM app_metadata");
    std::promise<void> go;
    // The shared future is a starting gate: tasks block on it until set_value(), so that the six
    // calls overlap as closely as possible.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 6; ++i) {
      // Without std::launch::async a task could be deferred until get() and the calls would run
      // one after another.
      calls.push_back(std::async(std::launch::async, [&, start] {
        start.wait();
        return repository_->get_or_create_installation_id();
      }));
    }
    go.set_value();
    // A future gives its value only once, so the first id is kept and the loop starts at 1.
    std::string first = calls[0].get();
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM app_metadata WHERE key = 'installation_id'"), 1);
  }
}

TEST_F(UsageTest, AReportStateCountsOnlyWhenCompleteAndValid) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> rows;
    std::optional<MetricsReportState> expected;
  };
  // White space around a number and a plus sign are accepted, so " +0 " reads as 0, but "5h" or
  // "9.0" voids the whole state. Zero is valid for hours and not for the registration time.
  // Accepted hours may equal the baseline (0 and 0) but not lie below it (4 under 5).
  const Case cases[] = {
      {"nothing stored", {}, std::nullopt},
      {"complete and valid",
       {{"metrics_baseline_hours", "5"},
        {"metrics_registered_at", "1700000000"},
        {"metrics_accepted_hours", "9"}},
       MetricsReportState{5, 1700000000, 9}},
      {"white space and signs",
       {{"metrics_baseline_hours", " +0 "},
        {"metrics_registered_at", "\t17\n"},
        {"metrics_accepted_hours", "0"}},
       MetricsReportState{0, 17, 0}},
      {"only two keys",
       {{"metrics_baseline_hours", "5"}, {"metrics_registered_at", "17"}},
       std::nullopt},
      {"not a number",
       {{"metrics_baseline_hours", "5h"},
        {"metrics_registered_at", "17"},
        {"metrics_accepted_hours", "9"}},
       std::nullopt},
      {"a decimal fraction",
       {{"metrics_baseline_hours", "5"},
        {"metrics_registered_at", "17"},
        {"metrics_accepted_hours", "9.0"}},
       std::nullopt},
      {"registration at zero",
       {{"metrics_baseline_hours", "5"},
        {"metrics_registered_at", "0"},
        {"metrics_accepted_hours", "9"}},
       std::nullopt},
      {"negative baseline",
       {{"metrics_baseline_hours", "-1"},
        {"metrics_registered_at", "17"},
        {"metrics_accepted_hours", "9"}},
       std::nullopt},
      {"accepted below baseline",
       {{"metrics_baseline_hours", "5"},
        {"metrics_registered_at", "17"},
        {"metrics_accepted_hours", "4"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows left by the case before would supply the third key that "only two keys" needs to be
    // absent.
    exec("DELETE FROM app_metadata");
    for (const auto& [key, value] : c.rows) {
      auto db = raw();
      SQLite::Statement insert(db, "INSERT INTO app_metadata (key, value) VALUES (?, ?)");
      insert.bind(1, key);
      insert.bind(2, value);
      insert.exec();
    }
    EXPECT_EQ(repository_->get_metrics_report_state(), c.expected);
  }
}

TEST_F(UsageTest, AcceptancesRegisterOnceThenOnlyRaiseTheAcceptedHours) {
  struct Step {
    std::int64_t hours;
    std::int64_t time;
    MetricsReportState after;
  };
  // The steps build on each other, so their order matters. The first sets all three values; 3 is
  // below the accepted 5 and changes nothing; 9 raises only the accepted hours; -4 is ignored.
  // Baseline and registration time stay at 5 and 1000.
  const Step steps[] = {
      {5, 1000, {5, 1000, 5}},
      {3, 2000, {5, 1000, 5}},
      {9, 3000, {5, 1000, 9}},
      {-4, 4000, {5, 1000, 9}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.hours);
    repository_->save_metrics_report_acceptance(step.hours, step.time);
    EXPECT_EQ(repository_->get_metrics_report_state(), step.after);
  }
  EXPECT_EQ(text("SELECT value FROM app_metadata WHERE key = 'metrics_accepted_hours'"), "9");
}

TEST_F(UsageTest, AnInvalidStateIsReplacedAsOnAFirstAcceptance) {
  // With no registration time and a non-numeric accepted value, these rows do not form a state.
  exec(
      "INSERT INTO app_metadata VALUES ('metrics_baseline_hours', '7'), ('metrics_accepted_hours', "
      "'x')");
  repository_->save_metrics_report_acceptance(-2, 1234);
  // The stored baseline of 7 is not carried over, and the negative -2 is taken as 0 for both hour
  // values.
  EXPECT_EQ(repository_->get_metrics_report_state(), (MetricsReportState{0, 1234, 0}));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM app_metadata WHERE key LIKE 'metrics_%'"), 3);
}

}  // namespace
}  // namespace pemble::test
