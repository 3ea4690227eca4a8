#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/http_client.h"

namespace pemble {

class Repository;

// Reports this installation's whole hours of use to the maker's metrics endpoint, capped so the total
// never grows faster than wall-clock time since the endpoint first accepted a report, and never falls
// below what it has accepted. Reports only when both the endpoint URL and the app token are set.
class MetricsReporter {
 public:
  // Starts `body` on a background thread named `name` that never keeps the process alive.
  using ThreadFactory = std::function<void(const std::string& name, std::function<void()> body)>;
  // Seconds since the Unix epoch.
  using Clock = std::function<double()>;

  MetricsReporter(std::shared_ptr<Repository> repository, std::string endpoint_url, std::string app_token,
                  std::shared_ptr<HttpClient> client = nullptr, ThreadFactory thread_factory = nullptr,
                  Clock clock = nullptr);

  bool configured() const;
  // Sends one report now; true when the endpoint accepted it (204). Never throws.
  bool report();
  // When configured, runs `report` on a new "PembleMetricsReporter" thread and returns at once.
  void report_async();

 private:
  // What a report uses, shared with the report threads so none of it dies before they end.
  struct Shared {
    std::shared_ptr<Repository> repository;
    std::string endpoint_url;
    std::string app_token;
    std::shared_ptr<HttpClient> client;
    Clock clock;
    std::mutex report_lock;  // one report's proposal, request and acceptance form one unit
  };

  static bool _report(Shared& shared);
  static std::int64_t _proposed_hours(Shared& shared, std::int64_t now);

  std::shared_ptr<Shared> shared_;
  ThreadFactory thread_factory_;
};

// Builds the reporter and sends its first report in the background when configured.
std::shared_ptr<MetricsReporter> start_metrics_reporting(std::shared_ptr<Repository> repository,
                                                         std::string endpoint_url, std::string app_token,
                                                         std::shared_ptr<HttpClient> client = nullptr,
                                                         MetricsReporter::ThreadFactory thread_factory = nullptr,
                                                         MetricsReporter::Clock clock = nullptr);

}  // namespace pemble
