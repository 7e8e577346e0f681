// main of the orchestrator over recording job classes: the order of construction and start, the
// one line before any job, and what an error leaves running.
#include "platform/errors.h"
#include "platform/logging.h"
#include "tests/support/stderr_capture.h"
#include "vod/conductor/conductor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvex::vod {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Steps = std::vector<std::string>;

// Like the other fakes, it keeps a reference to the test's list, so the list must outlive the job.
// Its entry is written by the start call, separately from the one its factory writes for
// construction.
struct FakeVod : outside::Vod {
  explicit FakeVod(Steps& s) : steps(s) {}
  void iniciaThread() override { steps.push_back("Vod.iniciaThread"); }
  Steps& steps;
};
struct FakeBackup : outside::Backup {
  explicit FakeBackup(Steps& s) : steps(s) {}
  void iniciaThread() override { steps.push_back("Backup.iniciaThread"); }
  Steps& steps;
};
struct FakeVerifyTitle : outside::VerifyTitle {
  explicit FakeVerifyTitle(Steps& s) : steps(s) {}
  void start_thread() override { steps.push_back("VerifyTitle.start_thread"); }
  Steps& steps;
};
// Only start is recorded. The empty execute adds no step, so a call to it from main would go
// unnoticed here.
struct FakePlannerRunner : ShelfPlannerRunner {
  explicit FakePlannerRunner(Steps& s) : steps(s) {}
  void start() override { steps.push_back("ShelfPlannerRunner.start"); }
  void execute() override {}
  Steps& steps;
};
// The two getters return null, which is enough as long as main only builds and starts the job.
struct FakeRefetchRunner : RefetchRunner {
  explicit FakeRefetchRunner(Steps& s) : steps(s) {}
  std::shared_ptr<ArtworkGapQuery> artwork_gap_query() const override { return nullptr; }
  std::shared_ptr<ImageRefetch> image_refetch() const override { return nullptr; }
  void start() override { steps.push_back("RefetchRunner.start"); }
  void execute() override {}
  Steps& steps;
};
// The fixed answers exist to complete the interface; start does not lead to any of them, since it
// only notes its step.
struct FakeScheduler : VodScheduler {
  explicit FakeScheduler(Steps& s) : steps(s) {}
  Json _should_download() override { return false; }
  void _cleanup_schedules(const std::string&) override {}
  Json _schedule_all() override { return nullptr; }
  void execute() override {}
  void start() override { steps.push_back("VodScheduler.start"); }
  Steps& steps;
};
// This job is started through start_thread, and no thread is created, so the recorded order is the
// order of main's own calls.
struct FakeSweeper : VerifyUnavailableVods {
  explicit FakeSweeper(Steps& s) : steps(s) {}
  Json get_vods() override { return Json::array(); }
  Json get_unavailable_vods() override { return Json::array(); }
  void delete_vods(const Json&) override {}
  void verify_and_schedule() override {}
  void start_thread() override { steps.push_back("VerifyUnavailableVods.start_thread"); }
  void _thread_task() override {}
  Steps& steps;
};

// Every job class notes its construction before the object exists.
template <class Fake, class Interface>
modules::Factory<Interface> recording(Steps& steps, const std::string& name) {
  // The list is captured by reference so that all factories write to one sequence, while the name
  // is copied because the parameter is gone by the time the factory runs.
  return [&steps, name]() -> std::shared_ptr<Interface> {
    steps.push_back(name + "()");
    return std::make_shared<Fake>(steps);
  };
}

// Gives a full set of factories over one list; a test then replaces the single entry it wants to
// behave differently.
ConductorJobs recording_jobs(Steps& steps) {
  return ConductorJobs{
      .Vod = recording<FakeVod, outside::Vod>(steps, "Vod"),
      .Backup = recording<FakeBackup, outside::Backup>(steps, "Backup"),
      .VerifyTitle = recording<FakeVerifyTitle, outside::VerifyTitle>(steps, "VerifyTitle"),
      .ShelfPlannerRunner = recording<FakePlannerRunner, ShelfPlannerRunner>(steps, "ShelfPlannerRunner"),
      .RefetchRunner = recording<FakeRefetchRunner, RefetchRunner>(steps, "RefetchRunner"),
      .VodScheduler = recording<FakeScheduler, VodScheduler>(steps, "VodScheduler"),
      .VerifyUnavailableVods = recording<FakeSweeper, VerifyUnavailableVods>(steps, "VerifyUnavailableVods"),
  };
}

TEST(Conductor, MainSetsInfoLogsOnceThenBuildsAndStartsEveryJobInOrder) {
  testing::StderrCapture err;
  // Called after the capture has begun, so what the handler writes lands in the captured text.
  logging::basic_config();
  Steps steps;
  ConductorJobs jobs = recording_jobs(steps);
  // The first line of a job must already be admitted at INFO.
  jobs.Vod = [&steps] {
    logging::root().info("first job line");
    steps.push_back("Vod()");
    return std::make_shared<FakeVod>(steps);
  };

  conductor_main(jobs, logging::root());

  // The level is set by main itself, before the first factory runs; otherwise the line logged from
  // the Vod factory could be dropped.
  EXPECT_EQ(logging::root().level(), logging::Level::Info);
  // Each job is started before the next one is built, so the steps come in pairs. Building all
  // jobs first would fail here.
  EXPECT_THAT(steps, ElementsAre("Vod()", "Vod.iniciaThread", "Backup()", "Backup.iniciaThread", "VerifyTitle()",
                                 "VerifyTitle.start_thread", "ShelfPlannerRunner()", "ShelfPlannerRunner.start",
                                 "RefetchRunner()", "RefetchRunner.start", "VodScheduler()", "VodScheduler.start",
                                 "VerifyUnavailableVods()", "VerifyUnavailableVods.start_thread"));
  EXPECT_THAT(err.lines(), ElementsAre("INFO:root:orchestrator starting", "INFO:root:first job line"));
}

TEST(Conductor, TheFirstFailingConstructorEndsMainAndNoLaterJobIsBuilt) {
  testing::StderrCapture err;
  Steps steps;
  ConductorJobs jobs = recording_jobs(steps);
  // Notes the attempt before throwing, so the expected steps can show exactly where main stopped.
  jobs.RefetchRunner = [&steps]() -> std::shared_ptr<RefetchRunner> {
    steps.push_back("RefetchRunner()");
    throw OsError(2, "cannot open", "/usr/local/etc/vod/varnel.yml");
  };

  EXPECT_THROW(conductor_main(jobs, logging::root()), OsError);
  // Jobs started earlier stay started and nothing is undone; the list ends at the failed
  // construction, with no entry for the scheduler or the sweeper.
  EXPECT_THAT(steps, ElementsAre("Vod()", "Vod.iniciaThread", "Backup()", "Backup.iniciaThread", "VerifyTitle()",
                                 "VerifyTitle.start_thread", "ShelfPlannerRunner()", "ShelfPlannerRunner.start",
                                 "RefetchRunner()"));
}

TEST(Conductor, AFailingStartCallOfAnOutsideJobLeavesEveryJobOfTheSystemUnstarted) {
  Steps steps;
  ConductorJobs jobs = recording_jobs(steps);
  // Construction succeeds and only the start call throws, which is the other way a job can end
  // main.
  struct Failing : outside::Backup {
    void iniciaThread() override { throw ValueError("backup refused to start"); }
  };
  // This factory replaces the recording one and notes nothing, which is why no "Backup()" appears
  // in the steps below.
  jobs.Backup = [] { return std::make_shared<Failing>(); };

  EXPECT_THROW(conductor_main(jobs, logging::root()), ValueError);
  EXPECT_THAT(steps, ElementsAre("Vod()", "Vod.iniciaThread"));
}

TEST(Conductor, ASecondMainRepeatsEveryStep) {
  Steps steps;
  ConductorJobs jobs = recording_jobs(steps);
  conductor_main(jobs, logging::root());
  conductor_main(jobs, logging::root());
  // Seven jobs with two steps each make 14 steps per run, so two runs give 28 and index 14 is the
  // first step of the second run. Main therefore keeps no memory of having run before.
  EXPECT_EQ(steps.size(), 28u);
  EXPECT_EQ(steps[14], "Vod()");
}

}  // namespace
}  // namespace zorvex::vod
