#include "OperationFrame.h"

#include "JOVLock.h"
#include "base/format.h"
#include "win32/process.h"

namespace {
constexpr const WCHAR* kLogSource = u"OperationFrame.cpp";
}  // namespace

std::u16string processText() {
  static const DWORD processId = GetCurrentProcessId();
  return jov::Format(u"Utility: %d", int(processId));
}

NamedDriveLock::NamedDriveLock(WCHAR letter, const WCHAR* function) : m_letter(letter), m_function(function) {
  const std::shared_ptr<JOVLock> locks = JOVLock::getInstance();
  {
    const std::shared_ptr<JOVLockObject> steps = locks->getLockObject(u'@');
    JOVScopedLock guard(steps.get(), steps);
    m_taken = locks->getLockObject(letter)->lock();
  }
  if (!m_taken) UTILITY_INFO(m_function, u"JOVLock locked (%lc) by Divar", m_letter);
}

void NamedDriveLock::release() {
  if (!m_taken) return;
  m_taken = false;
  if (!JOVLock::getInstance()->unlock(m_letter)) UTILITY_INFO(m_function, u"JOVLock unlock error (%lc)", m_letter);
}
