#include "JOVLock.h"

#include <string>

#include "base/machine.h"
#include "logger/logger.h"

namespace {

constexpr WCHAR kGuardId = u'@';
constexpr const WCHAR* kSource = u"" __FILE__;

// Creates or opens a machine-wide mutex, not owned, logging failures under `function` when it is
// given. The platform form asks for a null DACL so that both programs' accounts can use the mutex;
// here every object is open to the machine's users, and to nobody else, whatever the descriptor.
HANDLE CreateSharedMutex(const std::u16string& name, WCHAR lockId, const WCHAR* function) {
  auto log = [&](const WCHAR* format, const auto&... args) {
    if (function) DRULLogger::writeLog(1, DRULLogger::LogInfo, 1, kSource, function, __LINE__, format, args...);
  };
  SECURITY_DESCRIPTOR sd;
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) {
    log(u"InitializeSecurityDescriptor lockID=%c error GetLastError=0x%08x", lockId, GetLastError());
    return nullptr;
  }
  if (!SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
    log(u"SetSecurityDescriptorDacl lockID=%c error GetLastError=0x%08x", lockId, GetLastError());
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, TRUE};
  HANDLE mutex = CreateMutexW(&sa, FALSE, name.c_str());
  if (!mutex) log(u"CreateMutexW name=%ls error GetLastError=0x%08x", name, GetLastError());
  return mutex;
}

}  // namespace

JOVLockObject::JOVLockObject(WCHAR lockId) : m_lockId(lockId) {}

JOVLockObject::~JOVLockObject() {
  unlock();
  if (m_hMutex) CloseHandle(m_hMutex);
}

bool JOVLockObject::createMutex() {
  m_hMutex = CreateSharedMutex(std::u16string(u"Global\\JOVDriveLockMutex_") + m_lockId, m_lockId,
                               u"JOVLockObject::createMutex");
  return m_hMutex != nullptr;
}

bool JOVLockObject::lock() {
  std::unique_lock objectLock(m_objectMutex);
  if (!m_hMutex && !createMutex()) return false;
  // The guard waits without limit; it must not block the process's other threads on this object.
  if (m_lockId == kGuardId) objectLock.unlock();
  const DWORD result = WaitForSingleObject(m_hMutex, m_lockId == kGuardId ? INFINITE : 0);
  if (result == WAIT_OBJECT_0) {
    m_locked = true;
    return true;
  }
  DRULLogger::writeLog(1, DRULLogger::LogInfo, 1, kSource, u"JOVLockObject::lock", __LINE__,
                       u"WaitForSingleObject lockID=%c error=0x%08x GetLastError=0x%08x", m_lockId, result,
                       GetLastError());
  if (result == WAIT_ABANDONED) {
    m_locked = true;
    return true;
  }
  return false;
}

bool JOVLockObject::unlock() {
  std::unique_lock objectLock(m_objectMutex);
  if (m_lockId == kGuardId) objectLock.unlock();
  if (!m_locked) {
    DRULLogger::writeLog(1, DRULLogger::LogInfo, 1, kSource, u"JOVLockObject::unlock", __LINE__,
                         u"unlock NG not locked %c", m_lockId);
    return false;
  }
  if (!ReleaseMutex(m_hMutex)) {
    DRULLogger::writeLog(1, DRULLogger::LogInfo, 1, kSource, u"JOVLockObject::unlock", __LINE__,
                         u"ReleaseMutex lockID=%c error GetLastError=0x%08x", m_lockId, GetLastError());
    return false;
  }
  m_locked = false;
  return true;
}

std::shared_ptr<JOVLock> JOVLock::getInstance() {
  // Held until the process ends and never destroyed at exit, when the log may be gone already.
  static auto* instance = new std::shared_ptr<JOVLock>(new JOVLock);
  return *instance;
}

JOVLock::~JOVLock() = default;

void JOVLock::forgetOtherMachine() {
  const auto machine = jov::MachineRoot();
  if (machine == m_machine) return;
  m_table.clear();
  m_machine = machine;
}

std::shared_ptr<JOVLockObject> JOVLock::getLockObject(WCHAR lockId) {
  std::lock_guard lock(m_tableMutex);
  forgetOtherMachine();
  auto& object = m_table[lockId];
  if (!object) object = std::make_shared<JOVLockObject>(lockId);
  return object;
}

std::shared_ptr<JOVLockObject> JOVLock::findLockObject(WCHAR lockId) {
  std::lock_guard lock(m_tableMutex);
  forgetOtherMachine();
  auto it = m_table.find(lockId);
  return it == m_table.end() ? nullptr : it->second;
}

bool JOVLock::isLocked(WCHAR lockId, bool& ownedHere) {
  auto object = getLockObject(lockId);
  std::lock_guard lock(object->m_objectMutex);
  ownedHere = false;
  if (object->m_locked) {
    ownedHere = true;
    return true;
  }
  if (!object->m_hMutex && !object->createMutex()) return false;
  const DWORD result = WaitForSingleObject(object->m_hMutex, 0);
  if (result == WAIT_TIMEOUT) return true;
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(object->m_hMutex);
  return false;
}

bool JOVLock::unlock(WCHAR lockId) {
  auto object = findLockObject(lockId);
  return object ? object->unlock() : true;
}

JOVScopedLock::JOVScopedLock(JOVLockObject* object, std::shared_ptr<JOVLockObject> reference)
    : m_object(object), m_reference(std::move(reference)) {
  if (m_object) m_object->lock();
}

JOVScopedLock::~JOVScopedLock() {
  if (m_object) m_object->unlock();
}

namespace JOVUtil {

LockObject::~LockObject() {
  if (m_count > 0 && --m_count == 0) ReleaseMutex(m_hMutex);
  if (m_hMutex) CloseHandle(m_hMutex);
}

bool LockObject::tryLock() {
  if (m_count > 0) {
    ++m_count;
    return true;
  }
  if (!m_hMutex) {
    m_hMutex = CreateSharedMutex(u"Global\\VELARION_EXCLUSIVE", 0, nullptr);
    if (!m_hMutex) return false;
  }
  // A mutex left by a Divar that ended without releasing it is taken over: refusing it would keep
  // every later start refused, as each refused process leaves it abandoned again.
  const DWORD result = WaitForSingleObject(m_hMutex, 0);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
  m_count = 1;
  return true;
}

}  // namespace JOVUtil
