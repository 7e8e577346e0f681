// The module host: loads plug-in modules of the package by module path ("zorvex.vod.<name>" is
// <module dir>/zorvex/vod/<name>.so), depth-first, each initialisation once per process, and lets
// modules expose and take named classes (factories), constants and functions, type-checked.
// Loading is serialised process-wide; exposed names may be read and replaced from any thread.
#pragma once

#include "platform/errors.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace zorvex::modules {

// A class exposed by a module: a factory over the class's constructor arguments.
template <class Interface, class... Args>
using Factory = std::function<std::shared_ptr<Interface>(Args...)>;

// The readable name of a C++ type, for error messages.
std::string type_name(const std::type_info& type);

class Module {
 public:
  Module(std::string path, bool as_main);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& path() const noexcept { return path_; }
  // True when the host runs this module as its main program; its initialisation then ends by
  // calling its main.
  bool is_main() const noexcept { return as_main_; }

  // Exposes `value` under `name`, replacing an earlier value of that name.
  template <class T>
  void expose(const std::string& name, T value) {
    std::lock_guard lock(mutex_);
    names_[name] = Entry{std::any(std::move(value)), &typeid(T)};
  }
  void remove(const std::string& name);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;

  // The value under `name` as a T, for a module taking a name at its initialisation: an
  // ImportError "cannot import name 'X' from 'M'" when missing, or naming both types when of
  // another type.
  template <class T>
  T take(const std::string& name) const {
    return get<T>(name, true);
  }
  // The value under `name` as a T, read at run time: a LookupError "module 'M' has no attribute
  // 'X'" when missing, a TypeError when of another type.
  template <class T>
  T attr(const std::string& name) const {
    return get<T>(name, false);
  }

 private:
  struct Entry {
    std::any value;
    const std::type_info* type;
  };
  template <class T>
  T get(const std::string& name, bool importing) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(name);
    if (it == names_.end()) missing(name, importing);
    if (const T* value = std::any_cast<T>(&it->second.value)) return *value;
    mistyped(name, *it->second.type, typeid(T), importing);
  }
  [[noreturn]] void missing(const std::string& name, bool importing) const;
  [[noreturn]] void mistyped(const std::string& name, const std::type_info& has,
                             const std::type_info& wanted, bool importing) const;

  std::string path_;
  bool as_main_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> names_;
};

using InitFunction = std::function<void(Module&)>;

// Loads the module at `path` (once per process), running its initialisation, which may load
// further modules. An initialisation that fails leaves nothing registered under `path` and its
// error (with a frame naming `path`) reaches the caller; a later load runs it again.
std::shared_ptr<Module> load(const std::string& path);

// Loads and takes one name: load(path)->take<T>(name).
template <class T>
T take(const std::string& path, const std::string& name) {
  return load(path)->template take<T>(name);
}

// Loads `path` as the main program (Module::is_main() is true during its initialisation).
std::shared_ptr<Module> run_as_main(const std::string& path);

bool is_loaded(const std::string& path);

// The folder holding zorvex/vod/<name>.so.
void set_module_dir(const std::string& dir);
std::string module_dir();

// Tests: serve `path` from an in-process initialisation instead of a file.
void add_in_process(const std::string& path, InitFunction init);
// Tests: the file a module path maps to, e.g. <dir>/zorvex/vod/disk_gauge.so.
std::string module_file(const std::string& path);

}  // namespace zorvex::modules

// The one entry point every module defines:
//   ZORVEX_MODULE_INIT { module.expose<...>("Name", ...); }
#define ZORVEX_MODULE_INIT_SYMBOL "zorvex_module_init"
#define ZORVEX_MODULE_INIT \
  extern "C" __attribute__((visibility("default"))) void zorvex_module_init(::zorvex::modules::Module& module)
