#pragma once

// What the monitor's tests on the rig's display start from: a temporary home with the program's log
// and a migrated database, targets with the base personas, the real AI client against the fake
// model server, the real LINE adapter's options with shortened pauses, and the log's events read
// back for failure messages.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "catalog/catalog_personas.h"
#include "common/target_values.h"
#include "common/temp_dir.h"
#include "e2e/fake_model_process.h"
#include "engine/ai.h"
#include "line/chat_list_reader.h"
#include "line/line_windows_client.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"
#include "tools/fake_line_x11/fake_line_client.h"

namespace pemble::test {

class MonitorRigTest : public ::testing::Test {
 protected:
  explicit MonitorRigTest(const std::string& directory_prefix) : dir_(directory_prefix) {}

  // Skipped without the rig's display; otherwise the log is on and the database open.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "no DISPLAY: run through scripts/test-env.sh";
    configure_diagnostics(log_path(), true);
    open_database();
  }

  void TearDown() override { configure_diagnostics(log_path(), false); }

  std::filesystem::path log_path() const { return dir_ / "logs" / "pemble.log"; }

  // The database file in the test's directory, migrated; opening it again is a restart.
  void open_database() {
    database_ =
        std::make_shared<Database>(dir_ / "pemble.sqlite3", std::make_shared<MemorySecretStore>());
    database_->migrate();
    repository_ = std::make_shared<Repository>(database_);
  }

  // The settings every run here starts from: the maker's model (the fake one) and no reply delay.
  static SettingsValues quick_settings() {
    SettingsValues settings;
    settings.ai_provider = "pemble";
    settings.reply_delay_min_seconds = 0;
    settings.reply_delay_max_seconds = 0;
    return settings;
  }

  Target add_target(const std::string& name, std::size_t persona) {
    return repository_->create_target(target_values_for(name, base_personas().at(persona).id));
  }

  std::shared_ptr<AiClient> ai_client(const FakeModelProcess& model,
                                      const std::string& key = "e2e-key") const {
    return std::make_shared<AiClient>(
        key, repository_,
        [url = model.base_url()](const std::string& key, const std::string&,
                                 std::chrono::milliseconds timeout) {
          return make_chat_completions_client(key, url, timeout);
        });
  }

  // The platform's own facilities and recognition, reading the chat list for the monitored
  // targets' names; only the adapter's pauses are shortened.
  LineWindowsAdapterOptions adapter_options() {
    LineWindowsAdapterOptions options;
    options.sleeper = shortened_pauses();
    options.chat_list_reader = default_chat_list_reader([this] {
      std::vector<std::string> names;
      for (const Target& target : repository_->list_monitor_targets()) names.push_back(target.name);
      return names;
    });
    return options;
  }

  // The logged events whose names `shown` picks, one a line, without their time and process.
  std::string logged_events(const std::function<bool(const std::string&)>& shown) const {
    std::string events;
    std::istringstream lines(read_file(log_path()));
    for (std::string line; std::getline(lines, line);) {
      Json event = Json::parse(line, nullptr, false);
      if (!event.is_object() || !shown(event.value("event", ""))) continue;
      event.erase("timestamp");
      event.erase("pid");
      events += event.dump() + "\n";
    }
    return events;
  }

  // A message arrives for the row of `name`; waits until the client shows it.
  static void receive(FakeLineClient& line, const std::string& name) {
    const long before = line.count("received " + name);
    line.command("receive " + name);
    ASSERT_TRUE(eventually([&] { return line.count("received " + name) > before; }))
        << line.all_reports();
  }

  TempDir dir_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<Repository> repository_;
};

}  // namespace pemble::test
