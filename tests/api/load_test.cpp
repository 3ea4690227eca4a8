#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "api_harness.h"
#include "common/connection_crowd.h"
#include "common/target_values.h"
#include "platform/system.h"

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

// 2,000 local connections that hold on without a token, 1,000 that never send a byte and 1,000
// that trickle a request head, each opened again as soon as the server closes it: a fresh health
// probe is still answered within a second, and requests with the token (a read of the whole state,
// a new target) are answered without waiting on them, for as long as the server takes to cut both
// kinds (the idle time and the head's deadline).
TEST(Load, TwoThousandIdleOrTricklingConnectionsDelayNoFreshRequest) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  // Both ends of every connection are in this process.
  ASSERT_GE(raise_open_file_limit(), 4200u) << "the test needs 4,200 open descriptors";
  ApiHarness api;
  ConnectionCrowd crowd(api.port(), 1000, 1000);
  ASSERT_TRUE(crowd.wait_connected(std::chrono::seconds(10))) << crowd.connected() << " connected";

  const auto timed = [](auto&& request) {
    const auto start = Clock::now();
    const Reply reply = request();
    return std::make_pair(reply, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
  };
  milliseconds slowest_health{0};
  milliseconds slowest_authorised{0};
  int rounds = 0;
  const auto until = Clock::now() + std::chrono::seconds(ServerRuntime::REQUEST_HEAD_SECONDS + 2);
  while (Clock::now() < until) {
    const auto [health, health_time] = timed([&] { return api.send_without_token("GET", "/api/health"); });
    EXPECT_EQ(health.status, 200);
    slowest_health = std::max(slowest_health, health_time);
    const auto [state, state_time] = timed([&] { return api.get("/api/state"); });
    EXPECT_EQ(state.status, 200);
    const auto [created, created_time] = timed([&] {
      return api.send_json("POST", "/api/targets", target_body("Crowd" + std::to_string(rounds)));
    });
    EXPECT_EQ(created.status, 201);
    slowest_authorised = std::max({slowest_authorised, state_time, created_time});
    ++rounds;
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_GT(crowd.closed_by_server(), 2000u) << "the server cut idle and trickling connections";
  EXPECT_GE(crowd.connected(), 1900u) << "the crowd stayed at its size";
  EXPECT_LT(slowest_health, milliseconds(1000));
  EXPECT_LT(slowest_authorised, milliseconds(2000));
  std::cout << "[ crowd ] " << rounds << " rounds beside 2,000 held connections ("
            << crowd.closed_by_server() << " cut and opened again): slowest health "
            << slowest_health.count() << " ms, slowest authorised request "
            << slowest_authorised.count() << " ms\n";
}

}  // namespace
}  // namespace pemble::test
