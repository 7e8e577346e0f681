// The host executable run as a node would run it, with fixture modules as the main program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One finished run of the host. The code is -1 when the command did not exit by itself, for
// instance when a signal ended it.
struct HostRun {
  int code;
  std::string output;  // standard error and standard output together
  double seconds;
};

// The arguments are pasted into a shell command unquoted, so the shell splits them at blanks, and
// a caller must quote paths itself as kModules does.
HostRun run_host(const std::string& args) {
  // The time limit turns a host that hangs into a failed check: timeout kills it after 60 seconds
  // and exits with 124, a code no test here expects.
  std::string command = std::string("timeout 60 '") + ZORVEX_TEST_HOST_EXE + "' " + args + " 2>&1";
  auto started = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  HostRun run{-1, "", 0};
  std::array<char, 4096> buffer{};
  // Reads to end of file before pclose, so the host can write all it has. Appending n bytes keeps
  // zero bytes too.
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

// The closing blank separates the quoted directory from the module name that each test adds.
const std::string kModules = std::string("--modules '") + ZORVEX_TEST_FIXTURE_DIR + "' ";

TEST(Host, RunsTheModuleAsMainAndWaitsForOrdinaryThreadsOnly) {
  HostRun run = run_host(kModules + "zorvex.vod.fx_main");
  EXPECT_EQ(run.code, 0) << run.output;
  // One text with both lines, so this also checks their order and that nothing came between them.
  EXPECT_THAT(run.output, HasSubstr("main ran\nordinary thread done\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("daemon thread done")));
  EXPECT_LT(run.seconds, 30);  // the daemon sleeps an hour
}

TEST(Host, AFailingMainIsReportedWithItsTraceAfterTheStartedJobsEnd) {
  HostRun run = run_host(kModules + "zorvex.vod.fx_main_fails");
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.output, HasSubstr("ValueError: main failed on purpose"));
  EXPECT_THAT(run.output, HasSubstr("while loading module 'zorvex.vod.fx_main_fails'"));
  EXPECT_THAT(run.output, HasSubstr("ordinary thread done"));
}

TEST(Host, AnOrdinaryJobThatFailedMakesTheExitCodeOneOnceAllHaveEnded) {
  struct Case {
    // The exit codes differ because a failed daemon alone leaves the code at 0, while a failed
    // ordinary thread makes it 1.
    const char* module;
    int code;
  };
  // Each module starts a daemon that fails at once and an ordinary thread that ends well later;
  // fx_jobs_fail adds an ordinary thread that fails.
  for (const Case c : {Case{"zorvex.vod.fx_jobs_fail", 1}, Case{"zorvex.vod.fx_daemon_fails", 0}}) {
    SCOPED_TRACE(c.module);
    HostRun run = run_host(kModules + c.module);
    EXPECT_EQ(run.code, c.code) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Exception in thread Thread-1 (daemon):"));
    EXPECT_THAT(run.output, HasSubstr("ValueError: daemon failed on purpose"));
    EXPECT_THAT(run.output, HasSubstr("ordinary thread done"));
    if (c.code == 1) {
      EXPECT_THAT(run.output, HasSubstr("ValueError: job failed on purpose"));
    }
  }
}

TEST(Host, AMissingModuleFailsWithExitCodeOne) {
  HostRun run = run_host(kModules + "zorvex.vod.fx_nowhere");
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.output, HasSubstr("No module named 'zorvex.vod.fx_nowhere'"));
}

TEST(Host, BadArgumentsPrintTheUsageAndExitTwo) {
  // These are no arguments at all, an option without its value, an unknown option, two modules,
  // and an option the usage line does not list.
  for (const char* args : {"", "--root", "--bogus zorvex.vod.fx_main", "a b", "--connect-to a:1 zorvex.vod.fx_main"}) {
    SCOPED_TRACE(args);
    HostRun run = run_host(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_THAT(run.output, HasSubstr("usage: zorvex-host [--root DIR] [--modules DIR] MODULE"));
  }
}

}  // namespace
