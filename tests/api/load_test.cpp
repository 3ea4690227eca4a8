#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "api_harness.h"
#include "common/target_values.h"

namespace pemble::test {
namespace {

// What one client saw acknowledged: its targets' last stored names and reply flags.
struct Acknowledged {
  std::map<std::string, std::pair<std::string, bool>> targets;
};

struct Tally {
  std::atomic<int> answers{0};
  std::atomic<int> busy{0};
  std::mutex mutex;
  std::vector<std::string> failures;  // every 5xx but database_busy, and every broken answer

  void count(const std::string& what, const Reply& reply) {
    ++answers;
    if (reply.status == 503 && reply.json.is_object() &&
        reply.json.value("code", "") == "database_busy") {
      ++busy;
      if (reply.header("Retry-After").empty()) fail(what + ": database_busy without Retry-After");
      return;
    }
    if (reply.status >= 500 || reply.status == 0) {
      fail(what + ": " + std::to_string(reply.status) + " " + reply.body.substr(0, 200));
    }
  }
  void fail(const std::string& text) {
    std::lock_guard lock(mutex);
    failures.push_back(text);
  }
};

// 64 clients at once, each making, renaming, switching and reading its own targets and reading the
// whole state and the dashboard, while a stand-in for the monitor records exchanges on targets of
// its own. Every answer is a success or a 503 "database_busy" (with Retry-After), and every write
// that was acknowledged is stored at the end, as is every exchange that was recorded.
TEST(Load, SixtyFourClientsAndTheMonitorLoseNoWrite) {
  constexpr int CLIENTS = 64;
  constexpr int ROUNDS = 12;
  ApiHarness api;
  Repository& repository = api.repository();
  std::vector<std::string> monitored;
  for (int i = 0; i < 4; ++i) {
    monitored.push_back(
        repository
            .create_target(target_values_for("Monitored" + std::to_string(i), base_persona_id()))
            .id);
  }

  Tally tally;
  std::atomic<bool> clients_done{false};
  std::map<std::string, int> exchanges;  // recorded by the monitor stand-in, per target
  std::thread monitor([&] {
    Repository own(api.database());
    int n = 0;
    while (!clients_done) {
      const std::string& id = monitored[n % monitored.size()];
      try {
        own.record_exchange(id, "incoming " + std::to_string(n), "reply " + std::to_string(n));
        ++exchanges[id];
      } catch (const std::exception&) {
        // A busy database after the wait: the monitor reports it in its status and goes on.
      }
      ++n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::vector<Acknowledged> acknowledged(CLIENTS);
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      Acknowledged& mine = acknowledged[c];
      for (int r = 0; r < ROUNDS; ++r) {
        const std::string name = "C" + std::to_string(c) + "R" + std::to_string(r);
        Reply created = api.send_json("POST", "/api/targets", target_body(name));
        tally.count("POST /api/targets", created);
        if (created.status == 201) mine.targets[created.json["id"]] = {name, false};

        for (auto& [id, stored] : mine.targets) {
          if ((r + c) % 3 == 0) {
            const std::string renamed = stored.first + "x";
            Reply put = api.send_json("PUT", "/api/targets/" + id, target_body(renamed));
            tally.count("PUT /api/targets", put);
            if (put.status == 200) stored = {renamed, false};
          } else {
            Reply patch = api.send_json("PATCH", "/api/targets/" + id + "/reply",
                                        Json{{"replyEnabled", !stored.second}});
            tally.count("PATCH reply", patch);
            if (patch.status == 200) stored.second = !stored.second;
          }
          break;  // one write on an older target per round
        }
        tally.count("GET /api/state", api.get("/api/state"));
        tally.count("GET /api/dashboard", api.get("/api/dashboard"));
      }
    });
  }
  for (std::thread& client : clients) client.join();
  clients_done = true;
  monitor.join();

  {
    std::lock_guard lock(tally.mutex);
    EXPECT_TRUE(tally.failures.empty())
        << tally.failures.size() << " failed answers, first: " << tally.failures.front();
  }
  std::cout << "[ load ] " << tally.answers << " answers, " << tally.busy << " database_busy, "
            << std::accumulate(exchanges.begin(), exchanges.end(), 0,
                               [](int s, const auto& e) { return s + e.second; })
            << " exchanges recorded\n";

  for (int c = 0; c < CLIENTS; ++c) {
    for (const auto& [id, stored] : acknowledged[c].targets) {
      const Target target = repository.get_target(id);
      EXPECT_EQ(target.name, stored.first) << "client " << c;
      EXPECT_EQ(target.reply_enabled, stored.second) << "client " << c;
    }
  }
  for (const auto& [id, count] : exchanges) {
    const auto messages = repository.list_messages(id);
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(2 * count));
    EXPECT_EQ(repository.get_target(id).round_trips, count);
  }
}

}  // namespace
}  // namespace pemble::test
