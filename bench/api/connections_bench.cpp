// What a crowd of held local connections does to everyone else: opens IDLE connections that never
// send a byte and SLOW ones that trickle a request head (each opened again as soon as the server
// closes it) against a running program, then for SECONDS sends, one after another and each on a
// fresh connection, GET /api/health without a token and GET /api/state with the API token from
// TOKEN_FILE, and prints the time each took.
//
//   pemble_api_connections_bench PORT TOKEN_FILE [IDLE=1000] [SLOW=1000] [SECONDS=10]
//
// bench/api/connections_bench.sh starts `pemble --headless` on a fresh home and runs it.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/connection_crowd.h"
#include "platform/system.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> ms;
  std::size_t failed = 0;
};

double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

void timed_get(int port, const std::string& path, const std::string& token, Figures& figures) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  if (!token.empty()) client.set_bearer_token_auth(token.c_str());
  const auto start = Clock::now();
  const auto result = client.Get(path.c_str());
  figures.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  if (!result || result->status != 200) ++figures.failed;
}

void print(const char* name, const Figures& f) {
  std::printf("| %s | %zu | %.1f | %.1f | %.1f | %zu |\n", name, f.ms.size(), percentile(f.ms, 0.5),
              percentile(f.ms, 0.95),
              f.ms.empty() ? 0.0 : *std::max_element(f.ms.begin(), f.ms.end()), f.failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT TOKEN_FILE [IDLE] [SLOW] [SECONDS]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::string token;
  std::ifstream(argv[2]) >> token;
  const std::size_t idle = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
  const std::size_t slow = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1000;
  const double seconds = argc > 5 ? std::atof(argv[5]) : 10.0;
  pemble::raise_open_file_limit();

  pemble::test::ConnectionCrowd crowd(port, idle, slow);
  const auto made = Clock::now();
  const bool all = crowd.wait_connected(std::chrono::seconds(20));
  std::printf("%zu of %zu connections made in %.0f ms%s\n\n", crowd.connected(), idle + slow,
              std::chrono::duration<double, std::milli>(Clock::now() - made).count(),
              all ? "" : " (not all)");

  Figures health, state;
  const auto until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    timed_get(port, "/api/health", "", health);
    timed_get(port, "/api/state", token, state);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("held: %zu idle + %zu slow; cut by the server and opened again: %zu\n\n", idle, slow,
              crowd.closed_by_server());
  std::printf("| request | requests | p50 ms | p95 ms | max ms | failed |\n|---|---|---|---|---|---|\n");
  print("GET /api/health (no token)", health);
  print("GET /api/state (token)", state);
  return health.failed + state.failed == 0 ? 0 : 1;
}
