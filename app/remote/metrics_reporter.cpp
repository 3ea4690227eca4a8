/*
 * Posts the local total of hours of use as JSON to an HTTP endpoint and stores the number once it
 * is accepted. The direct and the background call both end in the static _report, which works only
 * on the Shared block and so needs no live MetricsReporter. It sends the number that
 * _proposed_hours bounds by the stored state, and saves that same number on success for later
 * proposals to build on.
 */
#include "remote/metrics_reporter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/config.h"
#include "platform/threads.h"
#include "storage/repositories.h"
#include "support/json.h"
#include "support/text.h"

namespace pemble {

namespace {

// Applies only while no report state is stored: a local total of 500 hours is then proposed as 24,
// one of 7 as 7.
constexpr std::int64_t FIRST_REPORT_CAP_HOURS = 24;
// Slack above wall-clock hours since registration, for hours that were under way at registration.
constexpr std::int64_t CEILING_MARGIN_HOURS = 2;
constexpr const char* METRICS_THREAD_NAME = "PembleMetricsReporter";

double system_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

MetricsReporter::MetricsReporter(std::shared_ptr<Repository> repository, std::string endpoint_url,
                                 std::string app_token, std::shared_ptr<HttpClient> client,
                                 ThreadFactory thread_factory, Clock clock)
    : shared_(std::make_shared<Shared>()), thread_factory_(std::move(thread_factory)) {
  shared_->repository = std::move(repository);
  shared_->endpoint_url = trim(endpoint_url);
  shared_->app_token = trim(app_token);
  shared_->client = std::move(client);
  // Calling an empty std::function throws, so a missing clock or thread factory gets its default
  // here, before a report can run.
  shared_->clock = clock ? std::move(clock) : Clock(system_clock_seconds);
  if (!thread_factory_) {
    thread_factory_ = [](const std::string& name, std::function<void()> body) {
      start_thread(name, std::move(body));
    };
  }
}

bool MetricsReporter::configured() const { return !shared_->endpoint_url.empty() && !shared_->app_token.empty(); }

bool MetricsReporter::report() {
  if (!configured()) return false;
  return _report(*shared_);
}

void MetricsReporter::report_async() {
  if (!configured()) return;
  try {
    // The thread's lambda holds this copy of the pointer instead of the reporter, so the block
    // outlives a reporter destroyed while the request is running.
    std::shared_ptr<Shared> shared = shared_;
    thread_factory_(METRICS_THREAD_NAME, [shared] { _report(*shared); });
  } catch (...) {
    // A thread that cannot be started means one report less; the next exchange sends a fresh one.
  }
}

// With a baseline of 10, 12 accepted hours and 9000 seconds since registration, elapsed is 2 and
// the ceiling 14: a local total of 20 gives 14, and one of 11 gives 12.
std::int64_t MetricsReporter::_proposed_hours(Shared& shared, std::int64_t now) {
  const std::int64_t local_total = std::max<std::int64_t>(0, shared.repository->whole_duration_hours());
  const auto state = shared.repository->get_metrics_report_state();
  if (!state) return std::min(local_total, FIRST_REPORT_CAP_HOURS);
  // A clock set back to before the registration counts as zero elapsed hours; a negative count
  // would pull the ceiling down.
  const std::int64_t elapsed_hours = std::max<std::int64_t>(0, now - state->registered_at) / 3600;
  const std::int64_t ceiling = state->baseline_hours + elapsed_hours + CEILING_MARGIN_HOURS;
  return std::max(state->accepted_hours, std::min(local_total, ceiling));
}

bool MetricsReporter::_report(Shared& shared) {
  try {
    // Held across the request too, so a second report waits and then reads the state the first one
    // saved.
    std::lock_guard<std::mutex> guard(shared.report_lock);
    const auto now = [&shared] { return static_cast<std::int64_t>(std::floor(shared.clock())); };
    const std::int64_t proposal = _proposed_hours(shared, now());
    const std::string installation_id = shared.repository->get_or_create_installation_id();

    Json body = Json::object();
    body["installationId"] = installation_id;
    body["totalHours"] = proposal;

    HttpRequest request;
    request.method = "POST";
    request.url = shared.endpoint_url;
    request.timeout = std::chrono::seconds(5);
    request.headers = {
        {"Content-Type", "application/json"},
        {"X-Pemble-App", "desktop"},
        {"X-Pemble-App-Token", shared.app_token},
        {"User-Agent", std::string("PembleApp/") + APP_VERSION},
    };
    request.body = body.dump();
    // Created on first use and kept for later reports; the lock above also guards this write.
    if (!shared.client) shared.client = make_curl_http_client();
    const HttpResponse response = shared.client->send(request);
    if (response.status != 204) return false;

    // Stores the number that was sent, with the clock read again after the response has arrived.
    shared.repository->save_metrics_report_acceptance(proposal, now());
    return true;
  } catch (...) {
    // No connection, a time-out or a storage error: not accepted, and the stored state is unchanged.
    return false;
  }
}

std::shared_ptr<MetricsReporter> start_metrics_reporting(std::shared_ptr<Repository> repository,
                                                         std::string endpoint_url, std::string app_token,
                                                         std::shared_ptr<HttpClient> client,
                                                         MetricsReporter::ThreadFactory thread_factory,
                                                         MetricsReporter::Clock clock) {
  auto reporter = std::make_shared<MetricsReporter>(std::move(repository), std::move(endpoint_url),
                                                    std::move(app_token), std::move(client),
                                                    std::move(thread_factory), std::move(clock));
  reporter->report_async();
  return reporter;
}

}  // namespace pemble
