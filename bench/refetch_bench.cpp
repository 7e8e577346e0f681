// The image reschedule round at catalogue scale, from the bytes of the three answers (missing
// images, catalogue, the cloud's minimal records) to the image-only schedule body built, through
// the real client over an in-process transport; and, as its floor, the simdjson DOM parse of the
// same bytes. Sizes: N catalogue records, N cloud records and N/5 requested names, at N and 2N.
// Runs in one thread. With --rss_round=N it runs one round of size N alone and prints its memory.
#include "bench/round_timing.h"
#include "platform/http.h"
#include "vod/refetch/artwork_gap_query.h"
#include "vod/refetch/image_refetch.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using zorvex::Json;
using namespace zorvex;
using namespace zorvex::vod;

const std::string kMissingUrl = "http://localhost:6000/vods/verify/missing_images";
const std::string kFilesUrl = "http://localhost:6000/files";
const std::string kScheduleUrl = "http://localhost:6000/schedules?download_type=image-only";
const std::string kMinimalUrl = "http://cloud.bench:5124/info/minimal";

struct Bodies {
  std::string missing, catalogue, minimal;
  std::size_t bytes() const { return missing.size() + catalogue.size() + minimal.size(); }
};

// Catalogue records share multimedia ids in pairs, a tenth are in schedule and a few have no id.
// Half the requested names are in the catalogue; each of the others is named by about ten cloud
// records, over ids that the missing names compete for.
Bodies make_bodies(long n) {
  const long names = n / 5, ids = n / 2, lost = names / 2;
  Json catalogue = Json::array(), minimal = Json::array(), missing = Json::array();
  for (long i = 0; i < n; ++i) {
    Json record = Json::object();
    record["name"] = "title-" + std::to_string(i);
    record["status"] = i % 10 == 0 ? "In Schedule" : "Ready";
    record["id_multimedia"] = i % 50 == 1 ? Json() : Json(i / 2 + 1);
    record["titleMetadata"] = Json{{"title", "Title " + std::to_string(i)}, {"images", Json::array()}};
    catalogue.push_back(std::move(record));
  }
  for (long i = 0; i < names - lost; ++i) missing.push_back("title-" + std::to_string(i * n / names));
  for (long j = 0; j < lost; ++j) missing.push_back("lost-" + std::to_string(j));
  for (long k = 0; k < n; ++k) {
    Json record = Json::object();
    record["name"] = k % 5 == 4 ? "other-" + std::to_string(k) : "lost-" + std::to_string((k * 31) % lost);
    record["id_multimedia"] = (k * 7919) % ids + 1;
    minimal.push_back(std::move(record));
  }
  return {Json{{"missing", missing}}.dump(), catalogue.dump(), minimal.dump()};
}

const Bodies& bodies(long n) {
  static std::map<long, Bodies> made;
  auto it = made.find(n);
  if (it == made.end()) it = made.emplace(n, make_bodies(n)).first;
  return it->second;
}

// Answers each GET with the next prepared copy of its body, so that copying the answers is not
// timed, and keeps the size of the last schedule body posted.
class Answers {
 public:
  explicit Answers(const Bodies& bodies) : bodies_(bodies) {}

  void prepare() {
    texts_[kMissingUrl].push_back(bench::received(bodies_.missing));
    texts_[kFilesUrl].push_back(bench::received(bodies_.catalogue));
    texts_[kMinimalUrl].push_back(bench::received(bodies_.minimal));
  }

  http::Response operator()(const http::Request& request) {
    http::Response response;
    response.status_code = 200;
    response.reason = "OK";
    response.url = request.url;
    if (request.method == "POST") {
      posted_bytes = request.json_text ? request.json_text->size() : request.json->dump().size();
      response.status_code = 201;
      return response;
    }
    std::deque<std::string>& queue = texts_[request.url];
    response.text = std::move(queue.front());
    queue.pop_front();
    return response;
  }

  std::size_t posted_bytes = 0;

 private:
  const Bodies& bodies_;
  std::map<std::string, std::deque<std::string>> texts_;
};

std::shared_ptr<VodClientAPI> bench_client() {
  auto env = std::make_shared<Env>();
  env->vod_host = "localhost";
  env->hostname = "bench-node";
  env->uuid = "bench-uuid";
  env->vod_api = "cloud.bench:5124";
  return make_vod_client_api(env);
}

// Out of line, so that an instruction count can be read for exactly one round or one parse.
// As the runner runs it.
[[gnu::noinline]] void one_round(ArtworkGapQuery& gap_query, ImageRefetch& refetch) {
  refetch.reschedule(gap_query.execute());
}

// Also building the records posted as Json, which the runner does not need.
[[gnu::noinline]] std::size_t one_round_with_result(ArtworkGapQuery& gap_query, ImageRefetch& refetch) {
  Json result = refetch.execute(gap_query.execute());
  benchmark::DoNotOptimize(result);
  return result.size();
}

[[gnu::noinline]] void one_floor(const Bodies& input) {
  for (const std::string* text : {&input.missing, &input.catalogue, &input.minimal}) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(*text).get(root)) throw std::runtime_error("parse failed");
    benchmark::DoNotOptimize(root);
  }
}

struct Round {
  explicit Round(const Bodies& input) : answers(std::make_shared<Answers>(input)) {
    http::set_transport([answers = answers](const http::Request& request) { return (*answers)(request); });
  }
  ~Round() { http::set_transport({}); }
  std::shared_ptr<Answers> answers;
  std::shared_ptr<ArtworkGapQuery> gap_query = make_artwork_gap_query(bench_client());
  std::shared_ptr<ImageRefetch> refetch = make_image_refetch(bench_client());
};

// `released`: memory freed is handed back to the system before each round, as the runner does
// before it sleeps, so that every round maps and touches its memory afresh; otherwise a round
// reuses what the one before it freed, as far as the allocator keeps it.
void image_round(benchmark::State& state, bool released) {
  const Bodies& input = bodies(state.range(0));
  Round round(input);
  auto& answers = round.answers;
  bench::time_rounds(
      state,
      [&] {
        answers->prepare();
        if (released) malloc_trim(0);
      },
      [&] { one_round(*round.gap_query, *round.refetch); });
  state.counters["body_MB"] = static_cast<double>(answers->posted_bytes) / 1e6;
  state.counters["input_MB"] = static_cast<double>(input.bytes()) / 1e6;
  state.SetComplexityN(state.range(0));
}

void BM_ImageRound(benchmark::State& state) { image_round(state, false); }
void BM_ImageRoundReleased(benchmark::State& state) { image_round(state, true); }

void BM_ImageRoundWithResult(benchmark::State& state) {
  const Bodies& input = bodies(state.range(0));
  Round round(input);
  std::size_t posted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    round.answers->prepare();
    state.ResumeTiming();
    posted = one_round_with_result(*round.gap_query, *round.refetch);
  }
  state.counters["posted"] = static_cast<double>(posted);
}

// Each body parsed by a parser of its own, as one round that keeps nothing would.
void BM_ImageRoundFloor(benchmark::State& state) {
  const Bodies& input = bodies(state.range(0));
  static const bool reported = [] {
    std::fprintf(stderr, "simdjson implementation: %s\n", simdjson::get_active_implementation()->name().c_str());
    return true;
  }();
  benchmark::DoNotOptimize(reported);
  for (auto _ : state) one_floor(input);
  state.counters["input_MB"] = static_cast<double>(input.bytes()) / 1e6;
  state.SetComplexityN(state.range(0));
}

// The same, the memory handed back before each iteration as before each released round.
void BM_ImageRoundFloorReleased(benchmark::State& state) {
  const Bodies& input = bodies(state.range(0));
  bench::time_rounds(state, [] { malloc_trim(0); }, [&] { one_floor(input); });
  state.counters["input_MB"] = static_cast<double>(input.bytes()) / 1e6;
  state.SetComplexityN(state.range(0));
}

// The same parse with parsers kept from one iteration to the next: their buffers already mapped.
void BM_ImageRoundFloorWarm(benchmark::State& state) {
  const Bodies& input = bodies(state.range(0));
  simdjson::dom::parser parsers[3];
  for (auto _ : state) {
    int i = 0;
    for (const std::string* text : {&input.missing, &input.catalogue, &input.minimal}) {
      simdjson::dom::element root;
      if (parsers[i++].parse(*text).get(root)) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(root);
    }
  }
  state.counters["input_MB"] = static_cast<double>(input.bytes()) / 1e6;
}

BENCHMARK(BM_ImageRound)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageRoundReleased)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageRoundWithResult)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageRoundFloor)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageRoundFloorReleased)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageRoundFloorWarm)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

long kib_of(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// One round of size n alone: the resident memory it adds at its peak to what the process held
// before it (the answers already received included), beside the bytes of its bodies.
int rss_of_one_round(long n) {
  const Bodies& input = bodies(n);
  Round round(input);
  round.answers->prepare();
  malloc_trim(0);
  const long before = kib_of("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  one_round(*round.gap_query, *round.refetch);
  const long peak = kib_of("VmHWM:");
  const double bodies_mib = static_cast<double>(input.bytes() + round.answers->posted_bytes) / (1 << 20);
  std::printf("round of %ld: bodies %.1f MiB (answers %.1f, schedule %.1f); resident before %.1f MiB, peak %.1f MiB; "
              "peak added %.1f MiB; answers + added = %.2f x the bodies\n",
              n, bodies_mib, input.bytes() / double(1 << 20), round.answers->posted_bytes / double(1 << 20),
              before / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
              (input.bytes() / double(1 << 20) + (peak - before) / 1024.0) / bodies_mib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rss_round=", 12) == 0) return rss_of_one_round(std::atol(argv[i] + 12));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
