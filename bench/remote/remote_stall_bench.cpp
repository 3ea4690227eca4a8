// Measures how long each remote call keeps its caller waiting, with its default time-out, against a
// loopback server that accepts the request and never answers, and against a port nobody listens on.
// Run: build/ci/bench/remote/pemble_remote_stall_bench [rounds]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/metrics_reporter.h"
#include "remote/region_access.h"
#include "remote/remote_catalog.h"
#include "remote/updates.h"
#include "storage/database.h"
#include "storage/repositories.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers what the reporter asks without touching a database file.
class QuietRepository : public pemble::Repository {
 public:
  // The base class needs a Database object, so it gets one on a path that does not exist; the four
  // overrides below answer without it.
  QuietRepository() : Repository(std::make_shared<pemble::Database>("/nonexistent/pemble.sqlite3")) {}
  std::int64_t whole_duration_hours() override { return 3; }
  std::optional<pemble::MetricsReportState> get_metrics_report_state() override { return std::nullopt; }
  std::string get_or_create_installation_id() override { return "00000000-0000-4000-8000-000000000000"; }
  // Discards the acceptance, so get_metrics_report_state keeps returning nullopt and every round's
  // report starts from the same state.
  void save_metrics_report_acceptance(std::int64_t, std::int64_t) override {}
};

// Uses the monotonic clock, so a change of the system time during a call cannot distort the
// result.
double seconds_of(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts 0 and negatives to 1. At least one
  // round therefore runs and lo and hi hold measured times.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  // Written by main and read by the handler threads, hence atomic. A held handler polls it every
  // 50 ms and so returns soon after it is set.
  std::atomic<bool> stopping{false};
  httplib::Server stalled;
  // The pattern matches every path, so whatever a call appends to the base address is held here.
  stalled.Get(".*", [&](const httplib::Request&, httplib::Response&) {
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  stalled.Post(".*", [&](const httplib::Request&, httplib::Response&) {
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  // Binding first makes the port number known before the listening thread has run.
  const int stalled_port = stalled.bind_to_any_port("127.0.0.1");
  std::thread server([&] { stalled.listen_after_bind(); });

  // A port that was served and then closed: connections to it are refused.
  int refused_port = 0;
  {
    httplib::Server gone;
    refused_port = gone.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { gone.listen_after_bind(); });
    while (!gone.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // stop acts only on a running server. Without the wait above it could come too early, and the
    // join would then wait for a server that keeps listening.
    gone.stop();
    serving.join();
  }

  auto repository = std::make_shared<QuietRepository>();
  struct Target {
    const char* name;
    std::function<void(const std::string& base)> call;
  };
  // The seconds in the names are only labels for the printed table; no time-out is passed, so each
  // call runs with its own default.
  const Target targets[] = {
      {"region check (3 s)", [](const std::string& base) { pemble::check_region_access(nullptr, base + "/"); }},
      {"update check (5 s)",
       [](const std::string& base) {
         // A new state for each call keeps one round's outcome from affecting the next.
         pemble::UpdateState state;
         pemble::check_remote_update(state, "1.0.2", base + "/pemble-update.json");
       }},
      {"catalog sync (8 s)",
       [&](const std::string& base) { pemble::sync_remote_catalog(*repository, base + "/pemble-catalog.php"); }},
      {"metrics report (5 s)",
       [&](const std::string& base) {
         pemble::MetricsReporter(repository, base + "/pemble-metrics.php", "token").report();
       }},
  };

  std::printf("%-22s %-10s %8s %8s\n", "call", "far side", "min s", "max s");
  for (const auto& target : targets) {
    for (const auto& [label, port] : {std::pair{"stalls", stalled_port}, std::pair{"refuses", refused_port}}) {
      // Starts above any real duration so that the first round replaces it: rounds of 3.012, 3.004
      // and 3.009 s print 3.004 and 3.012.
      double lo = 1e9;
      double hi = 0;
      for (int i = 0; i < rounds; ++i) {
        const double s = seconds_of([&] { target.call("http://127.0.0.1:" + std::to_string(port)); });
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
      std::printf("%-22s %-10s %8.3f %8.3f\n", target.name, label, lo, hi);
    }
  }

  // The flag must be set before stop and join: the listening thread finishes only after its
  // handlers have returned, and they loop until they see it.
  stopping = true;
  stalled.stop();
  server.join();
  return 0;
}
