// Marks an operation as running on a drive for as long as the object lives, so that the mark is
// cleared on every way out of a window's handler.
#pragma once

#include "DriveManager.h"

class ProcessingMark {
 public:
  ProcessingMark(DriveManager& manager, WCHAR letter, unsigned operation)
      : m_manager(manager), m_letter(letter), m_operation(operation) {
    m_manager.startProcessing(m_letter, m_operation);
  }
  ~ProcessingMark() { m_manager.endProcessing(m_letter, m_operation); }
  ProcessingMark(const ProcessingMark&) = delete;
  ProcessingMark& operator=(const ProcessingMark&) = delete;

 private:
  DriveManager& m_manager;
  WCHAR m_letter;
  unsigned m_operation;
};
