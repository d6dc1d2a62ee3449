#include "RWKWriter/DRULWriterLastError.h"

#include <optional>

#include "base/status.h"

namespace DRULWriterLastError {
namespace {

struct Record {
  bool writeError = false;
  uint32_t lastError = 0;
};

// Created on a thread's first set and freed when the thread ends.
thread_local std::optional<Record> record;

}  // namespace

void DRULLastErrorManager::set(uint32_t windowsError) {
  if (!record) {
    record.emplace(Record{false, windowsError});
  } else if (record->lastError == 0) {
    record->lastError = windowsError;
  }
}

void DRULLastErrorManager::set() { set(GetLastError()); }

uint32_t DRULLastErrorManager::get() { return record ? record->lastError : 0; }

void DRULLastErrorManager::clear() {
  if (record) *record = Record{};
}

void DRULLastErrorManager::setWriteError() {
  if (!record) record.emplace();
  record->writeError = true;
}

void DRULLastErrorManager::resetWriteError() {
  if (!record) record.emplace();
  record->writeError = false;
}

bool DRULLastErrorManager::getWriteError() { return record && record->writeError; }

}  // namespace DRULWriterLastError
