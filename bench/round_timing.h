// What the round benchmarks share: answers held as a read from the network leaves them, and the
// pages each timed round maps afresh.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

namespace zorvex::bench {

// A copy of `body` as a read from the network leaves it: in a buffer grown as the bytes arrived,
// with room to spare.
inline std::string received(const std::string& body) {
  std::string text;
  text.reserve(body.size() + body.size() / 8);
  text = body;
  return text;
}

inline long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Each iteration runs `prepare` with the clock stopped, then `round` timed; the pages the rounds
// map afresh are counted, per round, into the counter "faults".
template <class Prepare, class Round>
void time_rounds(benchmark::State& state, Prepare prepare, Round round) {
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare();
    const long before = minor_faults();
    state.ResumeTiming();
    round();
    state.PauseTiming();
    faults += minor_faults() - before;
    state.ResumeTiming();
  }
  state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

}  // namespace zorvex::bench
