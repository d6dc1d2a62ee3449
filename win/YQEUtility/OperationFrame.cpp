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

bool takeDriveLock(WCHAR letter, const WCHAR* function) {
  const std::shared_ptr<JOVLock> locks = JOVLock::getInstance();
  bool taken = false;
  {
    const std::shared_ptr<JOVLockObject> steps = locks->getLockObject(u'@');
    JOVScopedLock guard(steps.get(), steps);
    taken = locks->getLockObject(letter)->lock();
  }
  if (!taken) UTILITY_INFO(function, u"JOVLock locked (%lc) by Divar", letter);
  return taken;
}

void releaseDriveLock(WCHAR letter, const WCHAR* function) {
  if (!JOVLock::getInstance()->unlock(letter)) UTILITY_INFO(function, u"JOVLock unlock error (%lc)", letter);
}

void NamedDriveLock::release() {
  if (!m_taken) return;
  m_taken = false;
  releaseDriveLock(m_letter, m_function);
}
