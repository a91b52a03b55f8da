// Command lookup and the dispatcher's round trip.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/managed_state.h"

namespace {

using namespace velquist;

// Every name of the table, one lookup each per iteration.
void BM_LookupAllCommands(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& row : app::command_table()) names.emplace_back(row.name);
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(app::find_command(name));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(names.size()));
}
BENCHMARK(BM_LookupAllCommands);

// An unknown name of the given length: where commands have that length, it differs from one of
// them only in its last byte, so every name of the bucket is compared.
void BM_LookupUnknown(benchmark::State& state) {
  const auto length = std::size_t(state.range(0));
  std::string name(length, 'x');
  for (const auto& row : app::command_table()) {
    if (row.name.size() == length) {
      name = std::string(row.name);
      name.back() = '#';
      break;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(app::find_command(name));
}
BENCHMARK(BM_LookupUnknown)->DenseRange(0, 40);

// health_check through dispatch_command: post to the serial thread, wait for the answer.
void BM_HealthCheckRoundTrip(benchmark::State& state) {
  runtime::AppHandle app;
  (void)app::register_managed_state(*app.state);
  app::Dispatcher dispatcher(app);
  for (auto _ : state) {
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    dispatcher.dispatch_command(app::CommandCall{"health_check", Json::object(),
                                                 [&](Result<Json> r) { answer.set_value(std::move(r)); }});
    auto r = future.get();
    if (!r) state.SkipWithError("health_check failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HealthCheckRoundTrip)->UseRealTime();

}  // namespace
