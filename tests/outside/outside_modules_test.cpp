// The five outside modules loaded by module path from the build's module folder, in process and
// through the host executable.
#include "outside/client.h"
#include "outside/jobs.h"
#include "outside/settings.h"
#include "platform/module.h"
#include "tests/support/fake_service.h"
#include "tests/support/temp_root.h"
#include "tests/support/vod_service_script.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

namespace zorvex {
namespace {

using testing::TempRoot;

// Loads the outside modules by dotted path, takes a named class or function from them as a typed
// callable, and checks that it works. The module folder has to be set before the first load, and
// the configuration file is written before the calls that read it. The last test starts the host
// program instead and looks at its output and exit status.
TEST(OutsideModules, EachLoadsByModulePathAndItsClassesWork) {
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  TempRoot root(true);
  root.write("usr/local/etc/vod/varnel.yml", "priority_sync: true\n");

  // take yields the factory; the second pair of parentheses calls it and makes the Env.
  auto env = modules::take<outside::EnvClass>("zorvex.vod.client", "Env")();
  EXPECT_EQ(env->priority_sync(), true);
  EXPECT_NE(modules::take<outside::VodClientAPIClass>("zorvex.vod.client", "VodClientAPI")(env), nullptr);

  modules::take<outside::SettingsInit>("zorvex.vod.settings", "init")();
  // The file above sets no port, so init falls back to 6000. The attribute is read after init,
  // which is what puts it there.
  EXPECT_EQ(modules::load("zorvex.vod.settings")->attr<Json>("api_vod_port"), 6000);

  // The outside jobs start nothing: their start calls simply return.
  modules::take<outside::VodClass>("zorvex.vod.vod", "Vod")()->iniciaThread();
  modules::take<outside::BackupClass>("zorvex.vod.backup", "Backup")()->iniciaThread();
  modules::take<outside::VerifyTitleClass>("zorvex.vod.storage", "VerifyTitle")()->start_thread();
}

TEST(OutsideModules, AModuleTakingTheClientClassesInitialisesAndUsesThem) {
  modules::set_module_dir(ZORVEX_TEST_MODULE_DIR);
  using ListLocal = std::function<Json()>;
  // This function runs as the module's initialiser and takes both classes from the client module
  // at that point.
  modules::add_in_process("zorvex.vod.client_user", [](modules::Module& m) {
    auto client_class = modules::take<outside::VodClientAPIClass>(outside::kClientModule, "VodClientAPI");
    auto env_class = modules::take<outside::EnvClass>(outside::kClientModule, "Env");
    // Captures the two factories by copy, since the locals are gone when list_local is called
    // later. A call builds a new Env and a new client.
    m.expose<ListLocal>("list_local", [=] { return client_class(env_class())->local_vods(); });
  });
  TempRoot root(true);
  root.write("usr/local/etc/vod/varnel.yml", "origin: edge\n");
  testing::FakeService fake;
  testing::route_local_vod_service(fake);
  testing::script_local_vods(fake, Json::parse(R"([{"name": "a", "size": 1}])"));

  auto list_local = modules::take<ListLocal>("zorvex.vod.client_user", "list_local");
  EXPECT_EQ(list_local(), Json::parse(R"([{"name": "a", "size": 1}])"));
}

int run_host(const std::string& module_path) {
  // The quotes keep a folder name with spaces in one piece. A host that hangs is ended after 60
  // seconds with a non-zero status, and standard error joins the output that has to be empty.
  std::string command = std::string("timeout 60 '") + ZORVEX_TEST_HOST_EXE + "' --modules '" +
                        ZORVEX_TEST_MODULE_DIR + "' " + module_path + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  std::string output;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  // Called once the pipe has been read to its end, so the host cannot block on a full pipe while
  // it is waited for.
  int status = ::pclose(pipe);
  EXPECT_EQ(output, "") << module_path;
  // pclose returns a wait status, not the exit code. An end that is no normal exit gives -1, which
  // cannot pass for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutsideModules, TheHostRunsEachAsItsMainProgram) {
  for (const char* path : {"zorvex.vod.client", "zorvex.vod.settings", "zorvex.vod.vod", "zorvex.vod.backup",
                           "zorvex.vod.storage"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run_host(path), 0);
  }
}

}  // namespace
}  // namespace zorvex
