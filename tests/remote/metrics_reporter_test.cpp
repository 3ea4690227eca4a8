/*
 * Runs the metrics reporter against a loopback HTTP server and a temporary database, with the
 * clock and the hours of use set by each test. A report reads the local hours and the stored
 * state, proposes a total, posts it as JSON and stores a new state when the answer is 204. The
 * handler keeps each body, so tests can compare what was proposed with what was stored. A request
 * can be held open until release_ is set; tests that hold one must set it before they wait for the
 * report threads.
 */
#include "remote/metrics_reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "common/loopback_server.h"
#include "common/temp_dir.h"
#include "platform/threads.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"
#include "support/json.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t T = 1'700'000'000;  // when the endpoint first accepts, in the examples below

// The real repository over a temporary database, with the hours of use set by the test (they are
// otherwise derived from recorded conversations) and a switch that makes reading them fail.
class UsageRepository : public Repository {
 public:
  using Repository::Repository;
  // A failure throws from here, which is before any request is made. Both values are atomic
  // because reports may read them on their own threads while the test changes them.
  std::int64_t whole_duration_hours() override {
    if (failing) throw RepositoryError("database_locked");
    return local_hours;
  }
  std::atomic<std::int64_t> local_hours{0};
  std::atomic<bool> failing{false};
};

class MetricsReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto database = std::make_shared<Database>(dir_ / "pemble.sqlite3", std::make_shared<MemorySecretStore>());
    // The tables must exist before the repository is used.
    database->migrate();
    repository_ = std::make_shared<UsageRepository>(database);
    endpoint_.server().Post("/pemble-metrics.php", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The recorded request has no body yet when it is recorded; the handler sees it.
        std::lock_guard<std::mutex> guard(bodies_mutex_);
        bodies_.push_back(req.body);
      }
      // exchange() takes the flag in one step, so only one request waits even if two arrive
      // together. The wait ends when release_ is set or after ten seconds.
      if (hold_first_.exchange(false)) release_.wait_for(10s);
      // Read after the wait: a held request answers with the status set by then.
      res.status = status_;
    });
    endpoint_.start();
  }

  // A test that stops early may leave a request waiting; this lets it answer at once instead of
  // after the ten seconds.
  void TearDown() override { release_.set(); }

  // The clock is read through now_ at each use, so a test can move the time of a reporter that
  // already exists.
  MetricsReporter reporter(const std::string& token = "metrics-token") {
    return MetricsReporter(repository_, endpoint_.url("/pemble-metrics.php"), token, nullptr, recording_factory(),
                           [this] { return now_.load(); });
  }

  // Starts report threads as the program does, keeping their names and handles.
  MetricsReporter::ThreadFactory recording_factory() {
    return [this](const std::string& name, std::function<void()> body) {
      std::lock_guard<std::mutex> guard(threads_mutex_);
      thread_names_.push_back(name);
      // The handle is kept because the reporter does not wait for its threads; join_reports()
      // needs it.
      threads_.push_back(start_thread(name, std::move(body)));
    };
  }

  // Call this after the last report_async(), and after release_ is set if a request is held. A
  // failed ASSERT leaves only this function, and the test goes on.
  void join_reports() {
    std::lock_guard<std::mutex> guard(threads_mutex_);
    for (const auto& thread : threads_) ASSERT_TRUE(thread.join_for(10s));
  }

  // The "totalHours" of each report the endpoint received, in order.
  std::vector<std::int64_t> reported_hours() {
    // In the order in which the handler got the bodies, refused reports included. A body without
    // "totalHours" makes at() throw and so fails the test.
    std::lock_guard<std::mutex> guard(bodies_mutex_);
    std::vector<std::int64_t> hours;
    for (const auto& body : bodies_) hours.push_back(Json::parse(body).at("totalHours"));
    return hours;
  }

  // Declared first and so destroyed last, after repository_ has let go of the database file inside
  // it.
  test::TempDir dir_;
  std::shared_ptr<UsageRepository> repository_;
  test::LoopbackServer endpoint_;
  std::atomic<int> status_{204};
  std::atomic<bool> hold_first_{false};
  StopSignal release_;  // lets a held request answer
  std::mutex bodies_mutex_;
  std::vector<std::string> bodies_;
  std::mutex threads_mutex_;
  std::vector<std::string> thread_names_;
  std::vector<ThreadHandle> threads_;
  std::atomic<double> now_{static_cast<double>(T)};
};

TEST_F(MetricsReporterTest, FirstReportSendsTheCappedTotalAndRegistersOnAcceptance) {
  repository_->local_hours = 100;
  now_ = T + 0.75;  // whole seconds are stored
  // Built by hand, with white space around the address and the token: the request must still
  // arrive and carry the bare token.
  MetricsReporter reporter(repository_, "  " + endpoint_.url("/pemble-metrics.php") + " \n", "\t metrics-token ",
                           nullptr, nullptr, [this] { return now_.load(); });

  ASSERT_TRUE(reporter.configured());
  ASSERT_TRUE(reporter.report());

  ASSERT_EQ(endpoint_.request_count(), 1u);
  const auto request = endpoint_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/pemble-metrics.php");
  EXPECT_EQ(request.header("X-Pemble-App"), "desktop");
  EXPECT_EQ(request.header("X-Pemble-App-Token"), "metrics-token");
  EXPECT_EQ(request.header("User-Agent"), "PembleApp/1.0.2");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const std::string id = repository_->get_or_create_installation_id();
  // The length of a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  // Compared as text, which also fixes the order of the members and the absence of spaces.
  EXPECT_EQ(bodies_.at(0), R"({"installationId":")" + id + R"(","totalHours":24})");

  // The first accepted total becomes both the baseline and the accepted hours; 100 local hours
  // were cut to 24, and T + 0.75 is stored as T.
  EXPECT_EQ(repository_->get_metrics_report_state(), (MetricsReportState{24, T, 24}));
}

TEST_F(MetricsReporterTest, ProposalNeverOutrunsWallClockNorFallsBelowTheAcceptedTotal) {
  auto reporter = this->reporter();
  struct Step {
    const char* label;
    std::int64_t now;
    std::int64_t local_hours;
    std::int64_t proposed;
  };
  // The steps build on each other's stored state. The ceiling is the baseline plus the whole hours
  // since registration plus 2: after 3 h 10 min that is 24 + 3 + 2 = 29, so 31 is cut. After 10
  // hours it is 36, and 30 goes through.
  const Step steps[] = {
      {"first report capped at 24", T, 30, 24},
      {"three hours ten minutes later: 24 + 3 + 2", T + 3 * 3600 + 600, 31, 29},
      {"local total drops: the accepted total stands", T + 4 * 3600, 10, 29},
      {"local total within the ceiling is sent as it is", T + 10 * 3600, 30, 30},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    now_ = static_cast<double>(step.now);
    repository_->local_hours = step.local_hours;
    ASSERT_TRUE(reporter.report());
    EXPECT_EQ(reported_hours().back(), step.proposed);
    const auto state = repository_->get_metrics_report_state();
    ASSERT_TRUE(state.has_value());
    // Baseline and registration time stay as the first acceptance set them; only the accepted
    // total moves.
    EXPECT_EQ(state->baseline_hours, 24);
    EXPECT_EQ(state->registered_at, T);
    EXPECT_EQ(state->accepted_hours, step.proposed);
  }
}

TEST_F(MetricsReporterTest, AClockBeforeRegistrationCountsNoElapsedHours) {
  auto reporter = this->reporter();
  repository_->local_hours = 5;
  ASSERT_TRUE(reporter.report());

  // Two hours before registration. Elapsed time counts as 0, not -2, so the ceiling is 5 + 0 + 2 =
  // 7 and the 100 local hours are cut to that.
  now_ = static_cast<double>(T - 7200);
  repository_->local_hours = 100;
  ASSERT_TRUE(reporter.report());
  EXPECT_EQ(reported_hours(), (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(repository_->get_metrics_report_state(), (MetricsReportState{5, T, 7}));
}

TEST_F(MetricsReporterTest, OnlyA204AcceptsAReport) {
  auto reporter = this->reporter();
  repository_->local_hours = 3;
  for (const int status : {200, 201, 202, 400, 500}) {
    SCOPED_TRACE(status);
    status_ = status;
    EXPECT_FALSE(reporter.report());
    // As long as nothing is accepted, each attempt is a first report again.
    EXPECT_EQ(repository_->get_metrics_report_state(), std::nullopt);
  }

  status_ = 204;
  ASSERT_TRUE(reporter.report());
  now_ = static_cast<double>(T + 5 * 3600);
  repository_->local_hours = 6;
  for (const int status : {200, 201}) {
    SCOPED_TRACE(status);
    status_ = status;
    EXPECT_FALSE(reporter.report());
    // Five hours on, the ceiling is 3 + 5 + 2 = 10, so 6 is proposed, but a refused proposal must
    // not change the stored total.
    EXPECT_EQ(repository_->get_metrics_report_state(), (MetricsReportState{3, T, 3}));
  }
  // Five refused first reports, the accepted one, then two refused later ones.
  EXPECT_EQ(reported_hours(), (std::vector<std::int64_t>{3, 3, 3, 3, 3, 3, 6, 6}));
}

TEST_F(MetricsReporterTest, FailuresOnTheWayAreNotAcceptances) {
  repository_->failing = true;
  // The repository's exception must come out as false, not reach the caller.
  EXPECT_FALSE(reporter().report());
  EXPECT_EQ(endpoint_.request_count(), 0u);

  repository_->failing = false;
  std::string refused_url;
  {
    // The server is destroyed at the end of this block, which leaves an address where nothing
    // listens any more.
    test::LoopbackServer gone;
    gone.start();
    refused_url = gone.url("/pemble-metrics.php");
  }
  MetricsReporter unreachable(repository_, refused_url, "metrics-token");
  EXPECT_FALSE(unreachable.report());
  EXPECT_EQ(repository_->get_metrics_report_state(), std::nullopt);
}

TEST_F(MetricsReporterTest, WithoutTokenOrUrlNothingIsEverSentAndNoThreadStarts) {
  int threads_started = 0;
  // Counts without running the body, so even a thread that would send nothing shows up.
  const MetricsReporter::ThreadFactory factory = [&threads_started](const std::string&, std::function<void()>) {
    ++threads_started;
  };
  const std::string url = endpoint_.url("/pemble-metrics.php");
  const std::pair<std::string, std::string> settings[] = {{url, ""}, {url, "  "}, {"", "metrics-token"},
                                                          {" ", "metrics-token"}};
  for (const auto& [endpoint_url, token] : settings) {
    SCOPED_TRACE(endpoint_url + "|" + token);
    // A reporter is returned even without usable settings, so callers can use it without checking
    // for null.
    auto reporter = start_metrics_reporting(repository_, endpoint_url, token, nullptr, factory);
    EXPECT_FALSE(reporter->configured());
    reporter->report_async();
    EXPECT_FALSE(reporter->report());
  }
  EXPECT_EQ(threads_started, 0);
  EXPECT_EQ(endpoint_.request_count(), 0u);
}

TEST_F(MetricsReporterTest, StartingSendsTheFirstReportOnANamedBackgroundThread) {
  repository_->local_hours = 2;
  // Set before the start, so that the report is certainly still waiting for its answer when the
  // reporter is destroyed.
  hold_first_ = true;
  auto reporter = start_metrics_reporting(repository_, endpoint_.url("/pemble-metrics.php"), "metrics-token",
                                          nullptr, recording_factory(), [this] { return now_.load(); });
  // Without this wait the reporter could go before its thread has sent anything, and the test
  // would cover another case.
  ASSERT_TRUE(endpoint_.wait_for_requests(1));
  // The reporter may go away while its report is under way: the thread keeps what it uses.
  reporter.reset();
  release_.set();
  join_reports();

  EXPECT_EQ(thread_names_, (std::vector<std::string>{"PembleMetricsReporter"}));
  EXPECT_EQ(repository_->get_metrics_report_state(), (MetricsReportState{2, T, 2}));
}

TEST_F(MetricsReporterTest, ConcurrentReportsQueueAndApplyInOrder) {
  auto reporter = this->reporter();
  repository_->local_hours = 30;
  hold_first_ = true;
  reporter.report_async();
  ASSERT_TRUE(endpoint_.wait_for_requests(1));

  // The first report holds the report lock while its request is under way: the second waits for it
  // rather than computing its proposal from the same, still empty, state.
  reporter.report_async();
  // The wait has to time out: a second request while the first is held would mean that the two
  // overlap.
  EXPECT_FALSE(endpoint_.wait_for_requests(2, 500ms));
  release_.set();

  join_reports();
  // The second report sees the first one's state: 24 + 0 + 2 = 26. Had both started from the empty
  // state, both would have sent 24.
  EXPECT_EQ(reported_hours(), (std::vector<std::int64_t>{24, 26}));
  EXPECT_EQ(repository_->get_metrics_report_state(), (MetricsReportState{24, T, 26}));
}

}  // namespace
}  // namespace pemble
