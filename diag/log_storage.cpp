/*
 * Hands the log its file operations: the storage last set, or the platform's own, which is never
 * destroyed, while none is set.
 */
#include "diag/log_storage.h"

#include <atomic>

namespace qj {
namespace {

std::atomic<LogStorage*> chosen{nullptr};

}  // namespace

void UseLogStorage(LogStorage* storage) { chosen.store(storage); }

LogStorage& CurrentLogStorage() {
  static LogStorage* const platform = new LogStorage;
  LogStorage* storage = chosen.load();
  return storage != nullptr ? *storage : *platform;
}

}  // namespace qj
