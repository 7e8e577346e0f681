// The three jobs of outside modules that the orchestrator starts: Vod (zorvex.vod.vod), Backup
// (zorvex.vod.backup) and VerifyTitle (zorvex.vod.storage). Each is built with no arguments and
// its start call returns at once.
#pragma once

#include "platform/module.h"

namespace zorvex::outside {

class Vod {
 public:
  virtual ~Vod() = default;
  virtual void iniciaThread() = 0;
};

class Backup {
 public:
  virtual ~Backup() = default;
  virtual void iniciaThread() = 0;
};

class VerifyTitle {
 public:
  virtual ~VerifyTitle() = default;
  virtual void start_thread() = 0;
};

using VodClass = modules::Factory<Vod>;
using BackupClass = modules::Factory<Backup>;
using VerifyTitleClass = modules::Factory<VerifyTitle>;

}  // namespace zorvex::outside
