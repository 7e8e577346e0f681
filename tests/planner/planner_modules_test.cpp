// The planner's five modules as built, loaded by module path: the order of the loads each one
// makes, the names each exposes, and the loads that fail and leave nothing behind.
#include "outside/client.h"
#include "platform/module.h"
#include "platform/threads.h"
#include "tests/planner/planner_fakes.h"
#include "tests/support/temp_root.h"
#include "vod/planner/shelf_planner_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zorvex::vod {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using zorvex::testing::FakeClient;
using zorvex::testing::TempRoot;

// An environment with the switch off, so a real runner built over it can be started without
// planning anything.
class FakeEnv : public outside::Env {
 public:
  Json priority_sync() const override { return false; }
};

// One list for the whole process, filled by each fake module as it loads. Nothing here empties it,
// so the exact checks below count on no fake having been loaded earlier in the same process.
std::vector<std::string>& load_order() {
  static std::vector<std::string> order;
  return order;
}

// An in-process module under `path` that notes its load and exposes what `expose` gives it.
void fake_module(const std::string& path, std::function<void(modules::Module&)> expose) {
  // The callback runs at load time, after fake_module has returned, so it holds its own copies of
  // path and expose. The path is noted before anything is exposed.
  modules::add_in_process(path, [path, expose](modules::Module& m) {
    load_order().push_back(path);
    expose(m);
  });
}

// Passing false for with_env leaves out only the Env name, which makes a module that takes Env
// fail while one that takes just VodClientAPI still loads.
void expose_client(modules::Module& m, bool with_env = true) {
  if (with_env) m.expose<outside::EnvClass>("Env", [] { return std::make_shared<FakeEnv>(); });
  m.expose<outside::VodClientAPIClass>("VodClientAPI",
                                       [](std::shared_ptr<outside::Env>) { return std::make_shared<FakeClient>(); });
}

// Fakes of the client, the gauge and both queries, each with every name its loaders take.
void fake_planner_dependencies() {
  fake_module(outside::kClientModule, [](modules::Module& m) { expose_client(m); });
  // A null class is enough here and below, because loading a module takes these names without
  // building anything from them.
  fake_module(kDiskGaugeModule, [](modules::Module& m) { m.expose<DiskGaugeClass>("DiskGauge", nullptr); });
  fake_module(kStoredTitlesQueryModule, [](modules::Module& m) {
    m.expose<LocalVodClass>("LocalVod", nullptr);
    m.expose<StoredTitlesQueryClass>("StoredTitlesQuery", nullptr);
  });
  fake_module(kRankedTitlesQueryModule, [](modules::Module& m) {
    m.expose<PriorityVodClass>("PriorityVod", nullptr);
    m.expose<RankedTitlesQueryClass>("RankedTitlesQuery", nullptr);
  });
}

class PlannerModules : public ::testing::Test {
 protected:
  // Paths that a test does not fake are loaded from the built modules in this folder.
  void SetUp() override { modules::set_module_dir(ZORVEX_TEST_MODULE_DIR); }
};

// All four dependencies are fakes that load nothing themselves, so the recorded order is exactly
// the order in which the real planner module asks for them.
TEST_F(PlannerModules, ShelfPlannerLoadsInOrderAndExposesItsNames) {
  fake_planner_dependencies();
  auto planner = modules::load(kShelfPlannerModule);
  EXPECT_THAT(load_order(), ElementsAre(outside::kClientModule, kDiskGaugeModule, kStoredTitlesQueryModule,
                                        kRankedTitlesQueryModule));
  EXPECT_EQ(planner->take<int>("EXTRA_SPACE_FOR_ASSETS"), 9);
  EXPECT_EQ(planner->take<int>("SAFETY_MARGIN_SPACE"), 5);
  EXPECT_TRUE(planner->take<ShelfPlannerClass>("ShelfPlanner"));
  // Calls the exposed class as a loader would, with an empty choice, to show that it builds a
  // working result and is not just a name.
  auto result = planner->take<VodPriorityResultClass>("VodPriorityResult")({}, 2.5);
  EXPECT_EQ(result->space_after_download, 2.5);
}

// The planner is faked too, so its own loads stay out of the list and the order seen is the
// runner's alone: the planner first, then the client, the gauge and the two queries.
TEST_F(PlannerModules, RunnerLoadsInOrderAndExposesOnlyTheRunner) {
  fake_planner_dependencies();
  fake_module(kShelfPlannerModule, [](modules::Module& m) { m.expose<ShelfPlannerClass>("ShelfPlanner", nullptr); });
  auto runner = modules::load(kShelfPlannerRunnerModule);
  EXPECT_THAT(load_order(), ElementsAre(kShelfPlannerModule, outside::kClientModule, kDiskGaugeModule,
                                        kStoredTitlesQueryModule, kRankedTitlesQueryModule));
  // The classes the runner takes from other modules must not show up among its own names.
  EXPECT_THAT(runner->names(), ElementsAre("ShelfPlannerRunner"));
}

// Only the client is fake. Taking the runner's class has to bring in the four other real modules,
// and the classes they expose must be callable across module borders.
TEST_F(PlannerModules, RealModulesBuildARunnerOverTheClient) {
  fake_module(outside::kClientModule, [](modules::Module& m) { expose_client(m); });
  auto make_runner = modules::take<ShelfPlannerRunnerClass>(kShelfPlannerRunnerModule, "ShelfPlannerRunner");
  for (const char* path : {kShelfPlannerModule, kDiskGaugeModule, kStoredTitlesQueryModule, kRankedTitlesQueryModule}) {
    EXPECT_TRUE(modules::is_loaded(path)) << path;
  }
  auto disk_gauge = modules::take<DiskGaugeClass>(kDiskGaugeModule, "DiskGauge")();
  EXPECT_TRUE(modules::take<LocalVodClass>(kStoredTitlesQueryModule, "LocalVod")("A", 1, nullptr));
  EXPECT_TRUE(modules::take<PriorityVodClass>(kRankedTitlesQueryModule, "PriorityVod")(1, "A", 1, nullptr));
  EXPECT_NE(disk_gauge, nullptr);
  // The fake environment's switch is off: the thread ends at once.
  make_runner()->start();
  // Waits for the runner's thread, so that it does not outlive the test.
  threads::wait_ordinary();
}

// The module folder without the client's file: links to every other built module.
std::string module_dir_without_client(const TempRoot& tmp) {
  // The links repeat the zorvex/vod part of the path and the function returns the folder above it,
  // since a module folder is laid out like ZORVEX_TEST_MODULE_DIR.
  const fs::path built = fs::path(ZORVEX_TEST_MODULE_DIR) / "zorvex" / "vod";
  const fs::path dir = tmp.mkdir("modules/zorvex/vod");
  for (const auto& file : fs::directory_iterator(built)) {
    if (file.path().filename() != "client.so") fs::create_symlink(file.path(), dir / file.path().filename());
  }
  return tmp.at("modules");
}

// One way for the runner's load to fail, with the modules expected to stay loaded and those
// expected to be absent afterwards.
struct FailedLoad {
  const char* name;
  std::function<void(const TempRoot&)> arrange;
  std::vector<std::string> loaded;      // left loaded after the failure
  std::vector<std::string> not_loaded;  // the runner among them
};

// GoogleTest finds this overload by its argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const FailedLoad& c, std::ostream* os) { *os << c.name; }

class PlannerModulesFailing : public ::testing::TestWithParam<FailedLoad> {};

TEST_P(PlannerModulesFailing, LeaveTheRunnerUnloaded) {
  const FailedLoad& c = GetParam();
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  TempRoot tmp;
  // Has to come after the module folder is set, because ClientMissing replaces that folder with
  // its own.
  c.arrange(tmp);
  EXPECT_THROW(modules::load(kShelfPlannerRunnerModule), ImportError);
  for (const auto& path : c.loaded) EXPECT_TRUE(modules::is_loaded(path)) << path;
  for (const auto& path : c.not_loaded) EXPECT_FALSE(modules::is_loaded(path)) << path;
}

// The lists follow from the load order. With the client missing, the planner fails at its first
// load, so even the gauge is never reached. In the other two cases, modules that finished loading
// before the failure stay loaded, while the one that failed and those waiting on it do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerModulesFailing,
    ::testing::Values(
        FailedLoad{"ClientMissing",
                   [](const TempRoot& tmp) { modules::set_module_dir(module_dir_without_client(tmp)); },
                   {},
                   {kShelfPlannerRunnerModule, kShelfPlannerModule, outside::kClientModule, kDiskGaugeModule}},
        FailedLoad{"ClientWithoutEnv",
                   [](const TempRoot&) {
                     // The planner does not need Env and loads completely; only the runner, which
                     // takes Env afterwards, fails.
                     fake_module(outside::kClientModule, [](modules::Module& m) { expose_client(m, false); });
                   },
                   {kShelfPlannerModule, outside::kClientModule, kDiskGaugeModule},
                   {kShelfPlannerRunnerModule}},
        FailedLoad{"RankedQueryWithoutItsClass",
                   [](const TempRoot&) {
                     fake_module(outside::kClientModule, [](modules::Module& m) { expose_client(m); });
                     // The module itself loads, but the planner cannot take RankedTitlesQuery from
                     // it. The planner therefore fails, and the runner fails with it, while the
                     // stored query loaded just before remains.
                     fake_module(kRankedTitlesQueryModule,
                                 [](modules::Module& m) { m.expose<PriorityVodClass>("PriorityVod", nullptr); });
                   },
                   {kStoredTitlesQueryModule, kRankedTitlesQueryModule},
                   {kShelfPlannerRunnerModule, kShelfPlannerModule}}),
    [](const ::testing::TestParamInfo<FailedLoad>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvex::vod
