/*
 * Runs the application inside the test process and talks to it over HTTP, with fakes for the parts
 * that would reach outside. ApiHarness builds the database, the application and the server in that
 * order and stops the server when it goes. Requests pass through send and come back as a Reply
 * that holds status, headers, raw body and parsed JSON. The fakes go in through HarnessOptions as
 * shared pointers, so a test keeps its own handle to steer and read them while the server runs.
 * The body helpers at the end give small valid requests that tests then change.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/server_runtime.h"
#include "api/wire.h"
#include "catalog/catalog_personas.h"
#include "common/temp_dir.h"
#include "engine/monitor.h"
#include "engine/persona_safety.h"
#include "engine/persona_validator.h"
#include "remote/about.h"
#include "remote/updates.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"
#include "support/json.h"

namespace pemble::test {

// A monitor that records its calls; its start gives the refusal a monitor without reply targets
// gives.
class FakeMonitor : public MonitorControl {
 public:
  bool start(bool) override {
    // The server calls these methods while the test thread changes or reads the same state, hence
    // the lock in each of them.
    std::lock_guard lock(mutex_);
    ++starts;
    snapshot_.status = MonitorStatus::target_required;
    snapshot_.message = "Select at least one target first";
    return false;
  }
  bool stop() override {
    std::lock_guard lock(mutex_);
    ++stops;
    // The answer tells whether the monitor was on before the call, so it is read before the flag
    // is cleared.
    const bool was = snapshot_.enabled;
    snapshot_.enabled = false;
    snapshot_.status = MonitorStatus::stopped;
    return was;
  }
  MonitorSnapshot snapshot() override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  // Pauses only while enabled, as the monitor does; the lengths asked for are kept.
  bool pause_for(std::chrono::duration<double> duration) override {
    std::lock_guard lock(mutex_);
    // The length is kept before the check for enabled, so a pause that is refused shows up here
    // too.
    pauses.push_back(duration.count());
    if (!snapshot_.enabled) return false;
    snapshot_.paused = true;
    // A fixed time, not worked out from the duration, so that tests can compare the answer with an
    // exact text.
    snapshot_.paused_until = "2027-01-04T04:00:00.000000+00:00";
    snapshot_.status = MonitorStatus::paused_by_user;
    return true;
  }
  bool resume() override {
    std::lock_guard lock(mutex_);
    ++resumes;
    const bool was = snapshot_.paused;
    snapshot_.paused = false;
    snapshot_.paused_until.reset();
    // The status changes only after a real pause; otherwise resuming a stopped monitor would make
    // it look like a running one.
    if (was) snapshot_.status = MonitorStatus::monitoring;
    return was;
  }
  // Puts the fake into the running state directly, because its start refuses in every case.
  void set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    snapshot_.enabled = enabled;
    snapshot_.status = enabled ? MonitorStatus::monitoring : MonitorStatus::stopped;
  }
  void set_last_failure(std::optional<MonitorFailure> failure) {
    std::lock_guard lock(mutex_);
    snapshot_.last_failure = std::move(failure);
  }
  // Tests read and clear these members without the lock, so they must do it between requests, when
  // no call is under way.
  int starts = 0;
  int stops = 0;
  std::vector<double> pauses;  // seconds
  int resumes = 0;

 private:
  std::mutex mutex_;
  MonitorSnapshot snapshot_;
};

// Records every review; the verdict function may throw the persona kinds.
class RecordingValidator : public PersonaValidator {
 public:
  void validate_persona(const std::string& text, const Settings& settings) override {
    // The verdict is copied under the lock and called after its release, so one that takes long,
    // throws or sets a new verdict does not hold the mutex.
    std::function<void(const std::string&)> verdict;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the verdict is asked, so texts that get refused are counted as well.
      reviews.emplace_back(text, settings);
      verdict = verdict_;
    }
    // Without a verdict the text is accepted; calling an empty std::function would throw
    // std::bad_function_call.
    if (verdict) verdict(text);
  }
  void set_verdict(std::function<void(const std::string&)> verdict) {
    std::lock_guard lock(mutex_);
    verdict_ = std::move(verdict);
  }
  std::vector<std::pair<std::string, Settings>> reviews;

 private:
  std::mutex mutex_;
  std::function<void(const std::string&)> verdict_;
};

class FakeAboutLoader : public AboutLoader {
 public:
  std::string load() override {
    // Counted before the failure check, so failed loads are included.
    ++loads;
    if (fail) throw AboutContentError(std::make_exception_ptr(std::runtime_error("down")));
    return "<p>About</p>";
  }
  std::atomic<int> loads{0};
  std::atomic<bool> fail{false};
};

// A member left null means the application runs without that part. Tests name the members they
// set, and C++ wants those names in the order declared here.
struct HarnessOptions {
  std::shared_ptr<MonitorControl> monitor = nullptr;
  std::optional<std::filesystem::path> frontend_dist = std::nullopt;
  std::shared_ptr<PersonaValidator> validator = nullptr;
  std::shared_ptr<AboutLoader> about = nullptr;
  std::shared_ptr<UpdateSource> updates = nullptr;
};

struct Reply {
  // Stays 0 when no answer arrived at all, which no real HTTP status equals.
  int status = 0;
  Json json;  // null when the body is not JSON
  std::string body;
  httplib::Headers headers;
  // Names match in any case, as httplib's header map compares them. A missing header gives empty
  // text, so it cannot be told from an empty one.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The real application on the real server, on a free loopback port, over a real SQLite file.
class ApiHarness {
 public:
  explicit ApiHarness(HarnessOptions options = {})
      : secrets_(std::make_shared<MemorySecretStore>()),
        database_(std::make_shared<Database>(dir_ / "pemble.sqlite3", secrets_)) {
    app_ = create_app(database_, options.monitor, options.frontend_dist, options.validator,
                      options.about, options.updates, std::string(TOKEN));
    // Port 0 lets the system pick a free port; port() tells which one, and origin() and client()
    // build on it.
    runtime_ = std::make_unique<ServerRuntime>(app_, "127.0.0.1", 0);
    runtime_->start(10);
    // The repository works on the same Database object as the application, so a test can put in
    // rows for the server to find and read what a request stored.
    repository_ = std::make_shared<Repository>(database_);
  }
  // The server stops before any member is destroyed, so no request can still be using the database
  // or the fakes.
  ~ApiHarness() { runtime_->stop(); }

  int port() const { return runtime_->port(); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  Repository& repository() { return *repository_; }
  const std::shared_ptr<Repository>& shared_repository() { return repository_; }
  const std::shared_ptr<Database>& database() { return database_; }
  ServerRuntime& runtime() { return *runtime_; }
  ApiApplication& app() { return *app_; }
  const TempDir& dir() const { return dir_; }

  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port());
    c->set_connection_timeout(5);
    // Long enough to outlast a request that waits for a locked database; the endpoint tests hold
    // the lock for more than ten seconds.
    c->set_read_timeout(60);
    return c;
  }

  // The application's access token.
  static constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  // Sends one request with the access token (unless the headers carry an Authorization or Cookie
  // header of their own); a body is sent as application/json unless a Content-Type header says
  // otherwise.
  Reply send(const std::string& method, const std::string& path,
             const std::optional<std::string>& body = std::nullopt,
             httplib::Headers headers = {}) const {
    // Adding the token beside a test's own credentials would let the request through on the token
    // and hide what those credentials are worth.
    if (!headers.count("Authorization") && !headers.count("Cookie"))
      headers.emplace("Authorization", std::string("Bearer ") + TOKEN);
    return send_without_token(method, path, body, std::move(headers));
  }

  // The same, as a client that does not know the token.
  Reply send_without_token(const std::string& method, const std::string& path,
                           const std::optional<std::string>& body = std::nullopt,
                           httplib::Headers headers = {}) const {
    auto c = client();
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    if (body) {
      req.body = *body;
      if (!req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    }
    const auto result = c->send(req);
    Reply reply;
    if (!result) {
      // ASSERT macros do not compile in a function that returns a value, so the failure is noted
      // here and the caller goes on with status 0.
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
      return reply;
    }
    reply.status = result->status;
    reply.body = result->body;
    reply.headers = result->headers;
    // With exceptions switched off, a body that is not JSON gives a discarded value, which the
    // next line turns into null.
    reply.json = Json::parse(result->body, nullptr, false);
    if (reply.json.is_discarded()) reply.json = nullptr;
    return reply;
  }

  Reply get(const std::string& path, httplib::Headers headers = {}) const {
    return send("GET", path, std::nullopt, std::move(headers));
  }
  Reply send_json(const std::string& method, const std::string& path, const Json& body,
                  httplib::Headers headers = {}) const {
    return send(method, path, body.dump(), std::move(headers));
  }

 private:
  // Declared first, so it exists before the database whose file lies in it and outlives the server
  // and the database.
  TempDir dir_{"pemble-api"};
  std::shared_ptr<MemorySecretStore> secrets_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<ApiApplication> app_;
  std::unique_ptr<ServerRuntime> runtime_;
  std::shared_ptr<Repository> repository_;
};

// Tests take whichever built-in persona comes first, so they do not depend on a particular id.
inline const std::string& base_persona_id() { return base_personas().front().id; }

// Leaves out the tactic and replyEnabled, which the server then fills with persona-only and false.
inline Json target_body(const std::string& name) {
  return Json{{"name", name},
              {"ageGroup", "20-35"},
              {"gender", "female"},
              {"personaId", base_persona_id()},
              {"personaSource", "base"}};
}

inline Json custom_body(const std::string& name, const std::string& text) {
  return Json{{"name", name}, {"text", text}};
}

// Leaves out the reply mode, the draft expiry, the idle time and the keys, so tests also use it as
// the body of a caller that does not know those fields.
inline Json settings_body() {
  return Json{{"aiProvider", "pemble"},
              {"checkIntervalSeconds", 10},
              {"replyDelayMinSeconds", 15},
              {"replyDelayMaxSeconds", 45}};
}

// The sentence comes from the application's own error_message, so this pins the code and the shape
// of the answer but not the wording.
inline Json error_json(const std::string& code) {
  return Json{{"code", code}, {"message", error_message(code)}};
}

}  // namespace pemble::test
