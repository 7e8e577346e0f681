/*
 * Loads modules by dotted path, once per process, and reports failed name lookups in them. A load
 * takes an initialiser, either one registered in the process or the entry point of a shared object
 * under the module folder, and runs it on a fresh Module that is recorded when it succeeds. One
 * recursive lock covers the whole load, so other threads wait until initialisation ends, while
 * nested loads on the same thread go ahead.
 */
#include "platform/module.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace zorvex::modules {

namespace {

struct Registry {
  // Recursive: an initialisation loads the modules it names from inside load().
  std::recursive_mutex mutex;
  std::map<std::string, std::shared_ptr<Module>> loaded;
  // Paths whose initialisation is running now; meeting one again during a load means a cycle.
  std::set<std::string> loading;
  std::map<std::string, InitFunction> in_process;
  // Empty until set or first needed; module_dir then fills in the default.
  std::string dir;
};

// Never destroyed: daemon threads may still use modules while the process exits.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::string default_module_dir() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "modules";
  buffer[n] = '\0';
  // Two steps up from the executable: /opt/app/bin/tool gives /opt/app/modules.
  return (std::filesystem::path(buffer).parent_path().parent_path() / "modules").string();
}

// Module paths are dotted identifiers; anything else could reach outside the module folder.
bool valid_path(const std::string& path) {
  if (path.empty() || path.front() == '.' || path.back() == '.') return false;
  // Starting with a dot makes a dot acceptable just after a word character: "a.b" passes, "a..b"
  // fails at its second dot.
  char previous = '.';
  for (char c : path) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word && !(c == '.' && previous != '.')) return false;
    previous = c;
  }
  return true;
}

using EntryPoint = void (*)(Module&);

InitFunction find_init(Registry& reg, const std::string& path) {
  // Initialisers registered in the process win over a file of the same path, and no file is looked
  // for then.
  if (auto it = reg.in_process.find(path); it != reg.in_process.end()) return it->second;
  const std::string file = module_file(path);
  if (::access(file.c_str(), F_OK) != 0) {
    throw ImportError("No module named '" + path + "' (no file " + file + ")");
  }
  // RTLD_NODELETE: objects a module made must outlive every caller, so it is never unloaded.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) throw ImportError("cannot load module '" + path + "': " + ::dlerror());
  // RTLD_NOW above makes unresolved functions fail at dlopen, as an ImportError, instead of at
  // their first call.
  void* symbol = ::dlsym(handle, ZORVEX_MODULE_INIT_SYMBOL);
  if (!symbol) {
    throw ImportError("module '" + path + "' (" + file + ") has no entry point " ZORVEX_MODULE_INIT_SYMBOL);
  }
  auto entry = reinterpret_cast<EntryPoint>(symbol);
  return [entry](Module& module) { entry(module); };
}

// A plain load returns the recorded module if there is one. Running as main skips that lookup,
// initialises a new Module and replaces the record, so later plain loads get the main one; holders
// of the earlier module keep it through their shared pointer.
std::shared_ptr<Module> load_module(const std::string& path, bool as_main) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  if (!as_main) {
    if (auto it = reg.loaded.find(path); it != reg.loaded.end()) return it->second;
  }
  if (!valid_path(path)) throw ImportError("invalid module path '" + path + "'");
  if (reg.loading.count(path)) throw ImportError("cannot load module '" + path + "': it is loading already (a cycle)");

  reg.loading.insert(path);
  auto module = std::make_shared<Module>(path, as_main);
  try {
    InitFunction init = find_init(reg, path);
    init(*module);
  } catch (Error& error) {
    // The mark must go on failure too, or the next attempt would be reported as a cycle. The error
    // is caught by reference and rethrown as the same object, so nested loads each add a frame,
    // innermost first.
    reg.loading.erase(path);
    error.add_frame("while loading module '" + path + "'");
    throw;
  } catch (...) {
    reg.loading.erase(path);
    throw;
  }
  reg.loading.erase(path);
  // Recorded after initialisation succeeds, so a failed module leaves no half-filled entry and can
  // be loaded again.
  reg.loaded[path] = module;
  return module;
}

}  // namespace

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && readable) ? readable : type.name();
  // The demangled name is allocated with malloc and belongs to the caller; it is copied into out
  // before being freed. On failure the pointer is null, which free accepts.
  std::free(readable);
  return out;
}

Module::Module(std::string path, bool as_main) : path_(std::move(path)), as_main_(as_main) {}

void Module::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.erase(name);
}

bool Module::has(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.count(name) != 0;
}

std::vector<std::string> Module::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, entry] : names_) out.push_back(name);
  return out;
}

// Does not return: both paths throw, and importing just selects the error type and wording.
void Module::missing(const std::string& name, bool importing) const {
  if (importing) throw ImportError("cannot import name '" + name + "' from '" + path_ + "'");
  throw LookupError("module '" + path_ + "' has no attribute '" + name + "'");
}

void Module::mistyped(const std::string& name, const std::type_info& has, const std::type_info& wanted,
                      bool importing) const {
  const std::string detail = "'" + name + "' of '" + path_ + "' is " + type_name(has) + ", not " + type_name(wanted);
  if (importing) throw ImportError("cannot import name '" + name + "' from '" + path_ + "': " + detail);
  throw TypeError(detail);
}

std::shared_ptr<Module> load(const std::string& path) { return load_module(path, false); }

std::shared_ptr<Module> run_as_main(const std::string& path) { return load_module(path, true); }

bool is_loaded(const std::string& path) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.loaded.count(path) != 0;
}

void set_module_dir(const std::string& dir) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.dir = dir;
}

std::string module_dir() {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Worked out on first use and then kept. Setting an empty folder brings the default back at the
  // next call.
  if (reg.dir.empty()) reg.dir = default_module_dir();
  return reg.dir;
}

void add_in_process(const std::string& path, InitFunction init) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  // Replaces an earlier initialiser for the path; a module already loaded stays as it is until run
  // as main.
  reg.in_process[path] = std::move(init);
}

// Maps "jobs.daily" to jobs/daily.so under the module folder. It does not check the path;
// load_module does that first. Called during a load, it takes the registry lock again through
// module_dir, which the recursive mutex permits.
std::string module_file(const std::string& path) {
  std::string relative = path;
  for (char& c : relative) {
    if (c == '.') c = '/';
  }
  return (std::filesystem::path(module_dir()) / (relative + ".so")).string();
}

}  // namespace zorvex::modules
