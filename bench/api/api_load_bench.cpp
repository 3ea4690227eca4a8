// Drives the real management API (real server, real SQLite file) with N concurrent keep-alive
// clients and prints throughput and latency percentiles:
//
//   pemble_api_load_bench [seconds per run = 3]
//
// Runs GET /api/state with 50 targets and the 24 built-in personas stored, then POST /api/targets,
// each at 1, 8 and 64 concurrent connections.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api/server_runtime.h"
#include "catalog/catalog_personas.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"
#include "support/json.h"
#include "platform/uuid.h"

namespace {

using Clock = std::chrono::steady_clock;
// The API's access token for the run.
constexpr const char* BENCH_TOKEN = "6265e5c86ae5c4b1d5e1d6bc3f4f4c1e8f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c";

// The figures of one run over all its connections. run returns latencies_ms in ascending order,
// which percentile and print rely on.
struct Result {
  std::size_t requests = 0;
  std::size_t failures = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

// Takes the sample at the nearest rank, without interpolation, from values already sorted in
// ascending order. With 200 samples and p = 0.95, 0.95 * 199 + 0.5 is 189.55, so index 189 is
// used.
double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// Starts one thread and one client per connection, each sending its next request only after the
// last one is answered. The threads share the one request object, so it must bear concurrent
// calls; the connection number and the iteration it receives let it build distinct requests.
template <typename Request>
Result run(int port, int connections, double seconds, Request request) {
  // Each thread writes only to its own element, and the outer vectors keep their size, so no lock
  // is needed. The results are read after the joins.
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::size_t> failures(connections, 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Taken before the threads are created, so their start-up counts towards the run's time.
  const auto start = Clock::now();
  const auto stop_at =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int c = 0; c < connections; ++c) {
    // c is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as browsers do; otherwise a POST waits on delayed ACKs
      client.set_read_timeout(60);
      client.set_bearer_token_auth(BENCH_TOKEN);
      while (!go) std::this_thread::yield();
      // The deadline is tested only between requests. One already under way at stop_at is finished
      // and counted.
      for (std::size_t i = 0; Clock::now() < stop_at; ++i) {
        const auto t0 = Clock::now();
        const bool ok = request(client, c, i);
        const auto t1 = Clock::now();
        // Failed requests are timed too, so they take part in the percentiles and in the
        // throughput.
        latencies[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (!ok) ++failures[c];
      }
    });
  }
  // Set once all the threads exist, so that the connections begin together and not one after
  // another.
  go = true;
  for (auto& t : threads) t.join();
  Result result;
  // Measured after the joins, so the throughput is divided by the time really spent, including
  // requests that ran past the deadline.
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < connections; ++c) {
    result.requests += latencies[c].size();
    result.failures += failures[c];
    result.latencies_ms.insert(result.latencies_ms.end(), latencies[c].begin(), latencies[c].end());
  }
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  return result;
}

void print(const char* name, int connections, Result& r) {
  std::printf("| %-18s | %3d | %8.0f | %7.2f | %7.2f | %7.2f | %8.2f | %zu |\n", name, connections,
              static_cast<double>(r.requests) / r.seconds, percentile(r.latencies_ms, 0.50),
              percentile(r.latencies_ms, 0.95), percentile(r.latencies_ms, 0.99),
              r.latencies_ms.empty() ? 0.0 : r.latencies_ms.back(), r.failures);
  // Shows each row as soon as its run ends, even when the output goes to a pipe.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pemble;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const auto dir =
      std::filesystem::temp_directory_path() / ("pemble-api-bench-" + random_uuid_hex());
  std::filesystem::create_directories(dir);
  int status = 0;
  {
    auto database =
        std::make_shared<Database>(dir / "pemble.sqlite3", std::make_shared<MemorySecretStore>());
    auto app = create_app(database, nullptr, std::nullopt, nullptr, nullptr, nullptr, BENCH_TOKEN);
    ServerRuntime runtime(app, "127.0.0.1", 0);
    runtime.start();
    Repository repository(database);
    const auto& personas = base_personas();
    for (int i = 0; i < 50; ++i) {
      TargetValues values;
      values.name = "Target" + std::to_string(i);
      values.age_group = personas[i % personas.size()].age_group;
      values.gender = personas[i % personas.size()].gender;
      values.persona_id = personas[i % personas.size()].id;
      values.persona_source = CatalogSource::base;
      values.weapon_id = "persona-only";
      values.weapon_source = CatalogSource::base;
      values.reply_enabled = i % 2 == 0;
      const Target target = repository.create_target(values);
      if (i % 5 == 0) repository.record_exchange(target.id, "incoming", "reply");
    }
    {
      httplib::Client probe("127.0.0.1", runtime.port());
      probe.set_bearer_token_auth(BENCH_TOKEN);
      const auto state = probe.Get("/api/state");
      std::printf("GET /api/state body: %zu bytes\n\n", state ? state->body.size() : 0);
    }
    std::printf(
        "| request            | connections | requests/s | p50 ms | p95 ms | p99 ms | max ms | "
        "failures |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const int connections : {1, 8, 64}) {
      Result r =
          run(runtime.port(), connections, seconds, [](httplib::Client& client, int, std::size_t) {
            const auto res = client.Get("/api/state");
            return res && res->status == 200 && res->body.size() > 1000;
          });
      print("GET /api/state", connections, r);
      status |= r.failures ? 1 : 0;
    }
    for (const int connections : {1, 8, 64}) {
      Result r = run(runtime.port(), connections, seconds,
                     [connections](httplib::Client& client, int c, std::size_t i) {
                       Json body = {{"name", "C" + std::to_string(connections) + "T" +
                                                 std::to_string(c) + "N" + std::to_string(i)},
                                    {"ageGroup", "35-50"},
                                    {"gender", "male"},
                                    {"personaId", base_personas()[3].id},
                                    {"personaSource", "base"}};
                       const auto res =
                           client.Post("/api/targets", body.dump(), "application/json");
                       return res && res->status == 201;
                     });
      print("POST /api/targets", connections, r);
      status |= r.failures ? 1 : 0;
    }
    runtime.stop();
  }
  std::filesystem::remove_all(dir);
  return status;
}
