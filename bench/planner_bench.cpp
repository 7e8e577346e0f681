// One whole planner round from the bytes of the service's answers to the request bodies built,
// through the real service client (an in-process transport answers prebuilt bodies), at N and 2N
// titles; beside it, the floor: a simdjson DOM parse of the same bodies. The round should cost a
// small multiple of its floor and grow linearly with N.
#include "bench/round_timing.h"
#include "outside/service_client.h"
#include "platform/http.h"
#include "vod/planner/shelf_planner.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <malloc.h>

#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace zorvex;

// The five listings of a round at `n` titles, as the service would write them.
struct Bodies {
  std::map<std::string, std::string> by_path;
  // The bodies in the order one round asks for them (locations twice).
  std::vector<const std::string*> round() const {
    std::vector<const std::string*> out;
    for (const char* path : {"/vods/all", "/vods/locations", "/vods/priority", "/vods/locations", "/vods/local",
                             "/vods/minimal"})
      out.push_back(&by_path.at(path));
    return out;
  }
  std::size_t round_bytes() const {
    std::size_t total = 0;
    for (const std::string* body : round()) total += body->size();
    return total;
  }
};

// Every other priority title is stored; the other local titles are deletion candidates, a third
// of them located in the cloud. Ids descend so the sort has the whole list to reorder.
Bodies make_bodies(int n) {
  std::string all = "[", locations = "[", priority = "[", local = "[", minimal = "[";
  for (int i = 0; i < n; ++i) {
    const std::string sep = i ? ", " : "";
    const std::string name = "\"title-" + std::to_string(i) + "\"";
    const std::string stored = i % 2 == 0 ? name : "\"local-" + std::to_string(i) + "\"";
    all += sep + "{\"name\": " + name + ", \"size\": " + std::to_string(1 + i % 3) + "}";
    locations += sep + "{\"name\": " + stored + ", \"location\": \"" + (i % 3 == 0 ? "cloud" : "disk") + "\"}";
    priority += sep + "{\"id\": " + std::to_string(n - i) + ", \"name_vod\": " + name + "}";
    local += sep + "{\"name\": " + stored + ", \"size\": 1, \"available\": true}";
    minimal += sep + "{\"name\": " + name + ", \"uid\": \"u-" + std::to_string(i) +
               "\", \"duration\": 5400, \"codec\": \"h264\", \"bitrate\": 4500.5}";
  }
  Bodies bodies;
  bodies.by_path = {{"/vods/all", all + "]"},           {"/vods/locations", locations + "]"},
                    {"/vods/priority", priority + "]"}, {"/vods/local", local + "]"},
                    {"/vods/minimal", minimal + "]"},   {"/vods/availables", "false"}};
  return bodies;
}

// Room for about half of the candidates, so the walk stops midway and the deletion rule runs.
class RoomyGauge : public vod::DiskGauge {
 public:
  explicit RoomyGauge(int n) : vod_(vod::SAFETY_MARGIN_SPACE + n / 4 * 2 / 1024.0) {}
  double get_root_free_space() override { return 1e9; }
  double get_vod_storage_free_space() override { return vod_; }
  bool is_vod_volume_mounted() override { return true; }

 private:
  double vod_;
};

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

// Forgets the peak resident size so far, so that the next peak is the round's own.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

class NodeEnv : public outside::Env {
 public:
  Json priority_sync() const override { return true; }
};

// Answers each listing with a copy of its body made before the round, as a read from the
// network would have left it, and keeps the size of each request body sent. The copies are made
// while the clock is stopped: receiving the bytes is the transfer's cost, not the round's.
class Answers {
 public:
  explicit Answers(const Bodies& bodies) : bodies_(bodies) {}

  void prepare() {
    for (const auto& [path, body] : bodies_.by_path) texts_[path].push_back(bench::received(body));
    // The round asks for the locations twice.
    texts_["/vods/locations"].push_back(bench::received(bodies_.by_path.at("/vods/locations")));
  }

  http::Response operator()(const http::Request& request) {
    http::Response response;
    response.status_code = 200;
    response.url = request.url;
    sent += request.json_text ? request.json_text->size() : request.json ? request.json->dump().size() : 0;
    if (request.method != "GET") {
      response.text = "{}";
      return response;
    }
    const std::string path = request.url.substr(request.url.find('/', 7));
    std::deque<std::string>& queue = texts_[path];
    if (queue.empty()) {
      response.text = bodies_.by_path.at(path);  // asked for more often than prepared: timed
    } else {
      response.text = std::move(queue.front());
      queue.pop_front();
    }
    return response;
  }

  // Answers a round left unasked for are dropped unseen.
  void drop() { texts_.clear(); }

  std::size_t sent = 0;

 private:
  const Bodies& bodies_;
  std::map<std::string, std::deque<std::string>> texts_;
};

// `released`: memory freed is handed back to the system before each round, as the runner does
// before it sleeps, so that every round maps and touches its memory afresh; otherwise rounds
// after the first reuse what the earlier ones grew.
void planner_round(benchmark::State& state, bool released) {
  const int n = static_cast<int>(state.range(0));
  const Bodies bodies = make_bodies(n);
  auto answers = std::make_shared<Answers>(bodies);
  http::set_transport([answers](const http::Request& request) { return (*answers)(request); });
  auto client = outside::make_vod_client(std::make_shared<NodeEnv>());
  auto planner = vod::make_shelf_planner(vod::make_stored_titles_query(client), vod::make_ranked_titles_query(client),
                                         std::make_shared<RoomyGauge>(n), client);
  answers->prepare();
  reset_peak();
  const double resident = status_mb("VmRSS");
  bench::time_rounds(
      state,
      [&] {
        answers->drop();
        answers->prepare();
        if (released) malloc_trim(0);
      },
      [&] {
        auto result = planner->execute();
        benchmark::DoNotOptimize(result);
      });
  // What one round adds at its peak to what was resident before it (the prebuilt bodies and one
  // round's copies of them).
  state.counters["round_peak_MB"] = status_mb("VmHWM") - resident;
  http::set_transport({});
  state.counters["body_MB"] = bodies.round_bytes() / 1e6;
  state.counters["sent_MB"] = answers->sent / 1e6 / state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(bodies.round_bytes()) * state.iterations());
  state.SetComplexityN(n);
}

void BM_PlannerRound(benchmark::State& state) { planner_round(state, false); }
void BM_PlannerRoundReleased(benchmark::State& state) { planner_round(state, true); }

// The floor: the same bodies parsed into a simdjson DOM, each once, by one reused parser whose
// buffers stay mapped from one iteration to the next.
void BM_PlannerFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Bodies bodies = make_bodies(n);
  std::vector<simdjson::padded_string> padded;
  for (const std::string* body : bodies.round()) padded.emplace_back(*body);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const simdjson::padded_string& body : padded) {
      simdjson::dom::element root = parser.parse(body);
      benchmark::DoNotOptimize(root);
    }
  }
  state.counters["body_MB"] = bodies.round_bytes() / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(bodies.round_bytes()) * state.iterations());
  state.SetComplexityN(n);
}

// The same parse as a round that keeps nothing from the day before meets it: a parser of its own
// for each body, its buffers mapped and touched afresh, the memory handed back between rounds.
void BM_PlannerFloorCold(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Bodies bodies = make_bodies(n);
  std::vector<simdjson::padded_string> padded;
  for (const std::string* body : bodies.round()) padded.emplace_back(*body);
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
    for (const simdjson::padded_string& body : padded) {
      simdjson::dom::parser parser;
      simdjson::dom::element root = parser.parse(body);
      benchmark::DoNotOptimize(root);
    }
  }
  state.counters["body_MB"] = bodies.round_bytes() / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(bodies.round_bytes()) * state.iterations());
  state.SetComplexityN(n);
}

BENCHMARK(BM_PlannerRound)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlannerRoundReleased)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlannerFloor)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlannerFloorCold)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
