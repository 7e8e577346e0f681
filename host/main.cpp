// zorvex-host: loads one module of the package as the main program and keeps the process alive
// while any ordinary thread that it started runs. Daemon threads keep nothing alive.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/module.h"
#include "platform/threads.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: zorvex-host [--root DIR] [--modules DIR] MODULE\n"
    "  --root DIR        resolve the node's fixed paths under DIR (default /)\n"
    "  --modules DIR     load modules from DIR/zorvex/vod (default: ../modules beside the host)\n"
    "  --connect-to HOST:PORT:ADDR:PORT\n"
    "                    connect to ADDR:PORT whenever HOST:PORT is asked for (repeatable);\n"
    "                    for trying the jobs on a machine that is not a node\n";

void write_stderr(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(2, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Daemon threads may still run: skip static destructors they could be using.
  ::_exit(code);
}

[[noreturn]] void usage_error(const std::string& why) {
  write_stderr("zorvex-host: " + why + "\n" + kUsage);
  finish(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::string module_dir;
  std::string module_path;
  std::vector<std::pair<std::string, std::string>> connect_to;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      finish(0);
    } else if (arg == "--root" || arg == "--modules") {
      if (i + 1 >= argc) usage_error(arg + " needs a folder");
      (arg == "--root" ? root : module_dir) = argv[++i];
    } else if (arg == "--connect-to") {
      if (i + 1 >= argc) usage_error(arg + " needs HOST:PORT:ADDR:PORT");
      std::string spec = argv[++i];
      size_t first = spec.find(':');
      size_t second = first == std::string::npos ? first : spec.find(':', first + 1);
      if (second == std::string::npos || spec.find(':', second + 1) == std::string::npos) {
        usage_error("--connect-to needs HOST:PORT:ADDR:PORT, not " + spec);
      }
      connect_to.emplace_back(spec.substr(0, second), spec.substr(second + 1));
    } else if (!arg.empty() && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else if (module_path.empty()) {
      module_path = arg;
    } else {
      usage_error("one MODULE only");
    }
  }
  if (module_path.empty()) usage_error("MODULE is missing");

  // A peer closing a connection must give an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  zorvex::http::global_init();
  if (!root.empty()) zorvex::files::set_root(root);
  if (!module_dir.empty()) zorvex::modules::set_module_dir(module_dir);
  for (const auto& [from, to] : connect_to) zorvex::http::redirect(from, to);

  int code = 0;
  try {
    zorvex::modules::run_as_main(module_path);
  } catch (...) {
    write_stderr("zorvex-host: " + module_path + " failed\n" + zorvex::format_trace(std::current_exception()) + "\n");
    code = 1;
  }
  // Jobs started before an error keep running; the host ends only with them.
  zorvex::threads::wait_ordinary();
  // A supervisor must not read a node whose jobs died as one that stopped cleanly.
  if (zorvex::threads::ordinary_failed()) code = 1;
  finish(code);
}
