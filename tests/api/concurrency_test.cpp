/*
 * Runs many threads against one in-process server to check that requests and recorded exchanges
 * survive contention for the database. A recorder thread writes through a Repository of its own
 * while other threads go through the HTTP interface. Workers count what goes wrong in an atomic,
 * and the main thread compares totals once they have been joined. The id vectors are filled before
 * the first thread starts and only read afterwards, so they need no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api_harness.h"

namespace pemble::test {
namespace {

// Writers and readers hit the API at once while another thread records exchanges the way the
// monitor does, each on its own connection: every request succeeds and nothing is lost.
TEST(Concurrency, ParallelWritersAndReadersWhileExchangesAreRecorded) {
  ApiHarness api;
  std::vector<std::string> seeded;
  for (int i = 0; i < 4; ++i) {
    seeded.push_back(
        api.send_json("POST", "/api/targets", target_body("Seed" + std::to_string(i))).json["id"]);
  }

  constexpr int WRITERS = 6;
  constexpr int TARGETS_PER_WRITER = 15;
  constexpr int READERS = 4;
  constexpr int EXCHANGES = 60;
  // Readers loop until `writing` turns false, so it has to be cleared after the writers are done
  // and before the readers are joined.
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {
    Repository monitor_repository(api.database());  // the monitor has its own repository
    for (int i = 0; i < EXCHANGES; ++i) {
      // An exception that leaves a thread function ends the whole process, so it is turned into a
      // test failure here.
      try {
        // The index wraps round the four seeds, so 60 exchanges put 15 on each one.
        monitor_repository.record_exchange(seeded[i % seeded.size()],
                                           "incoming " + std::to_string(i),
                                           "reply " + std::to_string(i));
      } catch (const std::exception& error) {
        ADD_FAILURE() << "record_exchange: " << error.what();
        ++failures;
      }
    }
  });
  for (int w = 0; w < WRITERS; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < TARGETS_PER_WRITER; ++i) {
        const Reply created = api.send_json(
            "POST", "/api/targets", target_body("W" + std::to_string(w) + "T" + std::to_string(i)));
        if (created.status != 201) {
          ++failures;
          // Without a 201 there is no id for the steps that follow.
          continue;
        }
        const std::string id = created.json["id"];
        if (api.send_json("PATCH", "/api/targets/" + id + "/reply", Json{{"replyEnabled", true}})
                .status != 200)
          ++failures;
        Json settings = settings_body();
        settings["checkIntervalSeconds"] = 1 + w;
        if (api.send_json("PUT", "/api/settings", settings).status != 200) ++failures;
        // Six writers share four seeds: writers 0 and 4 both end seed 0, again and again. Ending
        // an ended target must therefore still answer 200, and so must recording on one succeed.
        if (api.send("POST", "/api/targets/" + seeded[w % seeded.size()] + "/end").status != 200)
          ++failures;
      }
    });
  }
  for (int r = 0; r < READERS; ++r) {
    threads.emplace_back([&] {
      while (writing) {
        const Reply state = api.get("/api/state");
        if (state.status != 200 || !state.json["targets"].is_array()) ++failures;
        if (api.get("/api/dashboard").status != 200) ++failures;
        if (api.get("/api/targets/" + seeded[0] + "/export").status != 200) ++failures;
      }
    });
  }
  // Index 0 is the recorder and 1 to 6 are the writers, hence `<=`. Joining a reader here would
  // hang, because `writing` is still true.
  for (std::size_t i = 0; i <= WRITERS; ++i) threads[i].join();
  writing = false;
  for (std::size_t i = WRITERS + 1; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(failures.load(), 0);
  const Json state = api.get("/api/state").json;
  // 4 seeds plus 6 * 15 new targets make 94.
  EXPECT_EQ(state["targets"].size(), seeded.size() + WRITERS * TARGETS_PER_WRITER);
  const Json dashboard = api.get("/api/dashboard").json;
  EXPECT_EQ(dashboard["totalRoundTrips"], EXCHANGES);
  std::size_t messages = 0;
  for (const std::string& id : seeded)
    messages += api.get("/api/targets/" + id + "/export").json["messages"].size();
  // An exchange stores two messages, the incoming one and the reply, so 60 exchanges give 120.
  EXPECT_EQ(messages, 2u * EXCHANGES);
  int enabled = 0;
  for (const Json& target : state["targets"]) enabled += target["replyEnabled"].get<bool>() ? 1 : 0;
  // The seeds were created with replies off and never patched, which leaves the 90 targets of the
  // writers.
  EXPECT_EQ(enabled, WRITERS * TARGETS_PER_WRITER);
}

// A whole-state save holds one transaction while exchanges are recorded: the recorder waits,
// nothing of either is lost.
TEST(Concurrency, WholeStateSavesInterleaveWithRecordedExchanges) {
  ApiHarness api;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(
        api.send_json("POST", "/api/targets", target_body("T" + std::to_string(i))).json["id"]);
  constexpr int EXCHANGES = 40;
  std::atomic<int> failures{0};
  std::thread recorder([&] {
    Repository monitor_repository(api.database());
    for (int i = 0; i < EXCHANGES; ++i) {
      try {
        monitor_repository.record_exchange(ids[i % ids.size()], "in", "out");
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        ++failures;
      }
    }
  });
  std::vector<std::thread> savers;
  for (int s = 0; s < 3; ++s) {
    savers.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        const Reply state = api.get("/api/state");
        // The state sent back may be older than exchanges recorded since the GET. The round trip
        // total of 40 below shows that such a stale save does not set the counters back.
        if (api.send_json("PUT", "/api/state", state.json).status != 200) ++failures;
      }
    });
  }
  recorder.join();
  for (auto& t : savers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(api.get("/api/dashboard").json["totalRoundTrips"], EXCHANGES);
  // The 24 saves neither duplicate nor drop one of the five targets.
  EXPECT_EQ(api.repository().list_targets().size(), ids.size());
}

}  // namespace
}  // namespace pemble::test
