// One planner run (both queries, the choice with its deletion rule, the minimal records) over N
// priority entries and N local titles, in process: the work should grow linearly with N.
#include "outside/client.h"
#include "vod/shelf_planner.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace zorvex;

// Answers prebuilt lists; each call hands out a fresh copy, as a decoded response would be.
class ListClient : public outside::VodClientAPI {
 public:
  explicit ListClient(int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = "title-" + std::to_string(i);
      catalogue_.push_back({{"name", name}, {"size", 1}});
      minimal_.push_back({{"name", name}, {"uid", i}});
      // Descending ids, so the sort has the whole list to reorder.
      priority_.push_back({{"id", n - i}, {"name_vod", name}});
      // Every other priority title is stored; the rest of the local titles are candidates for deletion.
      const std::string local = i % 2 == 0 ? name : "local-" + std::to_string(i);
      locations_.push_back({{"name", local}, {"location", i % 3 == 0 ? "cloud" : "disk"}});
      local_.push_back({{"name", local}, {"size", 1}});
    }
  }
  Json all() override { return catalogue_; }
  Json locations() override { return locations_; }
  Json priority_vods() override { return priority_; }
  Json local_vods() override { return local_; }
  Json minimal() override { return minimal_; }
  Json availables() override { return false; }
  void schedule_local(const Json& vods) override { benchmark::DoNotOptimize(vods.size()); }
  void schedule_all(const std::string&) override {}
  void delete_(const Json& names) override { benchmark::DoNotOptimize(names.size()); }

 private:
  Json catalogue_ = Json::array(), locations_ = Json::array(), priority_ = Json::array(), local_ = Json::array(),
       minimal_ = Json::array();
};

// Room for half of the N/2 candidates of 1 MB each, so the walk stops halfway and the deletion
// rule runs over every local title.
class RoomyGauge : public vod::DiskGauge {
 public:
  explicit RoomyGauge(int n) : vod_(vod::SAFETY_MARGIN_SPACE + n / 4 / 1024.0) {}
  double get_root_free_space() override { return 1e9; }
  double get_vod_storage_free_space() override { return vod_; }
  bool is_vod_volume_mounted() override { return true; }

 private:
  double vod_;
};

void BM_PlannerRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto client = std::make_shared<ListClient>(n);
  auto planner = vod::make_shelf_planner(vod::make_stored_titles_query(client), vod::make_ranked_titles_query(client),
                                         std::make_shared<RoomyGauge>(n), client);
  for (auto _ : state) {
    auto result = planner->execute();
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_PlannerRun)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
