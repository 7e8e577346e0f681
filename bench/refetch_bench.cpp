// The image reschedule's choice at catalogue scale: compliant_vods_pending_reschedule_for over a
// catalogue, the cloud's minimal records and the requested names, at base and double sizes.
// Runs in one thread; the cloud records come from an in-process client, so only the choice is timed.
#include "vod/image_refetch.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using zorvex::Json;
using namespace zorvex::vod;

class ScriptedClient : public VodClientAPI {
 public:
  explicit ScriptedClient(Json minimal) : minimal_(std::move(minimal)) {}
  std::shared_ptr<Env> env() const override { return nullptr; }
  Json all() override { return Json::array(); }
  Json missing_images() override { return Json::array(); }
  void schedule_download_images(const Json&) override {}
  Json minimal() override { return minimal_; }

 private:
  Json minimal_;
};

struct Data {
  Json vods = Json::array();
  Json downloadables;
  Json minimal = Json::array();
};

// Catalogue records share multimedia ids in pairs, a tenth are in schedule and a few have no id.
// Half the requested names are in the catalogue; each of the others is named by about ten cloud
// records, over ids that the missing names compete for.
Data make_data(long catalogue_size, long cloud_size, long names) {
  Data data;
  Json catalogue = Json::array();
  const long ids = catalogue_size / 2;
  for (long i = 0; i < catalogue_size; ++i) {
    Json record = Json::object();
    record["name"] = "title-" + std::to_string(i);
    record["status"] = i % 10 == 0 ? "In Schedule" : "Ready";
    record["id_multimedia"] = i % 50 == 1 ? Json() : Json(i / 2 + 1);
    record["titleMetadata"] = Json{{"title", "Title " + std::to_string(i)}, {"images", Json::array()}};
    catalogue.push_back(std::move(record));
  }
  const long lost = names / 2;
  for (long i = 0; i < names - lost; ++i) data.vods.push_back("title-" + std::to_string(i * catalogue_size / names));
  for (long j = 0; j < lost; ++j) data.vods.push_back("lost-" + std::to_string(j));
  for (long k = 0; k < cloud_size; ++k) {
    Json record = Json::object();
    record["name"] = k % 5 == 4 ? "other-" + std::to_string(k) : "lost-" + std::to_string((k * 31) % lost);
    record["id_multimedia"] = (k * 7919) % ids + 1;
    data.minimal.push_back(std::move(record));
  }
  auto refetch = make_image_refetch(std::make_shared<ScriptedClient>(Json::array()));
  data.downloadables = refetch->downloadable_vods_for(catalogue);
  return data;
}

void BM_CompliantVodsPendingRescheduleFor(benchmark::State& state) {
  const long catalogue_size = state.range(0), cloud_size = state.range(1), names = state.range(2);
  const Data data = make_data(catalogue_size, cloud_size, names);
  auto refetch = make_image_refetch(std::make_shared<ScriptedClient>(data.minimal));
  std::size_t chosen = 0;
  for (auto _ : state) {
    Json result = refetch->compliant_vods_pending_reschedule_for(data.vods, data.downloadables);
    chosen = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["chosen"] = static_cast<double>(chosen);
  state.SetComplexityN(catalogue_size + cloud_size + names);
}

BENCHMARK(BM_CompliantVodsPendingRescheduleFor)
    ->Args({100000, 100000, 20000})
    ->Args({200000, 200000, 40000})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
