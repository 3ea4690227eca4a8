// One thread's repository calls over a migrated SQLite file in WAL mode with synchronous=FULL, as
// the program runs them: record_exchange (the monitor, once per answered message), create_target
// (POST /api/targets), get_settings and list_targets (every GET /api/state).
//
//   pemble_storage_bench [--benchmark_min_time=2]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"
#include "platform/uuid.h"

namespace {

using namespace pemble;

// A fresh database with 50 targets, alone on its file (no other connection open), as the program's
// is between requests.
class Store {
 public:
  Store()
      : dir_(std::filesystem::temp_directory_path() / ("pemble-storage-bench-" + random_uuid_hex())) {
    database_ = std::make_shared<Database>(dir_ / "pemble.sqlite3",
                                           std::make_shared<MemorySecretStore>());
    database_->migrate();
    repository_ = std::make_unique<Repository>(database_);
    for (int i = 0; i < 50; ++i) first_ = repository_->create_target(values("Target" + std::to_string(i))).id;
  }
  ~Store() {
    repository_.reset();
    database_.reset();
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

  static TargetValues values(const std::string& name) {
    TargetValues v;
    v.name = name;
    v.age_group = "35-50";
    v.gender = "female";
    v.persona_id = "busy-bakery-owner";
    v.persona_source = CatalogSource::base;
    v.weapon_id = "persona-only";
    v.weapon_source = CatalogSource::base;
    v.reply_enabled = true;
    return v;
  }

  Repository& repository() { return *repository_; }
  const std::string& first_target() const { return first_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Database> database_;
  std::unique_ptr<Repository> repository_;
  std::string first_;
};

void BM_RecordExchange(benchmark::State& state) {
  Store store;
  for (auto _ : state)
    store.repository().record_exchange(store.first_target(), "incoming summary", "the reply");
}
BENCHMARK(BM_RecordExchange)->Unit(benchmark::kMillisecond);

void BM_CreateTarget(benchmark::State& state) {
  Store store;
  std::size_t i = 0;
  for (auto _ : state) store.repository().create_target(Store::values("New" + std::to_string(i++)));
}
BENCHMARK(BM_CreateTarget)->Unit(benchmark::kMillisecond);

void BM_GetSettings(benchmark::State& state) {
  Store store;
  store.repository().update_settings({.openai_api_key = "sk-bench-0123456789"});
  for (auto _ : state) benchmark::DoNotOptimize(store.repository().get_settings());
}
BENCHMARK(BM_GetSettings)->Unit(benchmark::kMicrosecond);

void BM_ListTargets(benchmark::State& state) {
  Store store;
  for (auto _ : state) benchmark::DoNotOptimize(store.repository().list_targets());
}
BENCHMARK(BM_ListTargets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
